#include "system/pathwalk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "system/attributes.h"
#include "system/fileid.h"

namespace vornelith {

namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMostLinks = 40;
// A file swapped under the walk between looking at it and opening it: looked at again, this
// many times, before the walk gives up.
constexpr int kMostSwaps = 8;

// The access list as the kernel keeps it in its extended attribute (kAccessList): a version,
// then entries of a tag, permission bits and an id.
constexpr uint32_t kAccessListVersion = 2;
constexpr uint16_t kNamedUser = 0x02;
constexpr uint16_t kOwningGroup = 0x04;
constexpr uint16_t kNamedGroup = 0x08;
constexpr uint16_t kMayWrite = 0x02;

// The caller and root: the users whose links and special files are followed and written anywhere.
bool trusted(uid_t owner, uid_t caller) { return owner == caller || owner == 0; }

bool special(const struct stat& st) {
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

// Whether an access list (the attribute's bytes) lets someone other than `caller` and root
// write: the owning group, a named group, or a named user. Its mask was seen to allow writing.
bool listLetsOthersWrite(const unsigned char* list, size_t size, uid_t caller) {
  uint32_t version = 0;
  if (size < sizeof version) return true;
  std::memcpy(&version, list, sizeof version);
  if (version != kAccessListVersion || (size - sizeof version) % 8 != 0) return true;
  for (size_t at = sizeof version; at < size; at += 8) {
    uint16_t tag = 0;
    uint16_t permissions = 0;
    uint32_t id = 0;
    std::memcpy(&tag, list + at, 2);
    std::memcpy(&permissions, list + at + 2, 2);
    std::memcpy(&id, list + at + 4, 4);
    if ((permissions & kMayWrite) == 0) continue;
    if (tag == kOwningGroup || tag == kNamedGroup) return true;
    if (tag == kNamedUser && !trusted(static_cast<uid_t>(id), caller)) return true;
  }
  return false;
}

// A component still to walk; `folderOnly` when a slash followed it, so it must be a folder.
struct Component {
  std::string name;
  bool folderOnly = false;
};

// Puts the components of `path` on `stack`, the first on top. A path of slashes only stands
// for the folder itself (".").
void pushComponents(std::vector<Component>& stack, std::string_view path, bool lastFolderOnly) {
  std::vector<Component> parts;
  for (size_t at = 0; at < path.size();) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) parts.push_back({std::string(path.substr(at, end - at)), slash != std::string_view::npos});
    at = end + 1;
  }
  if (parts.empty()) parts.push_back({".", false});
  if (lastFolderOnly) parts.back().folderOnly = true;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) stack.push_back(std::move(*part));
}

// One walk: the folder reached so far and the components still ahead.
class Walker {
 public:
  Walker() : caller_(sys::geteuid()) {}
  ~Walker() { sys::closeQuietly(folder_); }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Starts at "/" or the working directory, or, where the folders before the last component
  // hold no link at all, in the last one's folder.
  int start(const std::string& path) {
    if (path.empty()) return ENOENT;
    if (enterFolderOfLast(path)) return 0;
    if (int err = enterRoot(path.front() == '/'); err != 0) return err;
    pushComponents(stack_, path, false);
    return 0;
  }

  // Starts in a folder already reached, with one name to walk.
  int startAt(int folder, const std::string& name) {
    sys::Result<int> copy = sys::dup(folder);
    if (!copy.ok()) return copy.error;
    enter(copy.value);
    if (name.empty()) return ENOENT;
    pushComponents(stack_, name, false);
    return 0;
  }

