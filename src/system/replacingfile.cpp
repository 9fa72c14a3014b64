#include "system/replacingfile.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

#include "system/attributes.h"
#include "system/descriptors.h"
#include "system/destinationlock.h"
#include "system/errors.h"
#include "system/fileid.h"
#include "system/memory.h"
#include "system/pathwalk.h"
#include "system/removalonsignal.h"
#include "system/sys.h"

namespace vornelith {

namespace {

// The name no longer leads to the opened file as it was read: another file or a link took it, a
// folder on the way was moved, or the file was changed. Nothing is written then, neither to the
// opened file nor to what the name leads to now; the failure reads as EAGAIN ("resource
// temporarily unavailable"), since a new run writes whatever the name leads to by then.
constexpr int kNotBound = EAGAIN;

// Failures that say a replacement cannot be made here at all: no right to make, name or label
// a new file in the folder, a file system without the feature. The text is then written in
// place. Every other failure (no space, quota, an I/O error, no memory, a name that no longer
// leads to the opened file) ends the write and leaves every file as it was.
bool refusesReplacement(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EOPNOTSUPP:
    case ENOTTY:
    case ENOSYS:
    case EINVAL:
    case EXDEV:
    case EBUSY:
    case EMLINK:
    case ENAMETOOLONG:
    case EISDIR: return true;
    default: return false;
  }
}

}  // namespace

std::string temporaryName() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Without kernel randomness the bits still differ from run to run, and O_EXCL checks the name.
  const sys::Result<struct timespec> now = sys::clockGettime(CLOCK_MONOTONIC);
  uint64_t bits = randomBits() ^ (static_cast<uint64_t>(now.value.tv_sec) * 1000000000 +
                                  static_cast<uint64_t>(now.value.tv_nsec));
  std::string name = ".vornelith-";
  for (int i = 0; i < 6; ++i) {
    name.push_back(kLetters[bits % (sizeof kLetters - 1)]);
    bits /= sizeof kLetters - 1;
  }
  return name;
}

sys::Result<std::string> nameUnnamedFile(int fd, int folder) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    std::string name = temporaryName();
    err = sys::linkat(AT_FDCWD, descriptorPath(fd), folder, name, AT_SYMLINK_FOLLOW).error;
    if (err == 0) return {std::move(name), 0};
  }
  return {{}, err};
}

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {}

ReplacingFile::~ReplacingFile() {
  discardNewFile();
  sys::closeQuietly(folder_);
  sys::closeQuietly(walkedFolder_);
  sys::closeQuietly(fd_);
}

Failure ReplacingFile::fail(int err) {
  if (failure_.ok()) failure_ = systemFailure("write", path_, err);
  return failure_;
}

WalkRules destinationWalk(mode_t mode) {
  // In a folder that others may write, a link, FIFO, device or hard link that another user
  // planted is refused, and a FIFO is opened write-only without waiting, so that one without a
  // reader fails at once (ENXIO) instead of the open making this process its reader. Nothing
  // here reads the destination. A missing file is not made here: it appears only at the
  // commit, whole.
  WalkRules rules;
  rules.flags = O_WRONLY | O_CREAT;
  rules.mode = mode;
  rules.guardWritten = true;
  rules.fifoWithoutWaiting = true;
  rules.createLater = true;
  return rules;
}

Failure ReplacingFile::open(mode_t mode) {
  // A destination that spells one of the run's own inherited descriptors is written through it.
  if (const int named = descriptors::namedBy(path_); named >= 0) return openInherited(named);
  // Every component is walked from a folder opened once. The walk ends in the folder that holds
  // the file, under its name there.
  sys::Result<WalkedFile> opened = walkOpen(path_, destinationWalk(mode));
  if (!opened.ok()) return systemFailure("open", path_, opened.error);
  return open(std::move(opened.value), mode);
}

