// The run as a whole: the run log and its entries, the usage warning, the command word, missing
// elements and the exit status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "frontendtest.h"

namespace vornelith::testsupport {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RunLogTest : public ToolTest {};

// How many elements a command line has decides the usage entry; an unknown word runs nothing.
TEST_F(RunLogTest, UsageEntryOnlyOutsideFourToSixElements) {
  struct Case {
    std::vector<std::string> args;
    bool usage;
  };
  const Case cases[] = {
      {{}, true},
      {{"nothing"}, true},
      {{"nothing", "a"}, true},
      {{"nothing", "a", "b"}, false},
      {{"nothing", "a", "b", "c"}, false},
      {{"nothing", "a", "b", "c", "d"}, false},
      {{"nothing", "a", "b", "c", "d", "e"}, true},
      {{"nothing", "a", "b", "c", "d", "e", "f", "g"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(argumentsEntry(c.args));
    if (c.usage) {
      EXPECT_THAT(commandEntries(c.args), ElementsAre(kUsage));
    } else {
      EXPECT_THAT(commandEntries(c.args), IsEmpty());
    }
  }
}

// Elements are joined by single spaces and not quoted, whatever they hold.
TEST_F(RunLogTest, CommandLineIsLoggedAsGiven) {
  const std::vector<std::string> args{"nothing", "a b", "", " c", "d\xff"};
  ASSERT_EQ(run(args).status, 0);
  EXPECT_THAT(newEntries(), ElementsAre("Arguments  [vornelith nothing a b   c d\xff]"));
}

// The usage text spans four lines of which only the first carries the header, and the log adds
// the final line feed. Checked on the raw text rather than through the entry parser.
TEST_F(RunLogTest, MultiLineEntryHasOneHeader) {
  ASSERT_EQ(run({}).status, 0);
  const std::string text = logText();
  const std::string firstLine = text.substr(0, text.find('\n') + 1);
  const std::string rest = text.substr(firstLine.size());
  EXPECT_THAT(firstLine, ::testing::EndsWith(": Arguments  [vornelith]\n"));
  const std::string usageHeader = rest.substr(0, rest.find("Usage: "));
  EXPECT_THAT(usageHeader, ::testing::MatchesRegex("[0-9/]+ [0-9:]+ run\\.cpp:[0-9]+: "));
  EXPECT_EQ(rest.substr(usageHeader.size()), std::string(kUsage) + "\n");
  (void)newEntries();  // header checks
}

// The position in the header is the logging statement in the front end, not the logger.
TEST_F(RunLogTest, HeaderNamesTheStatementThatLogs) {
  ASSERT_EQ(run({"nothing"}).status, 0);
  std::ifstream source(std::string(VORNELITH_SOURCE_DIR) + "/src/main/run.cpp");
  int lineNumber = 0, argumentsLine = 0;
  for (std::string line; std::getline(source, line);) {
    ++lineNumber;
    if (line.find("logLine(\"Arguments \"") != std::string::npos) argumentsLine = lineNumber;
  }
  ASSERT_NE(argumentsLine, 0);
  const std::string text = logText();
  EXPECT_NE(text.find(" run.cpp:" + std::to_string(argumentsLine) + ": Arguments  [vornelith nothing]\n"),
            std::string::npos)
      << text;
  (void)newEntries();
}

// Existing content stays; entries follow it. A new log is created 0644 whatever the umask
// allows beyond that.
TEST_F(RunLogTest, AppendsToAnExistingLogAndCreatesWithMode0644) {
  Command noMask;
  noMask.umask = 0;
  ASSERT_EQ(run({"nothing"}, noMask).status, 0);
  struct stat status {};
  ASSERT_EQ(stat(at("vornelith.log").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_THAT(newEntries(), ElementsAre(argumentsEntry({"nothing"}), kUsage));

  const std::string before = logText() + "a line of someone else's\n";
  writeFile(at("vornelith.log"), before);
  logOffset_ = before.size();
  EXPECT_THAT(commandEntries({"nothing", "a", "b"}), IsEmpty());
  EXPECT_EQ(logText().substr(0, before.size()), before);
}

// Runs that share one log at the same time leave every entry whole.
TEST_F(RunLogTest, ConcurrentRunsNeverInterleaveEntries) {
  constexpr int kRuns = 50;
  std::vector<Running> started;
  for (int i = 0; i < kRuns; ++i) started.push_back(start({"run" + std::to_string(i)}));
  for (Running& s : started) {
    const Outcome outcome = finish(s);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
  }
  const std::vector<std::string> entries = newEntries();
  ASSERT_EQ(entries.size(), 2u * kRuns);
  std::multiset<std::string> seen(entries.begin(), entries.end());
  EXPECT_EQ(seen.count(kUsage), static_cast<size_t>(kRuns));
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(seen.count(argumentsEntry({"run" + std::to_string(i)})), 1u) << i;
  }
}

// The command word is lower-cased character by character before it is compared as a whole.
TEST_F(RunLogTest, CommandWordIgnoresCase) {
  struct Case {
    std::string word;
    std::vector<std::string> entries;  // for the arguments "m", "n", "present"
    bool removes = false;              // "present" is gone afterwards
  };
  const std::vector<std::string> moved{"File  m  Does not exist"};
  const std::vector<std::string> renamed{"rename m n: no such file or directory"};
  const Case cases[] = {
      {"move", moved},
      {"MOVE", moved},
      {"mOvE", moved},
      {"rename", renamed},
      {"Rename", renamed},
      {"RENAME", renamed},
      {"removefile", {}, true},
      {"RemoveFile", {}, true},
      {"REMOVEF\u0130LE", {}, true},  // capital I with dot above lowers to i
      {"nothing", {}},
      {"moves", {}},
      {"mov", {}},
      {"MOVE ", {}},
      {"", {}},
      {"\uFF2D\uFF2F\uFF36\uFF25", {}},  // full-width letters lower to full-width letters
      {"\xffmove", {}},
      {"REMOVEFILE\u0130", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    writeFile(at("present"), "x");
    EXPECT_EQ(commandEntries({c.word, "m", "n", "present"}), c.entries);
    EXPECT_EQ(kindOf(at("present")), c.removes ? "missing" : "file");
  }
  // MERGE, Merge and merge all reach the merge steps, which log the mode first.
  for (const std::string word : {"merge", "MERGE", "Merge"}) {
    SCOPED_TRACE(word);
    const auto entries = commandEntries({word, "+", "m", "n", "o"});
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "Inside Add");
  }
}

// A command is not run without the elements it reads; the run says so, and still ends with 0.
TEST_F(RunLogTest, MissingElementsStopTheCommand) {
  writeFile(at("a"), "x");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {{"move"}, {kUsage, "Not enough arguments for move"}},
      {{"MOVE", "a"}, {kUsage, "Not enough arguments for move"}},
      {{"rename", "a"}, {kUsage, "Not enough arguments for rename"}},
      {{"merge", "+"}, {kUsage, "Not enough arguments for merge"}},
      {{"Merge", "+", "a"}, {"Not enough arguments for merge"}},
      {{"removefile"}, {kUsage, "Not enough arguments for removefile"}},
      {{"REMOVEFILE", "x", "a"}, {"Not enough arguments for removefile"}},
      {{}, {kUsage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(argumentsEntry(c.args));
    EXPECT_EQ(commandEntries(c.args), c.entries);
    EXPECT_EQ(readFile(at("a")), "x");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_), {}), 2) << "only a and the log";
}

// A run log that cannot be opened ends the run at once with status 2 and its reason on
// standard error; nothing else is written anywhere.
TEST_F(RunLogTest, UnopenableLogEndsWithStatus2) {
  makeDir(at("vornelith.log"));
  writeFile(at("a"), "x");
  const Outcome outcome = run({"move", "a", "b"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "open vornelith.log: is a directory\n");
  EXPECT_EQ(kindOf(at("b")), "missing");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(at("vornelith.log")), {}), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_), {}), 2);
}

TEST_F(RunLogTest, UnwritableDirectoryEndsWithStatus2) {
  ASSERT_TRUE(canRunUnprivileged());
  changeMode(work_, 0555);
  Command options;
  options.unprivileged = true;
  const Outcome outcome = run({"nothing", "a", "b"}, options);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "open vornelith.log: permission denied\n");
  EXPECT_EQ(kindOf(at("vornelith.log")), "missing");
}

}  // namespace
}  // namespace vornelith::testsupport
