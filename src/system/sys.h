#pragma once

// The one door to the operating system. Every system call the tool makes goes through the
// table of function pointers below, and through the wrappers after it, which retry a call
// interrupted by a signal (EINTR) in this one place and report failures one way: a Result whose
// `error` is 0 on success or the errno of the failure.
//
// Tests swap entries of the table (see ScopedCalls) to make any call fail with any error, or
// write short, at the Nth call, without root and without a special file system.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <string>
#include <string_view>

// Filling pages on request (Linux 5.14), which C library headers older than the kernel lack.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace vornelith::sys {

/// The raw calls, with the C library's signatures (variadic ones made fixed).
struct Calls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int dirfd, const char* path, int flags, mode_t mode);
  /// openat2 with no mode: `resolve` holds its RESOLVE_* flags.
  int (*openatResolving)(int dirfd, const char* path, int flags, unsigned long long resolve);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
  ssize_t (*write)(int fd, const void* buffer, size_t size);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t size, off_t offset);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  int (*lstat)(const char* path, struct stat* status);
  int (*fstatat)(int dirfd, const char* path, struct stat* status, int flags);
  int (*unlink)(const char* path);
  int (*unlinkat)(int dirfd, const char* path, int flags);
  int (*rmdir)(const char* path);
  int (*rename)(const char* oldPath, const char* newPath);
  int (*renameat)(int oldDirfd, const char* oldPath, int newDirfd, const char* newPath);
  int (*renameat2)(int oldDirfd, const char* oldPath, int newDirfd, const char* newPath, unsigned flags);
  int (*linkat)(int oldDirfd, const char* oldPath, int newDirfd, const char* newPath, int flags);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*syncfs)(int fd);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  ssize_t (*copyFileRange)(int in, off_t* inOffset, int out, off_t* outOffset, size_t size, unsigned flags);
  ssize_t (*flistxattr)(int fd, char* names, size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
  ssize_t (*readlinkat)(int dirfd, const char* path, char* buffer, size_t size);
  int (*fremovexattr)(int fd, const char* name);
  int (*dup)(int fd);
  int (*sigprocmask)(int how, const sigset_t* set, sigset_t* old);
  int (*sigaction)(int signal, const struct sigaction* action, struct sigaction* old);
  int (*fcntl)(int fd, int command, int argument);
  int (*fcntlLock)(int fd, int command, struct flock* lock);
  int (*fstatfs)(int fd, struct statfs* status);
  ssize_t (*getxattr)(const char* path, const char* name, void* value, size_t size);
  uid_t (*geteuid)();
  int (*nanosleep)(const struct timespec* duration, struct timespec* remaining);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  // Memory, random bits and the clock.
  void* (*mmap)(void* address, size_t size, int protection, int flags, int fd, off_t offset);
  int (*munmap)(void* address, size_t size);
  void* (*mremap)(void* address, size_t size, size_t newSize, int flags, void* newAddress);
  int (*madvise)(void* address, size_t size, int advice);
  ssize_t (*getrandom)(void* buffer, size_t size, unsigned flags);
  int (*clockGettime)(clockid_t clock, struct timespec* time);
  int (*memfdCreate)(const char* name, unsigned flags);
  int (*spawn)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
               const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);
  pid_t (*waitpid)(pid_t pid, int* status, int options);
  int (*faccessat)(int dirfd, const char* path, int mode, int flags);
  int (*schedGetaffinity)(pid_t pid, size_t size, cpu_set_t* set);
};

/// The calls in use: the C library's, unless a test swapped some.
Calls& calls();
/// The C library's calls, for a test that wraps one and passes the rest through.
const Calls& realCalls();

/// Replaces the table for the lifetime of the object, then puts the previous one back.
class ScopedCalls {
 public:
  explicit ScopedCalls(const Calls& replacement) : saved_(calls()) { calls() = replacement; }
  ~ScopedCalls() { calls() = saved_; }
  ScopedCalls(const ScopedCalls&) = delete;
  ScopedCalls& operator=(const ScopedCalls&) = delete;

 private:
  Calls saved_;
};

/// What a wrapped call gave: a value, and 0 or the errno of its failure.
template <typename T>
struct Result {
  T value{};
  int error = 0;
  bool ok() const { return error == 0; }
};

