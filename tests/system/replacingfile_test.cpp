// The replacement of a file, with failures injected through the system-call seam: whatever
// fails before the new file has taken the old one's place leaves the old content whole and no
// other file; what cannot be replaced is written in place; a signal removes a named new file.
// Runs as any user, on whatever file system holds $TMPDIR.
#include "system/replacingfile.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/toolrun.h"
#include "system/descriptors.h"
#include "system/sys.h"

namespace {

using vornelith::Failure;
using vornelith::ReplacingFile;
using vornelith::testsupport::listDirectory;
using vornelith::testsupport::readFile;
using vornelith::testsupport::Scratch;
using vornelith::testsupport::writeFile;
namespace sys = vornelith::sys;

const std::string kOld = "the old content\n";
const std::string kNew = "{\n\t\"the\": \"new content\"\n}\n";

// The error the injected calls fail with.
int injected = 0;

int failingFsync(int) {
  errno = injected;
  return -1;
}
int closingButFailing(int fd) {
  (void)sys::realCalls().close(fd);
  errno = injected;
  return -1;
}
ssize_t failingWrite(int, const void*, size_t) {
  errno = injected;
  return -1;
}
// The first write gets half through, the next fails.
ssize_t shortThenFailingWrite(int fd, const void* data, size_t size) {
  static int calls = 0;
  if (calls++ % 2 == 0) return sys::realCalls().write(fd, data, size / 2);
  errno = injected;
  return -1;
}
int failingRenameat(int, const char*, int, const char*) {
  errno = injected;
  return -1;
}
int failingLinkat(int, const char*, int, const char*, int) {
  errno = injected;
  return -1;
}
int failingFsetxattr(int, const char*, const void*, size_t, int) {
  errno = injected;
  return -1;
}
// Making a file in the folder fails; opening the destination itself still works.
int folderRefusingOpenat(int dirfd, const char* path, int flags, mode_t mode) {
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) || (flags & O_TMPFILE) == O_TMPFILE) {
    errno = injected;
    return -1;
  }
  return sys::realCalls().openat(dirfd, path, flags, mode);
}
// A file system without unnamed files.
int noUnnamedOpenat(int dirfd, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return sys::realCalls().openat(dirfd, path, flags, mode);
}

// How the content reached the destination.
enum class Route { Replaced, InPlace, Failed };

struct SeamCase {
  const char* name;
  void (*inject)(sys::Calls&);
  int error;
  Route route;
  const char* reason;  // when Failed: the text after "write <path>: "
};

void PrintTo(const SeamCase& c, std::ostream* os) { *os << c.name; }

// A destination of the caller's own, with a mode that a new file would not get by default, and
// an extended attribute where the file system keeps them.
class Replacing : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "dest.json";
    writeFile(path_, kOld, 0640);
    hasAttribute_ = setxattr(path_.c_str(), "user.origin", "kept", 4, 0) == 0;
    inode_ = inode();
  }

  ino_t inode() const {
    struct stat st {};
    EXPECT_EQ(::stat(path_.c_str(), &st), 0);
    return st.st_ino;
  }

  Failure replace(const std::string& text) {
    ReplacingFile file(path_);
    if (Failure f = file.open(); !f.ok()) return f;
    for (size_t at = 0; at < text.size(); at += 7)
      if (Failure f = file.write(std::string_view(text).substr(at, 7)); !f.ok()) return f;
    return file.commit();
  }

  Scratch dir_;
  std::string path_;
  bool hasAttribute_ = false;
  ino_t inode_ = 0;
};

class SeamFailure : public Replacing, public ::testing::WithParamInterface<SeamCase> {};

