// What another user plants in a folder that user may write is never followed by a run of root's:
// a symbolic link, a FIFO or a hard link in place of the run log, the destination, the source or
// a file command's path. Each case runs in the two kinds of folder the kernel's own link
// protection never covers (it covers only sticky world-writable folders, and is often off): a
// world-writable folder without the sticky bit, and a folder that belongs to the other user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/toolrun.h"

namespace {

using namespace vornelith::testsupport;  // NOLINT(google-build-using-namespace)

constexpr const char* kVictimText = "root:x:0:0:root:/root:/bin/sh\n";
constexpr const char* kSecret = "{\"password\":\"hunter2\"}";
// A member whose name would add an account line to a password file the log was steered to.
constexpr const char* kHostileDelta = "{\"x\\nevil::0:0::/root:/bin/sh\\n\":1}";

enum class Folder { WorldWritable, OwnedByOtherUser };

void PrintTo(Folder folder, std::ostream* out) {
  *out << (folder == Folder::WorldWritable ? "world-writable folder" : "folder of another user");
}

std::string folderName(const ::testing::TestParamInfo<Folder>& info) {
  return info.param == Folder::WorldWritable ? "WorldWritable" : "OwnedByOtherUser";
}

class Planted : public ::testing::TestWithParam<Folder> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, and a second account to plant files";
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    // Root's own files, in a folder only root may enter.
    ASSERT_EQ(mkdir((dir_ / "private").c_str(), 0700), 0);
    writeFile(dir_ / "private/victim.txt", kVictimText, 0644);
    writeFile(dir_ / "private/secret.json", kSecret, 0600);
    // The inputs of a merge, root's.
    writeFile(dir_ / "source.json", "{\"a\":1}");
    writeFile(dir_ / "delta.json", kHostileDelta);
    ASSERT_EQ(mkdir((dir_ / "shared").c_str(), 0755), 0);
    if (GetParam() == Folder::WorldWritable) {
      ASSERT_EQ(chmod((dir_ / "shared").c_str(), 0777), 0);
    } else {
      ASSERT_EQ(chown((dir_ / "shared").c_str(), kNobody, kNobody), 0);
    }
  }

  std::string shared(const std::string& name) const { return dir_ / ("shared/" + name); }

  // A symbolic link as the other user makes it.
  void plantLink(const std::string& target, const std::string& name) const {
    ASSERT_EQ(symlink(target.c_str(), shared(name).c_str()), 0);
    ASSERT_EQ(lchown(shared(name).c_str(), kNobody, kNobody), 0);
  }

  void expectVictimUnchanged() const {
    EXPECT_EQ(readFile(dir_ / "private/victim.txt"), kVictimText);
    EXPECT_EQ(listDirectory(dir_ / "private"), (std::vector<std::string>{"secret.json", "victim.txt"}));
  }

  // The last entry of a merge run in the top folder.
  std::string mergeResult(const std::vector<std::string>& args) const {
    const Outcome outcome = run(Command{dir_.path(), args});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<std::string> log = logMessages(dir_.path());
    return log.empty() ? "<empty log>" : log.back();
  }

  // A run in the shared folder, whose run log is what was planted there: it must end at once.
  Outcome runInShared() const {
    Command command{dir_ / "shared", {"merge", "+", dir_ / "source.json", dir_ / "delta.json", "o.json"}};
    command.guard = std::chrono::seconds(20);
    const Outcome outcome = run(command);
    EXPECT_FALSE(outcome.guarded) << "the run hangs";
    return outcome;
  }

  Scratch dir_;
};

TEST_P(Planted, RunLogLinkIsRefused) {
  plantLink(dir_ / "private/victim.txt", "vornelith.log");
  const Outcome outcome = runInShared();
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "open vornelith.log: permission denied\n");
  expectVictimUnchanged();
}

TEST_P(Planted, RunLogDanglingLinkCreatesNothing) {
  plantLink(dir_ / "private/made.txt", "vornelith.log");
  const Outcome outcome = runInShared();
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "open vornelith.log: permission denied\n");
  expectVictimUnchanged();
}