// The wrappers. Each retries on EINTR (close excepted: the descriptor is gone either way).
Result<int> open(const std::string& path, int flags, mode_t mode = 0);
Result<int> openat(int dirfd, const std::string& path, int flags, mode_t mode = 0);
/// openat under the kernel's RESOLVE_* rules for the whole path (openat2); ENOSYS on a kernel
/// without them.
Result<int> openatResolving(int dirfd, const std::string& path, int flags, unsigned long long resolve);
Result<size_t> read(int fd, void* buffer, size_t size);
Result<size_t> pread(int fd, void* buffer, size_t size, off_t offset);
/// One write, which may write less than `size`: for a caller that must not split its data.
Result<size_t> write(int fd, const void* buffer, size_t size);
/// Writes all of `data`, going on after short writes; a write that makes no progress is EIO.
Result<size_t> writeAll(int fd, std::string_view data);
/// Writes all of `data` at `offset`, as writeAll does, without moving the file's offset.
Result<size_t> pwriteAll(int fd, std::string_view data, off_t offset);
/// Closes and reports the result (for a file whose data must be known to be safe).
Result<int> close(int fd);
/// Closes and ignores the result: nothing useful can be done when it fails.
void closeQuietly(int fd);
Result<struct stat> fstat(int fd);
Result<struct stat> stat(const std::string& path);
Result<struct stat> lstat(const std::string& path);
Result<struct stat> fstatat(int dirfd, const std::string& path, int flags);
/// Whether the effective user may access `path` in `dirfd` as `mode` (W_OK, ...) says.
Result<int> faccessat(int dirfd, const std::string& path, int mode);
Result<int> unlink(const std::string& path);
Result<int> unlinkat(int dirfd, const std::string& path, int flags);
Result<int> rmdir(const std::string& path);
Result<int> rename(const std::string& oldPath, const std::string& newPath);
Result<int> renameat(int oldDirfd, const std::string& oldPath, int newDirfd, const std::string& newPath);
/// renameat with flags (RENAME_EXCHANGE swaps the two names' files in one step).
Result<int> renameat2(int oldDirfd, const std::string& oldPath, int newDirfd, const std::string& newPath,
                      unsigned flags);
Result<int> linkat(int oldDirfd, const std::string& oldPath, int newDirfd, const std::string& newPath,
                   int flags);
Result<int> ftruncate(int fd, off_t length);
Result<int> fsync(int fd);
/// Flushes the whole file system that holds the open file `fd`.
Result<int> syncfs(int fd);
/// fsync, where a file that has no flush to offer (a pipe, a terminal, a device, a folder opened
/// only for its path, a file system without one) counts as flushed.
Result<int> flush(int fd);
Result<int> fchown(int fd, uid_t owner, gid_t group);
Result<int> fchmod(int fd, mode_t mode);
Result<size_t> copyFileRange(int in, int out, size_t size);
Result<size_t> flistxattr(int fd, char* names, size_t size);
Result<size_t> fgetxattr(int fd, const char* name, void* value, size_t size);
Result<int> fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
/// The target of the symbolic link `path` (relative to `dirfd`); ENAMETOOLONG beyond PATH_MAX.
Result<std::string> readlinkat(int dirfd, const std::string& path);
Result<int> fremovexattr(int fd, const char* name);
Result<int> dup(int fd);
/// Not retried: neither call can be interrupted.
Result<int> sigprocmask(int how, const sigset_t* set, sigset_t* old);
Result<int> sigaction(int signal, const struct sigaction* action, struct sigaction* old);
/// fcntl with a lock description: F_OFD_SETLK, F_OFD_SETLKW, F_OFD_GETLK.
Result<int> fcntlLock(int fd, int command, struct flock& lock);
Result<struct statfs> fstatfs(int fd);
Result<size_t> getxattr(const std::string& path, const char* name, void* value, size_t size);
/// The effective user of the process. Never fails.
uid_t geteuid();
/// Sleeps for `duration`; a signal only shortens the sleep.
Result<int> nanosleep(const struct timespec& duration);
/// fcntl with an integer argument (or none): F_GETFD, F_GETFL, F_SETFL, ...
Result<int> fcntl(int fd, int command, int argument = 0);
Result<int> fallocate(int fd, int mode, off_t offset, off_t length);
/// ioctl with a pointer argument (FS_IOC_GETFLAGS, FS_IOC_SETFLAGS).
Result<int> ioctl(int fd, unsigned long request, void* argument);
/// A new mapping; its failure is ENOMEM, EAGAIN and the like, never EINTR.
Result<void*> mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset);
Result<int> munmap(void* address, size_t size);
/// Resizes a mapping, or moves it (MREMAP_MAYMOVE, MREMAP_FIXED to `newAddress`) with its pages:
/// nothing is copied.
Result<void*> mremap(void* address, size_t size, size_t newSize, int flags, void* newAddress = nullptr);
Result<int> madvise(void* address, size_t size, int advice);
Result<size_t> getrandom(void* buffer, size_t size, unsigned flags);
Result<struct timespec> clockGettime(clockid_t clock);
/// An unnamed file in memory, which no folder holds.
Result<int> memfdCreate(const char* name, unsigned flags);
/// Starts the program at `path` (posix_spawn); the value is its process id.
Result<pid_t> spawn(const char* path, const posix_spawn_file_actions_t* actions,
                    const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);
/// Waits for the child `pid` to end; the value is its wait status.
Result<int> waitpid(pid_t pid);
/// The processors the calling thread may run on.
Result<cpu_set_t> schedGetaffinity();

}  // namespace vornelith::sys
