/*
 * Turns raw system calls into Results, and lets the calls underneath be swapped. The wrappers
 * reach the system through `active`, a changeable copy of the constant table kReal, so a replaced
 * entry takes effect at the next call. Calls that answer a negative number on failure and may be
 * repeated run inside `retrying`; the stat calls add `statusOf` to carry the filled struct, and
 * full writes add `writeEach` to go on after a short one. The others build their Result by hand,
 * because they report failure differently or must not be repeated. On an error the value is often
 * just a default, so test ok() first.
 */
#include "system/sys.h"

#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace vornelith::sys {

namespace {

// The C library declares open with a variable argument list, so its address does not fit the
// table's three-argument pointer; this function gives it a fixed type. The mode is passed even
// when `flags` create nothing, and is then ignored.
int openFixed(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int openatFixed(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}
// Goes through syscall(), which still answers -1 with errno. Zeroing `how` matters: its mode stays
// 0, and the kernel refuses a nonzero mode with EINVAL when the flags create no file. Unlike
// openat, openat2 also refuses flags it does not know.
int openat2Call(int dirfd, const char* path, int flags, unsigned long long resolve) {
  struct open_how how {};
  how.flags = static_cast<unsigned long long>(flags);
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}
// fcntl takes an integer or a pointer depending on the command, so it fills two table entries,
// each with its own fixed type.
int fcntlFixed(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
int fcntlLockFixed(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
int ioctlFixed(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
void* mremapFixed(void* address, size_t size, size_t newSize, int flags, void* newAddress) {
  return ::mremap(address, size, newSize, flags, newAddress);
}
ssize_t copyFileRangeCall(int in, off_t* inOffset, int out, off_t* outOffset, size_t size, unsigned flags) {
  return ::copy_file_range(in, inOffset, out, outOffset, size, flags);
}

// The entries must keep the order in which Calls declares its fields, as designated initializers
// require. A field left out here would be a null pointer and crash at its first use, so a new call
// needs its entry in both places.
const Calls kReal = {
    .open = openFixed,
    .openat = openatFixed,
    .openatResolving = openat2Call,
    .read = ::read,
    .pread = ::pread,
    .write = ::write,
    .pwrite = ::pwrite,
    .close = ::close,
    .fstat = ::fstat,
    .stat = ::stat,
    .lstat = ::lstat,
    .fstatat = ::fstatat,
    .unlink = ::unlink,
    .unlinkat = ::unlinkat,
    .rmdir = ::rmdir,
    .rename = ::rename,
    .renameat = ::renameat,
    .renameat2 = ::renameat2,
    .linkat = ::linkat,
    .ftruncate = ::ftruncate,
    .fsync = ::fsync,
    .syncfs = ::syncfs,
    .fchown = ::fchown,
    .fchmod = ::fchmod,
    .copyFileRange = copyFileRangeCall,
    .flistxattr = ::flistxattr,
    .fgetxattr = ::fgetxattr,
    .fsetxattr = ::fsetxattr,
    .readlinkat = ::readlinkat,
    .fremovexattr = ::fremovexattr,
    .dup = ::dup,
    .sigprocmask = ::sigprocmask,
    .sigaction = ::sigaction,
    .fcntl = fcntlFixed,
    .fcntlLock = fcntlLockFixed,
    .fstatfs = ::fstatfs,
    .getxattr = ::getxattr,
    .geteuid = ::geteuid,
    .nanosleep = ::nanosleep,
    .fallocate = ::fallocate,
    .ioctl = ioctlFixed,
    .mmap = ::mmap,
    .munmap = ::munmap,
    .mremap = mremapFixed,
    .madvise = ::madvise,
    .getrandom = ::getrandom,
    .clockGettime = ::clock_gettime,
    .memfdCreate = ::memfd_create,
    .spawn = ::posix_spawn,
    .waitpid = ::waitpid,
    .faccessat = ::faccessat,
    .schedGetaffinity = ::sched_getaffinity,
};

// Must be defined after kReal, which it copies. No lock guards it: swap entries only while no
// other thread is making calls.
Calls active = kReal;

// Calls `fn` again for as long as it fails with EINTR, and packs the outcome.
template <typename T, typename Fn>
Result<T> retrying(Fn fn) {
  // There is no limit on the attempts, and `fn` runs again from the start, so it must be a call
  // that can be repeated whole after EINTR.
  for (;;) {
    auto r = fn();
    // Zero counts as success, so a read at the end of a file gives value 0 with error 0.
    if (r >= 0) return Result<T>{static_cast<T>(r), 0};
    // An error of 0 would read as success, so a failure that left errno at 0 becomes EIO. A
    // swapped-in call that fails must set errno itself, since an EINTR left from earlier would
    // make this loop repeat it.
    if (errno != EINTR) return Result<T>{T{}, errno != 0 ? errno : EIO};
  }
}

// `retrying` can only pass on the call's integer answer, so the struct lives out here, is filled
// through the pointer, and is then paired with the error.
template <typename Fn>
Result<struct stat> statusOf(Fn fn) {
  struct stat status {};
  Result<int> r = retrying<int>([&] { return fn(&status); });
  return Result<struct stat>{status, r.error};
}

// Writes all of `data` with `once(done)`, one write of what is left after `done` bytes, going on
// after short writes; a write that makes no progress is EIO.
template <typename Once>
Result<size_t> writeEach(std::string_view data, Once once) {
  size_t done = 0;
  // Empty data never enters the loop: the result is 0 bytes and no error, without a system call.
  while (done < data.size()) {
    const Result<size_t> r = once(done);
    // The value tells how much went out before the failure. With 10 bytes, a first write of 4 and
    // then ENOSPC, the result is value 4 with error ENOSPC.
    if (!r.ok()) return Result<size_t>{done, r.error};
    // Without this check a write that keeps answering 0 would loop forever.
    if (r.value == 0) return Result<size_t>{done, EIO};
    done += r.value;
  }
  return Result<size_t>{done, 0};
}

}  // namespace

// Hands out a reference, so that assigning to it replaces the whole table, as ScopedCalls does.
Calls& calls() { return active; }
const Calls& realCalls() { return kReal; }

Result<int> open(const std::string& path, int flags, mode_t mode) {
  return retrying<int>([&] { return active.open(path.c_str(), flags, mode); });
}
Result<int> openat(int dirfd, const std::string& path, int flags, mode_t mode) {
  return retrying<int>([&] { return active.openat(dirfd, path.c_str(), flags, mode); });
}
// Only EINTR is repeated. The EAGAIN that openat2 may give when a rename races with a
// RESOLVE_BENEATH or RESOLVE_IN_ROOT lookup reaches the caller, who decides whether to try again.
Result<int> openatResolving(int dirfd, const std::string& path, int flags, unsigned long long resolve) {
  return retrying<int>([&] { return active.openatResolving(dirfd, path.c_str(), flags, resolve); });
}
Result<size_t> read(int fd, void* buffer, size_t size) {
  return retrying<size_t>([&] { return active.read(fd, buffer, size); });
}
Result<size_t> pread(int fd, void* buffer, size_t size, off_t offset) {
  return retrying<size_t>([&] { return active.pread(fd, buffer, size, offset); });
}
Result<size_t> write(int fd, const void* buffer, size_t size) {
  return retrying<size_t>([&] { return active.write(fd, buffer, size); });
}
Result<size_t> writeAll(int fd, std::string_view data) {
  // Each piece goes through the `write` wrapper, so an interruption repeats only the current piece
  // and not the bytes already counted in `done`.
  return writeEach(data, [&](size_t done) { return write(fd, data.data() + done, data.size() - done); });
}
Result<size_t> pwriteAll(int fd, std::string_view data, off_t offset) {
  return writeEach(data, [&](size_t done) {
    return retrying<size_t>([&] {
      // Data and file position advance together: with offset 100 and 30 of 50 bytes written, the
      // next call writes the last 20 at 130.
      return active.pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
    });
  });
}
Result<int> close(int fd) {
  // Never retried: after EINTR the descriptor is already released on Linux.
  if (active.close(fd) == 0) return {};
  // EINTR is reported as success so that no caller closes again: the number may by then belong to
  // a file another thread has opened.
  return Result<int>{0, errno == EINTR ? 0 : errno};
}
// A negative `fd` is skipped, so cleanup code may pass a descriptor that was never opened. The
// close may change errno, so read errno before calling this.
void closeQuietly(int fd) {
  if (fd >= 0) (void)active.close(fd);
}
Result<struct stat> fstat(int fd) {
  return statusOf([&](struct stat* s) { return active.fstat(fd, s); });
}
Result<struct stat> stat(const std::string& path) {
  return statusOf([&](struct stat* s) { return active.stat(path.c_str(), s); });
}
Result<struct stat> lstat(const std::string& path) {
  return statusOf([&](struct stat* s) { return active.lstat(path.c_str(), s); });
}
Result<struct stat> fstatat(int dirfd, const std::string& path, int flags) {
  return statusOf([&](struct stat* s) { return active.fstatat(dirfd, path.c_str(), s, flags); });
}

Result<int> faccessat(int dirfd, const std::string& path, int mode) {
  // AT_EACCESS makes the check use the effective user and group; without it the real ones would be
  // asked about.
  return retrying<int>([&] { return active.faccessat(dirfd, path.c_str(), mode, AT_EACCESS); });
}
Result<int> unlink(const std::string& path) {
  return retrying<int>([&] { return active.unlink(path.c_str()); });
}
Result<int> unlinkat(int dirfd, const std::string& path, int flags) {
  return retrying<int>([&] { return active.unlinkat(dirfd, path.c_str(), flags); });
}
Result<int> rmdir(const std::string& path) {
  return retrying<int>([&] { return active.rmdir(path.c_str()); });
}
Result<int> rename(const std::string& oldPath, const std::string& newPath) {
  return retrying<int>([&] { return active.rename(oldPath.c_str(), newPath.c_str()); });
}
Result<int> renameat(int oldDirfd, const std::string& oldPath, int newDirfd, const std::string& newPath) {
  return retrying<int>([&] { return active.renameat(oldDirfd, oldPath.c_str(), newDirfd, newPath.c_str()); });
}
Result<int> renameat2(int oldDirfd, const std::string& oldPath, int newDirfd, const std::string& newPath,
                      unsigned flags) {
  return retrying<int>(
      [&] { return active.renameat2(oldDirfd, oldPath.c_str(), newDirfd, newPath.c_str(), flags); });
}
Result<int> linkat(int oldDirfd, const std::string& oldPath, int newDirfd, const std::string& newPath,
                   int flags) {
  return retrying<int>(
      [&] { return active.linkat(oldDirfd, oldPath.c_str(), newDirfd, newPath.c_str(), flags); });
}
Result<int> ftruncate(int fd, off_t length) {
  return retrying<int>([&] { return active.ftruncate(fd, length); });
}
Result<int> fsync(int fd) {
  return retrying<int>([&] { return active.fsync(fd); });
}
Result<int> syncfs(int fd) {
  return retrying<int>([&] { return active.syncfs(fd); });
}
Result<int> flush(int fd) {
  Result<int> r = fsync(fd);
  // fsync gives EBADF for a descriptor opened with O_PATH, but also for a number that is not open,
  // so the caller must know that `fd` is open. Other errors, such as EIO or ENOSPC, still come
  // through.
  if (r.error == EINVAL || r.error == EROFS || r.error == EOPNOTSUPP || r.error == EBADF) return {};
  return r;
}
Result<int> fchown(int fd, uid_t owner, gid_t group) {
  return retrying<int>([&] { return active.fchown(fd, owner, group); });
}
Result<int> fchmod(int fd, mode_t mode) {
  return retrying<int>([&] { return active.fchmod(fd, mode); });
}
Result<size_t> copyFileRange(int in, int out, size_t size) {
  // Null offsets make the kernel use and advance both descriptors' own positions, so repeated
  // calls continue where the last one stopped. A call may copy less than `size`, and 0 means the
  // input has ended.
  return retrying<size_t>([&] { return active.copyFileRange(in, nullptr, out, nullptr, size, 0); });
}
Result<size_t> flistxattr(int fd, char* names, size_t size) {
  return retrying<size_t>([&] { return active.flistxattr(fd, names, size); });
}
Result<size_t> fgetxattr(int fd, const char* name, void* value, size_t size) {
  return retrying<size_t>([&] { return active.fgetxattr(fd, name, value, size); });
}
Result<int> fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  return retrying<int>([&] { return active.fsetxattr(fd, name, value, size, flags); });
}

Result<std::string> readlinkat(int dirfd, const std::string& path) {
  std::string target(PATH_MAX, '\0');
  Result<size_t> r =
      retrying<size_t>([&] { return active.readlinkat(dirfd, path.c_str(), target.data(), target.size()); });
  if (!r.ok()) return Result<std::string>{{}, r.error};
  // readlinkat cuts a long target silently and adds no terminator, so a completely filled buffer
  // may hold only part of it. With a PATH_MAX of 4096, a target of 4095 bytes is accepted and an
  // answer of 4096 is refused.
  if (r.value >= target.size()) return Result<std::string>{{}, ENAMETOOLONG};
  target.resize(r.value);
  return Result<std::string>{std::move(target), 0};
}
Result<int> fremovexattr(int fd, const char* name) {
  return retrying<int>([&] { return active.fremovexattr(fd, name); });
}
Result<int> dup(int fd) {
  return retrying<int>([&] { return active.dup(fd); });
}
Result<int> sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  if (active.sigprocmask(how, set, old) == 0) return {};
  return Result<int>{0, errno};
}
Result<int> sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  if (active.sigaction(signal, action, old) == 0) return {};
  return Result<int>{0, errno};
}
Result<void*> mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
  void* mapped = active.mmap(address, size, protection, flags, fd, offset);
  // mmap signals failure with MAP_FAILED, which is not null, so it is compared by name and turned
  // into nullptr. Zero in errno becomes ENOMEM, to keep the failure from looking like success.
  if (mapped != MAP_FAILED) return Result<void*>{mapped, 0};
  return Result<void*>{nullptr, errno != 0 ? errno : ENOMEM};
}
Result<int> munmap(void* address, size_t size) {
  if (active.munmap(address, size) == 0) return {};
  return Result<int>{0, errno};
}
// The mapping may have moved, so after a success use the returned address and not the old one.
Result<void*> mremap(void* address, size_t size, size_t newSize, int flags, void* newAddress) {
  void* mapped = active.mremap(address, size, newSize, flags, newAddress);
  if (mapped != MAP_FAILED) return Result<void*>{mapped, 0};
  return Result<void*>{nullptr, errno != 0 ? errno : ENOMEM};
}
Result<int> madvise(void* address, size_t size, int advice) {
  return retrying<int>([&] { return active.madvise(address, size, advice); });
}
Result<size_t> getrandom(void* buffer, size_t size, unsigned flags) {
  // Large requests may be answered in part, so the caller must compare the value with `size`.
  return retrying<size_t>([&] { return active.getrandom(buffer, size, flags); });
}
Result<struct timespec> clockGettime(clockid_t clock) {
  struct timespec time {};
  if (active.clockGettime(clock, &time) == 0) return Result<struct timespec>{time, 0};
  return Result<struct timespec>{time, errno};
}

