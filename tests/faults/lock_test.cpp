// Runs that write one of their own inputs, started at the same moment, all take effect: each
// merges its delta into what the run before it wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faulttool.h"

namespace {

using faults::Invocation;
using faults::TempDir;

TEST(SharedDestination, ConcurrentRunsWritingAnInputAllTakeEffect) {
  constexpr int kRuns = 8;
  for (int round = 0; round < 3; ++round) {
    TempDir dir;
    faults::writeFile(dir / "cfg.json", "{}");
    std::vector<Invocation> runs;
    std::string expected = "{";
    for (int i = 0; i < kRuns; ++i) {
      const std::string n = std::to_string(i);
      const std::string delta = std::string("d").append(n).append(".json");
      faults::writeFile(dir / delta, std::string("{\"k").append(n).append("\":").append(n).append("}"));
      expected.append(i == 0 ? "" : ",").append("\n\t\"k").append(n).append("\": ").append(n);
      // The destination is the source for half of the runs, the delta for the other half.
      if (i % 2 == 0) {
        runs.push_back(Invocation{dir.path(), {"merge", "+", "cfg.json", delta, "cfg.json"}});
      } else {
        runs.push_back(Invocation{dir.path(), {"merge", "+", delta, "cfg.json", "cfg.json"}});
      }
    }
    expected += "\n}\n";
    for (const faults::Outcome& outcome : faults::runAtOnce(runs))
      EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(faults::readFile(dir / "cfg.json"), expected) << "round " << round;
    int successes = 0;
    for (const std::string& message : faults::logMessages(dir.path()))
      successes += message == "<nil>" ? 1 : 0;
    EXPECT_EQ(successes, kRuns);
    EXPECT_EQ(faults::listDirectory(dir.path()).size(), kRuns + 2u);  // the deltas, cfg.json, the log
  }
}

}  // namespace
