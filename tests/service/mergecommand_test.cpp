// Whole-file merges: `Merge` in process, and the built tool run through `merge` in a scratch
// directory, where its run log lands.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "mergetesting.h"
#include "support/files.h"
#include "support/injectedcalls.h"
#include "support/toolrun.h"
#include "system/sys.h"

namespace {

namespace fs = std::filesystem;
using vornelith::testsupport::Call;
using vornelith::testsupport::Command;
using vornelith::testsupport::exists;
using vornelith::testsupport::InjectedFaults;
using vornelith::testsupport::listDirectory;
using vornelith::testsupport::readFile;
using vornelith::testsupport::ToolTest;
using vornelith::testsupport::writeFile;
namespace sys = vornelith::sys;

// The object example in three modes: each mode writes a different text.
constexpr const char* kSource = R"({"e":"x","b":{"d":3,"c":2},"a":1})";
// Against kSource, "a" and "b.c" exist on both sides, while "g" and "b.f" are new. So add takes
// all four, equal takes only 5 and 7, and remove drops "a" and "b.c".
constexpr const char* kDelta = R"({"g":true,"b":{"c":7,"f":8},"a":5})";
constexpr const char* kAdded =
    "{\n\t\"a\": 5,\n\t\"b\": {\n\t\t\"c\": 7,\n\t\t\"d\": 3,\n\t\t\"f\": 8\n\t},\n\t\"e\": \"x\",\n\t\"g\": "
    "true\n}\n";
// Remove goes by name, not by value: "a" is 1 in the source and 5 in the delta, and still goes.
// The members come out sorted, although kSource lists "e" first.
constexpr const char* kRemoved = "{\n\t\"b\": {\n\t\t\"d\": 3\n\t},\n\t\"e\": \"x\"\n}\n";
constexpr const char* kEqualled =
    "{\n\t\"a\": 5,\n\t\"b\": {\n\t\t\"c\": 7,\n\t\t\"d\": 3\n\t},\n\t\"e\": \"x\"\n}\n";

using MergeCommand = ToolTest;

// The source must be read in full before the destination is opened for writing, since both are one
// file here.
TEST_F(MergeCommand, DestinationNamingTheSourceReplacesIt) {
  writeFile(at("a.json"), kSource);
  writeFile(at("d.json"), kDelta);
  EXPECT_EQ(run({"merge", "+", "a.json", "d.json", "a.json"}).status, 0);
  EXPECT_EQ(readFile(at("a.json")), kAdded);
  EXPECT_EQ(readFile(at("d.json")), kDelta);
  // The exact listing also shows that no temporary file stays behind.
  EXPECT_EQ(listDirectory(work_), (std::vector<std::string>{"a.json", "d.json", "vornelith.log"}));
  EXPECT_EQ(newEntries(), (std::vector<std::string>{"Arguments  [vornelith merge + a.json d.json a.json]",
                                                    "Inside Add", "<nil>"}));
}

TEST_F(MergeCommand, MissingSourceStopsBeforeTheDelta) {
  // A reader that opens the FIFO blocks until a writer comes, so a run that finishes on its own
  // never opened the delta.
  ASSERT_EQ(mkfifo(at("d.json").c_str(), 0644), 0);
  // Old content in the destination shows that a failed read neither truncates nor removes it.
  writeFile(at("out.json"), "old\n");
  Command guarded;
  // Bounds the wait: a tool stuck on opening the FIFO is reported through `guarded` instead of
  // hanging the test.
  guarded.guard = std::chrono::seconds(30);
  const auto outcome = run({"merge", "-", "missing.json", "d.json", "out.json"}, guarded);
  EXPECT_FALSE(outcome.guarded) << "the delta file was opened";
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(readFile(at("out.json")), "old\n");
  // The mode entry comes before the open error, so the mode is chosen before any file is read.
  EXPECT_EQ(newEntries(),
            (std::vector<std::string>{"Arguments  [vornelith merge - missing.json d.json out.json]",
                                      "Inside Remove", "open missing.json: no such file or directory"}));
}

// "l" is an array in the source and a string in the delta, which ends the merge. The message names
// "cfg", the object that holds the conflict, and not "l" itself.
TEST_F(MergeCommand, MergeFailureWritesNoDestination) {
  writeFile(at("a.json"), R"({"cfg":{"l":[{"name":"a"}]},"o":{"k":1}})");
  writeFile(at("d.json"), R"({"cfg":{"l":"x"}})");
  EXPECT_EQ(run({"merge", "=", "a.json", "d.json", "out.json"}).status, 0);
  EXPECT_FALSE(exists(at("out.json")));
  EXPECT_EQ(newEntries(),
            (std::vector<std::string>{"Arguments  [vornelith merge = a.json d.json out.json]", "Inside equal",
                                      "Not supported format for delta file:cfg"}));
}

// The missing argument acts as an empty file name, which is why nothing stands between "open" and
// the colon in the log. The source file must stay as it was.
TEST_F(MergeCommand, WithoutDestinationWritesNothing) {
  writeFile(at("a.json"), kSource);
  writeFile(at("d.json"), kDelta);
  EXPECT_EQ(run({"merge", "+", "a.json", "d.json"}).status, 0);
  EXPECT_EQ(readFile(at("a.json")), kSource);
  EXPECT_EQ(listDirectory(work_), (std::vector<std::string>{"a.json", "d.json", "vornelith.log"}));
  EXPECT_EQ(newEntries(), (std::vector<std::string>{"Arguments  [vornelith merge + a.json d.json]",
                                                    "Inside Add", "open : no such file or directory"}));
}

// ---- Merge in process ------------------------------------------------------------------------

struct ModeNameCase {
  const char* id;
  const char* modeName;
  // Compared by address, so the chosen mode must be the shared `instance` object and not a copy.
  const vornelith::IMergeMode* mode;
  const char* written;
};

// Any name but "remove" and "equal" selects add, while the dispatcher's operator falls back to
// equal: two steps with two fallbacks, side by side in service/modes.h.
const ModeNameCase kModeNames[] = {
    {"Add", "add", &vornelith::modeAdd::instance, kAdded},
    {"Remove", "remove", &vornelith::modeLess::instance, kRemoved},
    {"Equal", "equal", &vornelith::modeSame::instance, kEqualled},
    {"RemoveInCapitals", "REMOVE", &vornelith::modeAdd::instance, kAdded},
    {"EqualCapitalised", "Equal", &vornelith::modeAdd::instance, kAdded},
    {"EqualWithSpace", "equal ", &vornelith::modeAdd::instance, kAdded},
    {"Empty", "", &vornelith::modeAdd::instance, kAdded},
};

// The quotes make the empty name and the trailing space of "equal " visible in failure output.
void PrintTo(const ModeNameCase& c, std::ostream* os) { *os << '"' << c.modeName << '"'; }

// ToolTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class MergeModeName : public ToolTest, public ::testing::WithParamInterface<ModeNameCase> {};

TEST_P(MergeModeName, ChoosesTheMode) {
  const ModeNameCase& c = GetParam();
  writeFile(at("a.json"), kSource);
  writeFile(at("d.json"), kDelta);
  vornelith::mergeRequest request;
  // Merge runs in the test process, so the files are named through at() and not by bare names as
  // in the tool runs.
  request.sourceFile = at("a.json");
  request.deltaFile = at("d.json");
  request.destinationFile = at("out.json");
  request.modeName = c.modeName;
  request.mode = &vornelith::modeLess::instance;  // whatever it held is replaced
  const vornelith::Failure result = vornelith::mergeServiceImpl{}.Merge(request);
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(request.mode, c.mode);
  EXPECT_EQ(readFile(at("out.json")), c.written);
  // Merge sets only the mode pointer: "REMOVE" stays in the request although add was chosen.
  EXPECT_EQ(request.modeName, c.modeName);
  EXPECT_EQ(request.sourceFile, at("a.json"));
}

INSTANTIATE_TEST_SUITE_P(Names, MergeModeName, ::testing::ValuesIn(kModeNames),
                         [](const auto& testInfo) { return std::string(testInfo.param.id); });

class MergeFiles : public ToolTest {
 protected:
  // Runs Merge on names within the scratch directory. The request's `mode` is left unset here
  // because Merge picks it from modeName.
  vornelith::Failure merge(const std::string& source, const std::string& delta,
                           const std::string& destination, const char* modeName = "add") {
    vornelith::mergeRequest request;
    request.sourceFile = at(source);
    request.deltaFile = at(delta);
    request.destinationFile = at(destination);
    request.modeName = modeName;
    return vornelith::mergeServiceImpl{}.Merge(request);
  }
};

TEST_F(MergeFiles, MissingDeltaLeavesDestination) {
  writeFile(at("a.json"), kSource);
  writeFile(at("out.json"), "old\n");
  const vornelith::Failure result = merge("a.json", "missing.json", "out.json");
  ASSERT_FALSE(result.ok());
  // The message repeats the path just as the request gave it, here the full one.
  EXPECT_EQ(result.message(), "open " + at("missing.json") + ": no such file or directory");
  EXPECT_EQ(readFile(at("out.json")), "old\n");
}

// As with the source, the delta must be read completely before its file is overwritten.
TEST_F(MergeFiles, DestinationNamingTheDeltaReplacesIt) {
  writeFile(at("a.json"), kSource);
  writeFile(at("d.json"), kDelta);
  const vornelith::Failure result = merge("a.json", "d.json", "d.json", "remove");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(readFile(at("d.json")), kRemoved);
  EXPECT_EQ(readFile(at("a.json")), kSource);
}

TEST_F(MergeFiles, LongerDestinationKeepsNoOldText) {
  writeFile(at("a.json"), kSource);
  writeFile(at("d.json"), kDelta);
  // 5000 bytes are far more than kEqualled, so a write without truncation would leave a tail of
  // "z".
  writeFile(at("out.json"), std::string(5000, 'z'));
  const vornelith::Failure result = merge("a.json", "d.json", "out.json", "equal");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(readFile(at("out.json")), kEqualled);
}

TEST_F(MergeFiles, ExistingDestinationKeepsItsPermissions) {
  writeFile(at("a.json"), kSource);
  writeFile(at("d.json"), kDelta);
  writeFile(at("out.json"), "old\n");
  // chmod ignores the umask, so the file has exactly 0640 before the merge. A destination created
  // anew under a common umask of 022 would end up with 0644 instead.
  ASSERT_EQ(chmod(at("out.json").c_str(), 0640), 0);
  const vornelith::Failure result = merge("a.json", "d.json", "out.json");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(readFile(at("out.json")), kAdded);
  struct stat st {};
  ASSERT_EQ(stat(at("out.json").c_str(), &st), 0);
  // The mask removes the file type bits and keeps the permissions with the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(MergeFiles, NewDestinationFollowsTheUmask) {
  writeFile(at("a.json"), kSource);
  writeFile(at("d.json"), kDelta);
  // The umask belongs to the whole process, so it is changed only after the inputs are written and
  // put back before any assertion can leave the test.
  const mode_t old = umask(027);
  const vornelith::Failure result = merge("a.json", "d.json", "out.json");
  umask(old);
  ASSERT_TRUE(result.ok()) << result.message();
  struct stat st {};
  ASSERT_EQ(stat(at("out.json").c_str(), &st), 0);
  // A new file asks for 0666, and clearing the bits of 027 leaves 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No vornelith.log here: merging in process leaves only the destination in the directory, unlike
  // a tool run.
  EXPECT_EQ(listDirectory(work_), (std::vector<std::string>{"a.json", "d.json", "out.json"}));
}

// The destination is the file that its path names: a symbolic link keeps pointing at it, and
// every other name of the file sees the new text.
TEST_F(MergeFiles, DestinationWrittenThroughLinks) {
  writeFile(at("a.json"), kSource);
  writeFile(at("d.json"), kDelta);
  writeFile(at("real.json"), "old\n");
  // A relative target is resolved from the directory of the link, so it finds real.json whatever
  // the working directory is.
  ASSERT_EQ(symlink("real.json", at("link.json").c_str()), 0);
  // A hard link shares the file itself. Renaming a new file over the destination would leave
  // "old\n" under this name, so the text has to be written in place.
  ASSERT_EQ(link(at("real.json").c_str(), at("other.json").c_str()), 0);
  const vornelith::Failure result = merge("a.json", "d.json", "link.json", "remove");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_TRUE(fs::is_symlink(at("link.json")));
  EXPECT_EQ(readFile(at("real.json")), kRemoved);
  EXPECT_EQ(readFile(at("other.json")), kRemoved);
  EXPECT_EQ(listDirectory(work_),
            (std::vector<std::string>{"a.json", "d.json", "link.json", "other.json", "real.json"}));
}

TEST_F(MergeFiles, AbsentSourceIsWrittenAsNullUnlessAdded) {
  writeFile(at("a.json"), "null");
  writeFile(at("d.json"), R"({"k":[{"name":"x"}]})");
  // Each mode gets its own destination, so a.json still holds null for the second merge.
  vornelith::Failure result = merge("a.json", "d.json", "equal.json", "equal");
  ASSERT_TRUE(result.ok()) << result.message();
  // Equal changes only what the source has, and a null source has no members, so "k" is not taken
  // over.
  EXPECT_EQ(readFile(at("equal.json")), "null\n");
  result = merge("a.json", "d.json", "add.json", "add");
  ASSERT_TRUE(result.ok()) << result.message();
  // Add builds the object from the delta alone when the source is null.
  EXPECT_EQ(readFile(at("add.json")), "{\n\t\"k\": [\n\t\t{\n\t\t\t\"name\": \"x\"\n\t\t}\n\t]\n}\n");
}

}  // namespace

