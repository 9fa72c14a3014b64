// Runs every case folder of tests/data/patch (layout in its README.md) through the built
// vornelith-run: the destination's bytes or its absence, standard error, the exit status and the
// run log.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/toolrun.h"

namespace vornelith {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

// collectCases and the message for an empty collection both go by this folder; VORNELITH_TEST_DATA
// has to come from the build as a string.
fs::path caseRoot() { return fs::path(VORNELITH_TEST_DATA) / "patch"; }

/// One case folder: its overlays in the order they apply.
struct PatchCase {
  std::string id;
  fs::path dir;
  std::vector<std::string> overlays;
};

// GoogleTest finds this by overload; without it a failing case would be shown as the struct's raw
// bytes instead of its folder name.
void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.id; }

// Called twice: the layout test passes a vector and reports what lands in it, the instantiation
// passes null because no test is running yet. A folder with problems still becomes a case.
std::vector<PatchCase> collectCases(std::vector<std::string>* problems) {
  std::vector<PatchCase> cases;
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator(caseRoot()))
    if (entry.is_directory()) dirs.push_back(entry.path());
  // directory_iterator gives no fixed order; sorting keeps the cases in the same order on each
  // run.
  std::sort(dirs.begin(), dirs.end());
  const std::vector<std::string> known = {"source.json",      "options",  "expected.json",
                                          "expected.failure", "warnings", "logged"};
  for (const fs::path& dir : dirs) {
    PatchCase c{dir.filename().string(), dir, {}};
    auto problem = [&](const std::string& what) {
      if (problems != nullptr) problems->push_back(c.id + ": " + what);
    };
    if (testsupport::exists((dir / "overlay.json").string())) c.overlays.push_back("overlay.json");
    // Numbering starts at 1 and ends at the first gap: with overlay1 and overlay3, the latter is
    // not collected and the scan below reports it as unexpected.
    for (int n = 1; testsupport::exists((dir / ("overlay" + std::to_string(n) + ".json")).string()); ++n)
      c.overlays.push_back("overlay" + std::to_string(n) + ".json");
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (std::find(known.begin(), known.end(), name) == known.end() &&
          std::find(c.overlays.begin(), c.overlays.end(), name) == c.overlays.end())
        problem("unexpected file " + name);
    }
    const bool json = testsupport::exists((dir / "expected.json").string());
    const bool failure = testsupport::exists((dir / "expected.failure").string());
    if (!testsupport::exists((dir / "source.json").string())) problem("needs source.json");
    if (c.overlays.empty()) problem("needs overlay.json, or overlay1.json, overlay2.json, ...");
    // overlay.json is pushed before any numbered one, so looking at the front is enough.
    if (c.overlays.size() > 1 && c.overlays.front() == "overlay.json")
      problem("overlay.json and numbered overlays");
    // Equal flags mean both files or neither.
    if (json == failure) problem("needs expected.json or expected.failure, not both");
    if (failure && testsupport::exists((dir / "warnings").string())) problem("warnings beside a failure");
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(PatchCaseLayout, EveryFolderFitsTheLayout) {
  std::vector<std::string> problems;
  EXPECT_FALSE(collectCases(&problems).empty()) << "no cases under " << caseRoot();
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

// A missing file reads as empty: without options no words are added, and without warnings standard
// error must be empty.
std::string optional(const fs::path& path) {
  return testsupport::exists(path.string()) ? readFile(path.string()) : std::string();
}

class PatchCaseTest : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchCaseTest, GivesExpectedResult) {
  const PatchCase& c = GetParam();
  testsupport::Scratch folder;
  std::vector<std::string> args;
  std::istringstream options(optional(c.dir / "options"));
  // Split at whitespace with no quoting, so an option in this file cannot hold a blank.
  for (std::string word; options >> word;) args.push_back(word);
  args.insert(args.end(), {"patch", "source.json"});
  testsupport::writeFile(folder / "source.json", readFile((c.dir / "source.json").string()));
  for (const std::string& overlay : c.overlays) {
    testsupport::writeFile(folder / overlay, readFile((c.dir / overlay).string()));
    args.push_back(overlay);
  }
  args.push_back("out.json");

  const testsupport::Outcome outcome =
      testsupport::run(testsupport::Command{.directory = folder.path(),
                                            .args = args,
                                            .program = VORNELITH_RUN_BINARY,
                                            .argv0 = "vornelith-run",
                                            .guard = std::chrono::seconds(60)});
  const bool fails = testsupport::exists((c.dir / "expected.failure").string());
  EXPECT_EQ(outcome.out, "");
  std::string logged;
  if (fails) {
    EXPECT_EQ(outcome.status, 1);
    const std::string expected = readFile((c.dir / "expected.failure").string());
    EXPECT_EQ(outcome.err, expected);
    EXPECT_FALSE(testsupport::exists(folder / "out.json")) << "written after a failure:\n"
                                                           << readFile(folder / "out.json");
    // The run log records the failure as standard error tells it, without the program's name,
    // without the place in the overlay, and without the overlay's name when there is one overlay.
    logged = expected.substr(0, expected.find('\n'));
    // The prefix is 15 characters long, its final blank included.
    if (logged.starts_with("vornelith-run: ")) logged.erase(0, 15);
    for (const std::string& overlay : c.overlays) {
      if (!logged.starts_with(overlay + ":")) continue;
      // For "drop.json:1:8: env: ..." the search starts at index 9, passes the colons before the
      // digits and stops at 13, so rest is 15, where env begins.
      const size_t rest = logged.find(": ", overlay.size()) + 2;  // after "NAME:LINE:COLUMN: "
      logged = (c.overlays.size() == 1 ? std::string() : overlay + ": ") + logged.substr(rest);
      break;
    }
  } else {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, optional(c.dir / "warnings"));
    EXPECT_EQ(readFile(folder / "out.json"), readFile((c.dir / "expected.json").string()));
    logged = "<nil>";
  }
  // A logged file overrides the message worked out above, for cases whose log text differs from
  // standard error; one final newline is dropped.
  if (testsupport::exists((c.dir / "logged").string())) {
    logged = readFile((c.dir / "logged").string());
    if (logged.ends_with('\n')) logged.pop_back();
  }
  // Whole-vector equality: an entry more, fewer or out of order fails.
  EXPECT_EQ(
      testsupport::logMessages(folder.path()),
      (std::vector<std::string>{testsupport::argumentsEntry(args, "vornelith-run"), "Inside Patch", logged}));
  // The run worked on copies in the scratch folder; compare them with the originals to see that no
  // overlay was written to.
  for (const std::string& overlay : c.overlays)
    EXPECT_EQ(readFile(folder / overlay), readFile((c.dir / overlay).string())) << overlay << " changed";
}

// Folder names become test names, which GoogleTest wants unique and made of letters, digits and
// underscores.
std::string caseName(const ::testing::TestParamInfo<PatchCase>& info) { return info.param.id; }

INSTANTIATE_TEST_SUITE_P(Folders, PatchCaseTest, ::testing::ValuesIn(collectCases(nullptr)), caseName);

}  // namespace
}  // namespace vornelith
