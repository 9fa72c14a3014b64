// A write that fails must not cost the user the file: the destination (here naming the source
// itself) keeps its old bytes, no temporary file stays behind, and the failure is logged. Also
// what a successful replacement must keep: owner, group, mode, symbolic links, hard links.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/toolrun.h"

namespace {

using namespace vornelith::testsupport;  // NOLINT(google-build-using-namespace)

// The run log stays in the working directory, outside the file system that fills up.
std::vector<std::string> mergeLog(const std::string& result, const std::vector<std::string>& args) {
  std::string arguments = std::string("Arguments  [") + VORNELITH_BINARY;
  for (const std::string& a : args) arguments += " " + a;
  arguments += "]";
  return {arguments,
          args[1] == "+"   ? "Inside Add"
          : args[1] == "-" ? "Inside Remove"
                           : "Inside equal",
          result};
}

const std::string kOldSource = "{\"keep\": \"the old bytes\", \"n\": [1, 2, 3]}\n";

// A delta whose merged text no longer fits a small file system.
std::string bigDelta() { return "{\"big\":\"" + std::string(600 * 1024, 'x') + "\"}"; }
// As large, in 20 000 elements: a document the writer cuts into pieces for its threads.
std::string bigDeltaOfElements() {
  std::string text = "{\"big\":[";
  for (int i = 0; i < 20000; ++i) {
    if (i > 0) text += ',';
    text += "{\"name\":\"e" + std::to_string(i) + "\",\"v\":\"" + std::string(20, 'x') + "\"}";
  }
  return text + "]}";
}

// A small tmpfs inside the test's directory; the tests skip where mounting is not allowed.
class SmallFileSystem : public ::testing::Test {
 protected:
  void mountTmpfs(const std::string& options) {
    mountPoint_ = dir_ / "small";
    ASSERT_EQ(mkdir(mountPoint_.c_str(), 0755), 0);
    if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      const int err = errno;
      mountPoint_.clear();
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(err);
    }
  }
  void TearDown() override {
    if (!mountPoint_.empty()) umount2(mountPoint_.c_str(), MNT_DETACH);
  }

  Scratch dir_;
  std::string mountPoint_;
};