  // Walks every component but the last one.
  int walkToLast() {
    while (stack_.size() > 1) {
      Component component = std::move(stack_.back());
      stack_.pop_back();
      sys::Result<int> opened = sys::openat(folder_, component.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (!opened.ok()) return opened.error;
      sys::Result<struct stat> st = sys::fstat(opened.value);
      if (!st.ok()) {
        sys::closeQuietly(opened.value);
        return st.error;
      }
      if (S_ISDIR(st.value.st_mode)) {
        enter(opened.value);
        continue;
      }
      if (!S_ISLNK(st.value.st_mode)) {
        sys::closeQuietly(opened.value);
        return ENOTDIR;
      }
      int err = mayFollow(st.value);
      if (err == 0) err = isProc() ? enterThroughKernel(component.name) : readLink(opened.value, true);
      sys::closeQuietly(opened.value);
      if (err != 0) return err;
    }
    return 0;
  }

  // The last component, as walkToLast left it.
  Component& last() { return stack_.back(); }

  // Opens the last component under `rules`; follows a final link by walking on.
  sys::Result<WalkedFile> openLast(const WalkRules& rules) {
    for (int swaps = 0; swaps < kMostSwaps;) {
      if (int err = walkToLast(); err != 0) return {{}, err};
      sys::Result<Step> step = openStep(rules);
      if (!step.ok()) return {{}, step.error};
      if (step.value.end == StepEnd::linkFollowed) continue;
      if (step.value.end == StepEnd::swapped) {
        ++swaps;
        continue;
      }
      return {std::move(step.value.file), 0};
    }
    return {{}, EAGAIN};
  }

  int releaseFolder() { return std::exchange(folder_, -1); }

  sys::Result<bool> shared() {
    if (shared_ < 0) {
      sys::Result<bool> r = sharedFolder(folder_);
      if (!r.ok()) return r;
      shared_ = r.value ? 1 : 0;
    }
    return {shared_ == 1, 0};
  }

 private:
  // How one open step of the last component ended, when it did not fail.
  enum class StepEnd : uint8_t {
    opened,        // the file is open
    linkFollowed,  // a final link was followed: walk on
    swapped,       // the file changed between looking and opening: look again
  };

  struct Step {
    StepEnd end = StepEnd::opened;
    WalkedFile file;
  };

  static sys::Result<Step> ended(StepEnd end) { return {{end, {}}, 0}; }

  void enter(int folder) {
    sys::closeQuietly(folder_);
    folder_ = folder;
    shared_ = -1;
  }

  // The folders of a path are usually plain folders all the way: the kernel then walks them in
  // one call that refuses every link on the way, which ends where the walk a component at a
  // time would end. A link, a failure or a kernel without that call leaves the walk to the
  // components, which decides (and reports) as ever.
  bool enterFolderOfLast(const std::string& path) {
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return false;
    const size_t slash = path.rfind('/', end);
    if (slash == std::string::npos || slash == 0) return false;  // one open either way
    sys::Result<int> folder = sys::openatResolving(AT_FDCWD, path.substr(0, slash + 1),
                                                   O_PATH | O_DIRECTORY | O_CLOEXEC, RESOLVE_NO_SYMLINKS);
    if (!folder.ok()) return false;
    enter(folder.value);
    pushComponents(stack_, std::string_view(path).substr(slash + 1), false);
    return true;
  }

  int enterRoot(bool absolute) {
    sys::Result<int> opened = sys::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!opened.ok()) return opened.error;
    enter(opened.value);
    return 0;
  }

  // The rule for a symbolic link met in the current folder, whose status is `link`. A link with
  // a second name may be anyone's link, named there by someone else (linking needs no right on
  // the link), so its owner says nothing about who put it there.
  int mayFollow(const struct stat& link) {
    if (++links_ > kMostLinks) return ELOOP;
    return refusedInSharedFolder(!trusted(link.st_uid, caller_) || link.st_nlink > 1);
  }

  // EACCES for something `risky` in a shared folder; the error of the look at the folder where
  // that fails.
  int refusedInSharedFolder(bool risky) {
    if (!risky) return 0;
    sys::Result<bool> isShared = shared();
    if (!isShared.ok()) return isShared.error;
    return isShared.value ? EACCES : 0;
  }

  // Links under /proc are the kernel's: their text is not always a path (a pipe, a deleted
  // file), so the kernel follows them.
  bool isProc() const {
    sys::Result<struct statfs> fs = sys::fstatfs(folder_);
    return fs.ok() && fs.value.f_type == PROC_SUPER_MAGIC;
  }

