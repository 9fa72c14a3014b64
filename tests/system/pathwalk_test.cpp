// Walking a path: the kernel walks the folders before the last component (or, for a file's
// status, the whole path) in one call when no link is on the way; that must decide exactly as
// the walk a component at a time, which the tool falls back on for a link, a failure, or a
// kernel without the call.

#include "system/pathwalk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "support/files.h"
#include "support/toolrun.h"
#include "system/sys.h"

namespace vornelith {
namespace {

using testsupport::kNobody;
using testsupport::makeDir;
using testsupport::makeLink;
using testsupport::Scratch;
using testsupport::writeFile;

int withoutOneCallWalk(int, const char*, int, unsigned long long) {
  errno = ENOSYS;
  return -1;
}

// What a walk ended at: its error, or the file and the folder that holds it.
struct Ending {
  int error = 0;
  ino_t file = 0;
  ino_t folder = 0;
  bool operator==(const Ending&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ending& e) {
  return out << "error " << e.error << ", file " << e.file << ", folder " << e.folder;
}

ino_t inodeOf(int fd) {
  const sys::Result<struct stat> st = sys::fstat(fd);
  return st.ok() ? st.value.st_ino : 0;
}

Ending open(const std::string& path) {
  const sys::Result<WalkedFile> walked = walkOpen(path, WalkRules{});
  if (!walked.ok()) return {walked.error};
  return {0, walked.value.status().st_ino, walked.value.folder() < 0 ? 0 : inodeOf(walked.value.folder())};
}

Ending status(const std::string& path) {
  const sys::Result<struct stat> st = walkStatus(path);
  if (!st.ok()) return {st.error};
  return {0, st.value.st_ino, 0};
}

// walkOpen resolving only, as walkStatus must see it.
Ending resolved(const std::string& path) {
  const sys::Result<WalkedFile> walked = walkOpen(path, WalkRules{.flags = O_PATH});
  if (!walked.ok()) return {walked.error};
  return {0, walked.value.status().st_ino, 0};
}

Ending parent(const std::string& path) {
  const sys::Result<WalkedParent> walked = walkParent(path);
  if (!walked.ok()) return {walked.error};
  return {0, 0, inodeOf(walked.value.folder())};
}

TEST(PathWalk, FoldersWalkedInOneCallDecideAsComponentByComponent) {
  Scratch dir;
  makeDir(dir / "a");
  makeDir(dir / "a/b");
  writeFile(dir / "a/b/file.json", "{}");
  makeLink("a", dir / "to-a");                 // the caller's own link: followed
  makeLink("a/b/file.json", dir / "to-file");  // a final link
  makeLink("missing", dir / "dangling");
  const bool root = geteuid() == 0;
  if (root) {
    makeDir(dir / "shared", 0777);
    makeLink(dir / "a", dir / "shared/planted");  // another user's link in a shared folder
    ASSERT_EQ(lchown((dir / "shared/planted").c_str(), kNobody, kNobody), 0);
  }
  const std::string paths[] = {
      dir / "a/b/file.json",
      dir / "a/b/",
      dir / "a/b//file.json",
      dir / "a/./b/../b/file.json",
      dir / "a/b/missing.json",
      dir / "a/missing/file.json",
      dir / "a/b/file.json/",
      dir / "a/b/file.json/x",
      dir / "to-a/b/file.json",
      dir / "to-file",
      dir / "a/../to-a/b/file.json",
      dir / "dangling/x",
      dir / "shared/planted/b/file.json",
      "/proc/self/fd/0",
      "/dev/null",
      "/",
  };
  for (const std::string& path : paths) {
    const Ending opened = open(path);
    const Ending folder = parent(path);
    const Ending found = status(path);
    EXPECT_EQ(found, resolved(path)) << path;
    sys::Calls slow = sys::calls();
    slow.openatResolving = withoutOneCallWalk;
    const sys::ScopedCalls scoped(slow);
    EXPECT_EQ(opened, open(path)) << path;
    EXPECT_EQ(folder, parent(path)) << path;
    EXPECT_EQ(found, status(path)) << path;
  }
  // The cases whose outcome the fallback must not hide.
  EXPECT_EQ(open(dir / "a/b/file.json").error, 0);
  EXPECT_EQ(open(dir / "to-a/b/file.json").error, 0);
  EXPECT_EQ(open(dir / "a/b/file.json/x").error, ENOTDIR);
  if (root) {
    EXPECT_EQ(open(dir / "shared/planted/b/file.json").error, EACCES);
    EXPECT_EQ(status(dir / "shared/planted/b/file.json").error, EACCES);
  }
}

// A FIFO put at the name between the walk's look at it and its open (the attack of a
// mkfifo/unlink loop, made certain here through the seam): the open must not wait on it, with
// the folder lock held, for its maker to read or write; another user's FIFO in a shared folder
// is then refused, and the caller's own one without a reader fails at once.
struct FifoSwap {
  int folder = -1;  // not yet swapped while -1
  std::string name;
  uid_t owner = 0;
  bool swapped = false;
  bool waited = false;  // an open of the FIFO that would have waited
};
FifoSwap fifoSwap;

int openatSwappingInAFifo(int dirfd, const char* path, int flags, mode_t mode) {
  if ((flags & O_PATH) == 0 && fifoSwap.name == path) {
    if (!fifoSwap.swapped) {
      fifoSwap.swapped = true;
      (void)unlinkat(dirfd, path, 0);
      if (mkfifoat(dirfd, path, 0666) != 0 || fchownat(dirfd, path, fifoSwap.owner, fifoSwap.owner, 0) != 0)
        return -1;
    }
    struct stat st {};
    if (fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISFIFO(st.st_mode) &&
        (flags & O_NONBLOCK) == 0 && (flags & O_ACCMODE) != O_RDWR) {
      fifoSwap.waited = true;
      flags |= O_NONBLOCK;  // the test must not hang where the walk would
    }
  }
  return sys::realCalls().openat(dirfd, path, flags, mode);
}

TEST(Walk, FifoSwappedInAfterTheLookIsNotWaitedFor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a FIFO to another user";
  WalkRules read;
  WalkRules write;
  write.flags = O_WRONLY | O_CREAT;
  write.mode = 0644;
  write.guardWritten = true;
  write.fifoWithoutWaiting = true;
  WalkRules log = write;
  log.flags = O_RDWR | O_CREAT | O_APPEND;
  struct Case {
    const char* what;
    WalkRules rules;
    bool existed;  // a regular file is there at the look
    mode_t folderMode;
    uid_t fifoOwner;
    int error;
  };
  const Case cases[] = {
      {"source, sticky folder", read, true, 01777, kNobody, EACCES},
      {"source, world-writable folder", read, true, 0777, kNobody, EACCES},
      {"destination", write, true, 01777, kNobody, EACCES},
      {"new destination", write, false, 01777, kNobody, EACCES},
      {"run log", log, true, 0777, kNobody, EACCES},
      {"own FIFO, destination, private folder", write, true, 0755, 0, ENXIO},
  };
  for (const Case& c : cases) {
    Scratch dir;
    makeDir(dir / "f", 0755);
    ASSERT_EQ(chmod((dir / "f").c_str(), c.folderMode), 0);
    if (c.existed) writeFile(dir / "f/x.json", "{}");
    fifoSwap = FifoSwap{};
    fifoSwap.name = "x.json";
    fifoSwap.owner = c.fifoOwner;
    sys::Calls swapping = sys::calls();
    swapping.openat = openatSwappingInAFifo;
    int error = 0;
    {
      const sys::ScopedCalls scoped(swapping);
      error = walkOpen(dir / "f/x.json", c.rules).error;
    }
    EXPECT_TRUE(fifoSwap.swapped) << c.what;
    EXPECT_FALSE(fifoSwap.waited) << c.what << ": an open waits on the FIFO";
    EXPECT_EQ(error, c.error) << c.what << ": " << std::strerror(error);
  }
}

}  // namespace
}  // namespace vornelith
