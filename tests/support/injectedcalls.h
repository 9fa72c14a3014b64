#pragma once

// Faults injected through the system-call seam: the Nth call of a kind fails with a chosen
// error, or moves fewer bytes than asked. Everything else reaches the system unchanged.

#include <array>
#include <atomic>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "system/sys.h"

namespace vornelith::testsupport {

/// The kinds of call a test can make fail. The *at forms count as their plain kind (openat as
/// open, fstatat as stat or lstat, unlinkat as unlink or rmdir, renameat as rename); an open of
/// a mere place (O_PATH) is not counted.
enum class Call {
  open,
  read,
  write,
  close,
  fsync,
  stat,
  lstat,
  fstat,
  unlink,
  rmdir,
  rename,
  copyFileRange,
  mmap,
  pread
};
inline constexpr size_t kCallKinds = 14;
static_assert(static_cast<size_t>(Call::pread) + 1 == kCallKinds);

const char* nameOf(Call call);
inline std::ostream& operator<<(std::ostream& out, Call call) { return out << nameOf(call); }

/// One planned fault. The `nth` call of its kind after installation (1 for the first, retries
/// counted) fails with `error`; with `error` 0, a read, write or copy moves at most `bytes`
/// bytes instead (0 bytes: a write that makes no progress).
struct Fault {
  Call call;
  int nth = 1;
  int error = 0;
  size_t bytes = 0;
};

/// Installs the faults for its lifetime. What the code under test writes to standard error
/// meanwhile is kept here instead of reaching the terminal.
class InjectedFaults {
 public:
  explicit InjectedFaults(std::vector<Fault> faults = {});
  ~InjectedFaults();
  InjectedFaults(const InjectedFaults&) = delete;
  InjectedFaults& operator=(const InjectedFaults&) = delete;

  /// How many calls of the kind were made since installation, retries included.
  int count(Call call) const { return counts_[static_cast<size_t>(call)].load(); }
  const std::string& standardError() const { return standardError_; }

 private:
  friend struct Hooks;
  std::vector<Fault> faults_;
  // Counted from any thread: the streamed merge reads and maps from threads of its own.
  std::array<std::atomic<int>, kCallKinds> counts_{};
  std::string standardError_;
  sys::ScopedCalls scoped_;
};

}  // namespace vornelith::testsupport
