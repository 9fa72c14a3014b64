#include "main/filecommands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "main/runlog.h"
#include "system/attributes.h"
#include "system/errors.h"
#include "system/fileid.h"
#include "system/pathwalk.h"
#include "system/sys.h"

namespace vornelith {

namespace {

// Deletes what `path` names, as removeFile does, and logs a failure. Returns 0, or the errno
// of the failure (ENOENT: nothing was there). The folder is walked to once; both attempts work in it, so a
// folder swapped for a link between them is not followed.
int removeEntry(const std::string& path, const sys::Result<WalkedParent>& parent) {
  if (!parent.ok()) {
    logLine(systemFailure("remove", path, parent.error));
    return parent.error;
  }
  const int folder = parent.value.folder();
  const std::string& name = parent.value.name();
  const sys::Result<int> unlinked = sys::unlinkat(folder, name, 0);
  if (unlinked.ok()) return 0;
  const sys::Result<int> removed = sys::unlinkat(folder, name, AT_REMOVEDIR);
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

// Puts the copy on the storage device and closes it, then flushes the folder that now names it.
// A file system may report lack of space only here (NFS, quotas), and the command must not end
// as if the copy were whole.
Failure flushAndClose(int out, int folder, const std::string& destination) {
  // A special file that was already there (its removal failed) may have nothing to flush.
  const sys::Result<int> synced = sys::flush(out);
  if (!synced.ok()) {
    sys::closeQuietly(out);
    return systemFailure("write", destination, synced.error);
  }
  const sys::Result<int> closed = sys::close(out);
  if (!closed.ok()) return systemFailure("write", destination, closed.error);
  const sys::Result<int> flushable = folderForFlush(folder);
  if (!flushable.ok()) return systemFailure("write", destination, flushable.error);
  const sys::Result<int> folderSynced = sys::flush(flushable.value);
  sys::closeQuietly(flushable.value);
  if (!folderSynced.ok()) return systemFailure("write", destination, folderSynced.error);
  return {};
}

}  // namespace

bool removeFile(const std::string& path) { return removeEntry(path, walkParent(path)) == 0; }

bool moveFile(const std::string& source, const std::string& destination) {
  // The source is walked to and opened first: a link that another user planted in a folder
  // others may write is refused, and a device (endless, or with effects when opened) is not
  // opened at all. A FIFO or a pipe is copied to its end.
  WalkRules sourceRules;
  sourceRules.refuseDevices = true;
  sys::Result<WalkedFile> in = walkOpen(source, sourceRules);
  if (in.error == ENOENT) {
    logLine("File ", source, " Does not exist");
    return false;
  }
  if (in.error == ENODEV) {
    logLine(Failure("open " + source + ": is a device, not copied"));
    return false;
  }
  if (!in.ok()) {
    logLine(systemFailure("open", source, in.error));
    return false;
  }
  // From here on the opened file is what counts, whatever happens to its name.
  const struct stat& sourceStatus = in.value.status();
  if (S_ISDIR(sourceStatus.st_mode)) {
    logLine(systemFailure("read", source, EISDIR));
    return false;
  }
  // The destination's folder is walked to once; removal and creation both happen there.
  sys::Result<WalkedParent> parent = walkParent(destination);
  if (parent.ok()) {
    const sys::Result<struct stat> destinationStatus =
        sys::fstatat(parent.value.folder(), parent.value.name(), 0);
    // Deleting the destination would delete the source: the bytes are already in place.
    if (destinationStatus.ok() && sameFile(sourceStatus, destinationStatus.value)) return true;
  }

  // Once the name is free, only a race can put something there again: O_EXCL refuses whatever
  // was planted, a symbolic link above all. An old file that could not be removed is written
  // over instead, but never through a symbolic link, and in a folder others may write never when
  // it is another user's FIFO or device or has several names. The copy gets the source's
  // permission bits, less the umask, so that a private file does not become readable by all.
  const int removal = removeEntry(destination, parent);
  const bool freed = removal == 0 || removal == ENOENT;
  if (!parent.ok()) {
    logLine(systemFailure("open", destination, parent.error));
    return false;
  }
  WalkRules destinationRules;
  destinationRules.flags = O_RDWR | O_CREAT | (freed ? O_EXCL : O_TRUNC);
  destinationRules.mode = sourceStatus.st_mode & 0777;
  destinationRules.followFinal = false;
  destinationRules.guardWritten = true;
  destinationRules.fifoWithoutWaiting = true;
  sys::Result<WalkedFile> out = walkOpenAt(parent.value, destinationRules);
  if (!out.ok()) {
    logLine(systemFailure("open", destination, out.error));
    return false;
  }
  std::optional<Failure> copied;
  const int outFd = out.value.fd();
  if (S_ISREG(sourceStatus.st_mode)) copied = copyInKernel(in.value.fd(), outFd, destination);
  if (!copied) copied = copyByReading(in.value.fd(), source, outFd, destination);
  // The copy gets the source's access list, where it has one, so that a private file stays
  // private whatever the umask or the folder's default list would give.
  if (copied->ok()) {
    if (const int err = copyAccessList(in.value.fd(), outFd); err != 0)
      copied = systemFailure("write", destination, err);
  }
  if (copied->ok()) copied = flushAndClose(out.value.releaseFd(), parent.value.folder(), destination);
  if (!copied->ok()) logLine(*copied);
  return copied->ok();
}

bool rename(const std::string& oldPath, const std::string& newPath) {
  const std::string paths = oldPath + " " + newPath;
  // Both folders are walked to once; every step below works in them.
  const sys::Result<WalkedParent> oldParent = walkParent(oldPath);
  const sys::Result<WalkedParent> newParent = walkParent(newPath);
  if (!newParent.ok() || !oldParent.ok()) {
    logLine(systemFailure("rename", paths, newParent.ok() ? oldParent.error : newParent.error));
    return false;
  }
  const int oldFolder = oldParent.value.folder();
  const int newFolder = newParent.value.folder();
  const std::string& oldName = oldParent.value.name();
  const std::string& newName = newParent.value.name();
  if (const sys::Result<struct stat> newStatus = sys::fstatat(newFolder, newName, AT_SYMLINK_NOFOLLOW);
      newStatus.ok() && S_ISDIR(newStatus.value.st_mode)) {
    // A directory is never replaced, even an empty one; only another spelling of the very same
    // directory may be renamed onto it (which changes nothing).
    const sys::Result<struct stat> oldStatus = sys::fstatat(oldFolder, oldName, AT_SYMLINK_NOFOLLOW);
    if (!oldStatus.ok()) {
      logLine(systemFailure("rename", paths, oldStatus.error));
      return false;
    }
    if (oldPath == newPath || !sameFile(oldStatus.value, newStatus.value)) {
      logLine(systemFailure("rename", paths, EEXIST));
      return false;
    }
  }
  if (const sys::Result<int> renamed = sys::renameat(oldFolder, oldName, newFolder, newName); !renamed.ok()) {
    logLine(systemFailure("rename", paths, renamed.error));
    return false;
  }
  return true;
}

}  // namespace vornelith
