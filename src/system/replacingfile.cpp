#include "system/replacingfile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

#include "system/descriptors.h"
#include "system/errors.h"
#include "system/memory.h"
#include "system/pathwalk.h"
#include "system/sys.h"

namespace vornelith {

namespace {

// The signals that end the process by default and after which a named new file must not stay.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The name no longer leads to the opened file: another file or a link took it, or a folder on
// the way was moved. Nothing is written then, neither to the opened file nor to what the name
// leads to now; the failure reads as EAGAIN ("resource temporarily unavailable"), since a new
// run writes whatever the name leads to by then.
constexpr int kNotBound = -1;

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

// A call that the file system does not offer at all.
bool unsupported(int err) { return err == EOPNOTSUPP || err == ENOSYS || err == ENOTTY; }

// --- Removing a named new file when a signal ends the process -------------------------------

// One named new file at a time is guarded (a run writes one destination). The handler reads
// only these, and calls only async-signal-safe functions.
struct Guard {
  volatile sig_atomic_t folder = -1;  // -1: nothing to remove
  char name[64] = {};
  struct sigaction previous[std::size(kEndingSignals)] = {};
  bool installed[std::size(kEndingSignals)] = {};
};
Guard guard;

void removeNewFileAndDie(int signal) {
  const int folder = guard.folder;
  if (folder >= 0) (void)::unlinkat(folder, guard.name, 0);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)::sigaction(signal, &fallback, nullptr);
  (void)::raise(signal);  // delivered, with the default action, when the handler returns
}

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  return set;
}

// Keeps the ending signals pending for its lifetime, so that a name is made, given up or
// registered with the handler as one step.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = endingSignals();
    held_ = sys::sigprocmask(SIG_BLOCK, &set, &saved_).ok();
  }
  ~SignalsHeld() {
    if (held_) (void)sys::sigprocmask(SIG_SETMASK, &saved_, nullptr);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_{};
  bool held_ = false;
};

// Has the handler remove `name` in `folder`. A signal whose action is not the default one (an
// ignored SIGHUP, a handler of the program's) is left as it is. False when another file is
// already guarded or the name does not fit. Call with the signals held.
bool armGuard(int folder, const std::string& name) {
  if (guard.folder >= 0 || name.size() >= sizeof guard.name) return false;
  std::memcpy(guard.name, name.c_str(), name.size() + 1);
  struct sigaction action {};
  action.sa_handler = removeNewFileAndDie;
  action.sa_mask = endingSignals();
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    guard.installed[i] = false;
    struct sigaction current {};
    if (!sys::sigaction(kEndingSignals[i], nullptr, &current).ok()) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    guard.previous[i] = current;
    guard.installed[i] = sys::sigaction(kEndingSignals[i], &action, nullptr).ok();
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the name is complete before it is used
  guard.folder = folder;
  return true;
}

// Call with the signals held.
void disarmGuard() {
  guard.folder = -1;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (guard.installed[i]) (void)sys::sigaction(kEndingSignals[i], &guard.previous[i], nullptr);
    guard.installed[i] = false;
  }
}

// --- Names ------------------------------------------------------------------------------------

// ".vornelith-" and six random letters or digits.
std::string temporaryName() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Without kernel randomness the bits still differ from run to run, and O_EXCL checks the name.
  uint64_t bits =
      randomBits() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string name = ".vornelith-";
  for (int i = 0; i < 6; ++i) {
    name.push_back(kLetters[bits % (sizeof kLetters - 1)]);
    bits /= sizeof kLetters - 1;
  }
  return name;
}

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// --- Extended attributes ----------------------------------------------------------------------

// Fetches a list or a value that may grow between asking its size and reading it.
template <typename Fetch>
sys::Result<std::string> fetchSized(Fetch fetch) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    sys::Result<size_t> size = fetch(nullptr, 0);
    if (!size.ok()) return {{}, size.error};
    std::string data(size.value, '\0');
    if (size.value == 0) return {std::move(data), 0};
    sys::Result<size_t> got = fetch(data.data(), data.size());
    if (got.ok()) {
      data.resize(got.value);
      return {std::move(data), 0};
    }
    if (got.error != ERANGE) return {{}, got.error};
  }
  return {{}, ERANGE};
}