Failure ReplacingFile::open(WalkedFile opened, mode_t mode) {
  read_ = opened.status();
  contended_ = opened.contended();
  fd_ = opened.releaseFd();
  walkedFolder_ = opened.releaseFolder();
  walkedName_ = opened.name();
  if (fd_ < 0) {
    // Every failure to make the file is one of its open, as it would have been at the name.
    if (int err = prepareNewFile(mode); err != 0) return systemFailure("open", path_, err);
    return Failure();
  }
  if (int err = prepareReplacement(); err != 0) return fail(err);
  return Failure();
}

// A destination that is not there yet: its file is made unnamed (or under a temporary name) in
// the folder the walk ended in, with `mode` reduced by the umask as a file made at the name
// would be, and linked in under the name at the commit.
int ReplacingFile::prepareNewFile(mode_t mode) {
  if (walkedFolder_ < 0 || walkedName_.empty() || walkedName_ == "." || walkedName_ == "..") return kNotBound;
  sys::Result<int> folder = folderForFlush(walkedFolder_);
  if (!folder.ok()) return folder.error;
  folder_ = folder.value;
  name_ = walkedName_;
  creating_ = true;
  return createNewFile(mode);
}

// Sets up the new file, or settles for writing in place; an errno only when neither may be done.
int ReplacingFile::prepareReplacement() {
  sys::Result<struct stat> st = sys::fstat(fd_);
  if (!st.ok()) return st.error;
  opened_ = st.value;
  // A file that lost its last name meanwhile (another writer's replacement took it) is written
  // neither in place, where nobody would find the text, nor replaced.
  if (S_ISREG(opened_.st_mode) && (opened_.st_nlink == 0 || !unchangedSince(read_, opened_)))
    return kNotBound;
  if (!S_ISREG(opened_.st_mode) || opened_.st_nlink != 1) return 0;
  int err = bindFolder();
  if (err == 0) err = createNewFile(0600);
  if (err == 0) err = copyFlags(fd_, newFd_);
  if (err == 0) err = copyAttributes(fd_, opened_, newFd_);
  if (err == 0) return 0;
  discardNewFile();
  return refusesReplacement(err) ? 0 : err;
}

// Takes the folder that the walk ended in, opened so that it can be flushed, and checks that
// the name there still leads to the opened file.
int ReplacingFile::bindFolder() {
  if (walkedFolder_ < 0 || walkedName_.empty() || walkedName_ == "." || walkedName_ == "..") return kNotBound;
  if (folder_ < 0) {
    sys::Result<int> folder = folderForFlush(walkedFolder_);
    if (!folder.ok()) return folder.error;
    folder_ = folder.value;
  }
  sys::Result<struct stat> st = sys::fstatat(folder_, walkedName_, AT_SYMLINK_NOFOLLOW);
  if (!st.ok()) return st.error;
  if (st.value.st_dev != opened_.st_dev || st.value.st_ino != opened_.st_ino) return kNotBound;
  name_ = walkedName_;
  return 0;
}

// The new file, in the bound folder: unnamed where the file system can make one (it is given
// a name through /proc only at commit), else under a fresh name that the signal handler removes.
int ReplacingFile::createNewFile(mode_t mode) {
  sys::Result<int> unnamed = sys::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (unnamed.ok()) {
    if (sys::fstatat(AT_FDCWD, descriptorPath(unnamed.value), 0).ok()) {
      newFd_ = unnamed.value;
      unnamed_ = true;
      return 0;
    }
    sys::closeQuietly(unnamed.value);  // no /proc to name it by
  } else if (unnamed.error != EOPNOTSUPP && unnamed.error != EISDIR && unnamed.error != EINVAL &&
             unnamed.error != ENOENT) {
    return unnamed.error;
  }
  SignalsHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporaryName();
    sys::Result<int> named =
        sys::openat(folder_, name, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode);
    if (named.ok()) {
      newFd_ = named.value;
      newName_ = std::move(name);
      guarded_ = removeOnEndingSignal(folder_, newName_);
      return 0;
    }
    if (named.error != EEXIST) return named.error;
  }
  return EEXIST;
}

