#include "system/destinationlock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "system/descriptors.h"
#include "system/errors.h"
#include "system/fileid.h"
#include "system/replacingfile.h"
#include "system/sys.h"

namespace vornelith {

namespace {

// How long a run waits for another writer of its destination.
constexpr long kLongestWaitSeconds = 60;

// Monotonic seconds; the wait ends at once where the clock cannot be read.
long now() {
  const sys::Result<struct timespec> time = sys::clockGettime(CLOCK_MONOTONIC);
  return time.ok() ? static_cast<long>(time.value.tv_sec) : LONG_MAX;
}

// A write lock on the whole file.
struct flock wholeFile() {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return whole;
}

// Takes the write lock on the whole of the open file `fd` (opened for writing), in short sleeps
// rather than one blocking call, so that a lock that is never released ends the wait at
// `deadline` instead of holding the run for ever: 0, EWOULDBLOCK when the wait was too long,
// ENOLCK when a read lock stands in the way, or the errno of a file system without such locks.
int lockWhole(int fd, long deadline) {
  long pause = 1'000'000;  // nanoseconds, doubled up to 64 ms
  for (;;) {
    struct flock whole = wholeFile();
    const sys::Result<int> locked = sys::fcntlLock(fd, F_OFD_SETLK, whole);
    if (locked.ok()) return 0;
    if (locked.error != EAGAIN && locked.error != EACCES) return locked.error;
    // Runs take write locks only; a read lock may be anyone's who can read the file, and is
    // not waited for: the run goes ahead unlocked.
    struct flock blocking = wholeFile();
    if (sys::fcntlLock(fd, F_OFD_GETLK, blocking).ok() && blocking.l_type == F_RDLCK) return ENOLCK;
    if (now() >= deadline) return EWOULDBLOCK;
    (void)sys::nanosleep(timespec{0, pause});
    pause = std::min(pause * 2, 64'000'000L);
  }
}

// Whether the name of `file` in its folder still leads to it: 0, ESTALE when another file took
// the name (or none has it), or the errno of the look.
int stillNamed(const WalkedFile& file) {
  const sys::Result<struct stat> named = sys::fstatat(file.folder(), file.name(), AT_SYMLINK_NOFOLLOW);
  if (!named.ok()) return named.error == ENOENT ? ESTALE : named.error;
  return sameFile(named.value, file.status()) ? 0 : ESTALE;
}

}  // namespace

Failure DestinationLock::take(const std::string& destination, const std::vector<std::string>& inputs) {
  file_ = WalkedFile();
  locked_ = missing_ = false;
  // Written through the descriptor as it stands: nothing is replaced, so nothing to take turns on.
  if (descriptors::namedBy(destination) >= 0) return Failure();
  const long deadline = now() + kLongestWaitSeconds;
  for (;;) {
    // Looked at under the rules of the write, without opening anything yet: a device or FIFO is
    // opened only to be written, once the merge went through.
    WalkRules look = destinationWalk(0);
    look.flags = O_PATH;
    sys::Result<WalkedFile> walked = walkOpen(destination, look);
    if (!walked.ok()) {
      // Any failure but a missing file is for the write to report, in its place.
      missing_ = walked.error == ENOENT;
      return Failure();
    }
    if (!S_ISREG(walked.value.status().st_mode) || walked.value.folder() < 0) return Failure();
    const int err = lockWalked(walked.value, deadline);
    if (err == 0) return Failure();
    if (err == ESTALE) continue;               // replaced meanwhile: the lock is taken on the new file
    if (err != EWOULDBLOCK) return Failure();  // no such locks here, or no right to write: unlocked
    // Waited a minute. A run that writes one of its inputs must not read it unlocked.
    for (const std::string& input : inputs) {
      const sys::Result<struct stat> status = walkStatus(input);
      if (status.ok() && sameFile(status.value, walked.value.status()))
        return systemFailure("write", destination, EWOULDBLOCK);
    }
    return Failure();
  }
}

Failure DestinationLock::takeCreating(const std::string& destination, mode_t mode) {
  file_ = WalkedFile();
  locked_ = missing_ = false;
  const long deadline = now() + kLongestWaitSeconds;
  for (;;) {
    sys::Result<WalkedFile> opened = walkOpen(destination, destinationWalk(mode));
    // Still missing (where the walk does not make it, ReplacingFile does, at its commit): nothing
    // to lock; the writer walks to it itself and reports whatever keeps it from the name.
    if (opened.error == ENOENT) return Failure();
    if (!opened.ok()) return systemFailure("open", destination, opened.error);
    if (!S_ISREG(opened.value.status().st_mode) || opened.value.folder() < 0) {
      file_ = std::move(opened.value);  // written unlocked, through this descriptor
      return Failure();
    }
    const int err = lockOpened(opened.value, deadline);
    if (err == ESTALE) continue;
    file_ = std::move(opened.value);  // locked, or written unlocked where it cannot be
    locked_ = err == 0;
    return Failure();
  }
}

int DestinationLock::lockWalked(WalkedFile& looked, long deadline) {
  // Opened in the folder the walk ended in, under the write's rules (a file that another user
  // may have put in a shared folder is refused), and it must be the file looked at.
  WalkRules rules = destinationWalk(0);
  rules.flags = O_WRONLY;
  const WalkedParent parent(looked.releaseFolder(), looked.name());
  sys::Result<WalkedFile> opened = walkOpenAt(parent, rules);
  if (!opened.ok()) return opened.error == ENOENT ? ESTALE : opened.error;
  WalkedFile& file = opened.value;
  if (!sameFile(file.status(), looked.status()) || file.folder() < 0) return ESTALE;
  if (const int err = lockOpened(file, deadline); err != 0) return err;
  file_ = std::move(file);
  locked_ = true;
  return 0;
}

int DestinationLock::lockOpened(const WalkedFile& file, long deadline) {
  if (const int err = lockWhole(file.fd(), deadline); err != 0) return err;
  // The run that held the lock before may have replaced the file: then the name leads to its
  // new one, which is the one to wait for.
  return stillNamed(file);
}

}  // namespace vornelith
