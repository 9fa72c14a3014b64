#pragma once

// Opening a path one component at a time, so that nothing another user planted along it can
// steer where the tool reads or writes.
//
// A walk starts from a folder opened once ("/" for an absolute path, the working directory for
// a relative one) and opens each component relative to the folder before it, never following a
// symbolic link by name. A link is followed by reading it once and walking its target, and only
// where that is safe: in a folder that only the caller (the effective user) and root may write,
// any link; in a shared folder, one that someone else may write (it belongs to a user other than
// the caller and root, or its mode or access list lets a group or others write), only a link
// that belongs to the caller or to root and has one name (anyone may give anyone's link a second
// name). Any other link fails with EACCES ("permission denied"), as the kernel's own link
// protection does for sticky world-writable folders, but for every shared folder. Links inside
// /proc (/dev/stdin, /proc/self/fd/N) are the kernel's own and are followed by the kernel.
//
// The file at the end of a walk that opens it is refused with EACCES, in a shared folder, when
// it has several names, or is a FIFO, socket or device that belongs to neither the caller nor
// root. The final open never waits (a FIFO that the look saw, opened for reading, excepted: it
// waits for its writer as ever): a FIFO put at the name between the look and the open is looked
// at again, and meets that rule. The opened file is then cleared of O_NONBLOCK unless the flags
// asked for it.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>

#include "system/sys.h"

namespace vornelith {

/// What a walk does with the file at its end.
struct WalkRules {
  /// The flags and mode of the final open (O_NOFOLLOW and O_CLOEXEC are added). O_PATH only
  /// resolves: nothing is opened for reading or writing, nothing is created.
  int flags = O_RDONLY;
  mode_t mode = 0;
  /// A final symbolic link is followed (under the rule above); false refuses it with ELOOP.
  bool followFinal = true;
  /// For a file that is written (the run log, a destination): in a shared folder, another user's
  /// regular file is refused with EACCES too, unless that user owns the folder (see below).
  bool guardWritten = false;
  /// A FIFO is opened write-only: with no reader the open fails at once with ENXIO ("no such
  /// device or address") instead of waiting for one; then it blocks as usual.
  bool fifoWithoutWaiting = false;
  /// With O_CREAT, a missing file is not made: the walk ends with no file open (fd() is -1) in
  /// the folder where it would be made, under its name there, for the caller to put it in place.
  bool createLater = false;
  /// A character or block device is refused with ENODEV before it is opened.
  bool refuseDevices = false;
};

/// A file opened by a walk, with the folder that holds it. Closes both when destroyed.
class WalkedFile {
 public:
  WalkedFile() = default;
  WalkedFile(int fd, int folder, std::string name, const struct stat& status)
      : fd_(fd), folder_(folder), name_(std::move(name)), status_(status) {}
  ~WalkedFile();
  WalkedFile(WalkedFile&& other) noexcept;
  WalkedFile& operator=(WalkedFile&& other) noexcept;
  WalkedFile(const WalkedFile&) = delete;
  WalkedFile& operator=(const WalkedFile&) = delete;

  /// The opened file; -1 when nothing is open.
  int fd() const { return fd_; }
  /// The folder that holds it (opened only as a place, O_PATH); -1 when a link of the kernel's
  /// (under /proc) led to the file, whose folder is then unknown.
  int folder() const { return folder_; }
  /// Its name in that folder: a single component.
  const std::string& name() const { return name_; }
  /// Its status as opened.
  const struct stat& status() const { return status_; }
  /// Whether a read lock (anyone's who may read the file) kept the opener from the write lock
  /// that writers of the file take turns by (see DestinationLock): the file is then put in
  /// place so that another writer met there is not undone (see ReplacingFile).
  bool contended() const { return contended_; }
  void setContended() { contended_ = true; }

  /// Hands over the descriptors: the caller closes them.
  int releaseFd() { return std::exchange(fd_, -1); }
  int releaseFolder() { return std::exchange(folder_, -1); }

 private:
  int fd_ = -1;
  int folder_ = -1;
  std::string name_;
  struct stat status_ {};
  bool contended_ = false;
};

/// A folder reached by a walk and the last component of a path, to be worked on there with the
/// *at calls. Closes the folder when destroyed.
class WalkedParent {
 public:
  WalkedParent() = default;
  WalkedParent(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  ~WalkedParent() { sys::closeQuietly(folder_); }
  WalkedParent(WalkedParent&& other) noexcept
      : folder_(std::exchange(other.folder_, -1)), name_(std::move(other.name_)) {}
  WalkedParent& operator=(WalkedParent&& other) noexcept {
    std::swap(folder_, other.folder_);
    std::swap(name_, other.name_);
    return *this;
  }
  WalkedParent(const WalkedParent&) = delete;
  WalkedParent& operator=(const WalkedParent&) = delete;

  /// The folder (O_PATH).
  int folder() const { return folder_; }
  /// The last component as written, a trailing slash kept ("." for a path of slashes only).
  const std::string& name() const { return name_; }
  /// Whether someone other than the caller and root may write the folder.
  bool shared() const;

 private:
  int folder_ = -1;
  std::string name_;
};

/// Opens `path` under `rules`. An error is an errno: EACCES for a link or a file the rules
/// refuse, ELOOP for more than 40 links, and the errors of the calls made.
sys::Result<WalkedFile> walkOpen(const std::string& path, const WalkRules& rules);

/// The status of the file that walkOpen(path) with O_PATH would reach, or its error.
sys::Result<struct stat> walkStatus(const std::string& path);

/// Opens `name` in `folder` (from walkParent) under `rules`, as the last step of walkOpen.
sys::Result<WalkedFile> walkOpenAt(const WalkedParent& parent, const WalkRules& rules);

/// Walks every component of `path` but the last, which it leaves unresolved.
sys::Result<WalkedParent> walkParent(const std::string& path);

/// Whether someone other than the caller and root may write the folder `fd` (any kind of
/// descriptor of it): its owner, its mode's group and other bits, its access list.
sys::Result<bool> sharedFolder(int fd);

/// A descriptor of the folder `fd` (an O_PATH one) that can be flushed and locked: the folder
/// opened for reading where that is allowed, else a copy of `fd`.
sys::Result<int> folderForFlush(int fd);

/// Puts the names in `folder` (from folderForFlush) on the storage device: the folder's flush,
/// or, where it is open only as a place, the flush of the whole file system that holds the open
/// file `anyFile` (none: -1) or the folder above. 0, or the error that kept it from being
/// flushed (EBADF when none of these could be made).
sys::Result<int> flushFolder(int folder, int anyFile);

}  // namespace vornelith
