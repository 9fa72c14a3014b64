#include "system/sys.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace vornelith::sys {

namespace {

int openFixed(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int openatFixed(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}
ssize_t copyFileRangeCall(int in, off_t* inOffset, int out, off_t* outOffset, size_t size, unsigned flags) {
  return ::copy_file_range(in, inOffset, out, outOffset, size, flags);
}

const Calls kReal = {
    openFixed,    openatFixed,    ::read,        ::pread,      ::write,        ::close,  ::fstat,
    ::stat,       ::lstat,        ::fstatat,     ::unlink,     ::unlinkat,     ::rmdir,  ::rename,
    ::renameat,   ::linkat,       ::ftruncate,   ::fsync,      ::fchown,       ::fchmod, copyFileRangeCall,
    ::flistxattr, ::fgetxattr,    ::fsetxattr,   ::readlinkat, ::fremovexattr, ::dup,    ::sigprocmask,
    ::sigaction,  ::memfd_create, ::posix_spawn, ::waitpid,
};

Calls active = kReal;

// Calls `fn` again for as long as it fails with EINTR, and packs the outcome.
template <typename T, typename Fn>
Result<T> retrying(Fn fn) {
  for (;;) {
    auto r = fn();
    if (r >= 0) return Result<T>{static_cast<T>(r), 0};
    if (errno != EINTR) return Result<T>{T{}, errno != 0 ? errno : EIO};
  }
}

template <typename Fn>
Result<struct stat> statusOf(Fn fn) {
  struct stat status {};
  Result<int> r = retrying<int>([&] { return fn(&status); });
  return Result<struct stat>{status, r.error};
}

}  // namespace

Calls& calls() { return active; }
const Calls& realCalls() { return kReal; }

Result<int> open(const std::string& path, int flags, mode_t mode) {
  return retrying<int>([&] { return active.open(path.c_str(), flags, mode); });
}
Result<int> openat(int dirfd, const std::string& path, int flags, mode_t mode) {
  return retrying<int>([&] { return active.openat(dirfd, path.c_str(), flags, mode); });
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
  size_t done = 0;
  while (done < data.size()) {
    const Result<size_t> r = write(fd, data.data() + done, data.size() - done);
    if (!r.ok()) return Result<size_t>{done, r.error};
    if (r.value == 0) return Result<size_t>{done, EIO};
    done += r.value;
  }
  return Result<size_t>{done, 0};
}
Result<int> close(int fd) {
  // Never retried: after EINTR the descriptor is already released on Linux.
  if (active.close(fd) == 0) return {};
  return Result<int>{0, errno == EINTR ? 0 : errno};
}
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
Result<int> flush(int fd) {
  Result<int> r = fsync(fd);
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
Result<int> memfdCreate(const char* name, unsigned flags) {
  return retrying<int>([&] { return active.memfdCreate(name, flags); });
}
Result<pid_t> spawn(const char* path, const posix_spawn_file_actions_t* actions,
                    const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  // posix_spawn answers the error number itself instead of setting errno.
  pid_t pid = -1;
  const int error = active.spawn(&pid, path, actions, attributes, argv, envp);
  return Result<pid_t>{pid, error};
}
Result<int> waitpid(pid_t pid) {
  int status = 0;
  Result<pid_t> r = retrying<pid_t>([&] { return active.waitpid(pid, &status, 0); });
  return Result<int>{status, r.error};
}

}  // namespace vornelith::sys
