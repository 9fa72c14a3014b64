// Runs that write one destination at once, through vornelith-run, the tool, or both mixed: each
// run adds its own key to the file that is its source and its destination (under one name, or
// two hard-linked ones), and every key must be there afterwards; or each writes its own text to a
// destination that none finds, and the last one's is there. Runs take turns; none fails for
// another's sake, and no other file is left anywhere.
#include <gtest/gtest.h>
#include <unistd.h>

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
};

void PrintTo(const SharedCase& c, std::ostream* out) { *out << c.name; }

class SharedDestination : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedDestination, EveryRunTakesEffect) {
  constexpr int kRuns = 40;
  const SharedCase& c = GetParam();
  Scratch dir;
  testsupport::writeFile(dir / "out.json", "{}");
  testsupport::writeFile(dir / "base.json", "{}");
  testsupport::makeDir(dir / "a");
  testsupport::makeDir(dir / "b");
  testsupport::writeFile(dir / "a/cfg.json", "{}");
  ASSERT_EQ(link((dir / "a/cfg.json").c_str(), (dir / "b/cfg.json").c_str()), 0);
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
            kRuns + 4u + (c.names == Names::Missing ? 1 : 0) + (toolRuns > 0 ? 1 : 0));
  EXPECT_EQ(testsupport::listDirectory(dir / "a").size(), 1u);
  EXPECT_EQ(testsupport::listDirectory(dir / "b").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Programs, SharedDestination,
                         ::testing::Values(SharedCase{"Runner", Programs::Runner},
                                           SharedCase{"Tool", Programs::Tool},
                                           SharedCase{"Mixed", Programs::Mixed},
                                           SharedCase{"HardLinkedNames", Programs::Mixed, Names::HardLinked},
                                           SharedCase{"MissingDestination", Programs::Mixed, Names::Missing}),
                         [](const auto& run) { return std::string(run.param.name); });

}  // namespace
}  // namespace vornelith
