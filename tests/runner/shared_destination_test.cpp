// Runs that write one destination at once, through vornelith-run, the tool, or both mixed: each
// run adds its own key to the file that is its source and its destination, and every key must be
// there afterwards. Runs take turns; none fails for another's sake.
#include <gtest/gtest.h>

#include <chrono>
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

struct SharedCase {
  const char* name;
  Programs programs;
};

void PrintTo(const SharedCase& c, std::ostream* out) { *out << c.name; }

class SharedDestination : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedDestination, EveryRunTakesEffect) {
  constexpr int kRuns = 40;
  Scratch dir;
  testsupport::writeFile(dir / "out.json", "{}");
  std::vector<Command> runs;
  std::vector<bool> runner;
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    const std::string delta = "d" + n + ".json";
    testsupport::writeFile(dir / delta, "{\"k" + n + "\":" + n + "}");
    const bool front =
        GetParam().programs == Programs::Runner || (GetParam().programs == Programs::Mixed && i % 2 == 0);
    runner.push_back(front);
    Command command{.directory = dir.path(), .guard = std::chrono::seconds(120)};
    if (front) {
      command.program = VORNELITH_RUN_BINARY;
      command.argv0 = "vornelith-run";
      command.args = {"--no-log", "merge", "+", "out.json", delta, "out.json"};
    } else {
      command.args = {"merge", "+", "out.json", delta, "out.json"};
    }
    runs.push_back(command);
  }
  const std::vector<Outcome> outcomes = testsupport::runAtOnce(runs);
  for (size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i].status, 0) << "run " << i << ": " << outcomes[i].err;
    EXPECT_EQ(outcomes[i].err, "") << "run " << i;
  }
  const std::string text = testsupport::readFile(dir / "out.json");
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_NE(text.find("\t\"k" + n + "\": " + n), std::string::npos) << "key k" << n << " lost:\n" << text;
  }
  size_t successes = 0;
  size_t toolRuns = 0;
  for (bool front : runner) toolRuns += front ? 0 : 1;
  for (const std::string& message : testsupport::logMessages(dir.path()))
    successes += message == "<nil>" ? 1 : 0;
  EXPECT_EQ(successes, toolRuns);  // vornelith-run ran without a log
}

INSTANTIATE_TEST_SUITE_P(Programs, SharedDestination,
                         ::testing::Values(SharedCase{"Runner", Programs::Runner},
                                           SharedCase{"Tool", Programs::Tool},
                                           SharedCase{"Mixed", Programs::Mixed}),
                         [](const auto& run) { return std::string(run.param.name); });

}  // namespace
}  // namespace vornelith
