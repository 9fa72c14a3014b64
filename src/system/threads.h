#pragma once

#include <signal.h>

#include <string_view>

namespace vornelith {

/// How many threads this process can keep busy at once: the processors its affinity mask allows,
/// fewer where its control group's CPU quota (cgroup v2 `cpu.max`, or v1 `cpu.cfs_quota_us` over
/// `cpu.cfs_period_us`) grants less, rounded up; at least 1. Asks the kernel at each call.
unsigned usableProcessors();

/// The whole processors a quota grants: the text of a cgroup v2 `cpu.max` file ("max 100000" or
/// "QUOTA PERIOD"); 0 for no limit or a text that says none.
unsigned processorsOfQuota(std::string_view cpuMax);

/// Every signal blocked for the calling thread while it lives, then the mask as it was: threads
/// started meanwhile inherit the full mask and so never run a handler or end on a signal, which
/// stay the starting thread's. ok() is false when the mask could not be set (start no thread).
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;
  bool ok() const { return ok_; }

 private:
  sigset_t saved_;
  bool ok_;
};

}  // namespace vornelith