// Made by root here, standing in for another user on a system without the kernel's hard-link
// protection.
TEST_P(Planted, RunLogHardLinkIsRefused) {
  ASSERT_EQ(link((dir_ / "private/victim.txt").c_str(), shared("vornelith.log").c_str()), 0);
  const Outcome outcome = runInShared();
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "open vornelith.log: permission denied\n");
  expectVictimUnchanged();
}

TEST_P(Planted, RunLogFifoOfAnotherUserIsRefused) {
  ASSERT_EQ(mkfifo(shared("vornelith.log").c_str(), 0666), 0);
  ASSERT_EQ(lchown(shared("vornelith.log").c_str(), kNobody, kNobody), 0);
  const Outcome outcome = runInShared();
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "open vornelith.log: permission denied\n");
}

// Even the caller's own FIFO: with nobody reading it the run ends at once.
TEST_P(Planted, RunLogFifoWithoutReaderFailsAtOnce) {
  ASSERT_EQ(mkfifo(shared("vornelith.log").c_str(), 0666), 0);
  const Outcome outcome = runInShared();
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "open vornelith.log: no such device or address\n");
}

TEST_P(Planted, DestinationLinkIsRefused) {
  plantLink(dir_ / "private/victim.txt", "out.json");
  EXPECT_EQ(mergeResult({"merge", "+", "source.json", "delta.json", "shared/out.json"}),
            "open shared/out.json: permission denied");
  expectVictimUnchanged();
}

TEST_P(Planted, DestinationDanglingLinkCreatesNothing) {
  plantLink(dir_ / "private/made.json", "out.json");
  EXPECT_EQ(mergeResult({"merge", "+", "source.json", "delta.json", "shared/out.json"}),
            "open shared/out.json: permission denied");
  expectVictimUnchanged();
}

TEST_P(Planted, DestinationHardLinkIsRefused) {
  ASSERT_EQ(link((dir_ / "private/victim.txt").c_str(), shared("out.json").c_str()), 0);
  EXPECT_EQ(mergeResult({"merge", "+", "source.json", "delta.json", "shared/out.json"}),
            "open shared/out.json: permission denied");
  expectVictimUnchanged();
}

// A link in a folder on the way is refused as well: the walk looks at every component.
TEST_P(Planted, LinkedFolderOnTheWayIsRefused) {
  plantLink(dir_ / "private", "sub");
  EXPECT_EQ(mergeResult({"merge", "+", "source.json", "delta.json", "shared/sub/victim.txt"}),
            "open shared/sub/victim.txt: permission denied");
  expectVictimUnchanged();
}

TEST_P(Planted, SourceLinkIsRefused) {
  plantLink(dir_ / "private/secret.json", "source.json");
  EXPECT_EQ(mergeResult({"merge", "+", "shared/source.json", "delta.json", "shared/out.json"}),
            "open shared/source.json: permission denied");
  EXPECT_FALSE(exists(shared("out.json")));
}

TEST_P(Planted, FileCommandsRefuseLinks) {
  plantLink(dir_ / "private/secret.json", "a");
  plantLink(dir_ / "private", "sub");
  const Outcome outcome = run(Command{dir_.path(), {"move", "shared/a", "shared/copy"}});
  EXPECT_EQ(outcome.status, 0);
  (void)run(Command{dir_.path(), {"removefile", "-", "-", "shared/sub/victim.txt"}});
  (void)run(Command{dir_.path(), {"rename", "shared/sub/victim.txt", "shared/taken.txt"}});
  (void)run(Command{dir_.path(), {"rename", "source.json", "shared/sub/victim.txt"}});
  std::vector<std::string> entries;
  for (const std::string& message : logMessages(dir_.path()))
    if (message.rfind("Arguments", 0) != 0) entries.push_back(message);
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "open shared/a: permission denied",
                         "remove shared/sub/victim.txt: permission denied",
                         "rename shared/sub/victim.txt shared/taken.txt: permission denied",
                         "rename source.json shared/sub/victim.txt: permission denied",
                     }));
  EXPECT_FALSE(exists(shared("copy")));
  EXPECT_FALSE(exists(shared("taken.txt")));
  expectVictimUnchanged();
}