  int enterThroughKernel(const std::string& name) {
    sys::Result<int> opened = sys::openat(folder_, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!opened.ok()) return opened.error;
    enter(opened.value);
    return 0;
  }

  // Reads the link `link` (an O_PATH descriptor of it) and puts its target on the stack.
  int readLink(int link, bool folderOnly) {
    sys::Result<std::string> target = sys::readlinkat(link, "");
    if (!target.ok()) return target.error;
    if (target.value.empty()) return ENOENT;
    if (target.value.front() == '/') {
      if (int err = enterRoot(true); err != 0) return err;
    }
    pushComponents(stack_, target.value, folderOnly);
    return 0;
  }

  // Refusals that the file's status decides, for a file about to be opened (`opening`) or only
  // resolved. In a shared folder nothing that someone else may have put there is opened: a file
  // with several names (perhaps another name of a file only the caller may read or write), a
  // FIFO, socket or device of another user (it would hold the run, or feed it), and, to be
  // written, another user's regular file (it would receive the text), unless that user owns
  // the folder too.
  int refuse(const WalkRules& rules, const struct stat& st, bool opening) {
    if (rules.refuseDevices && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) return ENODEV;
    if (!opening || S_ISDIR(st.st_mode)) return 0;
    const bool theirs = !trusted(st.st_uid, caller_);
    const bool risky = st.st_nlink > 1 || (special(st) && theirs) ||
                       (rules.guardWritten && S_ISREG(st.st_mode) && theirs && st.st_uid != folderOwner());
    return refusedInSharedFolder(risky);
  }

  // The owner of the current folder; root's id when it cannot be looked at.
  uid_t folderOwner() const {
    sys::Result<struct stat> st = sys::fstat(folder_);
    return st.ok() ? st.value.st_uid : 0;
  }