Failure ReplacingFile::write(std::string_view piece) {
  if (!failure_.ok()) return failure_;
  if (fd_ < 0 && !creating_) return fail(EBADF);
  if (newFd_ < 0) {
    text_.append(piece);
    return Failure();
  }
  if (sys::Result<size_t> r = sys::writeAll(newFd_, piece); !r.ok()) {
    discardNewFile();
    return fail(r.error);
  }
  return Failure();
}

Failure ReplacingFile::commit() {
  if (!failure_.ok()) return failure_;
  if (fd_ < 0 && !creating_) return fail(EBADF);
  if (committed_) return Failure();
  int err = newFd_ >= 0 ? replace() : writeInPlace();
  if (err != 0) {
    discardNewFile();
    return fail(err);
  }
  committed_ = true;
  return Failure();
}

// Puts the complete new file in the old one's place, durably.
int ReplacingFile::replace() {
  // Writing may have taken set-user-ID bits or file capabilities off the new file.
  if (!creating_) {
    if (int err = copyAttributes(fd_, opened_, newFd_); err != 0) return err;
  }
  if (sys::Result<int> r = sys::flush(newFd_); !r.ok()) return r.error;
  // The close is checked (some file systems report lack of space only there); a second
  // descriptor keeps an unnamed file alive, and the content at hand, until the rename.
  sys::Result<int> kept = sys::dup(newFd_);
  if (!kept.ok()) return kept.error;
  const int keep = kept.value;
  const int fd = std::exchange(newFd_, keep);
  if (sys::Result<int> r = sys::close(fd); !r.ok()) return r.error;
  // Another run that made the destination meanwhile (whole: its file too appeared only at its
  // commit) goes first: this one takes its turn on that file, as a writer of it, and renames its
  // text over it. The lock lasts until the folder is flushed.
  DestinationLock turn;
  if (creating_) {
    int err = linkInNewFile();
    for (int attempt = 0; err == EEXIST && attempt < 8; ++attempt) {
      if (Failure f = turn.takeCreating(path_, 0); !f.ok() || turn.file().fd() < 0) {
        err = linkInNewFile();  // gone again, or not to be opened: the name is tried once more
        continue;
      }
      err = replaceWhatAppeared(turn.file());
    }
    if (err != 0) return err;
  } else if (int err = renameOverOpenedFile(); err != 0) {
    // The name no longer leads to the opened file, or the rename was refused (a mount point, a
    // permission): nothing has changed, so the opened file is written in place, as it would have
    // been had the refusal come first. No space or an I/O error, though, ends the write.
    if (refusesReplacement(err)) return adoptInPlace();
    return err;
  }
  // The folder's new entry is flushed too (the whole file system where the folder may not be
  // read); without it a power loss could take back what the run reported done.
  const sys::Result<int> flushed = flushFolder(folder_, newFd_);
  sys::closeQuietly(std::exchange(newFd_, -1));
  return flushed.error;
}

// Gives the new file of a destination that was not there its name, which nothing may have
// taken meanwhile; with the ending signals held, so that no other name of it can stay behind.
int ReplacingFile::linkInNewFile() {
  SignalsHeld held;
  const sys::Result<int> linked =
      unnamed_ ? sys::linkat(AT_FDCWD, descriptorPath(newFd_), folder_, name_, AT_SYMLINK_FOLLOW)
               : sys::linkat(folder_, newName_, folder_, name_, 0);
  if (!linked.ok()) return linked.error;
  if (!unnamed_) {
    (void)sys::unlinkat(folder_, newName_, 0);
    newName_.clear();
  }
  if (guarded_) keepOnEndingSignal();
  guarded_ = false;
  return 0;
}