TEST_P(SeamFailure, KeepsTheOldContentOrWritesInPlace) {
  const SeamCase& c = GetParam();
  sys::Calls calls = sys::realCalls();
  c.inject(calls);
  injected = c.error;
  Failure result;
  {
    sys::ScopedCalls scoped(calls);
    result = replace(kNew);
  }

  EXPECT_EQ(listDirectory(dir_.path()), std::vector<std::string>{"dest.json"}) << "debris";
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (hasAttribute_) {
    char value[16] = {};
    EXPECT_EQ(getxattr(path_.c_str(), "user.origin", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  switch (c.route) {
    case Route::Failed:
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.message(), "write " + path_ + ": " + c.reason);
      EXPECT_EQ(readFile(path_), kOld);
      EXPECT_EQ(st.st_ino, inode_);
      break;
    case Route::InPlace:
      EXPECT_TRUE(result.ok()) << result.message();
      EXPECT_EQ(readFile(path_), kNew);
      EXPECT_EQ(st.st_ino, inode_) << "not written in place";
      break;
    case Route::Replaced:
      EXPECT_TRUE(result.ok()) << result.message();
      EXPECT_EQ(readFile(path_), kNew);
      EXPECT_NE(st.st_ino, inode_) << "not replaced";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Seam, SeamFailure,
    ::testing::Values(
        SeamCase{"NothingFails", [](sys::Calls&) {}, 0, Route::Replaced, nullptr},
        SeamCase{"FlushIoError", [](sys::Calls& c) { c.fsync = failingFsync; }, EIO, Route::Failed,
                 "input/output error"},
        SeamCase{"FlushNoSpace", [](sys::Calls& c) { c.fsync = failingFsync; }, ENOSPC, Route::Failed,
                 "no space left on device"},
        SeamCase{"FlushOverQuota", [](sys::Calls& c) { c.fsync = failingFsync; }, EDQUOT, Route::Failed,
                 "disk quota exceeded"},
        SeamCase{"CloseIoError", [](sys::Calls& c) { c.close = closingButFailing; }, EIO, Route::Failed,
                 "input/output error"},
        SeamCase{"CloseOverQuota", [](sys::Calls& c) { c.close = closingButFailing; }, EDQUOT, Route::Failed,
                 "disk quota exceeded"},
        SeamCase{"WriteNoSpace", [](sys::Calls& c) { c.write = failingWrite; }, ENOSPC, Route::Failed,
                 "no space left on device"},
        SeamCase{"WriteTooLarge", [](sys::Calls& c) { c.write = shortThenFailingWrite; }, EFBIG, Route::Failed,
                 "file too large"},
        SeamCase{"WriteIoError", [](sys::Calls& c) { c.write = shortThenFailingWrite; }, EIO, Route::Failed,
                 "input/output error"},
        SeamCase{"RenameIoError", [](sys::Calls& c) { c.renameat = failingRenameat; }, EIO, Route::Failed,
                 "input/output error"},
        SeamCase{"NamingNoSpace", [](sys::Calls& c) { c.linkat = failingLinkat; }, ENOSPC, Route::Failed,
                 "no space left on device"},
        SeamCase{"NewFileNoSpace", [](sys::Calls& c) { c.openat = folderRefusingOpenat; }, ENOSPC,
                 Route::Failed, "no space left on device"},
        SeamCase{"NewFileIoError", [](sys::Calls& c) { c.openat = folderRefusingOpenat; }, EIO, Route::Failed,
                 "input/output error"},
        SeamCase{"FolderNotWritable", [](sys::Calls& c) { c.openat = folderRefusingOpenat; }, EACCES,
                 Route::InPlace, nullptr},
        SeamCase{"FolderReadOnly", [](sys::Calls& c) { c.openat = folderRefusingOpenat; }, EROFS,
                 Route::InPlace, nullptr},
        SeamCase{"RenameOverMountPoint", [](sys::Calls& c) { c.renameat = failingRenameat; }, EBUSY,
                 Route::InPlace, nullptr},
        SeamCase{"RenameNotPermitted", [](sys::Calls& c) { c.renameat = failingRenameat; }, EPERM,
                 Route::InPlace, nullptr},
        SeamCase{"NoUnnamedFiles", [](sys::Calls& c) { c.openat = noUnnamedOpenat; }, 0, Route::Replaced,
                 nullptr},
        SeamCase{"NoUnnamedFilesFlushFails",
                 [](sys::Calls& c) {
                   c.openat = noUnnamedOpenat;
                   c.fsync = failingFsync;
                 },
                 EIO, Route::Failed, "input/output error"}),
    [](const ::testing::TestParamInfo<SeamCase>& testInfo) { return std::string(testInfo.param.name); });

// An extended attribute that cannot be given to a new file: the destination is written in
// place, so it keeps every attribute and access stays exactly as it was.
TEST_F(Replacing, AttributeThatCannotBeCopiedMeansInPlace) {
  if (!hasAttribute_) GTEST_SKIP() << "the file system here keeps no user.* attributes";
  for (int error : {EPERM, ENOTSUP, EACCES}) {
    writeFile(path_, kOld, 0640);
    sys::Calls calls = sys::realCalls();
    calls.fsetxattr = failingFsetxattr;
    injected = error;
    Failure result;
    {
      sys::ScopedCalls scoped(calls);
      result = replace(kNew);
    }
    EXPECT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(inode(), inode_) << "not written in place: " << error;
    EXPECT_EQ(readFile(path_), kNew);
    char value[16] = {};
    EXPECT_EQ(getxattr(path_.c_str(), "user.origin", value, sizeof value), 4);
  }
  EXPECT_EQ(listDirectory(dir_.path()), std::vector<std::string>{"dest.json"});
}

// Files that are never replaced: they are written in place and flushed; a flush that reports
// an error fails the write, a flush that the kind of file does not support does not.
TEST_F(Replacing, FilesWithSeveralNamesAreWrittenInPlaceAndFlushed) {
  ASSERT_EQ(link(path_.c_str(), (dir_ / "second.json").c_str()), 0);
  ASSERT_TRUE(replace(kNew).ok());
  EXPECT_EQ(readFile(dir_ / "second.json"), kNew);

  sys::Calls calls = sys::realCalls();
  calls.fsync = failingFsync;
  injected = EIO;
  sys::ScopedCalls scoped(calls);
  const Failure failed = replace(kNew);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "write " + path_ + ": input/output error");
  injected = EINVAL;  // what a pipe or a terminal answers
  EXPECT_TRUE(replace(kNew).ok());
}

TEST(ReplacingDevice, DevNullTakesTheTextInPlace) {
  ReplacingFile file("/dev/null");
  ASSERT_TRUE(file.open().ok());
  EXPECT_FALSE(file.replacing());
  ASSERT_TRUE(file.write(kNew).ok());
  EXPECT_TRUE(file.commit().ok());
}

// Someone else's file takes the destination's name while the text is written: nothing is
// written, neither to the intruder nor to the opened file, which no longer has the name.
TEST_F(Replacing, NameTakenOverMeanwhileWritesNothing) {
  ReplacingFile file(path_);
  ASSERT_TRUE(file.open().ok());
  ASSERT_TRUE(file.replacing());
  ASSERT_TRUE(file.write(kNew).ok());
  ASSERT_EQ(rename(path_.c_str(), (dir_ / "moved.json").c_str()), 0);
  writeFile(path_, "intruder\n");
  const Failure failed = file.commit();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "write " + path_ + ": resource temporarily unavailable");
  EXPECT_EQ(readFile(path_), "intruder\n");
  EXPECT_EQ(readFile(dir_ / "moved.json"), kOld);
  EXPECT_EQ(listDirectory(dir_.path()), (std::vector<std::string>{"dest.json", "moved.json"}));
}

// The folder is moved while the destination is being opened: the walk holds the folder it
// opened, so the replacement stays bound to the opened file in its moved folder, and nothing
// appears under the old path.
TEST_F(Replacing, FolderMovedDuringTheOpenStaysBound) {
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
  writeFile(dir_ / "sub/dest.json", kOld);
  static std::string from, to;
  from = dir_ / "sub";
  to = dir_ / "moved";
  sys::Calls calls = sys::realCalls();
  calls.openat = [](int dirfd, const char* path, int flags, mode_t mode) {
    if ((flags & O_DIRECTORY) != 0 && !from.empty()) {
      EXPECT_EQ(::rename(from.c_str(), to.c_str()), 0);
      from.clear();
    }
    return sys::realCalls().openat(dirfd, path, flags, mode);
  };
  sys::ScopedCalls scoped(calls);
  ReplacingFile file(dir_ / "sub/dest.json");
  ASSERT_TRUE(file.open().ok());
  ASSERT_TRUE(file.write("new\n").ok());
  ASSERT_TRUE(file.commit().ok());
  EXPECT_TRUE(from.empty()) << "the folder was never moved";
  EXPECT_EQ(readFile(dir_ / "moved/dest.json"), "new\n");
  EXPECT_EQ(listDirectory(dir_ / "moved"), std::vector<std::string>{"dest.json"});
  EXPECT_EQ(listDirectory(dir_.path()), (std::vector<std::string>{"dest.json", "moved"}));
}

// A chain of symbolic links stays; the file at its end is replaced, in its own folder.
TEST_F(Replacing, SymbolicLinksStayAndTheirTargetIsReplaced) {
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
  writeFile(dir_ / "sub/target.json", kOld, 0600);
  ASSERT_EQ(symlink("target.json", (dir_ / "sub/inner").c_str()), 0);
  ASSERT_EQ(symlink("sub/inner", (dir_ / "outer").c_str()), 0);
  ReplacingFile file(dir_ / "outer");
  ASSERT_TRUE(file.open().ok());
  EXPECT_TRUE(file.replacing());
  ASSERT_TRUE(file.write(kNew).ok());
  ASSERT_TRUE(file.commit().ok());
  EXPECT_EQ(readFile(dir_ / "sub/target.json"), kNew);
  struct stat st {};
  ASSERT_EQ(lstat((dir_ / "outer").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat((dir_ / "sub/inner").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat((dir_ / "sub/target.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(listDirectory(dir_ / "sub"), (std::vector<std::string>{"inner", "target.json"}));
}

// Given up before commit, on either kind of new file: nothing stays, the old content is whole.
TEST_F(Replacing, UncommittedNewFileLeavesNothing) {
  for (bool unnamed : {true, false}) {
    sys::Calls calls = sys::realCalls();
    if (!unnamed) calls.openat = noUnnamedOpenat;
    sys::ScopedCalls scoped(calls);
    {
      ReplacingFile file(path_);
      ASSERT_TRUE(file.open().ok());
      ASSERT_TRUE(file.replacing());
      ASSERT_TRUE(file.write(kNew).ok());
      if (!unnamed) {
        EXPECT_EQ(listDirectory(dir_.path()).size(), 2u) << "no named new file";
      }
    }
    EXPECT_EQ(listDirectory(dir_.path()), std::vector<std::string>{"dest.json"});
    EXPECT_EQ(readFile(path_), kOld);
  }
}

// Where the new file has a name while it is written, the signals that end the process remove
// it first; the process still ends by that signal.
class EndingSignal : public Replacing, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, RemovesTheNamedNewFile) {
  const int signal = GetParam();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    // A test binary started in the background inherits SIGINT ignored, and an ignored signal
    // is rightly left alone: the child starts from the default, as a run from a terminal does.
    ::signal(signal, SIG_DFL);
    sys::Calls calls = sys::realCalls();
    calls.openat = noUnnamedOpenat;
    sys::ScopedCalls scoped(calls);
    ReplacingFile file(path_);
    if (!file.open().ok() || !file.replacing() || !file.write(kNew).ok()) _exit(1);
    (void)!::write(ready[1], "r", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(listDirectory(dir_.path()).size(), 2u) << "no named new file while writing";
  ASSERT_EQ(kill(child, signal), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), signal);
  EXPECT_EQ(listDirectory(dir_.path()), std::vector<std::string>{"dest.json"});
  EXPECT_EQ(readFile(path_), kOld);
}

INSTANTIATE_TEST_SUITE_P(Seam, EndingSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE),
                         [](const ::testing::TestParamInfo<int>& testInfo) {
                           return std::string(sigabbrev_np(testInfo.param));
                         });

namespace in_place {

// A disk without a free block: a write may go over the bytes a file has, never past its end,
// and a reservation past the end fails with `reserveError` (EOPNOTSUPP: a file system that
// reserves nothing).
int reserveError = ENOSPC;

off_t sizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : 0;
}
ssize_t fullDiskPwrite(int fd, const void* data, size_t size, off_t at) {
  const off_t room = std::max<off_t>(sizeOf(fd) - at, 0);
  if (room == 0 && size > 0) {
    errno = ENOSPC;
    return -1;
  }
  return sys::realCalls().pwrite(fd, data, std::min(size, static_cast<size_t>(room)), at);
}
ssize_t fullDiskWrite(int fd, const void* data, size_t size) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  const ssize_t n = fullDiskPwrite(fd, data, size, at < 0 ? 0 : at);
  if (n > 0) (void)::lseek(fd, n, SEEK_CUR);
  return n;
}
int fullDiskFallocate(int fd, int mode, off_t offset, off_t length) {
  if (offset + length > sizeOf(fd)) {
    errno = reserveError;
    return -1;
  }
  return sys::realCalls().fallocate(fd, mode, offset, length);
}

// A file with two names is written in place. On a full disk the old text stays whole, whether
// the file system reserves room (fallocate) or not (the part past the old end is written first
// and taken back); a shorter text needs no new room and is written, the rest cut off.
TEST_F(Replacing, InPlaceOnAFullDiskKeepsTheOldText) {
  const std::string second = dir_ / "second.json";
  ASSERT_EQ(link(path_.c_str(), second.c_str()), 0);
  sys::Calls calls = sys::realCalls();
  calls.write = fullDiskWrite;
  calls.pwrite = fullDiskPwrite;
  calls.fallocate = fullDiskFallocate;
  sys::ScopedCalls scoped(calls);
  for (int error : {ENOSPC, EOPNOTSUPP}) {
    reserveError = error;
    const Failure failed = replace(kNew + kNew);
    ASSERT_FALSE(failed.ok()) << error;
    EXPECT_EQ(failed.message(), "write " + path_ + ": no space left on device");
    EXPECT_EQ(readFile(second), kOld) << error;
    EXPECT_EQ(inode(), inode_);
  }
  const std::string shorter = "{}\n";
  ASSERT_TRUE(replace(shorter).ok());
  EXPECT_EQ(readFile(second), shorter);
  EXPECT_EQ(listDirectory(dir_.path()), (std::vector<std::string>{"dest.json", "second.json"}));
}

}  // namespace in_place

namespace flags {

int flagsOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  int flags = -1;
  if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) ::close(fd);
  return flags;
}

bool setFlags(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return set && flagsOf(path) == flags;
}

int refusingSetflags(int fd, unsigned long request, void* argument) {
  if (request == FS_IOC_SETFLAGS) {
    errno = EPERM;
    return -1;
  }
  return sys::realCalls().ioctl(fd, request, argument);
}

// Inode flags (no access time, no dump) go with the text to the new file; where the new file
// cannot be given them, the text is written in place and the file keeps them.
TEST_F(Replacing, InodeFlagsAreKept) {
  const int before = flagsOf(path_);
  const int wanted = before | FS_NOATIME_FL | FS_NODUMP_FL;
  if (before < 0 || !setFlags(path_, wanted)) GTEST_SKIP() << "the file system here keeps no such flags";
  ASSERT_TRUE(replace(kNew).ok());
  EXPECT_NE(inode(), inode_) << "not replaced";
  EXPECT_EQ(flagsOf(path_) & (FS_NOATIME_FL | FS_NODUMP_FL), FS_NOATIME_FL | FS_NODUMP_FL);

  const ino_t replaced = inode();
  sys::Calls calls = sys::realCalls();
  calls.ioctl = refusingSetflags;
  sys::ScopedCalls scoped(calls);
  ASSERT_TRUE(replace(kOld).ok());
  EXPECT_EQ(inode(), replaced) << "not written in place";
  EXPECT_EQ(readFile(path_), kOld);
  EXPECT_EQ(flagsOf(path_) & (FS_NOATIME_FL | FS_NODUMP_FL), FS_NOATIME_FL | FS_NODUMP_FL);
  EXPECT_EQ(listDirectory(dir_.path()), std::vector<std::string>{"dest.json"});
}

}  // namespace flags

