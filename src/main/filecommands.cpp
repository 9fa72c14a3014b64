#include "main/filecommands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "main/runlog.h"
#include "system/attributes.h"
#include "system/errors.h"
#include "system/fileid.h"
#include "system/pathwalk.h"
#include "system/removalonsignal.h"
#include "system/replacingfile.h"
#include "system/sys.h"

namespace vornelith {

namespace {

// Puts the names in the folder `walked` (reached by a walk) on disk: 0 or the errno.
int flushNames(int walked) {
  const sys::Result<int> flushable = folderForFlush(walked);
  if (!flushable.ok()) return flushable.error;
  const sys::Result<int> flushed = flushFolder(flushable.value, -1);
  sys::closeQuietly(flushable.value);
  return flushed.error;
}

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
  sys::Result<int> folderSynced{0, synced.error};
  if (synced.ok()) {
    const sys::Result<int> flushable = folderForFlush(folder);
    folderSynced = flushable.ok() ? flushFolder(flushable.value, out) : flushable;
    if (flushable.ok()) sys::closeQuietly(flushable.value);
  }
  if (!folderSynced.ok()) {
    sys::closeQuietly(out);
    return systemFailure("write", destination, folderSynced.error);
  }
  const sys::Result<int> closed = sys::close(out);
  if (!closed.ok()) return systemFailure("write", destination, closed.error);
  return {};
}

// What became of a move's copy made beside the destination.
enum class Beside {
  placed,     // the copy is at the destination's name, on disk
  failed,     // a failure, logged; the destination is as it was
  notMade,    // no copy could be made there: nothing was read, nothing logged
  notPlaced,  // the copy is whole, but the name could not be given to it: `copy` holds it
};

// Copies the source `in` into an unnamed file in the destination's folder, puts it on disk, and
// gives it the destination's name in one step (a rename over what is there, a link where
// nothing is), so that the destination holds its old content or the whole copy at every moment.
// A directory at the name, or a folder where no unnamed file can be made, is left to the
// removal and copy under the name (notMade), before anything is read or logged.
Beside copyBeside(int in, const std::string& source, const struct stat& sourceStatus,
                  const WalkedParent& parent, const std::string& destination, int& copy) {
  const sys::Result<struct stat> there = sys::fstatat(parent.folder(), parent.name(), AT_SYMLINK_NOFOLLOW);
  // A missing name spelled as a folder's ("d/") is for the open under the name to refuse.
  const bool folderSpelling = !parent.name().empty() && parent.name().back() == '/';
  if ((there.ok() && S_ISDIR(there.value.st_mode)) ||
      (!there.ok() && (there.error != ENOENT || folderSpelling)))
    return Beside::notMade;
  const sys::Result<int> flushable = folderForFlush(parent.folder());
  if (!flushable.ok()) return Beside::notMade;
  const int folder = flushable.value;
  // The copy gets the source's permission bits, less the umask, as a file made at the name would.
  const sys::Result<int> made =
      sys::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, sourceStatus.st_mode & 0777);
  if (!made.ok() || !sys::fstatat(AT_FDCWD, descriptorPath(made.value), 0).ok()) {
    if (made.ok()) sys::closeQuietly(made.value);
    sys::closeQuietly(folder);
    // No unnamed files here, or no right to make one: the removal and the copy under the name
    // say what can be done. Any other failure (no descriptor, no space) is the destination's.
    const int err = made.error;
    if (err == 0 || err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT || err == EACCES ||
        err == EPERM || err == EROFS)
      return Beside::notMade;
    logLine(systemFailure("open", destination, err));
    return Beside::failed;
  }
  int out = made.value;
  auto give = [&](Beside outcome) {
    if (outcome == Beside::notPlaced) {
      copy = out;
    } else {
      sys::closeQuietly(out);
    }
    sys::closeQuietly(folder);
    return outcome;
  };
  // The removal of a missing destination fails, and says so, as ever.
  if (!there.ok()) logLine(systemFailure("remove", destination, ENOENT));
  std::optional<Failure> copied;
  if (S_ISREG(sourceStatus.st_mode)) copied = copyInKernel(in, out, destination);
  if (!copied) copied = copyByReading(in, source, out, destination);
  // The copy gets the source's access list, where it has one, so that a private file stays
  // private whatever the umask or the folder's default list would give.
  if (copied->ok()) {
    if (const int err = copyAccessList(in, out); err != 0) copied = systemFailure("write", destination, err);
  }
  if (copied->ok()) {
    if (const sys::Result<int> synced = sys::flush(out); !synced.ok())
      copied = systemFailure("write", destination, synced.error);
  }
  // The close is checked (some file systems report lack of space only there); a second
  // descriptor keeps the unnamed copy alive until it is named.
  if (copied->ok()) {
    const sys::Result<int> kept = sys::dup(out);
    const sys::Result<int> closed = kept.ok() ? sys::close(std::exchange(out, kept.value)) : kept;
    if (!closed.ok()) copied = systemFailure("write", destination, closed.error);
  }
  if (!copied->ok()) {
    logLine(*copied);
    return give(Beside::failed);
  }
  int err = 0;
  {
    SignalsHeld held;
    if (!there.ok()) {
      err = sys::linkat(AT_FDCWD, descriptorPath(out), folder, parent.name(), AT_SYMLINK_FOLLOW).error;
    } else {
      sys::Result<std::string> named = nameUnnamedFile(out, folder);
      err = named.error;
      if (err == 0) {
        err = sys::renameat(folder, named.value, folder, parent.name()).error;
        if (err != 0) (void)sys::unlinkat(folder, named.value, 0);
      }
    }
  }
  // A rename refused (another user's file in a sticky folder, a mount point): the copy goes
  // under the name the old way.
  if (there.ok() && (err == EPERM || err == EACCES || err == EBUSY || err == EXDEV || err == EISDIR))
    return give(Beside::notPlaced);
  if (err != 0) {
    logLine(systemFailure(there.ok() ? "write" : "open", destination, err));
    return give(Beside::failed);
  }
  if (const sys::Result<int> flushed = flushFolder(folder, out); !flushed.ok()) {
    logLine(systemFailure("write", destination, flushed.error));
    return give(Beside::failed);
  }
  return give(Beside::placed);
}

}  // namespace