// Memory refused at any mapping of a merge ends it with one message that names the step that ran
// out and its file (reading an input, merging the delta, writing the destination), and nothing
// is written. Each mapping of a merge large enough to map its blocks is refused in turn.
TEST_F(MergeFiles, RefusedMemoryNamesTheStep) {
  constexpr int kElements = 150000;
  std::string delta = "{\"l\":[";
  for (int i = 0; i < kElements; ++i)
    delta.append(i == 0 ? "" : ",").append("{\"name\":\"").append(std::to_string(i)).append("\"}");
  delta += "]}";
  writeFile(at("a.json"), "{\"l\":[],\"big\":\"" + std::string(size_t{3} << 20, 'x') + "\"}");
  writeFile(at("d.json"), delta);
  int mappings = 0;
  {
    InjectedFaults counting;
    ASSERT_TRUE(merge("a.json", "d.json", "out.json").ok());
    mappings = counting.count(Call::mmap);
  }
  ASSERT_GT(mappings, 2);
  ASSERT_EQ(unlink(at("out.json").c_str()), 0);
  std::set<std::string> messages;
  for (int nth = 1; nth <= mappings; ++nth) {
    InjectedFaults faults({{Call::mmap, nth, ENOMEM}});
    const vornelith::Failure result = merge("a.json", "d.json", "out.json");
    if (result.ok()) {  // a mapping whose refusal the run takes in its stride (none wrote then)
      ASSERT_EQ(unlink(at("out.json").c_str()), 0);
      continue;
    }
    messages.insert(result.message());
    EXPECT_FALSE(exists(at("out.json"))) << result.message();
  }
  const std::set<std::string> steps = {"read " + at("a.json") + ": cannot allocate memory",
                                       "read " + at("d.json") + ": cannot allocate memory",
                                       "merge " + at("d.json") + ": cannot allocate memory"};
  for (const std::string& message : messages)
    EXPECT_TRUE(steps.contains(message) || message == "write " + at("out.json") + ": cannot allocate memory")
        << message;
  for (const std::string& step : steps) EXPECT_TRUE(messages.contains(step)) << step;
}