namespace descriptors {

namespace fs_descriptors = vornelith::descriptors;

Failure writeTo(const std::string& path, const std::string& text) {
  ReplacingFile file(path);
  if (Failure f = file.open(); !f.ok()) return f;
  if (Failure f = file.write(text); !f.ok()) return f;
  return file.commit();
}

// A destination that spells an inherited descriptor is written through it as it stands: after
// what was written there before (append mode, or the offset it has), nothing emptied, nothing
// replaced. Every spelling leads there.
TEST_F(Replacing, InheritedDescriptorIsWrittenAsItStands) {
  const std::string log = dir_ / "build.log";
  writeFile(log, "earlier\n");
  const int appending = ::open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(appending, 0);
  const ino_t logInode = [&] {
    struct stat st {};
    EXPECT_EQ(::fstat(appending, &st), 0);
    return st.st_ino;
  }();
  const std::string n = std::to_string(appending);
  for (const std::string& path : {"/dev/fd/" + n, "/proc/self/fd/" + n, "//dev/./fd/" + n}) {
    ASSERT_EQ(::write(appending, "h\n", 2), 2);
    const Failure written = writeTo(path, kNew);
    EXPECT_TRUE(written.ok()) << written.message();
  }
  EXPECT_EQ(readFile(log), "earlier\n" + ("h\n" + kNew) + ("h\n" + kNew) + ("h\n" + kNew));
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, logInode) << "replaced";

