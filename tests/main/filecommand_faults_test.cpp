// The file commands under failing system calls, injected through the seam in this process: full
// disks, quotas, I/O errors, denied access, short writes and interrupted calls, at the Nth call.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>

#include "frontendtest.h"
#include "main/filecommands.h"
#include "support/injectedcalls.h"
#include "system/sys.h"

namespace vornelith::testsupport {
namespace {

constexpr const char* kSource = "hello world";
constexpr const char* kOld = "old destination";

// The commands run on the files "a" (source) and "d" (destination) in the working directory.
void moveAToD() { moveFile("a", "d"); }
void removeD() { removeFile("d"); }
void renameAToD() { vornelith::rename("a", "d"); }

// A refused kernel copy: the bytes go through read and write.
constexpr Fault kNoKernelCopy{Call::copyFileRange, 1, EXDEV};

struct FaultCase {
  const char* name;
  void (*command)();
  std::vector<Fault> faults;
  std::vector<std::string> entries;
  std::map<std::string, std::string> files;  // what "a" and "d" hold afterwards ("<missing>", "<dir>")
  void (*setup)(const At&) = nullptr;        // instead of source "a" and old destination "d"
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

std::string contentOf(const std::string& path) {
  const std::string kind = kindOf(path);
  if (kind == "file") return readFile(path);
  return "<" + kind + ">";
}

const FaultCase kFaultCases[] = {
    // move: open a, stat d, open d's folder, open an unnamed file there, copy, fsync it, close
    // it, rename it over d, fsync the folder, close it, close a (opens and closes of mere places,
    // O_PATH, are not counted). Whatever fails before the rename leaves d as it was.
    {"MoveReadFails",
     moveAToD,
     {kNoKernelCopy, {Call::read, 1, EIO}},
     {"read a: input/output error"},
     {{"a", kSource}, {"d", kOld}}},
    {"MoveWriteFindsNoSpace",
     moveAToD,
     {kNoKernelCopy, {Call::write, 1, ENOSPC}},
     {"write d: no space left on device"},
     {{"a", kSource}, {"d", kOld}}},
    {"MoveWriteExceedsQuota",
     moveAToD,
     {kNoKernelCopy, {Call::write, 1, EDQUOT}},
     {"write d: disk quota exceeded"},
     {{"a", kSource}, {"d", kOld}}},
    {"MoveWriteFailsAfterAPart",
     moveAToD,
     {kNoKernelCopy, {Call::write, 1, 0, 5}, {Call::write, 2, EIO}},
     {"write d: input/output error"},
     {{"a", kSource}, {"d", kOld}}},
    {"MoveWriteMakesNoProgress",
     moveAToD,
     {kNoKernelCopy, {Call::write, 1, 0, 0}},
     {"write d: input/output error"},
     {{"a", kSource}, {"d", kOld}}},
    {"MoveShortWritesCopyEverything",
     moveAToD,
     {kNoKernelCopy, {Call::write, 1, 0, 3}, {Call::write, 2, 0, 1}, {Call::read, 1, 0, 4}},
     {},
     {{"a", kSource}, {"d", kSource}}},
    {"MoveKernelCopyFails",
     moveAToD,
     {{Call::copyFileRange, 1, EIO}},
     {"write d: copy_file_range: input/output error"},
     {{"a", kSource}, {"d", kOld}}},
    {"MoveKernelCopyFailsAfterAPart",
     moveAToD,
     {{Call::copyFileRange, 1, 0, 5}, {Call::copyFileRange, 2, ENOSPC}},
     {"write d: copy_file_range: no space left on device"},
     {{"a", kSource}, {"d", kOld}}},
    {"MoveKernelCopyRefused", moveAToD, {kNoKernelCopy}, {}, {{"a", kSource}, {"d", kSource}}},
    // Lack of space or an I/O error met only when the copy is flushed or closed is reported.
    {"MoveFlushFails",
     moveAToD,
     {{Call::fsync, 1, EIO}},
     {"write d: input/output error"},
     {{"a", kSource}, {"d", kOld}}},
    {"MoveFlushFindsNoSpace",
     moveAToD,
     {{Call::fsync, 1, ENOSPC}},
     {"write d: no space left on device"},
     {{"a", kSource}, {"d", kOld}}},
    {"MoveCloseExceedsQuota",
     moveAToD,
     {{Call::close, 1, EDQUOT}},
     {"write d: disk quota exceeded"},
     {{"a", kSource}, {"d", kOld}}},
    {"MoveSourceCloseFailureIsIgnored",
     moveAToD,
     {{Call::close, 3, EIO}},
     {},
     {{"a", kSource}, {"d", kSource}}},
    {"MoveFolderFlushFails",
     moveAToD,
     {{Call::fsync, 2, EIO}},
     {"write d: input/output error"},
     {{"a", kSource}, {"d", kSource}}},
    {"MoveNoFlushAfterAFailedCopy",
     moveAToD,
     {kNoKernelCopy, {Call::read, 1, EIO}, {Call::fsync, 1, ENOSPC}},
     {"read a: input/output error"},
     {{"a", kSource}, {"d", kOld}}},
    {"MoveSourceOpenDenied",
     moveAToD,
     {{Call::open, 1, EACCES}},
     {"open a: permission denied"},
     {{"a", kSource}, {"d", kOld}}},
    // No unnamed file may be made: d is removed and the copy made under its name, as far as that
    // goes.
    {"MoveDestinationOpenDenied",
     moveAToD,
     {{Call::open, 3, EACCES}, {Call::open, 4, EACCES}},
     {"open d: permission denied"},
     {{"a", kSource}, {"d", "<missing>"}}},
    {"MoveTooManyOpenFiles",
     moveAToD,
     {{Call::open, 3, EMFILE}},
     {"open d: too many open files"},
     {{"a", kSource}, {"d", kOld}}},
    {"MoveRenameFails",
     moveAToD,
     {{Call::rename, 1, EIO}},
     {"write d: input/output error"},
     {{"a", kSource}, {"d", kOld}}},
    // The copy may not take d's name, nor may d be removed: d is written over in place.
    {"MoveRemovalDenied",
     moveAToD,
     {{Call::rename, 1, EACCES}, {Call::unlink, 2, EACCES}},
     {"remove d: permission denied"},
     {{"a", kSource}, {"d", kSource}}},
    {"MoveRemovalFails",
     moveAToD,
     {{Call::rename, 1, EPERM}, {Call::unlink, 2, EIO}},
     {"remove d: input/output error"},
     {{"a", kSource}, {"d", kSource}}},
    {"MoveSourceStatusFailureIsPassedOver",
     moveAToD,
     {{Call::stat, 1, EIO}},
     {},
     {{"a", kSource}, {"d", kSource}}},
    {"RemoveDenied",
     removeD,
     {{Call::unlink, 1, EACCES}},
     {"remove d: permission denied"},
     {{"a", kSource}, {"d", kOld}}},
    {"RemoveDirectoryBusy",
     removeD,
     {{Call::rmdir, 1, EBUSY}},
     {"remove d: device or resource busy"},
     {{"d", "<dir>"}},
     [](const At& at) { makeDir(at("d")); }},
    {"RemoveReadOnly",
     removeD,
     {{Call::unlink, 1, EROFS}, {Call::rmdir, 1, EROFS}},
     {"remove d: read-only file system"},
     {{"a", kSource}, {"d", kOld}}},

    {"RenameAcrossFileSystems",
     renameAToD,
     {{Call::rename, 1, EXDEV}},
     {"rename a d: invalid cross-device link"},
     {{"a", kSource}, {"d", kOld}}},
    {"RenameDenied",
     renameAToD,
     {{Call::rename, 1, EACCES}},
     {"rename a d: permission denied"},
     {{"a", kSource}, {"d", kOld}}},
    {"RenameOntoDirectoryOldPathFails",
     renameAToD,
     {{Call::lstat, 2, EIO}},
     {"rename a d: input/output error"},
     {{"a", kSource}, {"d", "<dir>"}},
     [](const At& at) {
       writeFile(at("a"), kSource);
       makeDir(at("d"));
     }},
};

class FileCommandFaultTest : public InProcessTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FileCommandFaultTest, Case) {
  const FaultCase& c = GetParam();
  const At here = [this](std::string_view name) { return at(name); };
  if (c.setup != nullptr) {
    c.setup(here);
  } else {
    writeFile(at("a"), kSource);
    writeFile(at("d"), kOld);
  }
  {
    InjectedFaults faults(c.faults);
    c.command();
  }
  EXPECT_EQ(entries(), c.entries);
  for (const auto& [name, content] : c.files) EXPECT_EQ(contentOf(at(name)), content) << name;
}

INSTANTIATE_TEST_SUITE_P(Seam, FileCommandFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// An interrupted call of any kind, at any of the first calls of that kind, is repeated: the
// command leaves the same files and the same entries as a run without interruptions.
class InterruptedCallTest : public InProcessTest {
 protected:
  struct Scenario {
    const char* name;
    void (*setup)(const At&);
    void (*command)();
  };

  // Sets up and runs a scenario in a fresh directory of its own; returns its entries followed
  // by the files it left.
  std::vector<std::string> outcome(const Scenario& scenario, const std::vector<Fault>& faults) {
    const std::string dir = at("run" + std::to_string(++runs_));
    makeDir(dir);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    const At here = [&](std::string_view name) { return dir + "/" + std::string(name); };
    scenario.setup(here);
    {
      InjectedFaults injected(faults);
      scenario.command();
    }
    std::vector<std::string> result = entries();
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      struct stat status {};
      EXPECT_EQ(lstat(entry.path().c_str(), &status), 0);
      result.push_back(entry.path().filename().string() + " " + std::to_string(status.st_mode & 07777) + " " +
                       contentOf(entry.path()));
    }
    EXPECT_EQ(chdir(work_.c_str()), 0);
    return result;
  }

  int runs_ = 0;
};

TEST_F(InterruptedCallTest, EveryCallIsRepeated) {
  const auto sourceAndOld = [](const At& at) {
    writeFile(at("a"), kSource, 0640);
    writeFile(at("d"), kOld);
  };
  const Scenario scenarios[] = {
      {"move over an old file", sourceAndOld, moveAToD},
      {"move to a new file", [](const At& at) { writeFile(at("a"), kSource, 0600); }, moveAToD},
      {"move by reading and writing", [](const At&) {}, [] { moveFile("/proc/version", "d"); }},
      {"move a directory", [](const At& at) { makeDir(at("a")); }, moveAToD},
      {"remove a file", sourceAndOld, removeD},
      {"remove a full directory",
       [](const At& at) {
         makeDir(at("d"));
         writeFile(at("d/x"), "x");
       },
       removeD},
      {"rename", sourceAndOld, renameAToD},
      {"rename onto a directory",
       [](const At& at) {
         writeFile(at("a"), kSource);
         makeDir(at("d"));
       },
       renameAToD},
  };
  constexpr Call kAll[] = {Call::open,   Call::read,  Call::write,  Call::close,
                           Call::fsync,  Call::stat,  Call::lstat,  Call::fstat,
                           Call::unlink, Call::rmdir, Call::rename, Call::copyFileRange};
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    const std::vector<std::string> expected = outcome(scenario, {});
    for (const Call call : kAll) {
      SCOPED_TRACE(testsupport::nameOf(call));
      EXPECT_EQ(outcome(scenario, {{call, 1, EINTR}, {call, 2, EINTR}, {call, 4, EINTR}}), expected);
    }
  }
}

// A symbolic link planted under the destination's name (another process winning a race) is
// refused or replaced, never followed: the file it points to stays as it was.
class PlantedLinkTest : public InProcessTest {
 protected:
  static int plantThenLink(int oldDirfd, const char* oldPath, int newDirfd, const char* newPath, int flags) {
    if (symlinkat("victim", newDirfd, newPath) != 0) return -1;
    return sys::realCalls().linkat(oldDirfd, oldPath, newDirfd, newPath, flags);
  }
  static int plantThenRename(int oldDirfd, const char* oldPath, int newDirfd, const char* newPath) {
    if (unlinkat(newDirfd, newPath, 0) != 0 || symlinkat("victim", newDirfd, newPath) != 0) return -1;
    return sys::realCalls().renameat(oldDirfd, oldPath, newDirfd, newPath);
  }
  static int unlinkThenPlant(int dirfd, const char* path, int flags) {
    const int result = sys::realCalls().unlinkat(dirfd, path, flags);
    if (result == 0 && symlinkat("victim", dirfd, path) != 0) return -1;
    return result;
  }
  static int renameDenied(int, const char*, int, const char*) {
    errno = EACCES;
    return -1;
  }
  static int unlinkDenied(int, const char*, int) {
    errno = EACCES;
    return -1;
  }
  void SetUp() override {
    InProcessTest::SetUp();
    writeFile(at("a"), kSource);
    writeFile(at("victim"), "precious", 0600);
  }
  void expectVictimUnchanged() { EXPECT_EQ(readFile(at("victim")), "precious"); }
};

// Where nothing was, the copy is linked in under the name, which a link now holds.
TEST_F(PlantedLinkTest, BeforeTheNewFileIsLinkedIn) {
  sys::Calls calls = sys::calls();
  calls.linkat = plantThenLink;
  {
    const sys::ScopedCalls planting(calls);
    moveFile("a", "d");
  }
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"remove d: no such file or directory", "open d: file exists"}));
  expectVictimUnchanged();
  EXPECT_EQ(kindOf(at("d")), "link");
}

