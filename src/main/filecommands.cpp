#include "main/filecommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "main/runlog.h"
#include "system/fileio.h"

namespace vornelith {

namespace {

int statRetrying(const std::string& path, struct stat& status) {
  return retryOnInterrupt([&] { return ::stat(path.c_str(), &status); });
}

int lstatRetrying(const std::string& path, struct stat& status) {
  return retryOnInterrupt([&] { return ::lstat(path.c_str(), &status); });
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The in-kernel copy refuses some pairs of files (other file systems, special files, kernels
// without it) with these errors; the bytes can still be copied by reading and writing.
bool kernelCopyRefused(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP ||
         err == EPERM;
}

// Copies what is left of `in` into `out` through the kernel's file copy. Returns true when the
// copy is complete or its failure is logged, false when the bytes must be copied by reading and
// writing from the current positions on.
bool copyInKernel(int in, int out, const std::string& destination) {
  constexpr size_t kChunk = size_t{1} << 30;
  bool copiedAny = false;
  for (;;) {
    const ssize_t copied =
        retryOnInterrupt([&] { return ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0); });
    if (copied > 0) {
      copiedAny = true;
      continue;
    }
    // Nothing at all on the first call may also mean a file whose size the kernel does not know
    // (as under /proc): reading settles it, and costs one call for a truly empty file.
    if (copied == 0) return copiedAny;
    if (kernelCopyRefused(errno)) return false;
    logLine(systemFailure("write", destination + ": copy_file_range", errno));
    return true;
  }
}

// Copies what is left of `in` into `out` a large block at a time.
void copyByReading(int in, const std::string& source, int out, const std::string& destination) {
  static char buffer[size_t{1} << 20];
  for (;;) {
    const ssize_t got = retryOnInterrupt([&] { return ::read(in, buffer, sizeof buffer); });
    if (got < 0) {
      logLine(systemFailure("read", source, errno));
      return;
    }
    if (got == 0) return;
    if (const int err = writeAll(out, std::string_view(buffer, static_cast<size_t>(got))); err != 0) {
      logLine(systemFailure("write", destination, err));
      return;
    }
  }
}

}  // namespace

void removeFile(const std::string& path) {
  if (retryOnInterrupt([&] { return ::unlink(path.c_str()); }) == 0) return;
  const int unlinkError = errno;
  if (retryOnInterrupt([&] { return ::rmdir(path.c_str()); }) == 0) return;
  const int rmdirError = errno;
  // rmdir speaks for directories and for missing paths; for anything that is not a directory
  // the unlink's reason is the one that explains the failure.
  logLine(systemFailure("remove", path, rmdirError == ENOTDIR ? unlinkError : rmdirError));
}

void moveFile(const std::string& source, const std::string& destination) {
  struct stat sourceStatus {};
  if (statRetrying(source, sourceStatus) != 0 && errno == ENOENT) {
    logLine("File ", source, " Does not exist");
    return;
  }
  // Any other trouble with the source shows when it is opened.
  const int in = openRetrying(source, O_RDONLY);
  if (in < 0) {
    logLine(systemFailure("open", source, errno));
    return;
  }
  // From here on the opened file is what counts, whatever happens to its name.
  const bool known = ::fstat(in, &sourceStatus) == 0;
  if (known && S_ISDIR(sourceStatus.st_mode)) {
    logLine(systemFailure("read", source, EISDIR));
    closeQuietly(in);
    return;
  }
  struct stat destinationStatus {};
  if (known && statRetrying(destination, destinationStatus) == 0 &&
      sameFile(sourceStatus, destinationStatus)) {
    // Deleting the destination would delete the source: the bytes are already in place.
    closeQuietly(in);
    return;
  }

  removeFile(destination);
  // Truncating matters only when the removal failed and the old file is still there.
  const int out = openRetrying(destination, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (out < 0) {
    logLine(systemFailure("open", destination, errno));
    closeQuietly(in);
    return;
  }
  const bool regular = known && S_ISREG(sourceStatus.st_mode);
  if (!regular || !copyInKernel(in, out, destination)) copyByReading(in, source, out, destination);
  closeQuietly(out);
  closeQuietly(in);
}

void rename(const std::string& oldPath, const std::string& newPath) {
  const std::string paths = oldPath + " " + newPath;
  struct stat newStatus {};
  if (lstatRetrying(newPath, newStatus) == 0 && S_ISDIR(newStatus.st_mode)) {
    // A directory is never replaced, even an empty one; only another spelling of the very same
    // directory may be renamed onto it (which changes nothing).
    struct stat oldStatus {};
    if (lstatRetrying(oldPath, oldStatus) != 0) {
      logLine(systemFailure("rename", paths, errno));
      return;
    }
    if (oldPath == newPath || !sameFile(oldStatus, newStatus)) {
      logLine(systemFailure("rename", paths, EEXIST));
      return;
    }
  }
  if (retryOnInterrupt([&] { return ::rename(oldPath.c_str(), newPath.c_str()); }) != 0) {
    logLine(systemFailure("rename", paths, errno));
  }
}

}  // namespace vornelith