  // At the offset the descriptor has, without cutting what follows.
  writeFile(log, "0123456789");
  const int positioned = ::open(log.c_str(), O_WRONLY);
  ASSERT_EQ(::lseek(positioned, 2, SEEK_SET), 2);
  ASSERT_TRUE(writeTo("/dev/fd/" + std::to_string(positioned), "ab").ok());
  EXPECT_EQ(::lseek(positioned, 0, SEEK_CUR), 4);
  EXPECT_EQ(readFile(log), "01ab456789");

  // One the run opened for itself (the run log) is refused, and left alone. (Claimed for the
  // rest of this process: a number no other test uses.)
  constexpr int kOwn = 901;
  ASSERT_EQ(::dup2(positioned, kOwn), kOwn);
  fs_descriptors::claim(kOwn);
  const Failure refused = writeTo("/proc/self/fd/901", "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "open /proc/self/fd/901: bad file descriptor");
  EXPECT_EQ(readFile(log), "01ab456789");
  ::close(kOwn);
  ::close(appending);
  ::close(positioned);
}

// A pipe whose reader has gone: the write fails with "broken pipe" (the tool ignores SIGPIPE).
// A named FIFO is opened for writing only: without a reader it fails at once; with one, the
// reader gets the text.
TEST_F(Replacing, PipesAndFifos) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  const std::string pipePath = "/dev/fd/" + std::to_string(ends[1]);
  const Failure broken = writeTo(pipePath, kNew);
  ::close(ends[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.message(), "write " + pipePath + ": broken pipe");

  const std::string fifo = dir_ / "out.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Failure noReader = writeTo(fifo, kNew);
  ASSERT_FALSE(noReader.ok());
  EXPECT_EQ(noReader.message(), "open " + fifo + ": no such device or address");

  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const Failure read = writeTo(fifo, kNew);
  EXPECT_TRUE(read.ok()) << read.message();
  std::string got(kNew.size() + 1, '\0');
  EXPECT_EQ(::read(reader, got.data(), got.size()), static_cast<ssize_t>(kNew.size()));
  got.resize(kNew.size());
  EXPECT_EQ(got, kNew);
  ::close(reader);
}

}  // namespace descriptors

}  // namespace
