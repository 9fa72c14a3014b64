// Runs that write one destination at once, through vornelith-run, the tool, or both mixed: each
// run adds its own key to the file that is its source and its destination (under one name, or
// two hard-linked ones), and every key must be there afterwards; or each writes its own text to a
// destination that none finds, and the last one's is there. Runs take turns; none fails for
// another's sake, and no other file is left anywhere. Another user who may only read the file
// and keeps read locks on it, on each file that takes its name, changes none of that.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/toolrun.h"

namespace vornelith {
namespace {

using testsupport::Command;
using testsupport::Outcome;
using testsupport::Scratch;

enum class Programs { Runner, Tool, Mixed };

// Which names the runs write the one file by.
enum class Names {
  One,         // out.json, the source and destination of every run
  HardLinked,  // a/cfg.json and b/cfg.json, one file: half the runs write each name
  Missing,     // new.json, made by whichever run comes first; the source is base.json
};

struct SharedCase {
  const char* name;
  Programs programs;
  Names names = Names::One;
  bool reader = false;  // another user holds read locks on the destination meanwhile
  bool large = false;   // out.json is large enough to be merged in pieces
};

// A process as another user (uid and gid 65534) that opens a path for reading again and again
// and takes a read lock on the whole of each file it finds there, keeping the newest locks,
// until it goes with this object. It starts only where the tests run as root.
class ReadLocks {
 public:
  explicit ReadLocks(const std::string& path) {
    if (geteuid() != 0) return;
    pid_ = fork();
    if (pid_ == 0) holdLocks(path);
  }
  ~ReadLocks() { (void)stop(); }
  ReadLocks(const ReadLocks&) = delete;
  ReadLocks& operator=(const ReadLocks&) = delete;

  bool started() const { return pid_ > 0; }
  // Ends it; true when it was still at work (it became the other user).
  bool stop() {
    if (pid_ <= 0) return false;
    (void)kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFSIGNALED(status);
  }

 private:
  [[noreturn]] static void holdLocks(const std::string& path) {
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    const gid_t group = testsupport::kNobody;
    if (setgroups(1, &group) != 0 || setresgid(group, group, group) != 0 ||
        setresuid(testsupport::kNobody, testsupport::kNobody, testsupport::kNobody) != 0)
      _exit(2);
    int held[64];
    for (int& fd : held) fd = -1;
    for (unsigned n = 0;; ++n) {
      int& slot = held[n % 64];
      if (slot >= 0) close(slot);
      slot = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      struct flock whole {};
      whole.l_type = F_RDLCK;
      whole.l_whence = SEEK_SET;
      if (slot >= 0) (void)fcntl(slot, F_OFD_SETLK, &whole);
      usleep(200);
    }
  }

  pid_t pid_ = -1;
};

class SharedDestination : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedDestination, EveryRunTakesEffect) {
  const SharedCase& c = GetParam();
  // A large destination is a source that the tool streams (from 64 MB): fewer runs of it.
  const int kRuns = c.large ? 8 : 40;
  Scratch dir;
  testsupport::writeFile(dir / "out.json",
                         c.large ? "{\"pad\":\"" + std::string(size_t{65} << 20, 'x') + "\"}" : "{}");
  testsupport::writeFile(dir / "base.json", "{}");
  testsupport::makeDir(dir / "a");
  testsupport::makeDir(dir / "b");
  testsupport::writeFile(dir / "a/cfg.json", "{}");
  ASSERT_EQ(link((dir / "a/cfg.json").c_str(), (dir / "b/cfg.json").c_str()), 0);
  std::optional<ReadLocks> reader;
  if (c.reader) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    reader.emplace(dir / "out.json");
    if (!reader->started()) GTEST_SKIP() << "needs root, to hold the locks as another user";
  }
  std::vector<Command> runs;
  std::vector<bool> runner;
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    const std::string delta = "d" + n + ".json";
    testsupport::writeFile(dir / delta, "{\"k" + n + "\":" + n + "}");
    const bool front = c.programs == Programs::Runner || (c.programs == Programs::Mixed && i % 2 == 0);
    runner.push_back(front);
    std::vector<std::string> merge;
    switch (c.names) {
      case Names::One: merge = {"merge", "+", "out.json", delta, "out.json"}; break;
      case Names::HardLinked: {
        const std::string name = i % 4 < 2 ? "a/cfg.json" : "b/cfg.json";
        merge = {"merge", "+", name, delta, name};
        break;
      }
      case Names::Missing: merge = {"merge", "+", "base.json", delta, "new.json"}; break;
    }
    Command command{.directory = dir.path(), .guard = std::chrono::seconds(120)};
    if (front) {
      command.program = VORNELITH_RUN_BINARY;
      command.argv0 = "vornelith-run";
      merge.insert(merge.begin(), "--no-log");
    }
    command.args = merge;
    runs.push_back(command);
  }
  const std::vector<Outcome> outcomes = testsupport::runAtOnce(runs);
  if (reader) {
    EXPECT_TRUE(reader->stop()) << "the reader could not become the other user";
  }
  for (size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i].status, 0) << "run " << i << ": " << outcomes[i].err;
    EXPECT_EQ(outcomes[i].err, "") << "run " << i;
  }
  size_t successes = 0;
  size_t toolRuns = 0;
  for (bool front : runner) toolRuns += front ? 0 : 1;
  for (const std::string& message : testsupport::logMessages(dir.path()))
    successes += message == "<nil>" ? 1 : 0;
  EXPECT_EQ(successes, toolRuns);  // vornelith-run ran without a log
  if (c.names == Names::Missing) {
    // Each run wrote base.json with its own key, one after the other: the last one's is there.
    const std::string text = testsupport::readFile(dir / "new.json");
    int keys = 0;
    for (int i = 0; i < kRuns; ++i) {
      const std::string n = std::to_string(i);
      keys += text == "{\n\t\"k" + n + "\": " + n + "\n}\n" ? 1 : 0;
    }
    EXPECT_EQ(keys, 1) << text;
  } else {
    const std::string text = testsupport::readFile(dir / (c.names == Names::One ? "out.json" : "a/cfg.json"));
    for (int i = 0; i < kRuns; ++i) {
      const std::string n = std::to_string(i);
      EXPECT_NE(text.find("\t\"k" + n + "\": " + n), std::string::npos) << "key k" << n << " lost:\n" << text;
    }
  }
  // Nothing but the files the runs were given and the one they wrote.
  EXPECT_EQ(testsupport::listDirectory(dir.path()).size(),
            static_cast<size_t>(kRuns) + 4u + (c.names == Names::Missing ? 1 : 0) + (toolRuns > 0 ? 1 : 0));
  EXPECT_EQ(testsupport::listDirectory(dir / "a").size(), 1u);
  EXPECT_EQ(testsupport::listDirectory(dir / "b").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SharedDestination,
    ::testing::Values(SharedCase{"Runner", Programs::Runner}, SharedCase{"Tool", Programs::Tool},
                      SharedCase{"Mixed", Programs::Mixed},
                      SharedCase{"HardLinkedNames", Programs::Mixed, Names::HardLinked},
                      SharedCase{"MissingDestination", Programs::Mixed, Names::Missing},
                      SharedCase{"AReaderHoldsLocks", Programs::Mixed, Names::One, true},
                      SharedCase{"AReaderHoldsLocksOnALargeFile", Programs::Tool, Names::One, true, true}),
    [](const auto& run) { return std::string(run.param.name); });

}  // namespace
}  // namespace vornelith
