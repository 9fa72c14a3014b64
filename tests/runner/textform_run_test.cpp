// vornelith-run with --jsonc, --keep-format and --indent, through the built program: files with
// comments read, the source's form written back, and previews that show only what changed.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runfront.h"
#include "support/files.h"
#include "support/toolrun.h"

namespace vornelith {
namespace {

using testsupport::readFile;
using testsupport::Scratch;
using testsupport::writeFile;

// VORNELITH_TEST_DATA must be a string literal, since it is joined to "/jsonc/" by placing the two
// side by side. The tests use the text both as a run's input and as what they compare with.
std::string corpus(const std::string& name) { return readFile(VORNELITH_TEST_DATA "/jsonc/" + name); }

// The lines that a unified diff takes out and puts in, each with its sign.
std::multiset<std::string> changedLines(const std::string& diff) {
  // A multiset ignores where in the diff a line stands but still counts repeats, so a line changed
  // twice must also be listed twice in the expectation.
  std::multiset<std::string> lines;
  std::istringstream in(diff);
  // getline drops the newline and also yields a last line that has none, so expected lines are
  // written without "\n".
  for (std::string line; std::getline(in, line);) {
    // The two file headers begin with the same signs as changed lines, so they have to be skipped
    // before the test below would take them in.
    if (line.starts_with("---") || line.starts_with("+++")) continue;
    // The sign stays on the line, which keeps a removal and an addition of the same text apart.
    // Context lines and "@@" hunk headers match neither sign and drop out.
    if (line.starts_with("-") || line.starts_with("+")) lines.insert(line);
  }
  return lines;
}

// One run of the program: the files to write first, the arguments, and everything the run must
// show for it. Rows that stop after err expect no destination, through the defaults of the last
// two fields.
struct FormCase {
  const char* name;
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  int status;
  // All of standard error, compared exactly: one more warning or a changed word fails the case,
  // and "" demands silence.
  std::string err;
  // A name is read back from the folder, while "-" means that the text is expected on standard
  // output. It has to agree with the last operand in args, because nothing derives one from the
  // other.
  std::string destination{};  // "": none written
  std::string expected{};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormCase. Without it a failing case would be described by a dump of the struct.
void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

// GoogleTest puts this into the test's name, so each row needs a unique name made of letters,
// digits or underscores.
std::string caseName(const ::testing::TestParamInfo<FormCase>& info) { return info.param.name; }

// The table's cases run as the suite Forms/FormRun. The plain TESTs further down that share the
// name FormRun form a suite of their own and do not use this fixture.
class FormRun : public ::testing::TestWithParam<FormCase> {};

// Writes the files, runs once, then compares status, messages and result. These are EXPECTs, so a
// wrong status does not hide the message that explains it.
TEST_P(FormRun, Case) {
  const FormCase& c = GetParam();
  Scratch folder;
  for (const auto& [name, bytes] : c.files) writeFile(folder / name, bytes);
  const testsupport::Outcome outcome = runFront(folder.path(), c.args);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.err, c.err);
  // A refused or misused run must not leave out.json behind, not even an empty one. The check and
  // removefile rows pass here too, as they name no such file.
  if (c.destination.empty()) {
    EXPECT_FALSE(testsupport::exists(folder / "out.json"));
  } else if (c.destination == "-") {
    EXPECT_EQ(outcome.out, c.expected);
  } else {
    EXPECT_EQ(readFile(folder / c.destination), c.expected);
  }
}

const std::string kCommented =
    "{\n  // the port\n  \"port\": 80, /* old */\n  \"hosts\": [\"a\", \"b\",],\n}\n";
const std::string kPortDelta = "{\"port\": 8080}";
// The canonical form of kCommented once port is 8080: hosts moves ahead of port by name order,
// each list element gets its own line, tabs indent, and comments and trailing commas are gone.
const std::string kCanonical = "{\n\t\"hosts\": [\n\t\t\"a\",\n\t\t\"b\"\n\t],\n\t\"port\": 8080\n}\n";

INSTANTIATE_TEST_SUITE_P(
    Forms, FormRun,
    ::testing::Values(
        FormCase{
            "CommentsRefusedWithoutJsonc",
            {{"a.json", kCommented}, {"d.json", kPortDelta}},
            {"--no-log", "merge", "+", "a.json", "d.json", "out.json"},
            1,
            "vornelith-run: a.json:2:3: invalid character '/' looking for beginning of object key string\n"},
        FormCase{"CommentsReadAndToldLost",
                 {{"a.json", kCommented}, {"d.json", "{/* d */\"port\": 8080}"}},
                 {"--no-log", "--jsonc", "merge", "+", "a.json", "d.json", "out.json"},
                 0,
                 "vornelith-run: warning: a.json: comments are not kept in the canonical form (--keep-format "
                 "keeps the source's)\n"
                 "vornelith-run: warning: d.json: comments are not kept in the canonical form (--keep-format "
                 "keeps the source's)\n",
                 "out.json",
                 kCanonical},
        FormCase{"TrailingCommasOnlyNoWarning",
                 {{"a.json", "{\"hosts\": [\"a\", \"b\",], \"port\": 80,}"}, {"d.json", kPortDelta}},
                 {"--no-log", "--jsonc", "merge", "+", "a.json", "d.json", "out.json"},
                 0,
                 "",
                 "out.json",
                 kCanonical},
        FormCase{
            "StrictRefusesLostComments",
            {{"a.json", kCommented}, {"d.json", kPortDelta}},
            {"--no-log", "--jsonc", "--strict", "merge", "+", "a.json", "d.json", "out.json"},
            1,
            "vornelith-run: a.json: comments are not kept in the canonical form (--keep-format keeps the "
            "source's)\nvornelith-run: --strict: nothing written\n"},
        FormCase{"UnclosedCommentAtItsPlace",
                 {{"a.json", "{\n  \"a\": 1, /* open\n}\n"}, {"d.json", kPortDelta}},
                 {"--no-log", "--jsonc", "merge", "+", "a.json", "d.json", "out.json"},
                 1,
                 "vornelith-run: a.json:2:11: unexpected EOF (the input ends inside its value)\n"},
        FormCase{"KeptWithComments",
                 {{"a.json", kCommented}, {"d.json", "{\"port\": 8080, \"tls\": true} // not copied"}},
                 {"--no-log", "--jsonc", "--keep-format", "merge", "+", "a.json", "d.json", "out.json"},
                 0,
                 "",
                 "out.json",
                 "{\n  // the port\n  \"port\": 8080, /* old */\n  \"hosts\": [\"a\", \"b\",],\n  \"tls\": "
                 "true,\n}\n"},
        FormCase{"KeptRemovesWithComments",
                 {{"a.json", kCommented}, {"d.json", "{\"port\": 0}"}},
                 {"--no-log", "--jsonc", "--keep-format", "merge", "-", "a.json", "d.json", "-"},
                 0,
                 "",
                 "-",
                 "{\n  \"hosts\": [\"a\", \"b\",],\n}\n"},
        FormCase{"PatchKeptWithComments",
                 {{"a.json",
                   "{\n  // the port\n  \"port\": 80, /* old */\n  \"hosts\": [{\"name\": \"a\", \"ip\": "
                   "\"10.0.0.1\"}, "
                   "// first\n    {\"name\": \"b\", \"ip\": \"10.0.0.2\"},],\n}\n"},
                  {"o.json",
                   "{\"port\": null, \"hosts\": [{\"name\": \"b\", \"ip\": \"10.0.0.9\"}], \"tls\": true}"}},
                 {"--no-log", "--jsonc", "--keep-format", "patch", "a.json", "o.json", "-"},
                 0,
                 "",
                 "-",
                 "{\n  \"hosts\": [{\"name\": \"a\", \"ip\": \"10.0.0.1\"}, // first\n    {\"name\": \"b\", "
                 "\"ip\": "
                 "\"10.0.0.9\"},],\n  \"tls\": true,\n}\n"},
        FormCase{"KeptNumbersLoseNothing",
                 {{"a.json", "{\"big\": 123456789012345678901234567890, \"n\": 1}"},
                  {"d.json", "{\"n\": 12345678901234567890}"}},
                 {"--no-log", "--keep-format", "merge", "+", "a.json", "d.json", "-"},
                 0,
                 "vornelith-run: warning: d.json:1:7: the number 12345678901234567890 cannot be held exactly "
                 "and is "
                 "written as 12345678901234567000\n",
                 "-",
                 "{\"big\": 123456789012345678901234567890, \"n\": 12345678901234567000}"},
        FormCase{"KeptIndentedAnew",
                 {{"a.json", kCommented}, {"d.json", kPortDelta}},
                 {"--no-log", "--jsonc", "--keep-format", "--indent", "tab", "merge", "=", "a.json", "d.json",
                  "-"},
                 0,
                 "",
                 "-",
                 "{\n\t// the port\n\t\"port\": 8080, /* old */\n\t\"hosts\": [\"a\", \"b\",],\n}\n"},
        FormCase{"CanonicalIndented",
                 {{"a.json", "{\"hosts\": [\"a\", \"b\"], \"port\": 80}"}, {"d.json", kPortDelta}},
                 {"--no-log", "--indent=4", "merge", "+", "a.json", "d.json", "out.json"},
                 0,
                 "",
                 "out.json",
                 "{\n    \"hosts\": [\n        \"a\",\n        \"b\"\n    ],\n    \"port\": 8080\n}\n"},
        FormCase{"IndentChecked",
                 {{"a.json", "{}"}, {"d.json", "{}"}},
                 {"--indent", "0", "merge", "+", "a.json", "d.json", "out.json"},
                 2,
                 "vornelith-run: --indent takes a number of spaces (1 to 16) or 'tab', not '0'\n"
                 "usage: vornelith-run [OPTION]... merge|patch|check|move|rename|removefile ARGUMENT... (see "
                 "vornelith-run "
                 "--help)\n"},
        FormCase{"FormOptionsOfMergeOnly",
                 {{"a.json", "{}"}},
                 {"--jsonc", "removefile", "a.json"},
                 2,
                 "vornelith-run: --jsonc goes with merge, patch and check\n"
                 "usage: vornelith-run [OPTION]... removefile PATH\n"},
        FormCase{"KeepFormatNotForCheck",
                 {{"a.json", "{}"}},
                 {"--keep-format", "check", "a.json"},
                 2,
                 "vornelith-run: --keep-format and --indent go with merge and patch\n"
                 "usage: vornelith-run [OPTION]... check FILE...\n"},
        FormCase{"CheckWithComments",
                 {{"a.json", kCommented}, {"b.json", "{\"a\": [1,]}"}},
                 {"--jsonc", "check", "a.json", "b.json"},
                 0,
                 ""},
        FormCase{"CheckRefusesCommentsWithoutJsonc",
                 {{"a.json", kCommented}},
                 {"check", "a.json"},
                 1,
                 "a.json:2:3: invalid character '/' looking for beginning of object key string\n"},
        FormCase{"CheckUnclosedComment",
                 {{"a.json", "{\"a\": 1}\n/* open"}},
                 {"--jsonc", "check", "a.json"},
                 1,
                 "a.json:2:1: unexpected EOF (the input ends inside its value)\n"}),
    caseName);

// Merging {} changes no member, so with --keep-format the output must equal the source byte for
// byte, including spacing, line ends and comments.
TEST(FormRun, EmptyOverlayGivesTheCorpusBack) {
  for (const char* name :
       {"package.json", "tsconfig.json", "tsconfig.app.json", "eslintrc.json", "settings.json",
        "devcontainer.json", "crlf-tsconfig.json", "one-line.json", "composer.json"}) {
    Scratch folder;
    // Kept in memory because the run below has src.json as both source and destination.
    const std::string text = corpus(name);
    writeFile(folder / "src.json", text);
    writeFile(folder / "empty.json", "{}");
    const testsupport::Outcome outcome = runFront(
        folder.path(),
        {"--no-log", "--jsonc", "--keep-format", "merge", "+", "src.json", "empty.json", "src.json"});
    EXPECT_EQ(outcome.status, 0) << name << ": " << outcome.err;
    EXPECT_EQ(readFile(folder / "src.json"), text) << name;
  }
}

// A corpus file, the overlay merged into it, and the complete set of lines its diff may touch.
struct Preview {
  const char* source;
  std::string overlay;
  // The merge operator, handed on as an argument: "+" sets the overlay's members, "-" removes the
  // members it names.
  const char* mode;
  // Whole lines with sign, indentation and any comment on them; a changed line not listed here
  // fails the case.
  std::multiset<std::string> changed;
};

// Each preview must print exactly the expected changes and leave the file as it was.
TEST(FormRun, DiffShowsOnlyTheChangedLines) {
  const std::vector<Preview> cases = {
      {"package.json",
       R"({"version": "2.5.0", "scripts": {"typecheck": "tsc --noEmit"}, "dependencies": {"colord": "^2.9.4"}})",
       "+",
       {"-  \"version\": \"2.4.1\",", "+  \"version\": \"2.5.0\",",
        "-    \"lint\": \"eslint \\\"src/**/*.ts\\\"\"", "+    \"lint\": \"eslint \\\"src/**/*.ts\\\"\",",
        "+    \"typecheck\": \"tsc --noEmit\"", "-    \"colord\": \"^2.9.3\"",
        "+    \"colord\": \"^2.9.4\""}},
      {"tsconfig.json",
       R"({"compilerOptions": {"target": "es2022", "outDir": "./dist"}})",
       "+",
       {"-    \"target\": \"es2016\",                                  /* Set the JavaScript language "
        "version for "
        "emitted JavaScript and include compatible library declarations. */",
        "+    \"target\": \"es2022\",                                  /* Set the JavaScript language "
        "version for "
        "emitted JavaScript and include compatible library declarations. */",
        "-    \"skipLibCheck\": true                                 /* Skip type checking all .d.ts files. "
        "*/",
        "+    \"skipLibCheck\": true,                                 /* Skip type checking all .d.ts files. "
        "*/",
        "+    \"outDir\": \"./dist\""}},
      {"settings.json",
       R"({"editor.tabSize": 2, "files.exclude": {"**/node_modules": null}})",
       "-",
       {"-\t\"editor.tabSize\": 4,", "-\t\t\"**/node_modules\": true, // big"}},
  };
  for (const Preview& c : cases) {
    Scratch folder;
    const std::string text = corpus(c.source);
    writeFile(folder / "src.json", text);
    writeFile(folder / "overlay.json", c.overlay);
    const testsupport::Outcome outcome = runFront(
        folder.path(),
        {"--jsonc", "--keep-format", "--diff", "merge", c.mode, "src.json", "overlay.json", "src.json"});
    // A preview that finds differences still succeeds with 0, unlike the diff program, which then
    // exits with 1.
    EXPECT_EQ(outcome.status, 0) << c.source << ": " << outcome.err;
    EXPECT_EQ(changedLines(outcome.out), c.changed) << c.source << "\n" << outcome.out;
    // The destination is src.json itself, so a preview that wrote its result would show up here.
    EXPECT_EQ(readFile(folder / "src.json"), text) << "a preview wrote " << c.source;
  }
}

}  // namespace
}  // namespace vornelith
