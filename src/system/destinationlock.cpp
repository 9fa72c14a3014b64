#include "system/destinationlock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "system/descriptors.h"
#include "system/errors.h"
#include "system/fileid.h"
#include "system/replacingfile.h"
#include "system/sys.h"

namespace vornelith {

namespace {

// How long a run waits for another writer of its destination.
constexpr long kLongestWaitSeconds = 60;

// A read lock, which anyone who may read the file can take, keeps the write lock from the run.
constexpr int kReadLocked = ENOLCK;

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
// kReadLocked when a read lock stands in the way, or the errno of a file system without such
// locks. Kept from the lock by a read lock, the run takes a read lock too, through `reading`
// (a descriptor of the file opened for reading, where it may be): as long as it holds that, no
// writer gets the write lock and writes the file behind its back; the only writers it may meet
// at its commit are the ones kept from the lock as it is (see ReplacingFile).
int lockWhole(int fd, long deadline, int& reading) {
  long pause = 1'000'000;  // nanoseconds, doubled up to 64 ms
  for (;;) {
    struct flock whole = wholeFile();
    const sys::Result<int> locked = sys::fcntlLock(fd, F_OFD_SETLK, whole);
    if (locked.ok()) return 0;
    if (locked.error != EAGAIN && locked.error != EACCES) return locked.error;
    // A read lock may be anyone's who can read the file (or another run's, kept from the lock
    // as this one is), and is not waited for: the run goes ahead without the lock.
    struct flock blocking = wholeFile();
    if (sys::fcntlLock(fd, F_OFD_GETLK, blocking).ok() && blocking.l_type == F_RDLCK) {
      const sys::Result<int> opened = sys::open(descriptorPath(fd), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (!opened.ok()) return kReadLocked;  // not to be read by this run: it goes ahead as it is
      struct flock shared = wholeFile();
      shared.l_type = F_RDLCK;
      if (sys::fcntlLock(opened.value, F_OFD_SETLK, shared).ok()) {
        sys::closeQuietly(std::exchange(reading, opened.value));
        return kReadLocked;
      }
      sys::closeQuietly(opened.value);  // a writer took the lock meanwhile: its turn first
    }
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

DestinationLock::~DestinationLock() { sys::closeQuietly(reading_); }

Failure DestinationLock::take(const std::string& destination, const std::vector<std::string>& inputs) {
  file_ = WalkedFile();
  locked_ = missing_ = contended_ = false;
  destination_ = destination;
  taken_ = {};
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
  locked_ = missing_ = contended_ = false;
  destination_ = destination;
  taken_ = {};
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
    const int err = lockOpened(opened.value, deadline, reading_);
    if (err == ESTALE) continue;
    file_ = std::move(opened.value);  // locked, or written unlocked where it cannot be
    locked_ = err == 0;
    contended_ = err == kReadLocked;
    if (contended_) file_.setContended();
    taken_ = file_.status();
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
  const int err = lockOpened(file, deadline, reading_);
  // Kept from another user's read lock, the run writes unlocked, bound to the file as it was
  // before the inputs were read: the write fails, nothing written, where another writer changed
  // or replaced it meanwhile, and the run starts again (see overtaken()).
  if (err != 0 && err != kReadLocked) return err;
  file_ = std::move(file);
  taken_ = file_.status();
  locked_ = err == 0;
  contended_ = err == kReadLocked;
  if (contended_) file_.setContended();
  return err;
}

bool DestinationLock::overtaken(const Failure& written) const {
  if (written.ok() || taken_.st_ino == 0) return false;
  if (written.message() != systemFailure("write", destination_, EAGAIN).message()) return false;
  // Kept from the lock, the write also gives way to a writer that holds it by the commit.
  if (contended_) return true;
  const sys::Result<struct stat> now = walkStatus(destination_);
  return !now.ok() || !unchangedSince(taken_, now.value);
}

int DestinationLock::lockOpened(const WalkedFile& file, long deadline, int& reading) {
  const int err = lockWhole(file.fd(), deadline, reading);
  if (err != 0 && err != kReadLocked) return err;
  // The run that held the lock before may have replaced the file: then the name leads to its
  // new one, which is the one to wait for.
  if (const int named = stillNamed(file); named != 0) return named;
  return err;
}

}  // namespace vornelith