// Checks that the name still leads to the opened file, unchanged since it was read, names an
// unnamed new file, and renames it over that name; with the ending signals held, so that no name
// of it can stay behind.
int ReplacingFile::renameOverOpenedFile() {
  SignalsHeld held;
  if (contended_) {
    if (int err = takeTurnAtCommit(); err != 0) return err;
  }
  // Kept from the lock, the new file is named before the look, so that as little time as can be
  // lies between that look and the swap.
  if (contended_ && unnamed_) {
    sys::Result<std::string> named = nameUnnamedFile(newFd_, folder_);
    if (!named.ok()) return named.error;
    newName_ = std::move(named.value);
  }
  sys::Result<struct stat> now = sys::fstatat(folder_, name_, AT_SYMLINK_NOFOLLOW);
  if (!now.ok() && now.error != ENOENT) return now.error;
  if (!now.ok() || !unchangedSince(read_, now.value)) return kNotBound;
  if (contended_) {
    const int err = exchangeWithOpenedFile();
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
  } else if (unnamed_) {
    sys::Result<std::string> named = nameUnnamedFile(newFd_, folder_);
    if (!named.ok()) return named.error;
    newName_ = std::move(named.value);
  }
  sys::Result<int> renamed = sys::renameat(folder_, newName_, folder_, name_);
  if (!renamed.ok()) return renamed.error;  // the name goes with the new file
  keepNewFile();
  return 0;
}

// A run without the lock (another user's read lock kept it from every writer) meets, at its
// commit, either a writer that holds the lock now, which it does not overtake (the write fails,
// nothing changed), or only other writers without it. The new file is locked, so that a writer
// that meets it at the name waits for this run.
int ReplacingFile::takeTurnAtCommit() const {
  const auto wholeFile = [] {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return whole;
  };
  struct flock whole = wholeFile();
  const sys::Result<int> taken = sys::fcntlLock(fd_, F_OFD_SETLK, whole);
  if (!taken.ok() && (taken.error == EAGAIN || taken.error == EACCES)) {
    struct flock holder = wholeFile();
    if (sys::fcntlLock(fd_, F_OFD_GETLK, holder).ok() && holder.l_type == F_WRLCK) return kNotBound;
  }
  struct flock mine = wholeFile();
  (void)sys::fcntlLock(newFd_, F_OFD_SETLK, mine);
  return 0;
}

namespace {

// Whether `displaced`, just swapped away from the destination's name, is the file `read` as it
// was read. The swap itself moves a file's status time on; its content's time is looked at
// (another writer puts a new file at the name, it does not write the old one).
bool asRead(const struct stat& read, const struct stat& displaced) {
  return sameFile(read, displaced) && displaced.st_size == read.st_size &&
         displaced.st_mtim.tv_sec == read.st_mtim.tv_sec && displaced.st_mtim.tv_nsec == read.st_mtim.tv_nsec;
}

// How many times, 100 microseconds apart, a run that swapped another writer's file away looks
// for its own one at the name to swap it back.
constexpr int kSwapBackLooks = 5000;

}  // namespace