  // Looks at the last component, then opens it: a link is followed (or refused), a file that
  // the rules refuse is refused before it is opened, and the opened file must be the one
  // looked at.
  sys::Result<Step> openStep(const WalkRules& rules) {
    Component component = std::move(stack_.back());
    stack_.pop_back();
    const bool resolveOnly = (rules.flags & O_PATH) != 0;
    sys::Result<int> look = sys::openat(folder_, component.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const bool existed = look.ok();
    if (!existed && (look.error != ENOENT || resolveOnly || (rules.flags & O_CREAT) == 0))
      return {{}, look.error};
    // A missing name spelled as a folder's ("name/") is no file's to make: open(2) says so.
    if (!existed && component.folderOnly) return {{}, EISDIR};
    if (!existed && rules.createLater)
      return {{StepEnd::opened, WalkedFile(-1, releaseFolder(), component.name, {})}, 0};
    struct stat before {};
    bool throughKernel = false;
    if (existed) {
      sys::Result<struct stat> st = sys::fstat(look.value);
      int err = st.error;
      if (err == 0 && (rules.flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) err = EEXIST;
      if (err == 0 && S_ISLNK(st.value.st_mode)) {
        err = rules.followFinal ? mayFollow(st.value) : ELOOP;
        if (err == 0 && !isProc()) {
          err = readLink(look.value, component.folderOnly);
          sys::closeQuietly(look.value);
          if (err != 0) return {{}, err};
          return ended(StepEnd::linkFollowed);
        }
        if (err == 0) {
          // Looked at through the kernel, as it will be opened.
          sys::closeQuietly(look.value);
          look = sys::openat(folder_, component.name, O_PATH | O_CLOEXEC);
          if (!look.ok()) return {{}, look.error};
          st = sys::fstat(look.value);
          err = st.error;
          throughKernel = true;
        }
      }
      if (err == 0 && component.folderOnly && !S_ISDIR(st.value.st_mode)) err = ENOTDIR;
      if (err == 0) err = refuse(rules, st.value, !resolveOnly);
      if (err != 0) {
        sys::closeQuietly(look.value);
        return {{}, err};
      }
      before = st.value;
      if (resolveOnly)
        return {{StepEnd::opened, WalkedFile(look.value, throughKernel ? -1 : releaseFolder(),
                                             throughKernel ? std::string() : component.name, before)},
                0};
      sys::closeQuietly(look.value);
    }

    // The open never waits: a FIFO put at the name after the look must not hold the run until
    // its maker chooses. Only a FIFO that the look saw, and that the rules let the run read,
    // is opened to wait for its writer, as the caller asked; every other file is cleared of
    // O_NONBLOCK once open (settle), unless the caller asked for it.
    const bool sawFifo = existed && S_ISFIFO(before.st_mode);
    const bool fifoNow = sawFifo && rules.fifoWithoutWaiting;
    const bool waitForWriter = sawFifo && !fifoNow && (rules.flags & O_ACCMODE) == O_RDONLY;
    int flags = rules.flags | O_CLOEXEC | (waitForWriter ? 0 : O_NONBLOCK) | (throughKernel ? 0 : O_NOFOLLOW);
    if (fifoNow) flags = (flags & ~O_ACCMODE) | O_WRONLY;
    sys::Result<int> opened = sys::openat(folder_, component.name, flags, rules.mode);
    // A lease on a regular file is broken by a waiting open only.
    if (!opened.ok() && opened.error == EWOULDBLOCK && existed && S_ISREG(before.st_mode))
      opened = sys::openat(folder_, component.name, flags & ~O_NONBLOCK, rules.mode);
    if (!opened.ok()) {
      // A link, a FIFO without a reader, or another file put in its place meanwhile: look again.
      const bool swapped = (opened.error == ELOOP && !throughKernel) || (existed && opened.error == ENOENT) ||
                           (opened.error == ENXIO && !(existed && special(before)));
      if (!swapped) return {{}, opened.error};
      stack_.push_back(std::move(component));
      return ended(StepEnd::swapped);
    }
    sys::Result<struct stat> after = sys::fstat(opened.value);
    int err = after.error;
    bool swapped = err == 0 && existed && !sameFile(before, after.value);
    if (err == 0 && !swapped) err = refuse(rules, after.value, true);
    // A FIFO that the look did not see is looked at again: refused, or opened as a FIFO.
    if (err == 0 && !swapped && S_ISFIFO(after.value.st_mode) && !sawFifo) swapped = true;
    if (err == 0 && !swapped) err = settle(opened.value, rules);
    if (err != 0 || swapped) {
      sys::closeQuietly(opened.value);
      if (err != 0) return {{}, err};
      stack_.push_back(std::move(component));
      return ended(StepEnd::swapped);
    }
    return {{StepEnd::opened, WalkedFile(opened.value, throughKernel ? -1 : releaseFolder(),
                                         throughKernel ? std::string() : component.name, after.value)},
            0};
  }

  // Takes O_NONBLOCK off the opened file `fd` unless the rules asked for it.
  static int settle(int fd, const WalkRules& rules) {
    if ((rules.flags & O_NONBLOCK) != 0) return 0;
    sys::Result<int> status = sys::fcntl(fd, F_GETFL);
    if (!status.ok()) return status.error;
    if ((status.value & O_NONBLOCK) == 0) return 0;
    return sys::fcntl(fd, F_SETFL, status.value & ~O_NONBLOCK).error;
  }

  uid_t caller_;
  int folder_ = -1;
  int shared_ = -1;  // whether folder_ is shared: -1 until asked
  std::vector<Component> stack_;
  int links_ = 0;
};

}  // namespace

WalkedFile::~WalkedFile() {
  sys::closeQuietly(fd_);
  sys::closeQuietly(folder_);
}

WalkedFile::WalkedFile(WalkedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_(std::exchange(other.folder_, -1)),
      name_(std::move(other.name_)),
      status_(other.status_),
      contended_(std::exchange(other.contended_, false)) {}

WalkedFile& WalkedFile::operator=(WalkedFile&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(folder_, other.folder_);
  std::swap(name_, other.name_);
  std::swap(status_, other.status_);
  std::swap(contended_, other.contended_);
  return *this;
}

bool WalkedParent::shared() const {
  sys::Result<bool> r = sharedFolder(folder_);
  return !r.ok() || r.value;
}

sys::Result<WalkedFile> walkOpen(const std::string& path, const WalkRules& rules) {
  Walker walker;
  if (int err = walker.start(path); err != 0) return {{}, err};
  return walker.openLast(rules);
}

sys::Result<struct stat> walkStatus(const std::string& path) {
  // A path without a link anywhere is looked up by the kernel in one call; a link, a failure or
  // a kernel without that call goes to the walk, which decides and reports as ever.
  sys::Result<int> looked =
      sys::openatResolving(AT_FDCWD, path, O_PATH | O_NOFOLLOW | O_CLOEXEC, RESOLVE_NO_SYMLINKS);
  if (looked.ok()) {
    sys::Result<struct stat> st = sys::fstat(looked.value);
    sys::closeQuietly(looked.value);
    if (st.ok() && !S_ISLNK(st.value.st_mode)) return st;
  }
  WalkRules resolve;
  resolve.flags = O_PATH;
  sys::Result<WalkedFile> walked = walkOpen(path, resolve);
  if (!walked.ok()) return {{}, walked.error};
  return {walked.value.status(), 0};
}

sys::Result<WalkedFile> walkOpenAt(const WalkedParent& parent, const WalkRules& rules) {
  Walker walker;
  if (int err = walker.startAt(parent.folder(), parent.name()); err != 0) return {{}, err};
  return walker.openLast(rules);
}

sys::Result<WalkedParent> walkParent(const std::string& path) {
  Walker walker;
  if (int err = walker.start(path); err != 0) return {{}, err};
  if (int err = walker.walkToLast(); err != 0) return {{}, err};
  const Component& last = walker.last();
  std::string name = last.folderOnly ? last.name + "/" : last.name;
  return {WalkedParent(walker.releaseFolder(), std::move(name)), 0};
}

sys::Result<bool> sharedFolder(int fd) {
  sys::Result<struct stat> st = sys::fstat(fd);
  if (!st.ok()) return {false, st.error};
  const uid_t caller = sys::geteuid();
  if (!trusted(st.value.st_uid, caller) || (st.value.st_mode & S_IWOTH) != 0) return {true, 0};
  if ((st.value.st_mode & S_IWGRP) == 0) return {false, 0};
  // The group bits may be an access list's mask, which allows writing only where an entry
  // does. A list too large to read here, or one that cannot be read, counts as shared.
  unsigned char list[4 + 8 * 64];
  sys::Result<size_t> got = sys::getxattr(descriptorPath(fd), kAccessList, list, sizeof list);
  if (!got.ok()) return {true, 0};
  return {listLetsOthersWrite(list, got.value, caller), 0};
}

sys::Result<int> flushFolder(int folder, int anyFile) {
  sys::Result<int> r = sys::fsync(folder);
  // A file system that has no flush to offer keeps nothing to lose.
  if (r.ok() || r.error == EINVAL || r.error == EROFS || r.error == EOPNOTSUPP) return {};
  if (r.error != EBADF) return r;
  // A folder open only as a place (the caller may not read it) has no flush: its file system's
  // instead, through a file open on it, or the folder above where that is on the same one.
  if (anyFile >= 0) return sys::syncfs(anyFile);
  sys::Result<int> above = sys::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!above.ok()) return r;
  sys::Result<struct stat> here = sys::fstat(folder);
  sys::Result<struct stat> there = sys::fstat(above.value);
  sys::Result<int> whole = r;
  if (here.ok() && there.ok() && here.value.st_dev == there.value.st_dev) whole = sys::syncfs(above.value);
  sys::closeQuietly(above.value);
  return whole;
}

sys::Result<int> folderForFlush(int fd) {
  sys::Result<int> opened = sys::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened.error == EACCES) return sys::dup(fd);
  return opened;
}

}  // namespace vornelith