// The names of a file's extended attributes; none on a file system without them.
sys::Result<std::vector<std::string>> attributeNames(int fd) {
  sys::Result<std::string> list =
      fetchSized([&](char* data, size_t size) { return sys::flistxattr(fd, data, size); });
  if (list.error == EOPNOTSUPP) return {};
  if (!list.ok()) return {{}, list.error};
  std::vector<std::string> names;
  for (size_t start = 0; start < list.value.size();) {
    const size_t end = list.value.find('\0', start);
    const size_t stop = end == std::string::npos ? list.value.size() : end;
    if (stop > start) names.push_back(list.value.substr(start, stop - start));
    start = stop + 1;
  }
  return {std::move(names), 0};
}

sys::Result<std::string> attributeValue(int fd, const std::string& name) {
  return fetchSized([&](char* data, size_t size) { return sys::fgetxattr(fd, name.c_str(), data, size); });
}

// Gives the file `to` the owner, group, mode and extended attributes (access control lists
// included) of the file `from`, whose status is `want`, and checks that they took: 0 or the
// errno of the step that failed (EPERM when a step was silently not honoured).
int copyAttributes(int from, const struct stat& want, int to) {
  sys::Result<struct stat> have = sys::fstat(to);
  if (!have.ok()) return have.error;
  if (have.value.st_uid != want.st_uid || have.value.st_gid != want.st_gid) {
    if (sys::Result<int> r = sys::fchown(to, want.st_uid, want.st_gid); !r.ok()) return r.error;
  }
  sys::Result<std::vector<std::string>> wanted = attributeNames(from);
  if (!wanted.ok()) return wanted.error;
  sys::Result<std::vector<std::string>> present = attributeNames(to);
  if (!present.ok()) return present.error;
  // What the new file got from elsewhere (a folder's default access list) goes.
  for (const std::string& name : present.value) {
    if (std::find(wanted.value.begin(), wanted.value.end(), name) != wanted.value.end()) continue;
    if (sys::Result<int> r = sys::fremovexattr(to, name.c_str()); !r.ok() && r.error != ENODATA)
      return r.error;
  }
  for (const std::string& name : wanted.value) {
    sys::Result<std::string> value = attributeValue(from, name);
    if (value.error == ENODATA) continue;  // removed meanwhile
    if (!value.ok()) return value.error;
    sys::Result<std::string> current = attributeValue(to, name);
    if (current.ok() && current.value == value.value) continue;
    sys::Result<int> r = sys::fsetxattr(to, name.c_str(), value.value.data(), value.value.size(), 0);
    if (!r.ok()) return r.error;
  }
  // Last, so that a change of owner cannot take set-user-ID or set-group-ID bits off again.
  if (sys::Result<int> r = sys::fchmod(to, want.st_mode & 07777); !r.ok()) return r.error;
  sys::Result<struct stat> now = sys::fstat(to);
  if (!now.ok()) return now.error;
  if (now.value.st_uid != want.st_uid || now.value.st_gid != want.st_gid ||
      (now.value.st_mode & 07777) != (want.st_mode & 07777))
    return EPERM;
  return 0;
}

// --- Inode flags -------------------------------------------------------------------------------

// The inode flags that say how a file is kept and that its owner may set (chattr's s, u, c, S,
// d, A, m, C, t, j and x): the new file takes the old file's. The others are the file system's
// own (extents, inline data, encryption, verity), belong to folders, or forbid opening the file
// for writing in the first place (i and a).
constexpr int kKeptFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                           FS_NOATIME_FL | FS_NOCOMP_FL | FS_NOCOW_FL | FS_NOTAIL_FL | FS_JOURNAL_DATA_FL |
                           FS_DAX_FL;

sys::Result<int> inodeFlags(int fd) {
  int flags = 0;
  sys::Result<int> r = sys::ioctl(fd, FS_IOC_GETFLAGS, &flags);
  return {flags, r.error};
}

// Gives the new file `to`, still empty, the kept flags of `from` (some, such as C, take only
// on an empty file) and takes off those it got from its folder: 0, or the errno that refused
// them (EPERM when they did not take).
int copyFlags(int from, int to) {
  sys::Result<int> want = inodeFlags(from);
  if (!want.ok()) return unsupported(want.error) ? 0 : want.error;
  sys::Result<int> have = inodeFlags(to);
  if (!have.ok()) return (want.value & kKeptFlags) == 0 && unsupported(have.error) ? 0 : have.error;
  if ((have.value & kKeptFlags) == (want.value & kKeptFlags)) return 0;
  int flags = (have.value & ~kKeptFlags) | (want.value & kKeptFlags);
  if (sys::Result<int> r = sys::ioctl(to, FS_IOC_SETFLAGS, &flags); !r.ok()) return r.error;
  sys::Result<int> now = inodeFlags(to);
  if (!now.ok()) return now.error;
  return (now.value & kKeptFlags) == (want.value & kKeptFlags) ? 0 : EPERM;
}

}  // namespace

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {}

