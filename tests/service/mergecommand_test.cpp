// Whole-file merges: `Merge` in process, and the built tool run through `merge` in a scratch
// directory, where its run log lands.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "mergetesting.h"
#include "scratchdir.h"

namespace {

namespace fs = std::filesystem;
using mergetest::readFile;
using mergetest::ScratchDir;
using mergetest::writeFile;

// The object example in three modes: each mode writes a different text.
constexpr const char* kSource = R"({"e":"x","b":{"d":3,"c":2},"a":1})";
constexpr const char* kDelta = R"({"g":true,"b":{"c":7,"f":8},"a":5})";
constexpr const char* kAdded =
    "{\n\t\"a\": 5,\n\t\"b\": {\n\t\t\"c\": 7,\n\t\t\"d\": 3,\n\t\t\"f\": 8\n\t},\n\t\"e\": \"x\",\n\t\"g\": "
    "true\n}\n";
constexpr const char* kRemoved = "{\n\t\"b\": {\n\t\t\"d\": 3\n\t},\n\t\"e\": \"x\"\n}\n";
constexpr const char* kEqualled =
    "{\n\t\"a\": 5,\n\t\"b\": {\n\t\t\"c\": 7,\n\t\t\"d\": 3\n\t},\n\t\"e\": \"x\"\n}\n";

using MergeCommand = ScratchDir;

TEST_F(MergeCommand, DestinationNamingTheSourceReplacesIt) {
  write("a.json", kSource);
  write("d.json", kDelta);
  EXPECT_EQ(runTool({"merge", "+", "a.json", "d.json", "a.json"}), 0);
  EXPECT_EQ(read("a.json"), kAdded);
  EXPECT_EQ(read("d.json"), kDelta);
  EXPECT_EQ(entries(), (std::set<std::string>{"a.json", "d.json", "vornelith.log"}));
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"Arguments  [vornelith merge + a.json d.json a.json]",
                                                     "Inside Add", "<nil>"}));
}

TEST_F(MergeCommand, MissingSourceStopsBeforeTheDelta) {
  // A reader that opens the FIFO blocks until a writer comes, so a run that finishes on its own
  // never opened the delta.
  ASSERT_EQ(mkfifo(path("d.json").c_str(), 0644), 0);
  write("out.json", "old\n");
  EXPECT_EQ(runTool({"merge", "-", "missing.json", "d.json", "out.json"}, "d.json"), 0);
  EXPECT_FALSE(hung_) << "the delta file was opened";
  EXPECT_EQ(read("out.json"), "old\n");
  EXPECT_EQ(logMessages(),
            (std::vector<std::string>{"Arguments  [vornelith merge - missing.json d.json out.json]",
                                      "Inside Remove", "open missing.json: no such file or directory"}));
}

TEST_F(MergeCommand, MergeFailureWritesNoDestination) {
  write("a.json", R"({"cfg":{"l":[{"name":"a"}]},"o":{"k":1}})");
  write("d.json", R"({"cfg":{"l":"x"}})");
  EXPECT_EQ(runTool({"merge", "=", "a.json", "d.json", "out.json"}), 0);
  EXPECT_FALSE(exists("out.json"));
  EXPECT_EQ(logMessages(),
            (std::vector<std::string>{"Arguments  [vornelith merge = a.json d.json out.json]", "Inside equal",
                                      "Not supported format for delta file:cfg"}));
}

TEST_F(MergeCommand, WithoutDestinationWritesNothing) {
  write("a.json", kSource);
  write("d.json", kDelta);
  EXPECT_EQ(runTool({"merge", "+", "a.json", "d.json"}), 0);
  EXPECT_EQ(read("a.json"), kSource);
  EXPECT_EQ(entries(), (std::set<std::string>{"a.json", "d.json", "vornelith.log"}));
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"Arguments  [vornelith merge + a.json d.json]",
                                                     "Inside Add", "open : no such file or directory"}));
}

// ---- Merge in process ------------------------------------------------------------------------

struct ModeNameCase {
  const char* id;
  const char* modeName;
  const vornelith::IMergeMode* mode;
  const char* written;
};

const ModeNameCase kModeNames[] = {
    {"Add", "add", &vornelith::modeAdd::instance, kAdded},
    {"Remove", "remove", &vornelith::modeLess::instance, kRemoved},
    {"Equal", "equal", &vornelith::modeSame::instance, kEqualled},
    {"RemoveInCapitals", "REMOVE", &vornelith::modeAdd::instance, kAdded},
    {"EqualCapitalised", "Equal", &vornelith::modeAdd::instance, kAdded},
    {"EqualWithSpace", "equal ", &vornelith::modeAdd::instance, kAdded},
    {"Empty", "", &vornelith::modeAdd::instance, kAdded},
};

void PrintTo(const ModeNameCase& c, std::ostream* os) { *os << '"' << c.modeName << '"'; }

