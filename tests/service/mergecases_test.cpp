// Runs every case folder of tests/data/merge (layout in its README.md) twice: in process (parse
// both documents, merge, compare the written source or the failure message byte for byte), and
// through the built tool (compare the destination's bytes, or its absence, and the run log).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "mergetesting.h"
#include "support/files.h"
#include "support/toolrun.h"

namespace {

namespace fs = std::filesystem;
using vornelith::testsupport::readFile;
using vornelith::testsupport::textOf;

// The names serve as the content of a mode file, as the middle part of an expected.<mode> file
// name, and as the runs that a bare expected file expands to. The tool test gives "=" to every
// name but "add" and "remove", so a fourth mode needs its own branch there.
constexpr std::array<const char*, 3> kModes = {"add", "remove", "equal"};

/// One run of one case folder in one mode.
struct MergeCase {
  // The folder name. It starts the test name that caseName builds.
  std::string id;
  std::string mode;
  fs::path dir;
  fs::path expected;  // a .json text or a .failure message
};

fs::path caseRoot() { return fs::path(VORNELITH_TEST_DATA) / "merge"; }

bool isMode(const std::string& s) { return std::find(kModes.begin(), kModes.end(), s) != kModes.end(); }

// Drops newlines, spaces and carriage returns from the end only, so "add\n" becomes "add" while "
// add" keeps its blank and isMode refuses it.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

/// Collects the runs of every case folder; what does not fit the layout goes to `problems`.
std::vector<MergeCase> collectCases(std::vector<std::string>* problems) {
  std::vector<MergeCase> cases;
  // With an error code, a missing root gives an empty loop and a reported problem instead of an
  // exception while the suites below collect their parameters.
  std::error_code ec;
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator(caseRoot(), ec))
    if (entry.is_directory()) dirs.push_back(entry.path());
  if (ec && problems) problems->push_back(caseRoot().string() + ": " + ec.message());
  // Directory iteration has no set order; sorting keeps the order of the tests stable between runs
  // and machines.
  std::sort(dirs.begin(), dirs.end());

  for (const fs::path& dir : dirs) {
    const std::string id = dir.filename().string();
    // A problem does not stop the collection: the folder still yields its runs. With a null
    // `problems` the message is dropped, which suits the two instantiations, since MergeCaseLayout
    // reports it.
    auto problem = [&](const std::string& what) {
      if (problems) problems->push_back(id + ": " + what);
    };
    // GoogleTest accepts only letters, digits and underscores in a parameter name. The lambda
    // takes an unsigned char because isalnum is undefined for negative values.
    if (!std::all_of(id.begin(), id.end(), [](unsigned char ch) { return std::isalnum(ch) != 0; }))
      problem("a case id holds only letters and digits");
    std::map<std::string, fs::path> expectations;  // "" for every mode, else the mode name
    std::string onlyMode;
    bool hasSource = false, hasDelta = false;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      const std::string stem = entry.path().stem().string();
      const std::string ext = entry.path().extension().string();
      if (name == "source.json") {
        hasSource = true;
      } else if (name == "delta.json") {
        hasDelta = true;
      } else if (name == "mode") {
        onlyMode = trimmed(readFile(entry.path().string()));
        if (!isMode(onlyMode)) problem("mode file holds '" + onlyMode + "'");
      } else if ((ext == ".json" || ext == ".failure") && stem == "expected") {
        if (expectations.count("")) problem("both expected.json and expected.failure");
        expectations[""] = entry.path();
      } else if ((ext == ".json" || ext == ".failure") && stem.rfind("expected.", 0) == 0 &&
                 isMode(stem.substr(9))) {
        // stem() drops only the last extension: "expected.add.json" gives "expected.add", and
        // substr(9) skips "expected." to leave "add". An expected.add.failure beside it lands on
        // the same key.
        if (expectations.count(stem.substr(9))) problem("two expectations for " + stem.substr(9));
        expectations[stem.substr(9)] = entry.path();
      } else {
        problem("unexpected file " + name);
      }
    }
    if (!hasSource || !hasDelta) problem("needs source.json and delta.json");
    if (expectations.empty()) problem("has no expectation");
    // The empty key already stands for every mode, so a per-mode file next to it would run one
    // mode twice and give two tests the same name.
    if (expectations.count("") && expectations.size() > 1)
      problem("mixes expected.json/.failure with per-mode expectations");
    // A mode file narrows a bare expectation to one run; per-mode files already carry their mode
    // in their names.
    if (!onlyMode.empty() && !expectations.count("")) problem("a mode file needs expected.json or .failure");