ReplacingFile::~ReplacingFile() {
  discardNewFile();
  sys::closeQuietly(folder_);
  sys::closeQuietly(walkedFolder_);
  sys::closeQuietly(fd_);
}

Failure ReplacingFile::fail(int err) {
  if (failure_.ok()) failure_ = systemFailure("write", path_, err == kNotBound ? EAGAIN : err);
  return failure_;
}

Failure ReplacingFile::open(mode_t mode) {
  // A destination that spells one of the run's own inherited descriptors is written through it.
  if (const int spelled = descriptors::spelled(path_); spelled >= 0) return openInherited(spelled);
  // Every component is walked from a folder opened once; in a folder that others may write, a
  // link, FIFO, device or hard link that another user planted is refused, and a FIFO is opened
  // write-only without waiting, so that one without a reader fails at once (ENXIO) instead of the
  // open making this process its reader. Nothing here reads the destination. The walk ends in the
  // folder that holds the file, under its name there.
  WalkRules rules;
  rules.flags = O_WRONLY | O_CREAT;
  rules.mode = mode;
  rules.guardWritten = true;
  rules.fifoWithoutWaiting = true;
  sys::Result<WalkedFile> opened = walkOpen(path_, rules);
  if (!opened.ok()) return systemFailure("open", path_, opened.error);
  fd_ = opened.value.releaseFd();
  walkedFolder_ = opened.value.releaseFolder();
  walkedName_ = opened.value.name();
  if (int err = prepareReplacement(); err != 0) return fail(err);
  return Failure();
}

// Sets up the new file, or settles for writing in place; an errno only when neither may be done.
int ReplacingFile::prepareReplacement() {
  sys::Result<struct stat> st = sys::fstat(fd_);
  if (!st.ok()) return st.error;
  opened_ = st.value;
  if (!S_ISREG(opened_.st_mode) || opened_.st_nlink != 1) return 0;
  int err = bindFolder();
  if (err == 0) err = createNewFile();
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
int ReplacingFile::createNewFile() {
  sys::Result<int> unnamed = sys::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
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
        sys::openat(folder_, name, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (named.ok()) {
      newFd_ = named.value;
      newName_ = std::move(name);
      guarded_ = armGuard(folder_, newName_);
      return 0;
    }
    if (named.error != EEXIST) return named.error;
  }
  return EEXIST;
}

Failure ReplacingFile::write(std::string_view piece) {
  if (!failure_.ok()) return failure_;
  if (fd_ < 0) return fail(EBADF);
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
  if (fd_ < 0) return fail(EBADF);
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
  if (int err = copyAttributes(fd_, opened_, newFd_); err != 0) return err;
  if (sys::Result<int> r = sys::flush(newFd_); !r.ok()) return r.error;
  // The close is checked (some file systems report lack of space only there); a second
  // descriptor keeps an unnamed file alive, and the content at hand, until the rename.
  sys::Result<int> kept = sys::dup(newFd_);
  if (!kept.ok()) return kept.error;
  const int keep = kept.value;
  const int fd = std::exchange(newFd_, keep);
  if (sys::Result<int> r = sys::close(fd); !r.ok()) return r.error;
  if (int err = renameOverOpenedFile(); err != 0) {
    // The name no longer leads to the opened file, or the rename was refused (a mount point, a
    // permission): nothing has changed, so the opened file is written in place, as it would have
    // been had the refusal come first. No space or an I/O error, though, ends the write.
    if (refusesReplacement(err)) return adoptInPlace();
    return err;
  }
  sys::closeQuietly(std::exchange(newFd_, -1));
  if (sys::Result<int> r = sys::flush(folder_); !r.ok()) return r.error;
  return 0;
}

// Checks that the name still leads to the opened file, names an unnamed new file, and renames
// it over that name; with the ending signals held, so that no name of it can stay behind.
int ReplacingFile::renameOverOpenedFile() {
  SignalsHeld held;
  sys::Result<struct stat> now = sys::fstatat(folder_, name_, AT_SYMLINK_NOFOLLOW);
  if (!now.ok() && now.error != ENOENT) return now.error;
  if (!now.ok() || now.value.st_dev != opened_.st_dev || now.value.st_ino != opened_.st_ino) return kNotBound;
  if (unnamed_) {
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
      newName_ = temporaryName();
      err = sys::linkat(AT_FDCWD, descriptorPath(newFd_), folder_, newName_, AT_SYMLINK_FOLLOW).error;
      if (err != 0) newName_.clear();
    }
    if (err != 0) return err;
  }
  sys::Result<int> renamed = sys::renameat(folder_, newName_, folder_, name_);
  if (!renamed.ok()) return renamed.error;  // the name goes with the new file
  newName_.clear();
  if (guarded_) disarmGuard();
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
  if (sys::Result<size_t> r = sys::pwriteAll(fd_, head, 0); !r.ok()) return r.error;
  if (oldSize > size) {
    if (sys::Result<int> r = sys::ftruncate(fd_, size); !r.ok()) return r.error;
  }
  return 0;
}

