/*
 * Replaces the system calls that the code under test makes through a table of functions, so that
 * chosen calls fail or move fewer bytes. Constructing InjectedFaults hands over the table built by
 * Hooks and points `active` at the new object. A hook asks proceed, which counts the call in that
 * object and looks up its planned fault, and then goes on to the real call or returns the failure.
 * Plan, counts and captured standard error all live in that one object, so only one may exist at a
 * time.
 */
#include "injectedcalls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace vornelith::testsupport {

namespace {

// The hooks are plain functions with no object of their own, so they reach plan and counts through
// this pointer, and use it without a null check.
InjectedFaults* active = nullptr;

}  // namespace

// The replacement calls. Each counts itself, fails as planned or passes the call on.
struct Hooks {
  // The fault planned for this call, if any.
  static const Fault* planned(Call call) {
    // The atomic increment gives each call its own number even when threads call at once; the
    // first gets 1, as `nth` expects. Of two faults planned for the same call, the earlier in the
    // list wins.
    const int n = ++active->counts_[static_cast<size_t>(call)];
    for (const Fault& fault : active->faults_)
      if (fault.call == call && fault.nth == n) return &fault;
    return nullptr;
  }

  // Fails the call when planned; otherwise returns true with `size` cut down to a planned short
  // transfer.
  static bool proceed(Call call, size_t& size) {
    const Fault* fault = planned(call);
    if (fault == nullptr) return true;
    if (fault->error != 0) {
      errno = fault->error;
      return false;
    }
    // A cut only shrinks: with `bytes` 10, a read of 4096 becomes one of 10, while a read of 4
    // stays as it is.
    size = std::min(size, fault->bytes);
    return true;
  }
  // For calls that have no size to cut: a fault with error 0 lets them through, though they are
  // still counted.
  static bool proceed(Call call) {
    size_t ignored = 0;
    return proceed(call, ignored);
  }

  static const sys::Calls& real() { return sys::realCalls(); }

  // A descriptor that only marks a place (O_PATH, as a path walk takes for each folder) opens
  // nothing: it is not counted as an open.
  static int open(const char* path, int flags, mode_t mode) {
    if ((flags & O_PATH) != 0) return real().open(path, flags, mode);
    return proceed(Call::open) ? real().open(path, flags, mode) : -1;
  }
  static int openat(int dirfd, const char* path, int flags, mode_t mode) {
    if ((flags & O_PATH) != 0) return real().openat(dirfd, path, flags, mode);
    return proceed(Call::open) ? real().openat(dirfd, path, flags, mode) : -1;
  }
  static ssize_t read(int fd, void* buffer, size_t size) {
    return proceed(Call::read, size) ? real().read(fd, buffer, size) : -1;
  }
  static ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    return proceed(Call::pread, size) ? real().pread(fd, buffer, size, offset) : -1;
  }
  static ssize_t write(int fd, const void* buffer, size_t size) {
    if (!proceed(Call::write, size)) return -1;
    // Comes after proceed, so writes to standard error count and fail like others, and a short one
    // keeps and reports only the part that was let through.
    if (fd != STDERR_FILENO) return real().write(fd, buffer, size);
    active->standardError_.append(static_cast<const char*>(buffer), size);
    return static_cast<ssize_t>(size);
  }
  static int close(int fd) {
    // Matches the opens, where a mere place is not counted either. For a descriptor that is not
    // open, fcntl answers -1, which has the O_PATH bits set, so that call also passes uncounted.
    if ((::fcntl(fd, F_GETFL) & O_PATH) != 0) return real().close(fd);
    // A failed close still releases the descriptor, as on Linux.
    const bool go = proceed(Call::close);
    // The real close may change errno, so the planned error is kept aside and put back.
    const int saved = errno;
    const int result = real().close(fd);
    if (go) return result;
    errno = saved;
    return -1;
  }
  static int fsync(int fd) { return proceed(Call::fsync) ? real().fsync(fd) : -1; }
  static int stat(const char* path, struct stat* status) {
    return proceed(Call::stat) ? real().stat(path, status) : -1;
  }
  static int lstat(const char* path, struct stat* status) {
    return proceed(Call::lstat) ? real().lstat(path, status) : -1;
  }
  static int fstat(int fd, struct stat* status) {
    return proceed(Call::fstat) ? real().fstat(fd, status) : -1;
  }
  static int fstatat(int dirfd, const char* path, struct stat* status, int flags) {
    const Call call = (flags & AT_SYMLINK_NOFOLLOW) != 0 ? Call::lstat : Call::stat;
    return proceed(call) ? real().fstatat(dirfd, path, status, flags) : -1;
  }
  static int unlink(const char* path) { return proceed(Call::unlink) ? real().unlink(path) : -1; }
  static int unlinkat(int dirfd, const char* path, int flags) {
    const Call call = (flags & AT_REMOVEDIR) != 0 ? Call::rmdir : Call::unlink;
    return proceed(call) ? real().unlinkat(dirfd, path, flags) : -1;
  }
  static int renameat(int oldDirfd, const char* oldPath, int newDirfd, const char* newPath) {
    return proceed(Call::rename) ? real().renameat(oldDirfd, oldPath, newDirfd, newPath) : -1;
  }
  static int rmdir(const char* path) { return proceed(Call::rmdir) ? real().rmdir(path) : -1; }
  static int rename(const char* oldPath, const char* newPath) {
    return proceed(Call::rename) ? real().rename(oldPath, newPath) : -1;
  }
  static ssize_t copyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t size,
                               unsigned flags) {
    return proceed(Call::copyFileRange, size)
               ? real().copyFileRange(in, inOffset, out, outOffset, size, flags)
               : -1;
  }

  static void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
    return proceed(Call::mmap) ? real().mmap(address, size, protection, flags, fd, offset) : MAP_FAILED;
  }

  static sys::Calls table() {
    // Starting from the real table leaves any call without a hook working as usual.
    sys::Calls calls = sys::realCalls();
    calls.open = open;
    calls.openat = openat;
    calls.fstatat = fstatat;
    calls.unlinkat = unlinkat;
    calls.renameat = renameat;
    calls.read = read;
    calls.pread = pread;
    calls.write = write;
    calls.close = close;
    calls.fsync = fsync;
    calls.stat = stat;
    calls.lstat = lstat;
    calls.fstat = fstat;
    calls.unlink = unlink;
    calls.rmdir = rmdir;
    calls.rename = rename;
    calls.copyFileRange = copyFileRange;
    calls.mmap = mmap;
    return calls;
  }
};

const char* nameOf(Call call) {
  // In the order of the enumerators, since the value of the Call is the index.
  static constexpr std::array<const char*, kCallKinds> kNames = {
      "open",  "read",   "write", "close",  "fsync",         "stat", "lstat",
      "fstat", "unlink", "rmdir", "rename", "copyFileRange", "mmap", "pread"};
  return kNames[static_cast<size_t>(call)];
}

InjectedFaults::InjectedFaults(std::vector<Fault> faults)
    : faults_(std::move(faults)), scoped_(Hooks::table()) {
  // Thrown before `active` is changed, and a constructor that throws runs no destructor body, so
  // the earlier object stays in force.
  if (active != nullptr) throw std::logic_error("faults are already injected");
  active = this;
}

// Threads that make calls through the hooks must be done by now, because `active` is cleared
// before the member `scoped_` is destroyed.
InjectedFaults::~InjectedFaults() { active = nullptr; }

}  // namespace vornelith::testsupport