// Over an old file, the copy takes the name from whatever holds it.
TEST_F(PlantedLinkTest, BeforeTheCopyTakesTheName) {
  writeFile(at("d"), kOld);
  sys::Calls calls = sys::calls();
  calls.renameat = plantThenRename;
  {
    const sys::ScopedCalls planting(calls);
    moveFile("a", "d");
  }
  EXPECT_EQ(entries(), std::vector<std::string>{});
  expectVictimUnchanged();
  EXPECT_EQ(contentOf(at("d")), kSource);
}

// Where the copy may not take the name, the old file is removed and the copy made under the name:
// a link planted right after the removal is refused.
TEST_F(PlantedLinkTest, AfterTheRemoval) {
  writeFile(at("d"), kOld);
  sys::Calls calls = sys::calls();
  calls.renameat = renameDenied;
  calls.unlinkat = unlinkThenPlant;
  {
    const sys::ScopedCalls planting(calls);
    moveFile("a", "d");
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"open d: file exists"});
  expectVictimUnchanged();
  EXPECT_EQ(kindOf(at("d")), "link");
}

// When the old name can neither be taken nor removed, whatever holds it is written over in
// place, but never through a symbolic link.
TEST_F(PlantedLinkTest, WhereTheRemovalFailed) {
  makeLink("victim", at("d"));
  sys::Calls calls = sys::calls();
  calls.renameat = renameDenied;
  calls.unlinkat = unlinkDenied;
  {
    const sys::ScopedCalls denying(calls);
    moveFile("a", "d");
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"remove d: permission denied",
                                                 "open d: too many levels of symbolic links"}));
  expectVictimUnchanged();
  EXPECT_EQ(kindOf(at("d")), "link");
}

// Another process swaps the destination's folder for a link to a folder elsewhere between the
// making of the copy and its taking the name: the copy still goes into the folder that was
// walked to, never through the link.
class SwappedFolderTest : public InProcessTest {
 protected:
  static int swapThenRename(int oldDirfd, const char* oldPath, int newDirfd, const char* newPath) {
    if (std::rename("sub", "sub.old") == 0) (void)!symlink("elsewhere", "sub");
    return sys::realCalls().renameat(oldDirfd, oldPath, newDirfd, newPath);
  }
};

TEST_F(SwappedFolderTest, MoveWritesIntoTheFolderItWalkedTo) {
  writeFile(at("a"), kSource);
  makeDir(at("sub"));
  writeFile(at("sub/d"), kOld);
  makeDir(at("elsewhere"));
  sys::Calls calls = sys::calls();
  calls.renameat = swapThenRename;
  {
    const sys::ScopedCalls swapping(calls);
    moveFile("a", "sub/d");
  }
  EXPECT_EQ(entries(), std::vector<std::string>{});
  EXPECT_EQ(kindOf(at("elsewhere/d")), "missing");
  EXPECT_EQ(contentOf(at("sub.old/d")), kSource);
}

}  // namespace
}  // namespace vornelith::testsupport