// Each path of a merge is walked once: the source, the delta, and the destination (looked at,
// locked and written through what that one walk opened). A walk starts from "/" or the working
// directory, or reaches its last folder in one call from the working directory.
std::vector<std::string> walked;
sys::Calls* realCalls = nullptr;
int countingOpen(const char* path, int flags, mode_t mode) {
  if ((flags & O_PATH) != 0 && (flags & O_DIRECTORY) != 0 &&
      (std::string_view(path) == "/" || std::string_view(path) == "."))
    walked.emplace_back(path);
  return realCalls->open(path, flags, mode);
}
int countingResolving(int dirfd, const char* path, int flags, unsigned long long resolve) {
  if (dirfd == AT_FDCWD) walked.emplace_back(path);
  return realCalls->openatResolving(dirfd, path, flags, resolve);
}

TEST_F(MergeFiles, EachPathIsWalkedOnce) {
  struct Case {
    const char* name;
    bool destinationExists;
    size_t walks;  // a missing destination is walked to again for the writing
  };
  for (const Case& c : {Case{"existing destination", true, 3}, Case{"new destination", false, 4}}) {
    writeFile(at("a.json"), kSource);
    writeFile(at("d.json"), kDelta);
    if (c.destinationExists) writeFile(at("out.json"), "{}");
    sys::Calls real = sys::calls();
    realCalls = &real;
    sys::Calls counting = real;
    counting.open = countingOpen;
    counting.openatResolving = countingResolving;
    walked.clear();
    {
      const sys::ScopedCalls scoped(counting);
      ASSERT_TRUE(merge("a.json", "d.json", "out.json").ok()) << c.name;
    }
    EXPECT_EQ(walked.size(), c.walks) << c.name << ": " << ::testing::PrintToString(walked);
    ASSERT_EQ(unlink(at("out.json").c_str()), 0);
  }
}