void ReplacingFile::discardNewFile() {
  sys::closeQuietly(std::exchange(newFd_, -1));
  if (newName_.empty() && !guarded_) return;
  SignalsHeld held;
  if (!newName_.empty()) (void)sys::unlinkat(folder_, newName_, 0);
  newName_.clear();
  if (guarded_) disarmGuard();
  guarded_ = false;
}

// --- The lock of runs that write one of their inputs ----------------------------------------

DestinationLock::~DestinationLock() { sys::closeQuietly(folder_); }

Failure DestinationLock::take(const std::string& destination,
                              std::initializer_list<const std::string*> inputs) {
  WalkRules resolve;
  resolve.flags = O_PATH;
  sys::Result<WalkedFile> target = walkOpen(destination, resolve);
  // A destination that is missing or cannot be reached is no input; writing it reports why.
  if (!target.ok() || target.value.folder() < 0) return Failure();
  auto isTarget = [&target](const sys::Result<struct stat>& walked) {
    return walked.ok() && walked.value.st_dev == target.value.status().st_dev &&
           walked.value.st_ino == target.value.status().st_ino;
  };
  bool isInput = false;
  for (const std::string* input : inputs) isInput = isTarget(walkStatus(*input)) || isInput;
  if (!isInput) {
    // Another run may have replaced the destination while the inputs were looked at: an input
    // that names it then led to the new file, not to the one walked first. The destination
    // still leading to that one (held open, so its number cannot be reused) shows it was not
    // replaced; otherwise the lock is taken as for an input, or that run's result is lost.
    if (isTarget(walkStatus(destination))) return Failure();
  }
  if (lockFolder(target.value.folder()) == EWOULDBLOCK)
    return systemFailure("write", destination, EWOULDBLOCK);
  return Failure();
}

void DestinationLock::takeForWriting(const std::string& destination) {
  if (held()) return;
  WalkRules resolve;
  resolve.flags = O_PATH;
  sys::Result<WalkedFile> target = walkOpen(destination, resolve);
  if (target.ok()) {
    if (target.value.folder() >= 0) (void)lockFolder(target.value.folder());
    return;
  }
  // A destination that does not exist yet: the folder where it is to be made. Anything else
  // that keeps the walk from it is reported by the write.
  if (target.error != ENOENT) return;
  sys::Result<WalkedParent> parent = walkParent(destination);
  if (parent.ok() && parent.value.folder() >= 0) (void)lockFolder(parent.value.folder());
}

int DestinationLock::lockFolder(int walked) {
  sys::Result<int> folder = folderForFlush(walked);
  if (!folder.ok()) return 0;
  // Waits in short sleeps, not in a blocking call, so that a lock that is never released ends
  // the wait after a while instead of holding the run for ever.
  constexpr auto kLongestWait = std::chrono::minutes(1);
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  long pause = 1'000'000;  // nanoseconds, doubled up to 64 ms
  for (;;) {
    sys::Result<int> locked = sys::flock(folder.value, LOCK_EX | LOCK_NB);
    if (locked.ok()) {
      folder_ = folder.value;
      return 0;
    }
    if (locked.error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      sys::closeQuietly(folder.value);
      return locked.error == EWOULDBLOCK ? EWOULDBLOCK : 0;  // no locks here: written unlocked
    }
    (void)sys::nanosleep(timespec{0, pause});
    pause = std::min(pause * 2, 64'000'000L);
  }
}

}  // namespace vornelith
