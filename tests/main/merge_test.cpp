// merge as the front end sees it: which elements go where, which mode the operator picks, and
// the result entry.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frontendtest.h"

namespace vornelith::testsupport {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class MergeDispatchTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    writeFile(at("a.json"), "{}");
    writeFile(at("d.json"), "{}");
  }
};

TEST_F(MergeDispatchTest, SuccessLogsNil) {
  EXPECT_THAT(commandEntries({"merge", "+", "a.json", "d.json", "out.json"}),
              ElementsAre("Inside Add", "<nil>"));
  EXPECT_EQ(kindOf(at("out.json")), "file");
}

// With five elements the destination is empty, not the source.
TEST_F(MergeDispatchTest, NoDestinationElement) {
  EXPECT_THAT(commandEntries({"merge", "+", "a.json", "d.json"}),
              ElementsAre("Inside Add", "open : no such file or directory"));
  EXPECT_EQ(readFile(at("a.json")), "{}");
}

TEST_F(MergeDispatchTest, DirectorySource) {
  makeDir(at("src"));
  EXPECT_THAT(commandEntries({"merge", "+", "src", "d.json", "out.json"}),
              ElementsAre("Inside Add", "read src: is a directory"));
  EXPECT_EQ(kindOf(at("out.json")), "missing");
}

// A destination spelled as a folder's ("out.json/") that is not there is no file's to make, as
// open(2) with O_CREAT says; one that is a file is not a folder.
TEST_F(MergeDispatchTest, DestinationSpelledAsAFolder) {
  EXPECT_THAT(commandEntries({"merge", "+", "a.json", "d.json", "out.json/"}),
              ElementsAre("Inside Add", "open out.json/: is a directory"));
  EXPECT_EQ(kindOf(at("out.json")), "missing");
  EXPECT_THAT(commandEntries({"merge", "+", "a.json", "d.json", "a.json/"}),
              ElementsAre("Inside Add", "open a.json/: not a directory"));
  EXPECT_EQ(readFile(at("a.json")), "{}");
}

// Seven elements warn with the usage text, use element 5 and ignore element 6.
TEST_F(MergeDispatchTest, SeventhElementIgnored) {
  EXPECT_THAT(commandEntries({"merge", "+", "a.json", "d.json", "out.json", "extra.json"}),
              ElementsAre(kUsage, "Inside Add", "<nil>"));
  EXPECT_EQ(kindOf(at("out.json")), "file");
  EXPECT_EQ(kindOf(at("extra.json")), "missing");
}

// Only "+" and "-" exactly are operators of their own; anything else merges as equal. What
// lands in the destination shows which mode the service was asked for. (The service's own
// fallback, for a mode name, is add: the second step of two, side by side in service/modes.h.)
TEST_F(MergeDispatchTest, OperatorPicksTheMode) {
  writeFile(at("a.json"), R"({"kept": 1, "shared": 1})");
  writeFile(at("d.json"), R"({"shared": 2, "added": 3})");
  struct Case {
    std::string op;
    std::string entry;
    bool added;   // the delta's new member is in the result
    bool shared;  // the member both have is in the result
  };
  const Case cases[] = {
      {"+", "Inside Add", true, true},      {"-", "Inside Remove", false, false},
      {"++", "Inside equal", false, true},  {"+x", "Inside equal", false, true},
      {"=", "Inside equal", false, true},   {"", "Inside equal", false, true},
      {"add", "Inside equal", false, true}, {"- ", "Inside equal", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("operator '" + c.op + "'");
    EXPECT_THAT(commandEntries({"merge", c.op, "a.json", "d.json", "out.json"}),
                ElementsAre(c.entry, "<nil>"));
    const std::string out = readFile(at("out.json"));
    EXPECT_THAT(out, HasSubstr("\"kept\""));
    EXPECT_EQ(out.find("\"added\"") != std::string::npos, c.added) << out;
    EXPECT_EQ(out.find("\"shared\"") != std::string::npos, c.shared) << out;
  }
}

}  // namespace
}  // namespace vornelith::testsupport
