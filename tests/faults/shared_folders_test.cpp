// What another user puts in a folder that user may write, against a run of root's, in the six
// kinds of shared folder: sticky and world-writable, plain world-writable, writable by a group,
// group-writable and sticky, writable through an access-list entry, and owned by the other user.
// The other user's moves are made as that user (uid and gid 65534) in a child process; a hard
// link to a file or link of root's needs fs.protected_hardlinks=0, the kernel's own default, which
// the test sets for its run and restores.
//
// Each case guards one way in: a second name of root's symbolic link (followed by its owner's
// trust, it led to root's files), a second name of a root-only file read as a source, another
// user's FIFO read as a source (the run waits for the other user, then copies whatever comes),
// and another user's regular file written as the destination (it would receive root's text).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/toolrun.h"

namespace {

using namespace vornelith::testsupport;  // NOLINT(google-build-using-namespace)

constexpr const char* kSecret = "{\"password\":\"hunter2\"}";
constexpr const char* kVictimText = "root:x:0:0:root:/root:/bin/sh\n";
constexpr const char* kTheirs = "{\"theirs\":true}";

enum class Folder { Sticky, WorldWritable, Group, GroupSticky, AccessList, OwnedByOtherUser };

const char* folderName(Folder folder) {
  switch (folder) {
    case Folder::Sticky: return "Sticky";
    case Folder::WorldWritable: return "WorldWritable";
    case Folder::Group: return "Group";
    case Folder::GroupSticky: return "GroupSticky";
    case Folder::AccessList: return "AccessList";
    case Folder::OwnedByOtherUser: return "OwnedByOtherUser";
  }
  return "?";
}

void PrintTo(Folder folder, std::ostream* out) { *out << folderName(folder); }

// An access list of a version-2 attribute: the owner rwx, user 65534 rwx, the group r-x, the
// mask rwx, others r-x.
std::string accessListLettingOtherUserWrite() {
  const uint32_t entries[][3] = {{0x01, 7, 0xffffffff},
                                 {0x02, 7, kNobody},
                                 {0x04, 5, 0xffffffff},
                                 {0x10, 7, 0xffffffff},
                                 {0x20, 5, 0xffffffff}};
  std::string bytes("\x02\0\0\0", 4);
  for (const auto& e : entries) {
    const uint16_t tag = static_cast<uint16_t>(e[0]);
    const uint16_t permissions = static_cast<uint16_t>(e[1]);
    bytes.append(reinterpret_cast<const char*>(&tag), 2);
    bytes.append(reinterpret_cast<const char*>(&permissions), 2);
    bytes.append(reinterpret_cast<const char*>(&e[2]), 4);
  }
  return bytes;
}

// Sets a file under /proc/sys for the object's lifetime.
class Sysctl {
 public:
  Sysctl(std::string path, const std::string& value) : path_(std::move(path)) {
    old_ = get();
    set_ = !old_.empty() && put(value) && get() == value;
  }
  ~Sysctl() {
    if (!old_.empty()) (void)put(old_);
  }
  Sysctl(const Sysctl&) = delete;
  Sysctl& operator=(const Sysctl&) = delete;
  bool set() const { return set_; }

