#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "system/failure.h"
#include "system/pathwalk.h"
#include "system/sys.h"

namespace vornelith {

/// Writes a new content for a file so that the old content stays whole until the new one is
/// safely on disk, and then takes its place in one rename.
///
/// open() opens the destination by walking its path (see pathwalk.h: a link, FIFO, device or
/// hard link that another user planted in a folder others may write is refused with "permission
/// denied"; a FIFO without a reader fails at once), and binds the
/// replacement to the file that was opened: the walk ends in the folder that holds it, and every
/// later step works relative to that folder; a symbolic link is read once and its target's
/// folder and name are used, so a link stays a link and its target is replaced.
/// The new file is made in that folder, unnamed where the file system allows (so it vanishes
/// with the process, whatever kills it), else under a `.vornelith-XXXXXX` name that is removed
/// when SIGINT, SIGTERM, SIGHUP or SIGPIPE ends the process. It gets the old file's owner,
/// group, mode and extended attributes (access control lists included) when it is made, and
/// again once it is written (writing may take set-ID bits off). commit() flushes it,
/// checks its close, checks that the name still refers to the opened file and that the file is
/// unchanged since it was walked to (its size and times; see open(WalkedFile)), renames it over
/// that name and flushes the folder. A ReplacingFile destroyed before commit() removes its new file.
///
/// The text is written in place instead (collected, then written once through the opened
/// file) only where no replacement can be made at all: a file that is not a regular file (a
/// device, a FIFO), a file with several names, a folder where no new file may be made, a file
/// whose owner, group, mode, attributes or inode flags a new file cannot be given exactly, a
/// rename refused (a mount point, a permission). A regular file written in place gets room for
/// the whole text reserved first, is then written over and cut to the text's length, so a full
/// disk leaves its old content whole. Any other failure of the replacement (no space, quota, an
/// I/O error, a name that no longer leads to the opened file) ends it with
/// "write <path>: <reason>", every file as it was.
///
/// A path that spells a descriptor the process inherited (/dev/stdout, /dev/stderr, /dev/stdin,
/// /dev/fd/N, /proc/self/fd/N) is written through that descriptor as it stands: at its offset,
/// in its append mode, never emptied or replaced. A FIFO is opened for writing only and fails at
/// once when it has no reader.
///
/// Failures are values: "open <path>: <reason>" from open(), "write <path>: <reason>" from
/// everything else.
/// A fresh name for a new file beside the one it replaces: ".vornelith-" and six random letters
/// or digits (made with O_EXCL, which checks it).
std::string temporaryName();

/// Gives the unnamed file `fd` (O_TMPFILE) a temporary name in `folder`, its own folder; the
/// name, or the error. Call with the ending signals held (see removalonsignal.h).
sys::Result<std::string> nameUnnamedFile(int fd, int folder);

class ReplacingFile {
 public:
  explicit ReplacingFile(std::string path);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  /// Opens the destination for writing; an existing one is not emptied. Then prepares the
  /// replacement, or settles for writing in place. A missing one is made unnamed with `mode`
  /// reduced by the umask, and appears under its name only at commit().
  Failure open(mode_t mode = 0666);
  /// open() of a destination that the caller walked already, under destinationWalk's rules
  /// (DestinationLock does, to lock it before the inputs are read). Its status then is the one
  /// it must still have when the text is put in place; a file changed or replaced since (by a
  /// writer that did not take turns) fails the write with "write <path>: resource temporarily
  /// unavailable", nothing written.
  Failure open(WalkedFile opened, mode_t mode = 0666);
  /// Appends a piece of the new content. After a failure every later call returns it again.
  Failure write(std::string_view piece);
  /// Makes the content written so far the file's content, on disk, before it returns success.
  Failure commit();

  /// True when the content goes to a new file that replaces the old one; false when it is
  /// written in place.
  bool replacing() const { return newFd_ >= 0; }

 private:
  // The steps below return 0 or the errno of their failure; only the public calls turn one into
  // a message.
  Failure fail(int err);
  int prepareReplacement();
  int prepareNewFile(mode_t mode);
  int bindFolder();
  int createNewFile(mode_t mode);
  int replace();
  int renameOverOpenedFile();
  int takeTurnAtCommit() const;
  int exchangeWithOpenedFile();
  void keepNewFile();
  int linkInNewFile();
  int replaceWhatAppeared(const WalkedFile& appeared);
  Failure openInherited(int inherited);
  int writeInPlace();
  int overwrite(off_t oldSize);
  int adoptInPlace();
  void discardNewFile();

  std::string path_;
  int fd_ = -1;             // the destination as opened
  struct stat opened_ {};   // its status when opened
  struct stat read_ {};     // its status when walked to, before the run read it: kept till commit
  bool contended_ = false;  // a read lock kept the run from the lock (WalkedFile::contended)
  int walkedFolder_ = -1;   // the folder the walk ended in (a place only), -1 when unknown
  std::string walkedName_;  // the opened file's name there
  int folder_ = -1;         // the folder holding the opened file, for flushing
  std::string name_;        // its name in that folder
  int newFd_ = -1;          // the new file, while replacing
  std::string newName_;     // the new file's name in the folder, while it has one
  bool unnamed_ = false;    // the new file was made without a name
  bool guarded_ = false;    // the signal handler removes newName_
  std::string text_;        // the content, when written in place
  Failure failure_;         // sticky: the first failure
  bool committed_ = false;
  bool inherited_ = false;  // fd_ is a copy of a descriptor the process inherited
  bool creating_ = false;   // the destination was not there: no fd_, its new file is linked in
};

/// How a destination is walked and opened for writing (open() above): a missing file is not
/// created by the walk (it ends with no file open, in the folder where it is to be), and is then
/// made by open() with `mode`, reduced by the umask, to appear at the commit.
WalkRules destinationWalk(mode_t mode);

}  // namespace vornelith