struct FullCase {
  const char* name;
  const char* options;      // of the tmpfs
  bool fillInodes;          // use up every inode before the run
  const char* destination;  // relative to the working directory
  bool elements = false;    // the delta in many elements (bigDeltaOfElements)
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class DiskFull : public SmallFileSystem, public ::testing::WithParamInterface<FullCase> {};

TEST_P(DiskFull, SourceKeepsItsBytesAndNoTemporaryFileIsLeft) {
  const FullCase& c = GetParam();
  mountTmpfs(c.options);
  if (IsSkipped()) return;
  writeFile(dir_ / "small/source.json", kOldSource);
  writeFile(dir_ / "delta.json", c.elements ? bigDeltaOfElements() : bigDelta());
  ASSERT_EQ(symlink("small/source.json", (dir_ / "link.json").c_str()), 0);
  if (c.fillInodes) {
    for (int i = 0;; ++i) {
      const std::string filler = dir_ / ("small/filler" + std::to_string(i));
      const int fd = open(filler.c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd < 0) {
        ASSERT_EQ(errno, ENOSPC);
        break;
      }
      close(fd);
    }
  }
  const auto smallBefore = snapshot(dir_ / "small");
  const bool destinationExisted = exists(dir_ / c.destination);

  const std::vector<std::string> args{"merge", "+", "small/source.json", "delta.json", c.destination};
  const Outcome outcome = run(Command{dir_.path(), args});

  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(logMessages(dir_.path()),
            mergeLog(std::string("write ") + c.destination + ": no space left on device", args));
  EXPECT_EQ(readFile(dir_ / "small/source.json"), kOldSource);
  auto smallAfter = snapshot(dir_ / "small");
  if (!destinationExisted) {
    // A destination that did not exist may be left behind, but empty.
    const std::string created = std::string(c.destination).substr(std::string("small/").size());
    if (smallAfter.count(created) != 0) {
      EXPECT_EQ(readFile(dir_ / c.destination), "");
      smallAfter.erase(created);
    }
  }
  EXPECT_EQ(smallAfter, smallBefore) << "the small file system holds something new (a temporary file?)";
  struct stat st;
  ASSERT_EQ(lstat((dir_ / "link.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DiskFull,
    ::testing::Values(FullCase{"NoRoomForTheText", "size=256k", false, "small/source.json"},
                      FullCase{"NoInodeForTheNewFile", "size=4m,nr_inodes=16", true, "small/source.json"},
                      FullCase{"ThroughASymbolicLink", "size=256k", false, "link.json"},
                      FullCase{"NewDestination", "size=256k", false, "small/new.json"},
                      FullCase{"NoRoomForTheTextOfManyPieces", "size=256k", false, "small/source.json", true},
                      FullCase{"NewDestinationOfManyPieces", "size=256k", false, "small/new.json", true}),
    [](const ::testing::TestParamInfo<FullCase>& testInfo) { return std::string(testInfo.param.name); });

TEST(WriteFailure, DevFullAsDestinationIsLoggedAndTheSourceKept) {
  Scratch dir;
  writeFile(dir / "source.json", kOldSource);
  writeFile(dir / "delta.json", "{\"added\":true}");
  const auto before = snapshot(dir.path());
  const std::vector<std::string> args{"merge", "+", "source.json", "delta.json", "/dev/full"};
  const Outcome outcome = run(Command{dir.path(), args});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(logMessages(dir.path()), mergeLog("write /dev/full: no space left on device", args));
  EXPECT_EQ(snapshot(dir.path()), before);
}

// What a replacement keeps of the file it replaces.
TEST(Replacement, KeepsOwnerGroupModeAndLinks) {
  Scratch dir;
  if (geteuid() != 0) GTEST_SKIP() << "giving files to another owner needs root";
  writeFile(dir / "source.json", "{\"a\":1}");
  writeFile(dir / "delta.json", "{\"b\":2}");
  const std::string merged = "{\n\t\"a\": 1,\n\t\"b\": 2\n}\n";

  // Another user's file, with unusual permission bits.
  writeFile(dir / "owned.json", "old", 0640);
  ASSERT_EQ(chown((dir / "owned.json").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod((dir / "owned.json").c_str(), 0604), 0);
  // A symbolic link: stays a link, its target takes the text.
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  writeFile(dir / "sub/target.json", "old");
  ASSERT_EQ(symlink("sub/target.json", (dir / "link.json").c_str()), 0);
  // A file with two names: both see the text.
  writeFile(dir / "first.json", "old");
  ASSERT_EQ(link((dir / "first.json").c_str(), (dir / "second.json").c_str()), 0);

  for (const char* destination : {"owned.json", "link.json", "first.json"}) {
    const Outcome outcome =
        run(Command{dir.path(), {"merge", "+", "source.json", "delta.json", destination}});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(logMessages(dir.path()).back(), "<nil>") << destination;
  }

  struct stat st;
  ASSERT_EQ(stat((dir / "owned.json").c_str(), &st), 0);
  EXPECT_EQ(readFile(dir / "owned.json"), merged);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0604u);

  ASSERT_EQ(lstat((dir / "link.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(dir / "sub/target.json"), merged);
  EXPECT_EQ(listDirectory(dir / "sub"), std::vector<std::string>{"target.json"});

  EXPECT_EQ(readFile(dir / "first.json"), merged);
  EXPECT_EQ(readFile(dir / "second.json"), merged);

  EXPECT_EQ(listDirectory(dir.path()),
            (std::vector<std::string>{"delta.json", "first.json", "link.json", "owned.json", "second.json",
                                      "source.json", "sub", "vornelith.log"}));
}

}  // namespace