namespace {
bool moveUnderTheName(int in, const std::string& source, const struct stat& sourceStatus,
                      const sys::Result<WalkedParent>& parent, const std::string& destination);
}  // namespace

bool removeFile(const std::string& path) {
  const sys::Result<WalkedParent> parent = walkParent(path);
  if (removeEntry(path, parent) != 0) return false;
  // Done only once it is on disk: a power loss must not bring the file back.
  if (const int err = flushNames(parent.value.folder()); err != 0) {
    logLine(systemFailure("remove", path, err));
    return false;
  }
  return true;
}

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

  int copy = -1;
  if (parent.ok()) {
    const Beside beside = copyBeside(in.value.fd(), source, sourceStatus, parent.value, destination, copy);
    if (beside != Beside::notMade && beside != Beside::notPlaced) return beside == Beside::placed;
  }
  // Where the copy is whole but could not take the name, it is what is read from here on.
  sys::Result<int> reread{-1, 0};
  if (copy >= 0) {
    reread = sys::open(descriptorPath(copy), O_RDONLY | O_CLOEXEC);
    sys::closeQuietly(copy);
    if (!reread.ok()) {
      logLine(systemFailure("write", destination, reread.error));
      return false;
    }
  }
  const int from = copy >= 0 ? reread.value : in.value.fd();
  const bool result = moveUnderTheName(from, source, sourceStatus, parent, destination);
  sys::closeQuietly(reread.value);
  return result;
}

namespace {

// The move of a copy under the destination's name, after its removal.
bool moveUnderTheName(int in, const std::string& source, const struct stat& sourceStatus,
                      const sys::Result<WalkedParent>& parent, const std::string& destination) {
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
  if (S_ISREG(sourceStatus.st_mode)) copied = copyInKernel(in, outFd, destination);
  if (!copied) copied = copyByReading(in, source, outFd, destination);
  if (copied->ok()) {
    if (const int err = copyAccessList(in, outFd); err != 0)
      copied = systemFailure("write", destination, err);
  }
  if (copied->ok()) copied = flushAndClose(out.value.releaseFd(), parent.value.folder(), destination);
  if (!copied->ok()) logLine(*copied);
  return copied->ok();
}

}  // namespace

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
  // Done only once both folders are on disk: a power loss must not undo it.
  const sys::Result<struct stat> oldStatus = sys::fstat(oldFolder);
  const sys::Result<struct stat> newStatus = sys::fstat(newFolder);
  int err = flushNames(newFolder);
  if (err == 0 && !(oldStatus.ok() && newStatus.ok() && sameFile(oldStatus.value, newStatus.value)))
    err = flushNames(oldFolder);
  if (err != 0) {
    logLine(systemFailure("rename", paths, err));
    return false;
  }
  return true;
}

}  // namespace vornelith