class MergeModeName : public ScratchDir, public ::testing::WithParamInterface<ModeNameCase> {};

TEST_P(MergeModeName, ChoosesTheMode) {
  const ModeNameCase& c = GetParam();
  write("a.json", kSource);
  write("d.json", kDelta);
  vornelith::mergeRequest request;
  request.sourceFile = path("a.json");
  request.deltaFile = path("d.json");
  request.destinationFile = path("out.json");
  request.modeName = c.modeName;
  request.mode = &vornelith::modeLess::instance;  // whatever it held is replaced
  const vornelith::Failure result = vornelith::mergeServiceImpl{}.Merge(request);
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(request.mode, c.mode);
  EXPECT_EQ(read("out.json"), c.written);
  EXPECT_EQ(request.modeName, c.modeName);
  EXPECT_EQ(request.sourceFile, path("a.json"));
}

INSTANTIATE_TEST_SUITE_P(Names, MergeModeName, ::testing::ValuesIn(kModeNames),
                         [](const auto& testInfo) { return std::string(testInfo.param.id); });

class MergeFiles : public ScratchDir {
 protected:
  vornelith::Failure merge(const std::string& source, const std::string& delta,
                           const std::string& destination, const char* modeName = "add") {
    vornelith::mergeRequest request;
    request.sourceFile = path(source);
    request.deltaFile = path(delta);
    request.destinationFile = path(destination);
    request.modeName = modeName;
    return vornelith::mergeServiceImpl{}.Merge(request);
  }
};

TEST_F(MergeFiles, MissingDeltaLeavesDestination) {
  write("a.json", kSource);
  write("out.json", "old\n");
  const vornelith::Failure result = merge("a.json", "missing.json", "out.json");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "open " + path("missing.json") + ": no such file or directory");
  EXPECT_EQ(read("out.json"), "old\n");
}

TEST_F(MergeFiles, DestinationNamingTheDeltaReplacesIt) {
  write("a.json", kSource);
  write("d.json", kDelta);
  const vornelith::Failure result = merge("a.json", "d.json", "d.json", "remove");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(read("d.json"), kRemoved);
  EXPECT_EQ(read("a.json"), kSource);
}

TEST_F(MergeFiles, LongerDestinationKeepsNoOldText) {
  write("a.json", kSource);
  write("d.json", kDelta);
  write("out.json", std::string(5000, 'z'));
  const vornelith::Failure result = merge("a.json", "d.json", "out.json", "equal");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(read("out.json"), kEqualled);
}

TEST_F(MergeFiles, ExistingDestinationKeepsItsPermissions) {
  write("a.json", kSource);
  write("d.json", kDelta);
  write("out.json", "old\n");
  ASSERT_EQ(chmod(path("out.json").c_str(), 0640), 0);
  const vornelith::Failure result = merge("a.json", "d.json", "out.json");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(read("out.json"), kAdded);
  struct stat st {};
  ASSERT_EQ(stat(path("out.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(MergeFiles, NewDestinationFollowsTheUmask) {
  write("a.json", kSource);
  write("d.json", kDelta);
  const mode_t old = umask(027);
  const vornelith::Failure result = merge("a.json", "d.json", "out.json");
  umask(old);
  ASSERT_TRUE(result.ok()) << result.message();
  struct stat st {};
  ASSERT_EQ(stat(path("out.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), (std::set<std::string>{"a.json", "d.json", "out.json"}));
}

// The destination is the file that its path names: a symbolic link keeps pointing at it, and
// every other name of the file sees the new text.
TEST_F(MergeFiles, DestinationWrittenThroughLinks) {
  write("a.json", kSource);
  write("d.json", kDelta);
  write("real.json", "old\n");
  ASSERT_EQ(symlink("real.json", path("link.json").c_str()), 0);
  ASSERT_EQ(link(path("real.json").c_str(), path("other.json").c_str()), 0);
  const vornelith::Failure result = merge("a.json", "d.json", "link.json", "remove");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_EQ(read("real.json"), kRemoved);
  EXPECT_EQ(read("other.json"), kRemoved);
  EXPECT_EQ(entries(), (std::set<std::string>{"a.json", "d.json", "link.json", "other.json", "real.json"}));
}

TEST_F(MergeFiles, AbsentSourceIsWrittenAsNullUnlessAdded) {
  write("a.json", "null");
  write("d.json", R"({"k":[{"name":"x"}]})");
  vornelith::Failure result = merge("a.json", "d.json", "equal.json", "equal");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(read("equal.json"), "null\n");
  result = merge("a.json", "d.json", "add.json", "add");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(read("add.json"), "{\n\t\"k\": [\n\t\t{\n\t\t\t\"name\": \"x\"\n\t\t}\n\t]\n}\n");
}

}  // namespace