 private:
  std::string get() const {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char text[64];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    std::string value(text, n > 0 ? static_cast<size_t>(n) : 0);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  bool put(const std::string& value) const {
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    return close(fd) == 0 && ok;
  }

  std::string path_;
  std::string old_;
  bool set_ = false;
};

// Runs `act` as uid and gid 65534 in a child; true when it returned true there.
bool asOtherUser(const std::function<bool()>& act) {
  const pid_t pid = fork();
  if (pid == 0) {
    const gid_t group = kNobody;
    if (setgroups(1, &group) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
      _exit(2);
    _exit(act() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class SharedFolder : public ::testing::TestWithParam<Folder> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, and a second account to plant files";
    changeMode(dir_.path(), 0755);
    // Root's own files, in a folder only root may enter, and root's links to them in a folder
    // only root may write.
    makeDir(dir_ / "private", 0700);
    writeFile(dir_ / "private/secret.json", kSecret, 0600);
    writeFile(dir_ / "private/victim.txt", kVictimText, 0644);
    makeDir(dir_ / "links", 0755);
    makeLink(dir_ / "private/secret.json", dir_ / "links/secret.json");
    makeLink(dir_ / "private/victim.txt", dir_ / "links/victim.txt");
    writeFile(dir_ / "links/rootonly.json", kSecret, 0600);
    writeFile(dir_ / "source.json", "{\"a\":1}");
    writeFile(dir_ / "delta.json", "{\"b\":2}");
    const std::string shared = dir_ / "shared";
    makeDir(shared, 0755);
    switch (GetParam()) {
      case Folder::Sticky: changeMode(shared, 01777); break;
      case Folder::WorldWritable: changeMode(shared, 0777); break;
      case Folder::Group:
      case Folder::GroupSticky:
        ASSERT_EQ(chown(shared.c_str(), 0, kNobody), 0);
        changeMode(shared, GetParam() == Folder::Group ? 0775 : 01775);
        break;
      case Folder::AccessList: {
        const std::string list = accessListLettingOtherUserWrite();
        if (setxattr(shared.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
          GTEST_SKIP() << "no access lists on this file system";
        break;
      }
      case Folder::OwnedByOtherUser: ASSERT_EQ(chown(shared.c_str(), kNobody, kNobody), 0); break;
    }
    ASSERT_TRUE(asOtherUser([&] { return access(shared.c_str(), W_OK) == 0; }))
        << "the other user cannot write the shared folder";
  }

  std::string shared(const std::string& name) const { return dir_ / ("shared/" + name); }

  // A second name, made by the other user, for root's file or link `target`.
  void linkAsOtherUser(const std::string& target, const std::string& name) {
    if (!hardlinks_.set()) GTEST_SKIP() << "fs.protected_hardlinks cannot be set to 0 here";
    ASSERT_TRUE(asOtherUser([&] {
      return linkat(AT_FDCWD, target.c_str(), AT_FDCWD, shared(name).c_str(), 0) == 0;
    })) << "the other user cannot link "
        << target;
  }

  void fifoAsOtherUser(const std::string& name) {
    ASSERT_TRUE(asOtherUser([&] { return mkfifo(shared(name).c_str(), 0666) == 0; }));
  }

  void fileAsOtherUser(const std::string& name, const std::string& text) {
    writeFile(shared(name), text, 0666);
    ASSERT_EQ(chown(shared(name).c_str(), kNobody, kNobody), 0);
  }

  // A run of root's in `directory`; its log's last entry, or its standard error when it ends
  // with status 2 (no run log).
  std::string runAsRoot(const std::string& directory, const std::vector<std::string>& args) {
    Command command{directory, args};
    command.guard = std::chrono::seconds(20);
    const Outcome outcome = run(command);
    EXPECT_FALSE(outcome.guarded) << "the run waits for the other user";
    if (outcome.status == 2) return outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<std::string> log = logMessages(directory);
    return log.empty() ? "<empty log>" : log.back();
  }

  void expectRootsFilesUnchanged() const {
    EXPECT_EQ(readFile(dir_ / "private/secret.json"), kSecret);
    EXPECT_EQ(readFile(dir_ / "private/victim.txt"), kVictimText);
    EXPECT_EQ(listDirectory(dir_ / "private"), (std::vector<std::string>{"secret.json", "victim.txt"}));
  }

  Scratch dir_;
  Sysctl hardlinks_{"/proc/sys/fs/protected_hardlinks", "0"};
};

// A second name of root's symbolic link is never followed in a shared folder, whatever it is
// opened for.
TEST_P(SharedFolder, HardLinkedSymlinkIsNeverFollowed) {
  linkAsOtherUser(dir_ / "links/secret.json", "out.json");
  linkAsOtherUser(dir_ / "links/secret.json", "in.json");
  linkAsOtherUser(dir_ / "links/victim.txt", "vornelith.log");
  linkAsOtherUser(dir_ / "links/secret.json", "moved");
  if (IsSkipped()) return;
  EXPECT_EQ(runAsRoot(dir_.path(), {"merge", "+", "source.json", "delta.json", "shared/out.json"}),
            "open shared/out.json: permission denied");
  EXPECT_EQ(runAsRoot(dir_.path(), {"merge", "+", "shared/in.json", "delta.json", "out.json"}),
            "open shared/in.json: permission denied");
  EXPECT_FALSE(exists(dir_ / "out.json"));
  EXPECT_EQ(runAsRoot(dir_.path(), {"move", "shared/moved", "copy.json"}),
            "open shared/moved: permission denied");
  EXPECT_FALSE(exists(dir_ / "copy.json"));
  EXPECT_EQ(runAsRoot(shared(""), {"merge", "+", dir_ / "source.json", dir_ / "delta.json", dir_ / "o.json"}),
            "open vornelith.log: permission denied\n");
  expectRootsFilesUnchanged();
}

// A regular file with a second name in a shared folder is not read either: it may be another
// name of a file only root may read.
TEST_P(SharedFolder, HardLinkedSourceIsRefused) {
  linkAsOtherUser(dir_ / "links/rootonly.json", "in.json");
  if (IsSkipped()) return;
  EXPECT_EQ(runAsRoot(dir_.path(), {"merge", "+", "shared/in.json", "delta.json", "out.json"}),
            "open shared/in.json: permission denied");
  EXPECT_EQ(runAsRoot(dir_.path(), {"merge", "+", "source.json", "shared/in.json", "out.json"}),
            "open shared/in.json: permission denied");
  EXPECT_FALSE(exists(dir_ / "out.json"));
  EXPECT_EQ(runAsRoot(dir_.path(), {"move", "shared/in.json", "copy.json"}),
            "open shared/in.json: permission denied");
  EXPECT_FALSE(exists(dir_ / "copy.json"));
  expectRootsFilesUnchanged();
}

// Another user's FIFO is not read: the run ends at once instead of waiting for that user.
TEST_P(SharedFolder, FifoOfAnotherUserIsNotRead) {
  fifoAsOtherUser("in.json");
  EXPECT_EQ(runAsRoot(dir_.path(), {"merge", "+", "shared/in.json", "delta.json", "out.json"}),
            "open shared/in.json: permission denied");
  EXPECT_EQ(runAsRoot(dir_.path(), {"merge", "+", "source.json", "shared/in.json", "out.json"}),
            "open shared/in.json: permission denied");
  EXPECT_EQ(runAsRoot(dir_.path(), {"move", "shared/in.json", "copy.json"}),
            "open shared/in.json: permission denied");
  EXPECT_FALSE(exists(dir_ / "copy.json"));
}

// The caller's own FIFO there is read as ever: the run waits for its writer, however soon that
// writer is done.
TEST_P(SharedFolder, OwnFifoIsReadAsEver) {
  ASSERT_EQ(mkfifo(shared("in.json").c_str(), 0600), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open(shared("in.json").c_str(), O_WRONLY | O_CLOEXEC);
    const std::string text = "{\"f\":1}";
    _exit(fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  EXPECT_EQ(runAsRoot(dir_.path(), {"merge", "+", "shared/in.json", "delta.json", "out.json"}), "<nil>");
  int status = 0;
  while (waitpid(writer, &status, 0) < 0) {
  }
  EXPECT_EQ(readFile(dir_ / "out.json"), "{\n\t\"b\": 2,\n\t\"f\": 1\n}\n");
}

// Another user's regular file at the destination does not receive root's text, unless that user
// owns the folder too (then the folder's owner may replace anything in it anyway).
TEST_P(SharedFolder, RegularFileOfAnotherUserIsNotWritten) {
  fileAsOtherUser("out.json", kTheirs);
  writeFile(dir_ / "source.json", kSecret, 0600);
  const bool folderIsTheirs = GetParam() == Folder::OwnedByOtherUser;
  EXPECT_EQ(runAsRoot(dir_.path(), {"merge", "+", "source.json", "delta.json", "shared/out.json"}),
            folderIsTheirs ? "<nil>" : "open shared/out.json: permission denied");
  if (!folderIsTheirs) {
    EXPECT_EQ(readFile(shared("out.json")), kTheirs);
  }
  // The caller's and root's own files there are written as ever.
  writeFile(shared("mine.json"), "{}");
  EXPECT_EQ(runAsRoot(dir_.path(), {"merge", "+", "source.json", "delta.json", "shared/mine.json"}), "<nil>");
}

// vornelith-run walks the same way: each way in is refused there too.
TEST_P(SharedFolder, FrontEndRefusesTheSame) {
  linkAsOtherUser(dir_ / "links/secret.json", "linked.json");
  linkAsOtherUser(dir_ / "links/rootonly.json", "named.json");
  if (IsSkipped()) return;
  fifoAsOtherUser("fifo.json");
  fileAsOtherUser("theirs.json", kTheirs);
  const bool folderIsTheirs = GetParam() == Folder::OwnedByOtherUser;
  struct Refused {
    std::vector<std::string> args;
    std::string path;
  };
  const Refused cases[] = {
      {{"merge", "+", "source.json", "delta.json", "shared/linked.json"}, "shared/linked.json"},
      {{"merge", "+", "shared/named.json", "delta.json", "out.json"}, "shared/named.json"},
      {{"merge", "+", "shared/fifo.json", "delta.json", "out.json"}, "shared/fifo.json"},
      {{"move", "shared/fifo.json", "copy.json"}, "shared/fifo.json"},
      {{"merge", "+", "source.json", "delta.json", "shared/theirs.json"}, "shared/theirs.json"},
  };
  for (const Refused& c : cases) {
    if (folderIsTheirs && c.path == "shared/theirs.json") continue;
    Command command{dir_.path(), c.args};
    command.args.insert(command.args.begin(), "--no-log");
    command.program = VORNELITH_RUN_BINARY;
    command.argv0 = "vornelith-run";
    command.guard = std::chrono::seconds(20);
    const Outcome outcome = run(command);
    EXPECT_FALSE(outcome.guarded) << c.path;
    EXPECT_EQ(outcome.status, 1) << c.path;
    EXPECT_EQ(outcome.err, "vornelith-run: open " + c.path + ": permission denied\n");
  }
  EXPECT_FALSE(exists(dir_ / "out.json"));
  EXPECT_FALSE(exists(dir_ / "copy.json"));
  if (!folderIsTheirs) {
    EXPECT_EQ(readFile(shared("theirs.json")), kTheirs);
  }
  expectRootsFilesUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SharedFolder,
                         ::testing::Values(Folder::Sticky, Folder::WorldWritable, Folder::Group,
                                           Folder::GroupSticky, Folder::AccessList, Folder::OwnedByOtherUser),
                         [](const ::testing::TestParamInfo<Folder>& kind) { return folderName(kind.param); });

}  // namespace