    for (const auto& [mode, path] : expectations) {
      if (!mode.empty()) {
        cases.push_back({id, mode, dir, path});
      } else if (!onlyMode.empty()) {
        cases.push_back({id, onlyMode, dir, path});
      } else {
        // Without a mode file, one expected.json stands for three runs: a folder "x1" gives x1 in
        // add, remove and equal, all compared with the same file.
        for (const char* m : kModes) cases.push_back({id, m, dir, path});
      }
    }
  }
  return cases;
}

TEST(MergeCaseLayout, EveryFolderFitsTheLayout) {
  std::vector<std::string> problems;
  std::vector<MergeCase> cases = collectCases(&problems);
  // A root that exists but holds no folders raises no problem, so it is checked on its own.
  EXPECT_FALSE(cases.empty()) << "no cases under " << caseRoot();
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MergeCase. It names the case in failure output.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.id << " in mode " << c.mode; }

class MergeCaseTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeCaseTest, GivesExpectedResult) {
  const MergeCase& c = GetParam();
  vornelith::Arena arena;
  vornelith::Value source, delta;
  vornelith::Failure read =
      vornelith::parseDocument(readFile((c.dir / "source.json").string()), arena, source);
  ASSERT_TRUE(read.ok()) << "source.json: " << read.message();
  read = vornelith::parseDocument(readFile((c.dir / "delta.json").string()), arena, delta);
  ASSERT_TRUE(read.ok()) << "delta.json: " << read.message();
  const std::string deltaBefore = textOf(delta);

  const vornelith::mergeRequest request = vornelith::testsupport::requestFor(c.mode);
  const vornelith::Failure result = vornelith::mergeServiceImpl{}.mergeMaps(source, delta, request, arena);

  const std::string expected = readFile(c.expected.string());
  if (c.expected.extension() == ".failure") {
    ASSERT_FALSE(result.ok()) << "merged without failure into:\n" << textOf(source);
    EXPECT_EQ(result.message(), expected);
  } else {
    ASSERT_TRUE(result.ok()) << "failed: " << result.message();
    EXPECT_EQ(textOf(source), expected);
    // The writer's threads, forced on for a document this small, write the same bytes.
    vornelith::forceWriterThreads(3);
    const std::string threaded = vornelith::testsupport::writtenText(source);
    vornelith::forceWriterThreads(0);
    EXPECT_EQ(threaded, expected) << "written by three threads";
  }
  EXPECT_EQ(textOf(delta), deltaBefore) << "the merge changed its delta";
}

// The same case through the built tool: the destination holds the expected bytes and the run
// log ends with "<nil>", or no destination is written and the log ends with the message.
class MergeCaseThroughTool : public vornelith::testsupport::ToolTest,
                             public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeCaseThroughTool, GivesExpectedResult) {
  const MergeCase& c = GetParam();
  const std::string op = c.mode == "add" ? "+" : c.mode == "remove" ? "-" : "=";
  const std::string modeEntry = c.mode == "add"      ? "Inside Add"
                                : c.mode == "remove" ? "Inside Remove"
                                                     : "Inside equal";
  // The tool runs in a scratch directory, where a relative path to the test data would not
  // resolve; "out.json" stays relative so that it lands there.
  const std::string source = fs::absolute(c.dir / "source.json").string();
  const std::string delta = fs::absolute(c.dir / "delta.json").string();
  // The status is 0 for failing cases too; a failed merge shows only in the log and in the absent
  // destination.
  ASSERT_EQ(run({"merge", op, source, delta, "out.json"}).status, 0);

  const std::string expected = readFile(c.expected.string());
  const bool fails = c.expected.extension() == ".failure";
  const std::string arguments =
      "Arguments  [vornelith merge " + op + " " + source + " " + delta + " out.json]";
  // Comparing the whole list also catches surplus entries and a wrong order: arguments, mode,
  // outcome.
  EXPECT_EQ(newEntries(), (std::vector<std::string>{arguments, modeEntry, fails ? expected : "<nil>"}));
  if (fails) {
    EXPECT_FALSE(vornelith::testsupport::exists(at("out.json"))) << "written after a failure:\n"
                                                                 << readFile(at("out.json"));
  } else {
    EXPECT_EQ(readFile(at("out.json")), expected);
  }
}

// Joins id and capitalised mode: "x1" and "add" give "x1Add". The arithmetic holds only for a
// lowercase ASCII first letter, which each name in kModes has.
std::string caseName(const ::testing::TestParamInfo<MergeCase>& info) {
  std::string mode = info.param.mode;
  mode[0] = static_cast<char>(mode[0] - 'a' + 'A');
  return info.param.id + mode;
}

// Both suites collect the folders anew, and the sorted order gives them the same cases.
INSTANTIATE_TEST_SUITE_P(Folders, MergeCaseTest, ::testing::ValuesIn(collectCases(nullptr)), caseName);
INSTANTIATE_TEST_SUITE_P(Folders, MergeCaseThroughTool, ::testing::ValuesIn(collectCases(nullptr)), caseName);

}  // namespace
