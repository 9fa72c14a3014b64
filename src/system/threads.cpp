/*
 * Finds how many threads are worth starting, and keeps signals away from threads while they are
 * started. The count begins with the affinity mask and is lowered by a control group quota, read
 * from the v2 file first and from the v1 pair only when that gives none. A file that cannot be
 * read or parsed counts as no limit. SignalsBlocked saves a mask that belongs to one thread, so
 * destroy it on the thread that made it.
 */
#include "system/threads.h"

#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "system/sys.h"

namespace vornelith {

namespace {

// The text of a small file under /sys, or "" when it cannot be read.
std::string smallFile(const char* path) {
  sys::Result<int> fd = sys::open(path, O_RDONLY | O_CLOEXEC);
  if (!fd.ok()) return {};
  char buffer[128];
  sys::Result<size_t> n = sys::read(fd.value, buffer, sizeof buffer);
  (void)sys::close(fd.value);
  return n.ok() ? std::string(buffer, n.value) : std::string();
}

// A decimal number at the start of `text` (after spaces); false when there is none.
bool leadingNumber(std::string_view& text, unsigned long long& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // An unsigned from_chars accepts no sign, so "-1" fails just as "max" does.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

unsigned wholeProcessors(unsigned long long quota, unsigned long long period) {
  if (period == 0) return 0;
  // Rounds up: quota 150000 over period 100000 gives 2.
  const unsigned long long n = (quota + period - 1) / period;
  // A quota of 0 gives 1, because callers take 0 as no limit.
  return n == 0 ? 1 : n > 4096 ? 4096 : static_cast<unsigned>(n);
}

}  // namespace

unsigned processorsOfQuota(std::string_view cpuMax) {
  unsigned long long quota = 0;
  unsigned long long period = 0;
  if (!leadingNumber(cpuMax, quota) || !leadingNumber(cpuMax, period)) return 0;  // "max ..."
  return wholeProcessors(quota, period);
}

unsigned usableProcessors() {
  unsigned count = 1;
  if (sys::Result<cpu_set_t> set = sys::schedGetaffinity(); set.ok())
    count = static_cast<unsigned>(std::max(1, CPU_COUNT(&set.value)));
  unsigned quota = processorsOfQuota(smallFile("/sys/fs/cgroup/cpu.max"));
  if (quota == 0) {
    std::string v1 = smallFile("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    std::string v1Period = smallFile("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    std::string_view q = v1;
    std::string_view p = v1Period;
    unsigned long long quotaUs = 0;
    unsigned long long periodUs = 0;
    // A quota of -1 is none: it reads as no number here.
    if (leadingNumber(q, quotaUs) && leadingNumber(p, periodUs)) quota = wholeProcessors(quotaUs, periodUs);
  }
  return quota != 0 && quota < count ? quota : count;
}

SignalsBlocked::SignalsBlocked() {
  sigset_t all;
  sigfillset(&all);
  ok_ = sys::sigprocmask(SIG_BLOCK, &all, &saved_).ok();
}

SignalsBlocked::~SignalsBlocked() {
  // Restores the saved mask instead of unblocking, so signals blocked earlier stay blocked.
  if (ok_) (void)sys::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace vornelith