// What the caller or root made is followed in any folder, and any link in a folder only the
// caller may write.
TEST_P(Planted, NormalUsesKeepWorking) {
  ASSERT_EQ(symlink("/dev/null", shared("vornelith.log").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "source.json").c_str(), shared("source.json").c_str()), 0);
  writeFile(dir_ / "delta.json", "{\"b\":2}");
  const Outcome outcome =
      run(Command{dir_ / "shared", {"merge", "+", "source.json", dir_ / "delta.json", dir_ / "out.json"}});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readFile(dir_ / "out.json"), "{\n\t\"a\": 1,\n\t\"b\": 2\n}\n");

  // The other user's link, in root's own folder.
  ASSERT_EQ(symlink("source.json", (dir_ / "theirs.json").c_str()), 0);
  ASSERT_EQ(lchown((dir_ / "theirs.json").c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(mergeResult({"merge", "+", "theirs.json", "delta.json", "out2.json"}), "<nil>");

  // The other user as the caller follows root's link in its own or a shared folder.
  writeFile(shared("in.json"), "{\"c\":3}");
  ASSERT_EQ(chown(shared("in.json").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(symlink("in.json", shared("root.json").c_str()), 0);
  Command asOtherUser{dir_ / "shared", {"merge", "+", "root.json", "root.json", "merged.json"}};
  asOtherUser.unprivileged = true;
  const Outcome asOther = run(asOtherUser);
  EXPECT_EQ(asOther.status, 0) << asOther.err;
  EXPECT_EQ(readFile(shared("merged.json")), "{\n\t\"c\": 3\n}\n");
}

// Whether a folder counts as shared follows its group bits and its access list: a group that may
// write, or a user other than root named in the list with writing allowed, makes it shared; a
// list whose mask allows writing but whose entries do not leaves it private.
struct ListCase {
  const char* name;
  mode_t mode;
  std::vector<uint32_t> entries;  // tag, permission bits, id; none: no access list
  bool shared;
};

std::string listBytes(const std::vector<uint32_t>& entries) {
  std::string bytes("\x02\0\0\0", 4);
  for (size_t i = 0; i + 2 < entries.size(); i += 3) {
    const uint16_t tag = static_cast<uint16_t>(entries[i]);
    const uint16_t permissions = static_cast<uint16_t>(entries[i + 1]);
    const uint32_t id = entries[i + 2];
    bytes.append(reinterpret_cast<const char*>(&tag), 2);
    bytes.append(reinterpret_cast<const char*>(&permissions), 2);
    bytes.append(reinterpret_cast<const char*>(&id), 4);
  }
  return bytes;
}

constexpr uint32_t kAnyId = 0xffffffff;

TEST(SharedFolder, GroupBitsAndAccessListDecide) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, and a second account to plant files";
  const ListCase cases[] = {
      {"GroupMayWrite", 0775, {}, true},
      {"NamedUserMayWrite",
       0775,
       {1, 7, kAnyId, 2, 7, kNobody, 4, 5, kAnyId, 0x10, 7, kAnyId, 0x20, 5, kAnyId},
       true},
      {"MaskAllowsButNoEntryWrites",
       0775,
       {1, 7, kAnyId, 2, 5, kNobody, 4, 5, kAnyId, 0x10, 7, kAnyId, 0x20, 5, kAnyId},
       false},
      {"OnlyOwnerWrites", 0755, {}, false},
  };
  Scratch dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  writeFile(dir / "source.json", "{\"a\":1}");
  writeFile(dir / "delta.json", "{}");
  for (const ListCase& c : cases) {
    const std::string folder = dir / c.name;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    if (!c.entries.empty()) {
      const std::string list = listBytes(c.entries);
      if (setxattr(folder.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here";
    }
    const std::string link = folder + "/source.json";
    ASSERT_EQ(symlink((dir / "source.json").c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
    const std::string source = std::string(c.name) + "/source.json";
    (void)run(Command{dir.path(), {"merge", "+", source, "delta.json", std::string(c.name) + "/out.json"}});
    const std::vector<std::string> log = logMessages(dir.path());
    EXPECT_EQ(log.empty() ? "" : log.back(), c.shared ? "open " + source + ": permission denied" : "<nil>")
        << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, Planted, ::testing::Values(Folder::WorldWritable, Folder::OwnedByOtherUser),
                         folderName);

}  // namespace