// Without the lock, another writer may put its file at the name between the look at it and the
// rename, and a rename would undo that writer's update. The new file is swapped with whatever the
// name leads to instead, in one step, and the file it took the place of is looked at: the
// opened file as it was read is removed. A file that another writer put there is swapped back
// and the write fails with nothing changed (the run starts again). Where several runs swapped
// at once, each swaps back once its own file is at the name again, the last one first. EINVAL
// where the file system cannot swap.
int ReplacingFile::exchangeWithOpenedFile() {
  const sys::Result<int> swapped = sys::renameat2(folder_, newName_, folder_, name_, RENAME_EXCHANGE);
  if (!swapped.ok()) return swapped.error;
  const sys::Result<struct stat> displaced = sys::fstatat(folder_, newName_, AT_SYMLINK_NOFOLLOW);
  if (displaced.ok() && asRead(read_, displaced.value)) {
    (void)sys::unlinkat(folder_, newName_, 0);  // the old file, as it was read
    keepNewFile();
    return 0;
  }
  const sys::Result<struct stat> mine = sys::fstat(newFd_);
  if (!mine.ok()) return mine.error;
  for (int look = 0; look < kSwapBackLooks; ++look) {
    // Another run's swap may have brought it back already.
    const sys::Result<struct stat> held = sys::fstatat(folder_, newName_, AT_SYMLINK_NOFOLLOW);
    if (held.ok() && sameFile(held.value, mine.value)) return kNotBound;
    const sys::Result<struct stat> named = sys::fstatat(folder_, name_, AT_SYMLINK_NOFOLLOW);
    if (named.ok() && sameFile(named.value, mine.value)) {
      if (!sys::renameat2(folder_, newName_, folder_, name_, RENAME_EXCHANGE).ok()) break;
      const sys::Result<struct stat> back = sys::fstatat(folder_, newName_, AT_SYMLINK_NOFOLLOW);
      if (back.ok() && sameFile(back.value, mine.value)) return kNotBound;  // its own again
      // Another run swapped in between: this swap is undone at once, for that run to find its
      // own file where it left it.
      if (!sys::renameat2(folder_, newName_, folder_, name_, RENAME_EXCHANGE).ok()) break;
    }
    (void)sys::nanosleep(timespec{0, 100'000});
  }
  // Its own file did not come back: what the temporary name holds is another writer's, and is
  // left there rather than removed.
  keepNewFile();
  return kNotBound;
}

// The new file's temporary name is gone (it took the destination's name) or is not its own any
// more: nothing of it is to be removed.
void ReplacingFile::keepNewFile() {
  newName_.clear();
  if (guarded_) keepOnEndingSignal();
  guarded_ = false;
}

// Renames the new file over `appeared`, a file that another run made at the name since the walk
// and that this run now holds the lock of; EEXIST when the name leads elsewhere by now. Nothing
// is written through the name. A folder where the rename is refused (another user's file in a
// sticky folder) ends the write.
int ReplacingFile::replaceWhatAppeared(const WalkedFile& appeared) {
  SignalsHeld held;
  sys::Result<struct stat> now = sys::fstatat(folder_, name_, AT_SYMLINK_NOFOLLOW);
  if (!now.ok()) return now.error == ENOENT ? EEXIST : now.error;
  if (!sameFile(now.value, appeared.status())) return EEXIST;  // replaced again: another turn
  if (unnamed_) {
    sys::Result<std::string> named = nameUnnamedFile(newFd_, folder_);
    if (!named.ok()) return named.error;
    newName_ = std::move(named.value);
  }
  if (sys::Result<int> renamed = sys::renameat(folder_, newName_, folder_, name_); !renamed.ok()) {
    if (unnamed_) {
      (void)sys::unlinkat(folder_, newName_, 0);
      newName_.clear();
    }
    return renamed.error;
  }
  newName_.clear();
  if (guarded_) keepOnEndingSignal();
  guarded_ = false;
  return 0;
}

// Takes the new file's content back and writes it in place instead.
int ReplacingFile::adoptInPlace() {
  sys::Result<struct stat> st = sys::fstat(newFd_);
  if (!st.ok()) return st.error;
  text_.assign(static_cast<size_t>(st.value.st_size), '\0');
  for (size_t done = 0; done < text_.size();) {
    sys::Result<size_t> r =
        sys::pread(newFd_, text_.data() + done, text_.size() - done, static_cast<off_t>(done));
    if (!r.ok()) return r.error;
    if (r.value == 0) return EIO;  // the file shrank under us
    done += r.value;
  }
  discardNewFile();
  return writeInPlace();
}

// A destination that spells a descriptor the process inherited is written through that
// descriptor, as it stands: at its offset, in its append mode, never emptied or replaced. One
// that the run opened itself (the run log, /dev/null put on a closed 0, 1 or 2) is refused.
Failure ReplacingFile::openInherited(int inherited) {
  if (!descriptors::inherited(inherited)) return systemFailure("open", path_, EBADF);
  sys::Result<int> fd = sys::dup(inherited);  // the same open file: same offset, same mode
  if (!fd.ok()) return systemFailure("open", path_, fd.error);
  fd_ = fd.value;
  inherited_ = true;
  return Failure();
}

// Writes the whole text through the opened file and flushes it. A regular file is written over
// from its start and then cut to the text's length; every other destination (a device, a FIFO,
// an inherited descriptor) takes the text at its own offset.
int ReplacingFile::writeInPlace() {
  sys::Result<struct stat> st = sys::fstat(fd_);
  if (!st.ok()) return st.error;
  if (!inherited_ && S_ISREG(st.value.st_mode)) {
    if (st.value.st_nlink == 0 || !unchangedSince(read_, st.value)) return kNotBound;
    // Kept from the lock, a run cannot write in place without racing another run kept from it
    // (nothing can be swapped there): it writes nothing, and starts again until it gets the
    // lock, for as long as a run waits for it.
    if (contended_) return kNotBound;
    if (int err = overwrite(st.value.st_size); err != 0) return err;
  } else if (sys::Result<size_t> r = sys::writeAll(fd_, text_); !r.ok()) {
    return r.error;
  }
  if (sys::Result<int> r = sys::flush(fd_); !r.ok()) return r.error;
  return 0;
}

// Writes the text over a regular file of `oldSize` bytes only once room for all of it is
// reserved, so that a full disk or quota leaves the old content whole. Where the file system
// reserves nothing (no fallocate), the part beyond the old end is written first and taken back
// when it does not fit; the rest then goes over blocks the file already has.
int ReplacingFile::overwrite(off_t oldSize) {
  const off_t size = static_cast<off_t>(text_.size());
  std::string_view head = text_;
  if (size > 0) {
    sys::Result<int> reserved = sys::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, size);
    if (!reserved.ok() && !unsupported(reserved.error)) return reserved.error;
    if (!reserved.ok() && size > oldSize) {
      const std::string_view tail = head.substr(static_cast<size_t>(oldSize));
      if (sys::Result<size_t> r = sys::pwriteAll(fd_, tail, oldSize); !r.ok()) {
        (void)sys::ftruncate(fd_, oldSize);
        return r.error;
      }
      head = head.substr(0, static_cast<size_t>(oldSize));
    }
  }
  if (oldSize <= size) {
    if (sys::Result<size_t> r = sys::pwriteAll(fd_, head, 0); !r.ok()) return r.error;
    return 0;
  }
  // A shorter text: until the cut, the old tail would follow it, which no reader could take. It
  // is written padded with spaces to the old length instead, in one go (a document with the new
  // content), flushed so, and only then cut to its own length.
  try {
    text_.append(static_cast<size_t>(oldSize - size), ' ');
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  const sys::Result<size_t> padded = sys::pwriteAll(fd_, text_, 0);
  text_.resize(static_cast<size_t>(size));
  if (!padded.ok()) return padded.error;
  if (sys::Result<int> r = sys::flush(fd_); !r.ok()) return r.error;
  if (sys::Result<int> r = sys::ftruncate(fd_, size); !r.ok()) return r.error;
  return 0;
}

void ReplacingFile::discardNewFile() {
  sys::closeQuietly(std::exchange(newFd_, -1));
  if (newName_.empty() && !guarded_) return;
  SignalsHeld held;
  if (!newName_.empty()) (void)sys::unlinkat(folder_, newName_, 0);
  newName_.clear();
  if (guarded_) keepOnEndingSignal();
  guarded_ = false;
}

}  // namespace vornelith