Result<int> fcntl(int fd, int command, int argument) {
  return retrying<int>([&] { return active.fcntl(fd, command, argument); });
}
Result<int> fcntlLock(int fd, int command, struct flock& lock) {
  // The lock is passed by reference because F_OFD_GETLK writes the lock it finds back into it. A
  // waiting F_OFD_SETLKW resumes after a signal, so a signal handler cannot end the wait.
  return retrying<int>([&] { return active.fcntlLock(fd, command, &lock); });
}
Result<struct statfs> fstatfs(int fd) {
  struct statfs status {};
  Result<int> r = retrying<int>([&] { return active.fstatfs(fd, &status); });
  return Result<struct statfs>{status, r.error};
}
Result<size_t> getxattr(const std::string& path, const char* name, void* value, size_t size) {
  return retrying<size_t>([&] { return active.getxattr(path.c_str(), name, value, size); });
}
uid_t geteuid() {
  // The tool never changes its user, so the first answer stands for the run; a table swapped in
  // since is asked again.
  static std::atomic<uid_t (*)()> askedOf{nullptr};
  static std::atomic<uid_t> answer{0};
  uid_t (*const current)() = active.geteuid;
  // The function pointer is the key of the cached answer, so a replacement that changes its answer
  // behind the same pointer is not asked again. Two threads may both get here and ask, which is
  // harmless as they store the same answer.
  if (askedOf.load(std::memory_order_acquire) != current) {
    answer.store(current(), std::memory_order_relaxed);
    // Stored after the answer, with release order: a thread that sees this pointer also sees the
    // answer. In the other order it could read the initial 0, which is root.
    askedOf.store(current, std::memory_order_release);
  }
  return answer.load(std::memory_order_relaxed);
}
Result<int> nanosleep(const struct timespec& duration) {
  // Not retried, because that would start the full duration again; a signal therefore shows up as
  // EINTR.
  if (active.nanosleep(&duration, nullptr) == 0) return {};
  return Result<int>{0, errno};
}
Result<int> fallocate(int fd, int mode, off_t offset, off_t length) {
  return retrying<int>([&] { return active.fallocate(fd, mode, offset, length); });
}
Result<int> ioctl(int fd, unsigned long request, void* argument) {
  return retrying<int>([&] { return active.ioctl(fd, request, argument); });
}
Result<int> memfdCreate(const char* name, unsigned flags) {
  return retrying<int>([&] { return active.memfdCreate(name, flags); });
}
Result<pid_t> spawn(const char* path, const posix_spawn_file_actions_t* actions,
                    const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  // posix_spawn answers the error number itself instead of setting errno.
  pid_t pid = -1;
  const int error = active.spawn(&pid, path, actions, attributes, argv, envp);
  // The process id means something only when the error is 0.
  return Result<pid_t>{pid, error};
}
Result<int> waitpid(pid_t pid) {
  int status = 0;
  Result<pid_t> r = retrying<pid_t>([&] { return active.waitpid(pid, &status, 0); });
  // An error of 0 says the child was collected, not that it succeeded. The value is the raw
  // status, to be read with WIFEXITED and WEXITSTATUS: exit code 1 arrives as 256.
  return Result<int>{status, r.error};
}

Result<cpu_set_t> schedGetaffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Process id 0 means the calling thread. The fixed cpu_set_t has room for 1024 processors; a
  // kernel whose mask is larger answers EINVAL.
  if (active.schedGetaffinity(0, sizeof set, &set) == 0) return Result<cpu_set_t>{set, 0};
  return Result<cpu_set_t>{set, errno};
}

}  // namespace vornelith::sys
