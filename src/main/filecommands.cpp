#include "main/filecommands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "main/runlog.h"
#include "system/errors.h"
#include "system/sys.h"

namespace vornelith {

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Deletes what `path` names, as removeFile does, and logs a failure. Returns 0, or the errno
// of the failure (ENOENT: nothing was there).
int removeEntry(const std::string& path) {
  const sys::Result<int> unlinked = sys::unlink(path);
  if (unlinked.ok()) return 0;
  const sys::Result<int> removed = sys::rmdir(path);
  if (removed.ok()) return 0;
  // rmdir speaks for directories and for missing paths; for anything that is not a directory
  // the unlink's reason is the one that explains the failure.
  const int reason = removed.error == ENOTDIR ? unlinked.error : removed.error;
  logLine(systemFailure("remove", path, reason));
  return reason;
}

// The in-kernel copy refuses some pairs of files (other file systems, special files, kernels
// without it) with these errors; the bytes can still be copied by reading and writing.
bool kernelCopyRefused(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP ||
         err == EPERM;
}

// Copies what is left of `in` into `out` through the kernel's file copy. Returns the outcome,
// or nothing when the bytes must be copied by reading and writing from the current positions on.
std::optional<Failure> copyInKernel(int in, int out, const std::string& destination) {
  constexpr size_t kChunk = size_t{1} << 30;
  bool copiedAny = false;
  for (;;) {
    const sys::Result<size_t> copied = sys::copyFileRange(in, out, kChunk);
    if (copied.ok() && copied.value > 0) {
      copiedAny = true;
      continue;
    }
    // Nothing at all on the first call may also mean a file whose size the kernel does not know
    // (as under /proc): reading settles it, and costs one call for a truly empty file.
    if (copied.ok()) return copiedAny ? std::optional<Failure>(Failure()) : std::nullopt;
    if (kernelCopyRefused(copied.error)) return std::nullopt;
    return systemFailure("write", destination + ": copy_file_range", copied.error);
  }
}

// Copies what is left of `in` into `out` a large block at a time.
Failure copyByReading(int in, const std::string& source, int out, const std::string& destination) {
  static char buffer[size_t{1} << 20];
  for (;;) {
    const sys::Result<size_t> got = sys::read(in, buffer, sizeof buffer);
    if (!got.ok()) return systemFailure("read", source, got.error);
    if (got.value == 0) return {};
    const sys::Result<size_t> written = sys::writeAll(out, std::string_view(buffer, got.value));
    if (!written.ok()) return systemFailure("write", destination, written.error);
  }
}

// Puts the copy on the storage device and closes it. A file system may report lack of space
// only here (NFS, quotas), and the command must not end as if the copy were whole.
Failure flushAndClose(int out, const std::string& destination) {
  // A special file that was already there (its removal failed) may have nothing to flush.
  const sys::Result<int> synced = sys::flush(out);
  if (!synced.ok()) {
    sys::closeQuietly(out);
    return systemFailure("write", destination, synced.error);
  }
  const sys::Result<int> closed = sys::close(out);
  if (!closed.ok()) return systemFailure("write", destination, closed.error);
  return {};
}

}  // namespace

bool removeFile(const std::string& path) { return removeEntry(path) == 0; }

bool moveFile(const std::string& source, const std::string& destination) {
  if (const sys::Result<struct stat> status = sys::stat(source); status.error == ENOENT) {
    logLine("File ", source, " Does not exist");
    return false;
  }
  // Any other trouble with the source shows when it is opened.
  const sys::Result<int> in = sys::open(source, O_RDONLY | O_CLOEXEC);
  if (!in.ok()) {
    logLine(systemFailure("open", source, in.error));
    return false;
  }
  // From here on the opened file is what counts, whatever happens to its name.
  const sys::Result<struct stat> sourceStatus = sys::fstat(in.value);
  const bool known = sourceStatus.ok();
  if (known && S_ISDIR(sourceStatus.value.st_mode)) {
    logLine(systemFailure("read", source, EISDIR));
    sys::closeQuietly(in.value);
    return false;
  }
  if (const sys::Result<struct stat> destinationStatus = sys::stat(destination);
      known && destinationStatus.ok() && sameFile(sourceStatus.value, destinationStatus.value)) {
    // Deleting the destination would delete the source: the bytes are already in place.
    sys::closeQuietly(in.value);
    return true;
  }

  // Once the name is free, only a race can put something there again: O_EXCL refuses whatever
  // was planted, a symbolic link above all. An old file that could not be removed is written
  // over instead, but never through a symbolic link. The copy gets the source's permission
  // bits, less the umask, so that a private file does not become readable by all.
  const int removal = removeEntry(destination);
  const bool freed = removal == 0 || removal == ENOENT;
  const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (freed ? O_EXCL : O_TRUNC);
  const mode_t mode = known ? (sourceStatus.value.st_mode & 0777) : 0600;
  const sys::Result<int> out = sys::open(destination, flags, mode);
  if (!out.ok()) {
    logLine(systemFailure("open", destination, out.error));
    sys::closeQuietly(in.value);
    return false;
  }
  std::optional<Failure> copied;
  if (known && S_ISREG(sourceStatus.value.st_mode)) copied = copyInKernel(in.value, out.value, destination);
  if (!copied) copied = copyByReading(in.value, source, out.value, destination);
  if (copied->ok()) {
    copied = flushAndClose(out.value, destination);
  } else {
    sys::closeQuietly(out.value);
  }
  if (!copied->ok()) logLine(*copied);
  sys::closeQuietly(in.value);
  return copied->ok();
}

bool rename(const std::string& oldPath, const std::string& newPath) {
  const std::string paths = oldPath + " " + newPath;
  if (const sys::Result<struct stat> newStatus = sys::lstat(newPath);
      newStatus.ok() && S_ISDIR(newStatus.value.st_mode)) {
    // A directory is never replaced, even an empty one; only another spelling of the very same
    // directory may be renamed onto it (which changes nothing).
    const sys::Result<struct stat> oldStatus = sys::lstat(oldPath);
    if (!oldStatus.ok()) {
      logLine(systemFailure("rename", paths, oldStatus.error));
      return false;
    }
    if (oldPath == newPath || !sameFile(oldStatus.value, newStatus.value)) {
      logLine(systemFailure("rename", paths, EEXIST));
      return false;
    }
  }
  if (const sys::Result<int> renamed = sys::rename(oldPath, newPath); !renamed.ok()) {
    logLine(systemFailure("rename", paths, renamed.error));
    return false;
  }
  return true;
}

}  // namespace vornelith
