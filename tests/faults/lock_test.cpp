// Runs that write one of their own inputs, started at the same moment, all take effect: each
// merges its delta into what the run before it wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/toolrun.h"

namespace {

using namespace vornelith::testsupport;  // NOLINT(google-build-using-namespace)

TEST(SharedDestination, ConcurrentRunsWritingAnInputAllTakeEffect) {
  constexpr int kRuns = 8;
  for (int round = 0; round < 3; ++round) {
    Scratch dir;
    writeFile(dir / "cfg.json", "{}");
    std::vector<Command> runs;
    std::string expected = "{";
    for (int i = 0; i < kRuns; ++i) {
      const std::string n = std::to_string(i);
      const std::string delta = std::string("d").append(n).append(".json");
      writeFile(dir / delta, std::string("{\"k").append(n).append("\":").append(n).append("}"));
      expected.append(i == 0 ? "" : ",").append("\n\t\"k").append(n).append("\": ").append(n);
      // The destination is the source for half of the runs, the delta for the other half.
      if (i % 2 == 0) {
        runs.push_back(Command{dir.path(), {"merge", "+", "cfg.json", delta, "cfg.json"}});
      } else {
        runs.push_back(Command{dir.path(), {"merge", "+", delta, "cfg.json", "cfg.json"}});
      }
    }
    expected += "\n}\n";
    for (const Outcome& outcome : runAtOnce(runs)) EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readFile(dir / "cfg.json"), expected) << "round " << round;
    int successes = 0;
    for (const std::string& message : logMessages(dir.path())) successes += message == "<nil>" ? 1 : 0;
    EXPECT_EQ(successes, kRuns);
    EXPECT_EQ(listDirectory(dir.path()).size(), kRuns + 2u);  // the deltas, cfg.json, the log
  }
}

}  // namespace
