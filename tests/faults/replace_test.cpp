// Replacing the destination, end to end: another user racing the tool cannot make it hand over
// a file it does not own; access control lists and extended attributes survive; a merge into
// its own source killed at any moment leaves the old or the new text and nothing else.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/toolrun.h"

namespace {

using namespace vornelith::testsupport;  // NOLINT(google-build-using-namespace)

const std::string kSource = "{\"a\":1}";
const std::string kDelta = "{\"b\":2}";
const std::string kMerged = "{\n\t\"a\": 1,\n\t\"b\": 2\n}\n";

std::string mergeResult(const Command& invocation) {
  const Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<std::string> log = logMessages(invocation.directory);
  return log.empty() ? "<empty log>" : log.back();
}

// A loop of the unprivileged user, in a folder it may write: the destination's name is its
// own file one moment and a symbolic link to the victim the next.
pid_t startSwapper(const std::string& folder, const std::string& victim) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(127);
  if (chdir(folder.c_str()) != 0) _exit(127);
  for (;;) {
    const int fd = open(".file", O_CREAT | O_WRONLY | O_TRUNC, 0666);
    if (fd >= 0) {
      (void)!write(fd, "{}", 2);
      close(fd);
    }
    (void)rename(".file", "out.json");
    (void)!symlink(victim.c_str(), ".link");
    (void)rename(".link", "out.json");
  }
}

// The victim holds the merge's own result, so a legitimate write through the symbolic link
// (the tool follows it) leaves it as it was: only a takeover changes owner or mode.
TEST(SwapRace, AnotherUserCannotTakeOverARootFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool and another user to race it";
  Scratch dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  writeFile(dir / "source.json", kSource);
  writeFile(dir / "delta.json", kDelta);
  ASSERT_EQ(mkdir((dir / "secret").c_str(), 0700), 0);
  writeFile(dir / "secret/victim.json", kMerged, 0600);
  ASSERT_EQ(mkdir((dir / "shared").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir / "shared").c_str(), 0777), 0);  // world-writable, not sticky

  const pid_t swapper = startSwapper(dir / "shared", dir / "secret/victim.json");
  ASSERT_GT(swapper, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int runs = 0;
  for (; runs < 300 && std::chrono::steady_clock::now() < deadline; ++runs)
    (void)run(Command{dir.path(), {"merge", "+", "source.json", "delta.json", "shared/out.json"}});
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);

  struct stat st {};
  ASSERT_EQ(lstat((dir / "secret/victim.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u) << "after " << runs << " runs";
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(dir / "secret/victim.json"), kMerged);
  EXPECT_EQ(listDirectory(dir / "secret"), std::vector<std::string>{"victim.json"});
  for (const std::string& name : listDirectory(dir / "shared"))
    EXPECT_EQ(name.find(".vornelith-"), std::string::npos) << name;
}

// --- Access control lists and extended attributes --------------------------------------------

// Output of a shell command, or "<failed>".
std::string shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<failed>";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  return pclose(pipe) == 0 ? out : "<failed>";
}

// Every attribute of a file as the administrator sees them: access list, extended attributes
// of every namespace, owner, group and mode.
std::string attributes(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "<missing>";
  return shell("getfacl --absolute-names --omit-header --numeric '" + path + "' 2>&1") +
         shell("getfattr --absolute-names --dump --match=- '" + path + "' 2>&1 | tail -n +2") +
         std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
         std::to_string(st.st_mode & 07777);
}

struct AttributeCase {
  const char* name;
  std::function<void(const Scratch&)> setUp;  // makes dest.json in sub/
  bool unprivileged;                          // the tool runs as uid 65534
  bool inPlace;                               // the file cannot be replaced and is written in place
};

void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }

class Attributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(Attributes, AreAllKept) {
  const AttributeCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "sets attributes of several users' files and runs as another user";
  if (shell("command -v setfacl getfacl setfattr getfattr") == "<failed>")
    GTEST_SKIP() << "needs setfacl, getfacl, setfattr and getfattr (packages acl and attr)";
  Scratch dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  writeFile(dir / "source.json", kSource);
  writeFile(dir / "delta.json", kDelta);
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir / "sub").c_str(), 0777), 0);
  c.setUp(dir);
  const std::string dest = dir / "sub/dest.json";
  const std::string before = attributes(dest);
  struct stat old {};
  ASSERT_EQ(stat(dest.c_str(), &old), 0);

  Command invocation{dir.path(), {"merge", "+", "source.json", "delta.json", "sub/dest.json"}};
  if (c.unprivileged) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    invocation.unprivileged = true;
  }
  EXPECT_EQ(mergeResult(invocation), "<nil>");

  EXPECT_EQ(readFile(dest), kMerged);
  EXPECT_EQ(attributes(dest), before);
  struct stat now {};
  ASSERT_EQ(stat(dest.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino == old.st_ino, c.inPlace) << (c.inPlace ? "replaced" : "written in place");
  EXPECT_EQ(listDirectory(dir / "sub"), std::vector<std::string>{"dest.json"});
}

// A 0600 file whose list grants one user read access (mask rw), with a user attribute.
void listedFile(const std::string& path, uid_t owner) {
  writeFile(path, "old", 0600);
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(
      shell("setfacl -m u:65534:r,m::rw '" + path + "' && setfattr -n user.origin -v kept '" + path + "'"),
      "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Attributes,
    ::testing::Values(
        AttributeCase{"RootReplacesRootsFile", [](const Scratch& d) { listedFile(d / "sub/dest.json", 0); },
                      false, false},
        AttributeCase{"OwnerReplacesOwnFile",
                      [](const Scratch& d) { listedFile(d / "sub/dest.json", kNobody); }, true, false},
        // A new file of the unprivileged user cannot be given root as owner: written in place.
        AttributeCase{"OthersFileWrittenInPlace",
                      [](const Scratch& d) {
                        listedFile(d / "sub/dest.json", 0);
                        ASSERT_EQ(shell("setfacl -m u:65534:rw '" + (d / "sub/dest.json") + "'"), "");
                      },
                      true, true},
        // The folder's default list would give a new file access the old one never had.
        AttributeCase{"FolderDefaultListNotInherited",
                      [](const Scratch& d) {
                        writeFile(d / "sub/dest.json", "old", 0640);
                        ASSERT_EQ(shell("setfacl -d -m u:65534:rw '" + (d / "sub") + "'"), "");
                      },
                      false, false}),
    [](const ::testing::TestParamInfo<AttributeCase>& testInfo) { return std::string(testInfo.param.name); });

// --- Killed in the middle ---------------------------------------------------------------------

// A source of about 24 MB, merged into itself.
std::string bigSource() {
  std::string text = "{\"list\":[";
  const std::string item = "\"" + std::string(90, 'v') + "\",";
  for (int i = 0; i < 250000; ++i) text += item;
  text += "0]}";
  return text;
}

// SIGTERM or SIGKILL at a random moment of the run, from the read to the last flush: the
// source holds its old text or the whole new one, and nothing else stays in the folder.
class Killed : public ::testing::TestWithParam<int> {};

TEST_P(Killed, MergeIntoItselfLeavesOldOrNewTextAndNothingElse) {
  const int signal = GetParam();
  const std::string old = bigSource();
  Scratch reference;
  writeFile(reference / "big.json", old);
  writeFile(reference / "delta.json", "{\"added\":true}");
  const Command full{reference.path(), {"merge", "+", "big.json", "delta.json", "big.json"}};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(mergeResult(full), "<nil>");
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string merged = readFile(reference / "big.json");

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
  int sawOld = 0, sawNew = 0;
  for (int round = 0; round < 6; ++round) {
    Scratch dir;
    writeFile(dir / "big.json", old);
    writeFile(dir / "delta.json", "{\"added\":true}");
    Running running = start(Command{dir.path(), full.args});
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(running.pid, signal);
    (void)finish(running);

    std::vector<std::string> names = listDirectory(dir.path());
    std::erase(names, "vornelith.log");  // absent when the run was killed at its very start
    EXPECT_EQ(names, (std::vector<std::string>{"big.json", "delta.json"}))
        << "seed " << seed << ", round " << round;
    const std::string text = readFile(dir / "big.json");
    EXPECT_TRUE(text == old || text == merged) << "a torn text of " << text.size() << " bytes; seed " << seed;
    sawOld += text == old;
    sawNew += text == merged;
  }
  RecordProperty("old", sawOld);
  RecordProperty("new", sawNew);
}

INSTANTIATE_TEST_SUITE_P(Faults, Killed, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& testInfo) {
                           return std::string(sigabbrev_np(testInfo.param));
                         });

}  // namespace
