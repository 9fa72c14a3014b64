#include "system/destinationlock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>

#include "system/errors.h"
#include "system/pathwalk.h"
#include "system/sys.h"

namespace vornelith {

DestinationLock::~DestinationLock() { sys::closeQuietly(folder_); }

Failure DestinationLock::take(const std::string& destination, const std::vector<std::string>& inputs) {
  WalkRules resolve;
  resolve.flags = O_PATH;
  sys::Result<WalkedFile> target = walkOpen(destination, resolve);
  // A destination that is missing or cannot be reached is no input; writing it reports why.
  if (!target.ok() || target.value.folder() < 0) return Failure();
  auto isTarget = [&target](const sys::Result<struct stat>& walked) {
    return walked.ok() && walked.value.st_dev == target.value.status().st_dev &&
           walked.value.st_ino == target.value.status().st_ino;
  };
  bool isInput = false;
  for (const std::string& input : inputs) isInput = isTarget(walkStatus(input)) || isInput;
  if (!isInput) {
    // Another run may have replaced the destination while the inputs were looked at: an input
    // that names it then led to the new file, not to the one walked first. The destination
    // still leading to that one (held open, so its number cannot be reused) shows it was not
    // replaced; otherwise the lock is taken as for an input, or that run's result is lost.
    if (isTarget(walkStatus(destination))) return Failure();
  }
  if (lockFolder(target.value.folder()) == EWOULDBLOCK)
    return systemFailure("write", destination, EWOULDBLOCK);
  return Failure();
}

void DestinationLock::takeForWriting(const std::string& destination) {
  if (held()) return;
  WalkRules resolve;
  resolve.flags = O_PATH;
  sys::Result<WalkedFile> target = walkOpen(destination, resolve);
  if (target.ok()) {
    if (target.value.folder() >= 0) (void)lockFolder(target.value.folder());
    return;
  }
  // A destination that does not exist yet: the folder where it is to be made. Anything else
  // that keeps the walk from it is reported by the write.
  if (target.error != ENOENT) return;
  sys::Result<WalkedParent> parent = walkParent(destination);
  if (parent.ok() && parent.value.folder() >= 0) (void)lockFolder(parent.value.folder());
}

int DestinationLock::lockFolder(int walked) {
  sys::Result<int> folder = folderForFlush(walked);
  if (!folder.ok()) return 0;
  // Waits in short sleeps, not in a blocking call, so that a lock that is never released ends
  // the wait after a while instead of holding the run for ever.
  constexpr auto kLongestWait = std::chrono::minutes(1);
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  long pause = 1'000'000;  // nanoseconds, doubled up to 64 ms
  for (;;) {
    sys::Result<int> locked = sys::flock(folder.value, LOCK_EX | LOCK_NB);
    if (locked.ok()) {
      folder_ = folder.value;
      return 0;
    }
    if (locked.error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      sys::closeQuietly(folder.value);
      return locked.error == EWOULDBLOCK ? EWOULDBLOCK : 0;  // no locks here: written unlocked
    }
    (void)sys::nanosleep(timespec{0, pause});
    pause = std::min(pause * 2, 64'000'000L);
  }
}

}  // namespace vornelith
