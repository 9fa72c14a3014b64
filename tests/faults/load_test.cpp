// Many runs at the same moment: entries of one shared run log stay whole and none is lost;
// merges into different destinations, or into the same one, all succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/toolrun.h"

namespace {

using namespace vornelith::testsupport;  // NOLINT(google-build-using-namespace)

TEST(Load, FiftyRunsAppendWholeEntriesToOneLog) {
  constexpr int kRuns = 50;
  Scratch dir;
  writeFile(dir / "source.json", "{\"a\":1}");
  writeFile(dir / "delta.json", "{\"b\":2}");
  writeFile(dir / "vornelith.log", "2000/01/01 00:00:00 earlier.cpp:1: an earlier entry\n");
  // Seven elements: each run also writes the usage entry of four lines. The seventh element,
  // ignored by the merge, makes the arguments entry long and tells the runs apart.
  std::vector<Command> runs;
  std::vector<std::string> markers;
  for (int i = 0; i < kRuns; ++i) {
    markers.push_back("run" + std::to_string(i) + "-" + std::string(4000, static_cast<char>('a' + i % 26)) +
                      "-end");
    runs.push_back(Command{
        dir.path(),
        {"merge", "+", "source.json", "delta.json", "out" + std::to_string(i) + ".json", markers.back()}});
  }

  const std::vector<Outcome> outcomes = runAtOnce(runs);

  for (const Outcome& outcome : outcomes) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
  }
  const std::vector<std::string> log = logMessages(dir.path());
  ASSERT_EQ(log.size(), 1u + 4 * kRuns);
  EXPECT_EQ(log[0], "an earlier entry");
  std::map<std::string, int> counts;
  std::set<std::string> arguments;
  for (size_t i = 1; i < log.size(); ++i) {
    if (log[i].rfind("Arguments  [", 0) == 0) {
      arguments.insert(log[i]);
    } else {
      ++counts[log[i]];
    }
  }
  EXPECT_EQ(counts, (std::map<std::string, int>{{kUsage, kRuns}, {"Inside Add", kRuns}, {"<nil>", kRuns}}));
  ASSERT_EQ(arguments.size(), static_cast<size_t>(kRuns));
  for (int i = 0; i < kRuns; ++i) {
    const std::string expected = std::string("Arguments  [") + VORNELITH_BINARY +
                                 " merge + source.json delta.json out" + std::to_string(i) + ".json " +
                                 markers[static_cast<size_t>(i)] + "]";
    EXPECT_EQ(arguments.count(expected), 1u) << "run " << i;
    EXPECT_EQ(readFile(dir / ("out" + std::to_string(i) + ".json")), "{\n\t\"a\": 1,\n\t\"b\": 2\n}\n");
  }
}

// A source big enough that the runs overlap.
std::string listSource(int id, int items) {
  std::string text = "{\"n\":" + std::to_string(id) + ",\"list\":[";
  for (int i = 0; i < items; ++i) text += std::to_string(i * 7 + id) + (i + 1 < items ? "," : "]}");
  return text;
}

std::string listExpected(int id, int items) {
  std::string text = "{\n\t\"added\": \"run " + std::to_string(id) + "\",\n\t\"list\": [\n";
  for (int i = 0; i < items; ++i)
    text += "\t\t" + std::to_string(i * 7 + id) + (i + 1 < items ? ",\n" : "\n");
  text += "\t],\n\t\"n\": " + std::to_string(id) + "\n}\n";
  return text;
}

TEST(Load, TwentyMergesIntoTwentyDestinations) {
  constexpr int kRuns = 20, kItems = 100000;
  Scratch dir;
  std::vector<Command> runs;
  for (int i = 0; i < kRuns; ++i) {
    const std::string id = std::to_string(i);
    writeFile(dir / ("source" + id + ".json"), listSource(i, kItems));
    writeFile(dir / ("delta" + id + ".json"), "{\"added\":\"run " + id + "\"}");
    // Half of them replace an existing file, half make a new one.
    if (i % 2 == 0) writeFile(dir / ("dest" + id + ".json"), "old");
    runs.push_back(Command{
        dir.path(), {"merge", "+", "source" + id + ".json", "delta" + id + ".json", "dest" + id + ".json"}});
  }

  const std::vector<Outcome> outcomes = runAtOnce(runs);

  for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<std::string> log = logMessages(dir.path());
  EXPECT_EQ(std::count(log.begin(), log.end(), "<nil>"), kRuns);
  EXPECT_EQ(log.size(), 3u * kRuns);
  for (int i = 0; i < kRuns; ++i)
    EXPECT_TRUE(readFile(dir / ("dest" + std::to_string(i) + ".json")) == listExpected(i, kItems)) << i;
  EXPECT_EQ(listDirectory(dir.path()).size(), 3u * kRuns + 1) << "a temporary file was left behind";
}

TEST(Load, TwentyMergesIntoOneDestinationAllTakeEffect) {
  constexpr int kRuns = 20, kItems = 50000;
  Scratch dir;
  std::vector<Command> runs;
  std::set<std::string> possible;
  writeFile(dir / "dest.json", "old");
  for (int i = 0; i < kRuns; ++i) {
    const std::string id = std::to_string(i);
    writeFile(dir / ("source" + id + ".json"), listSource(i, kItems));
    writeFile(dir / ("delta" + id + ".json"), "{\"added\":\"run " + id + "\"}");
    possible.insert(listExpected(i, kItems));
    runs.push_back(
        Command{dir.path(), {"merge", "+", "source" + id + ".json", "delta" + id + ".json", "dest.json"}});
  }

  const std::vector<Outcome> outcomes = runAtOnce(runs);

  // Runs that write one destination take turns for the writing: every one takes effect, and
  // the last one's whole text stays.
  for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<std::string> log = logMessages(dir.path());
  EXPECT_EQ(std::count(log.begin(), log.end(), "<nil>"), kRuns);
  EXPECT_EQ(log.size(), 3u * kRuns);
  EXPECT_EQ(possible.count(readFile(dir / "dest.json")), 1u) << "the destination is not one run's whole text";
  EXPECT_EQ(listDirectory(dir.path()).size(), 2u * kRuns + 2) << "a temporary file was left behind";
}

}  // namespace
