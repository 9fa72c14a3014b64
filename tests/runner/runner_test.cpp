// vornelith-run through the built program: each case is a command line, the files it starts
// from and its standard input, and what it must print, exit with, leave in the folder and log.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runfront.h"
#include "support/files.h"
#include "support/toolrun.h"

namespace vornelith {
namespace {

using testsupport::readFile;
using testsupport::writeFile;
using Files = std::map<std::string, std::string>;

using testsupport::Scratch;

// Starts vornelith-run in `dir` with the given standard input and output, runs `meanwhile`
// with its process id, and waits for it.
int runWith(const std::string& dir, const std::vector<std::string>& args, int in, int out, int err,
            const std::function<void(pid_t)>& meanwhile = {}) {
  // Goes through start and finish instead of run, so that `meanwhile` acts while the program is
  // still alive. The three descriptors stay the caller's: both callers open them before and close
  // them after this returns.
  testsupport::Running running = testsupport::start(testsupport::Command{.directory = dir,
                                                                         .args = args,
                                                                         .program = VORNELITH_RUN_BINARY,
                                                                         .argv0 = "vornelith-run",
                                                                         .in = in,
                                                                         .out = out,
                                                                         .err = err});
  // Before finish, which waits for the program to end: EndedWhileReading sends its signal from
  // here, and a run that waits for input would otherwise never end. An empty function is skipped,
  // as calling one throws std::bad_function_call.
  if (meanwhile) meanwhile(running.pid);
  // For a run ended by a signal, EndedWhileReading expects this to be 128 plus the signal's
  // number.
  return testsupport::finish(running).status;
}

// The regular files of a folder, by name, with their bytes.
Files filesIn(const std::string& dir) {
  // A map keeps the names sorted, so two listings compare equal whatever order readdir gives them
  // in.
  Files files;
  DIR* d = opendir(dir.c_str());
  // A folder that cannot be opened gives an empty map, just as an empty folder does.
  if (d == nullptr) return files;
  while (dirent* e = readdir(d)) {
    // The entry that readdir returns may be overwritten by the next call, so the name is copied
    // before anything else.
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link that appears in the folder is not taken for
    // the file it points to. If lstat fails, the entry falls to the marker below instead of being
    // left out.
    if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      files[name] = readFile(dir + "/" + name);
    } else {
      // The marker keeps folders, links and the like in the listing: an unexpected one makes the
      // comparison with the wanted files fail instead of passing unseen.
      files[name] = "<not a regular file>";
    }
  }
  closedir(d);
  return files;
}

// The messages of a run log, every header checked: well formed, naming a statement that logs.
std::vector<std::string> messagesIn(const std::string& path) {
  // Callers use this once the run has ended; EndedWhileReading, whose run is still going, goes
  // through logMessages.
  const std::vector<testsupport::LogEntry> entries = testsupport::parseRunLog(readFile(path));
  // These are EXPECT checks in a helper: a bad header fails the calling test but does not end it,
  // and the messages are still returned for the caller's own comparison.
  for (const testsupport::LogEntry& entry : entries) {
    EXPECT_TRUE(entry.headed && entry.finished) << entry.message;
    EXPECT_TRUE(testsupport::isLoggingStatement(entry.file, entry.line)) << entry.file << ":" << entry.line;
  }
  // Headers are checked here and dropped from the result, so the callers compare message texts
  // alone.
  return testsupport::messagesOf(entries);
}

// Members stand out of alphabetical order and without whitespace, so a result equal to kMerged
// shows both the sorting and the tab layout of the writer. features is a list whose elements carry
// a name, by which the merges match them.
const std::string kSource =
    R"({"service":"api","listen":{"port":8080},"features":[{"name":"a","on":false}]})";
// Changes one member that the source has (port) and brings one element it lacks (b). Under remove
// the same text takes port out although 9090 is not the source's 8080, and b matches nothing; the
// Remove case expects an empty listen and the list unchanged.
const std::string kDelta = R"({"listen":{"port":9090},"features":[{"name":"b","on":true}]})";
// The source and delta above under add: port goes from 8080 to 9090, b follows a in the list, and
// service passes through. The text has 16 lines and ends with a newline, which is where the +1,16
// of the DiffToNewFile hunk comes from.
const std::string kMerged =
    "{\n\t\"features\": [\n\t\t{\n\t\t\t\"name\": \"a\",\n\t\t\t\"on\": false\n\t\t},\n"
    "\t\t{\n\t\t\t\"name\": \"b\",\n\t\t\t\"on\": true\n\t\t}\n\t],\n"
    "\t\"listen\": {\n\t\t\"port\": 9090\n\t},\n\t\"service\": \"api\"\n}\n";
// Where a case expects no change, these two files must come out byte for byte as written here, so
// a case that writes over an input has to name it in `changed`.
const Files kInputs = {{"base.json", kSource}, {"prod.json", kDelta}};

// Follows a problem that belongs to merge itself: a wrong operator, a missing destination, an
// option merge does not take. The message line comes first and this line last, both on standard
// error.
const std::string kMergeUsage = "usage: vornelith-run [OPTION]... merge +|-|= SOURCE DELTA... DEST\n";
// Follows a problem with the command word or with the options as such, even when the command word
// is a good one: --check together with --diff before a merge ends with this line, not with merge's
// own.
const std::string kUsage =
    "usage: vornelith-run [OPTION]... merge|patch|check|move|rename|removefile ARGUMENT... (see "
    "vornelith-run --help)\n";
// Patch takes no operator, so its shortest good command line has three paths; two of them are
// refused with this line in PatchNeedsThreePaths.
const std::string kPatchUsage = "usage: vornelith-run [OPTION]... patch SOURCE OVERLAY... DEST\n";
// Ends the refusals of check: no file at all, '-' as a file, and --diff in front of it.
const std::string kCheckUsage = "usage: vornelith-run [OPTION]... check FILE...\n";

std::string arguments(const std::vector<std::string>& args) {
  std::string text = "Arguments  [vornelith-run";
  for (const std::string& a : args) text += " " + a;
  return text + "]";
}

// One command line: the files before, standard input, and everything the run must give. Files
// not named in `changed` must be left as they were; a changed file mapped to nullopt must be
// gone. `log` lists the messages after the arguments entry; nullopt: no run log at all.
struct RunCase {
  // Becomes the last part of the test's name, so it has to be unique within its suite and hold
  // letters, digits and underscores only. The same name may return in another suite, as
  // AfterTheDiff does.
  const char* name;
  // Name and bytes of each file written into the empty folder before the run. They are also what
  // the folder must hold afterwards, apart from `changed` and the run log.
  Files files;
  // Without element 0, which runFront adds; arguments() puts the program's name back in front for
  // the log.
  std::vector<std::string> args;
  // In these tables 0 is success, 1 a run that failed, and 2 a run refused for its command line or
  // because its log could not be opened. With --diff and --exit-code, 1 also means that the
  // destination would change.
  int status;
  // The whole of standard error, compared exactly: an empty text means that not even a warning may
  // appear. Warnings and --explain lines belong here too, also in runs that succeed.
  std::string err;
  // Left out or empty, it says that the run must change nothing, which is what the failing cases
  // rely on. A name not among `files` stands for a file the run has to create.
  std::map<std::string, std::optional<std::string>> changed{};
  // An empty list and nullopt are different: Logged{} expects a log that holds the arguments entry
  // alone, as after a good rename, while nullopt expects that vornelith.log does not exist.
  std::optional<std::vector<std::string>> log{};
  // Stands behind `changed` and `log`, so a case that expects output has to fill those two first,
  // with {} and std::nullopt when it expects neither.
  std::string out{};
  // What the program reads where '-' names a source, a delta or an overlay; empty for the cases
  // that read nothing from there.
  std::string input{};
};

// GoogleTest finds this by argument-dependent lookup; it keeps a failure message to the case's
// name instead of the struct's bytes.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

// One fixture serves all the tables below. Each INSTANTIATE_TEST_SUITE_P adds its own prefix, so a
// single case can be picked by a filter such as Merge/RunnerTest.Case/Add.
class RunnerTest : public ::testing::TestWithParam<RunCase> {};

// Runs one table row. The folder is filled, the program runs, and then its status, both output
// streams, the folder and the run log are compared. All the checks are EXPECT, so one mismatch
// does not hide the others: a wrong status is reported together with the message that explains it.
TEST_P(RunnerTest, Case) {
  const RunCase& c = GetParam();
  // A folder for each case, so no case sees files or a log that another left.
  Scratch folder;
  for (const auto& [name, bytes] : c.files) writeFile(folder / name, bytes);
  // The program runs in the scratch folder, which is why the cases name their files by relative
  // paths and expect them back in messages just as given.
  const testsupport::Outcome outcome = runFront(folder.path(), c.args, c.input);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.err, c.err);
  EXPECT_EQ(outcome.out, c.out);

  // The wanted folder is derived from the starting one, so a file nobody mentions is checked as
  // well: a stray temporary file, a damaged input or a destination written after a failure makes
  // the maps differ.
  Files want = c.files;
  for (const auto& [name, bytes] : c.changed) {
    // A value replaces or adds the file, and nullopt takes it away: Rename maps base.json to
    // nullopt and old.json to kSource, which leaves old.json and prod.json.
    if (bytes) {
      want[name] = *bytes;
    } else {
      want.erase(name);
    }
  }
  Files have = filesIn(folder.path());
  // Stays nullopt when the folder has no vornelith.log, which the comparisons below tell from a
  // log without messages.
  std::optional<std::vector<std::string>> log;
  // The log is checked by its messages and then taken out of the listing, since no case lists it
  // among its files. The default name alone gets this treatment: a log under another name would
  // stay in the listing and fail the case, which is how LogNamedStillNone shows that check writes
  // none.
  if (auto found = have.find("vornelith.log"); found != have.end()) {
    log = messagesIn(folder / "vornelith.log");
    have.erase(found);
  }
  EXPECT_EQ(have, want);
  if (c.log) {
    // The arguments entry is built from the case's own command line, so the tables list the
    // messages after it. An optional without a value never equals a list, so a missing log fails
    // here too.
    std::vector<std::string> entries{arguments(c.args)};
    entries.insert(entries.end(), c.log->begin(), c.log->end());
    EXPECT_EQ(log, entries);
  } else {
    // Among the cases that come here are usage errors, previews, check, and merges to standard
    // output without a named log.
    EXPECT_EQ(log, std::nullopt) << "a run log was written";
  }
}

// Handed to each INSTANTIATE_TEST_SUITE_P as the name generator; without it the cases would be
// numbered, and a failure would be named by its place in the table.
std::string name(const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; }

using Logged = std::vector<std::string>;

// Checked before anything is touched: status 2, the problem and the usage, nothing read,
// written or logged.
INSTANTIATE_TEST_SUITE_P(
    Usage, RunnerTest,
    ::testing::Values(
        // An unquoted * in a folder with two documents, and with one.
        RunCase{
            "StarTwoFiles",
            kInputs,
            {"merge", "base.json", "prod.json", "base.json", "prod.json", "out.json"},
            2,
            "vornelith-run: unknown merge operator 'base.json': use '+' (add), '-' (remove) or '=' (equal), "
            "quoted\n" +
                kMergeUsage},
        RunCase{
            "StarOneFile",
            {{"base.json", kSource}},
            {"merge", "base.json", "base.json", "prod.json", "out.json"},
            2,
            "vornelith-run: unknown merge operator 'base.json': use '+' (add), '-' (remove) or '=' (equal), "
            "quoted\n" +
                kMergeUsage},
        RunCase{"OperatorDel",
                kInputs,
                {"merge", "del", "base.json", "prod.json", "out.json"},
                2,
                "vornelith-run: unknown merge operator 'del': use '+' (add), '-' (remove) or '=' (equal), "
                "quoted\n" +
                    kMergeUsage},
        RunCase{"OperatorDoublePlus",
                kInputs,
                {"merge", "++", "base.json", "prod.json", "out.json"},
                2,
                "vornelith-run: unknown merge operator '++': use '+' (add), '-' (remove) or '=' (equal), "
                "quoted\n" +
                    kMergeUsage},
        RunCase{"OperatorPlusSpace",
                kInputs,
                {"merge", "+ ", "base.json", "prod.json", "out.json"},
                2,
                "vornelith-run: unknown merge operator '+ ': use '+' (add), '-' (remove) or '=' (equal), "
                "quoted\n" +
                    kMergeUsage},
        RunCase{"NoDestination",
                kInputs,
                {"merge", "+", "base.json", "prod.json"},
                2,
                "vornelith-run: merge needs an operator, a source, at least one delta and a destination\n" +
                    kMergeUsage},
        RunCase{"NoCommand", kInputs, {}, 2, "vornelith-run: no command given\n" + kUsage},
        RunCase{
            "UnknownCommand",
            kInputs,
            {"copy", "base.json", "out.json"},
            2,
            "vornelith-run: unknown command 'copy': use merge, patch, check, move, rename or removefile\n" +
                kUsage},
        RunCase{"UnknownOption",
                kInputs,
                {"--force", "merge", "+", "base.json", "prod.json", "out.json"},
                2,
                "vornelith-run: unknown option '--force'\n" + kUsage},
        RunCase{
            "OptionAfterCommand",
            kInputs,
            {"merge", "--check", "+", "base.json", "prod.json", "out.json"},
            2,
            "vornelith-run: unknown argument '--check': options come before the command word (a file named "
            "--check is ./--check)\n" +
                kMergeUsage},
        RunCase{
            "DashNamedFile",
            kInputs,
            {"merge", "+", "base.json", "-x", "out.json"},
            2,
            "vornelith-run: unknown argument '-x': options come before the command word (a file named -x is "
            "./-x)\n" +
                kMergeUsage},
        RunCase{"EmptyArgument",
                kInputs,
                {"merge", "+", "base.json", "prod.json", ""},
                2,
                "vornelith-run: an empty argument names no file\n" + kMergeUsage},
        RunCase{"StandardInputTwice",
                kInputs,
                {"merge", "+", "-", "-", "out.json"},
                2,
                "vornelith-run: standard input ('-') can be read only once\n" + kMergeUsage},
        RunCase{"CheckAndDiff",
                kInputs,
                {"--check", "--diff", "merge", "+", "base.json", "prod.json", "out.json"},
                2,
                "vornelith-run: --check and --diff exclude each other\n" + kUsage},
        RunCase{
            "DiffToStandardOutput",
            kInputs,
            {"--diff", "merge", "+", "base.json", "prod.json", "-"},
            2,
            "vornelith-run: --diff compares with the destination file, and standard output ('-') is none\n" +
                kMergeUsage},
        RunCase{"PreviewOfMove",
                kInputs,
                {"--check", "move", "base.json", "out.json"},
                2,
                "vornelith-run: --check and --diff preview a merge or a patch only\n"
                "usage: vornelith-run [OPTION]... move SOURCE DEST\n"},
        RunCase{"MoveWithStandardInput",
                kInputs,
                {"move", "-", "out.json"},
                2,
                "vornelith-run: '-' stands for standard input or output only in a merge or a patch (a file "
                "named - "
                "is ./-)\n"
                "usage: vornelith-run [OPTION]... move SOURCE DEST\n"},
        RunCase{"RenameOnePath",
                kInputs,
                {"rename", "base.json"},
                2,
                "vornelith-run: rename needs two paths\nusage: vornelith-run [OPTION]... rename OLD NEW\n"},
        RunCase{
            "RemoveTwoPaths",
            kInputs,
            {"removefile", "base.json", "prod.json"},
            2,
            "vornelith-run: removefile needs one path\nusage: vornelith-run [OPTION]... removefile PATH\n"},
        RunCase{"LogWithoutFile",
                kInputs,
                {"merge", "+", "base.json", "prod.json", "out.json", "--log"},
                2,
                "vornelith-run: unknown argument '--log': options come before the command word (a file named "
                "--log is ./--log)\n" +
                    kMergeUsage},
        RunCase{"LogOptionWithoutFile",
                kInputs,
                {"--log"},
                2,
                "vornelith-run: --log needs a file name\n" + kUsage},
        RunCase{"ExitCodeWithoutDiff",
                kInputs,
                {"--exit-code", "merge", "+", "base.json", "prod.json", "out.json"},
                2,
                "vornelith-run: --exit-code goes with --diff: the status tells whether the destination would "
                "change\n" +
                    kUsage},
        RunCase{"CanonicalMerge",
                kInputs,
                {"--canonical", "merge", "+", "base.json", "prod.json", "out.json"},
                2,
                "vornelith-run: --canonical goes with check\n" + kMergeUsage},
        RunCase{"CheckNoFile",
                kInputs,
                {"check"},
                2,
                "vornelith-run: check needs at least one file\n" + kCheckUsage},
        RunCase{
            "CheckStandardInput",
            kInputs,
            {"check", "base.json", "-"},
            2,
            "vornelith-run: '-' stands for standard input or output only in a merge or a patch (a file named "
            "- is ./-)\n" +
                kCheckUsage},
        RunCase{"CheckPreviewed",
                kInputs,
                {"--diff", "check", "base.json"},
                2,
                "vornelith-run: --check and --diff preview a merge or a patch only\n" + kCheckUsage}),
    name);

// Merges, their messages and their run-log entries.
INSTANTIATE_TEST_SUITE_P(
    Merge, RunnerTest,
    ::testing::Values(
        RunCase{"Add",
                kInputs,
                {"merge", "+", "base.json", "prod.json", "out.json"},
                0,
                "",
                {{"out.json", kMerged}},
                Logged{"Inside Add", "<nil>"}},
        RunCase{"CommandWordInCapitals",
                kInputs,
                {"MERGE", "+", "base.json", "prod.json", "out.json"},
                0,
                "",
                {{"out.json", kMerged}},
                Logged{"Inside Add", "<nil>"}},
        RunCase{"OverTheSource",
                kInputs,
                {"merge", "+", "base.json", "prod.json", "base.json"},
                0,
                "",
                {{"base.json", kMerged}},
                Logged{"Inside Add", "<nil>"}},
        RunCase{"FileNamedLikeAnOption",
                {{"-x", kSource}, {"prod.json", kDelta}},
                {"merge", "+", "./-x", "prod.json", "out.json"},
                0,
                "",
                {{"out.json", kMerged}},
                Logged{"Inside Add", "<nil>"}},
        RunCase{"Remove",
                kInputs,
                {"merge", "-", "base.json", "prod.json", "out.json"},
                0,
                "",
                {{"out.json",
                  "{\n\t\"features\": [\n\t\t{\n\t\t\t\"name\": \"a\",\n\t\t\t\"on\": false\n\t\t}\n\t],\n"
                  "\t\"listen\": {},\n\t\"service\": \"api\"\n}\n"}},
                Logged{"Inside Remove", "<nil>"}},
        RunCase{"MissingSource",
                kInputs,
                {"merge", "=", "missing.json", "prod.json", "out.json"},
                1,
                "vornelith-run: open missing.json: no such file or directory\n",
                {},
                Logged{"Inside equal", "open missing.json: no such file or directory"}},
        RunCase{"TrailingComma",
                {{"base.json", kSource}, {"prod.json", "{\n  \"a\": 1,\n}\n"}},
                {"merge", "+", "base.json", "prod.json", "out.json"},
                1,
                "vornelith-run: prod.json:3:1: invalid character '}' looking for beginning of object key "
                "string\n",
                {},
                Logged{"Inside Add", "invalid character '}' looking for beginning of object key string"}},
        RunCase{"EmptyOverlay",
                {{"base.json", kSource}, {"prod.json", ""}},
                {"merge", "+", "base.json", "prod.json", "out.json"},
                1,
                "vornelith-run: prod.json:1:1: EOF (no JSON value: the input is empty or only whitespace)\n",
                {},
                Logged{"Inside Add", "EOF"}},
        RunCase{"EndsInsideValue",
                {{"base.json", "{\"a\":\n"}, {"prod.json", kDelta}},
                {"merge", "+", "base.json", "prod.json", "out.json"},
                1,
                "vornelith-run: base.json:2:1: unexpected EOF (the input ends inside its value)\n",
                {},
                Logged{"Inside Add", "unexpected EOF"}},
        RunCase{
            "KindOfTopLevelValue",
            {{"base.json", kSource}, {"prod.json", " [1]"}},
            {"merge", "+", "base.json", "prod.json", "out.json"},
            1,
            "vornelith-run: prod.json:1:2: json: cannot unmarshal array where a JSON object is required\n",
            {},
            Logged{"Inside Add", "json: cannot unmarshal array where a JSON object is required"}},
        // Strict where the tool is lenient: nothing but whitespace after the value.
        RunCase{"StrayBrace",
                {{"base.json", kSource}, {"prod.json", "{\"a\":1}}"}},
                {"merge", "+", "base.json", "prod.json", "out.json"},
                1,
                "vornelith-run: prod.json:1:8: invalid character '}' after top-level value\n",
                {},
                Logged{"Inside Add", "invalid character '}' after top-level value"}},
        RunCase{"SecondDocument",
                {{"base.json", kSource + "\n" + kSource}, {"prod.json", kDelta}},
                {"merge", "+", "base.json", "prod.json", "out.json"},
                1,
                "vornelith-run: base.json:2:1: invalid character '{' after top-level value\n",
                {},
                Logged{"Inside Add", "invalid character '{' after top-level value"}},
        RunCase{"WhitespaceAfterValue",
                {{"base.json", kSource + " \n\t\r\n"}, {"prod.json", kDelta}},
                {"merge", "+", "base.json", "prod.json", "out.json"},
                0,
                "",
                {{"out.json", kMerged}},
                Logged{"Inside Add", "<nil>"}},
        RunCase{"MismatchInElement",
                {{"base.json", R"({"c":{"items":[{"name":"a","opts":{"x":1}}]}})"},
                 {"prod.json", R"({"c":{"items":[{"name":"a","opts":5}]}})"}},
                {"merge", "+", "base.json", "prod.json", "out.json"},
                1,
                "vornelith-run: prod.json:1:35: c.items[name=a].opts: the source holds an object, prod.json "
                "a number\n",
                {},
                Logged{"Inside Add", "TypeMismatch: opts:a:c"}},
        RunCase{"ArrayGivenText",
                {{"base.json", R"({"cfg":{"l":[{"name":"a"}]}})"}, {"prod.json", R"({"cfg":{"l":"x"}})"}},
                {"merge", "+", "base.json", "prod.json", "out.json"},
                1,
                "vornelith-run: prod.json:1:13: cfg.l: the source holds a list, prod.json a string\n",
                {},
                Logged{"Inside Add", "Not supported format for delta file:cfg"}},
        // A fault in the source is placed in the source; the log keeps the tool's message.
        RunCase{
            "SourceListNotKeyed",
            {{"base.json", "{\"l\": [{\"name\": \"a\"},\n  {\"x\": 1}]}"},
             {"prod.json", R"({"l":[{"name":"b"}]})"}},
            {"merge", "+", "base.json", "prod.json", "out.json"},
            1,
            "vornelith-run: base.json:1:7: l: not every element of the source's list is an object holding a "
            "string under key field \"name\", by which prod.json merges it\n",
            {},
            Logged{"Inside Add", "Not supported format for source file"}},
        RunCase{"DeltaListNotKeyed",
                {{"base.json", R"({"l":[{"name":"a"}]})"},
                 {"prod.json", "{\n\t\"l\": [{\"name\": \"b\"}, 5]\n}"}},
                {"merge", "=", "base.json", "prod.json", "out.json"},
                1,
                "vornelith-run: prod.json:2:7: l: the source's list is merged by key field \"name\", and not "
                "every element of prod.json's list is an object holding a string under it\n",
                {},
                Logged{"Inside equal", "Not supported format for delta file"}},
        RunCase{"DirectiveWithoutKey",
                {{"base.json", R"({"u":[{"id":"a"}]})"}, {"prod.json", R"({"u":{"value":[{"id":"b"}]}})"}},
                {"merge", "+", "base.json", "prod.json", "out.json"},
                1,
                "vornelith-run: prod.json:1:6: u: the directive in prod.json names no key field (\"prop\" is "
                "missing or not a string)\n",
                {},
                Logged{"Inside Add", "Not supported format for source file"}},
        RunCase{
            "DirectiveWithoutList",
            {{"base.json", R"({"u":[{"id":"a"}]})"}, {"prod.json", R"({"u":{"prop":"id","value":{}}})"}},
            {"merge", "+", "base.json", "prod.json", "out.json"},
            1,
            "vornelith-run: prod.json:1:6: u: the source holds a list, prod.json an object that is no list "
            "directive (no \"value\" list)\n",
            {},
            Logged{"Inside Add", "Not supported format for delta file"}},
        RunCase{"MismatchInDirectiveElement",
                {{"base.json", R"({"s":{"u":[{"id":"a","o":{}}]}})"},
                 {"prod.json", "{\"s\":{\"u\":{\"prop\":\"id\",\"value\":[\n{\"o\":[1],\"id\":\"a\"}]}}}"}},
                {"merge", "+", "base.json", "prod.json", "out.json"},
                1,
                "vornelith-run: prod.json:2:6: s.u[id=a].o: the source holds an object, prod.json a list\n",
                {},
                Logged{"Inside Add", "TypeMismatch: o:a:s"}},
        // Standard input cannot be read again: its text is kept as it is read.
        RunCase{"MismatchFromStandardInput",
                {{"base.json", R"({"a":{"b":{}}})"}},
                {"merge", "+", "base.json", "-", "out.json"},
                1,
                "vornelith-run: <stdin>:1:11: a.b: the source holds an object, <stdin> null\n",
                {},
                Logged{"Inside Add", "TypeMismatch: b:a"},
                "",
                R"({"a":{"b":null}})"}),
    name);

// Options: the log elsewhere or none, previews, standard input and output, help and version.
INSTANTIATE_TEST_SUITE_P(
    Options, RunnerTest,
    ::testing::Values(
        RunCase{"NoLog",
                kInputs,
                {"--no-log", "merge", "+", "base.json", "prod.json", "out.json"},
                0,
                "",
                {{"out.json", kMerged}}},
        RunCase{"LogCannotOpen",
                kInputs,
                {"--log=none/run.log", "merge", "+", "base.json", "prod.json", "out.json"},
                2,
                "vornelith-run: open none/run.log: no such file or directory\n"},
        RunCase{"Check", kInputs, {"--check", "merge", "+", "base.json", "prod.json", "out.json"}, 0, ""},
        RunCase{"CheckFails",
                {{"base.json", kSource}, {"prod.json", "{"}},
                {"--check", "merge", "+", "base.json", "prod.json", "out.json"},
                1,
                "vornelith-run: prod.json:1:2: unexpected EOF (the input ends inside its value)\n"},
        RunCase{"DiffToNewFile",
                kInputs,
                {"--diff", "merge", "+", "base.json", "prod.json", "out.json"},
                0,
                "",
                {},
                std::nullopt,
                "--- out.json\n+++ out.json\n@@ -0,0 +1,16 @@\n+{\n+\t\"features\": "
                "[\n+\t\t{\n+\t\t\t\"name\": \"a\",\n"
                "+\t\t\t\"on\": false\n+\t\t},\n+\t\t{\n+\t\t\t\"name\": \"b\",\n+\t\t\t\"on\": "
                "true\n+\t\t}\n+\t],\n"
                "+\t\"listen\": {\n+\t\t\"port\": 9090\n+\t},\n+\t\"service\": \"api\"\n+}\n"},
        RunCase{"DiffOfOneLine",
                {{"base.json", kSource}, {"prod.json", kDelta}, {"out.json", kMerged}},
                {"--diff", "merge", "+", "base.json", "prod.json", "out.json"},
                0,
                "",
                {},
                std::nullopt,
                ""},
        RunCase{"DiffOfChange",
                {{"base.json", kSource},
                 {"prod.json", R"({"service":"web"})"},
                 {"out.json", "{\n\t\"service\": \"api\"\n}\n"}},
                {"--diff", "merge", "=", "out.json", "prod.json", "out.json"},
                0,
                "",
                {},
                std::nullopt,
                "--- out.json\n+++ out.json\n@@ -1,3 +1,3 @@\n {\n-\t\"service\": \"api\"\n+\t\"service\": "
                "\"web\"\n }\n"},
        RunCase{"SourceFromStandardInput",
                {{"prod.json", kDelta}},
                {"merge", "+", "-", "prod.json", "out.json"},
                0,
                "",
                {{"out.json", kMerged}},
                Logged{"Inside Add", "<nil>"},
                "",
                kSource},
        // A merge to standard output is a preview of sorts: no run log unless one is named.
        RunCase{"DeltaFromStandardInput",
                {{"base.json", kSource}},
                {"merge", "+", "base.json", "-", "-"},
                0,
                "",
                {},
                std::nullopt,
                kMerged,
                kDelta},
        RunCase{"ToStandardOutputFailing",
                {{"base.json", kSource}},
                {"merge", "+", "base.json", "none.json", "-"},
                1,
                "vornelith-run: open none.json: no such file or directory\n"},
        RunCase{"ToStandardOutputLogNamed",
                kInputs,
                {"--log", "vornelith.log", "merge", "+", "base.json", "prod.json", "-"},
                0,
                "",
                {},
                Logged{"Inside Add", "<nil>"},
                kMerged},
        RunCase{"CheckFolderMissing",
                kInputs,
                {"--check", "merge", "+", "base.json", "prod.json", "none/out.json"},
                1,
                "vornelith-run: open none/out.json: no such file or directory\n"},
        RunCase{"CheckDestinationFolder",
                kInputs,
                {"--check", "merge", "+", "base.json", "prod.json", "."},
                1,
                "vornelith-run: open .: is a directory\n"},
        RunCase{"CheckOverExisting",
                {{"base.json", kSource}, {"prod.json", kDelta}, {"out.json", "{}"}},
                {"--check", "merge", "+", "base.json", "prod.json", "out.json"},
                0,
                ""},
        RunCase{
            "DiffExitCodeChanges",
            {{"base.json", kSource}, {"prod.json", R"({"service":"web"})"}, {"out.json", "{}\n"}},
            {"--diff", "--exit-code", "merge", "=", "base.json", "prod.json", "out.json"},
            1,
            "",
            {},
            std::nullopt,
            "--- out.json\n+++ out.json\n@@ -1 +1,12 @@\n-{}\n+{\n+\t\"features\": "
            "[\n+\t\t{\n+\t\t\t\"name\": "
            "\"a\",\n+\t\t\t\"on\": false\n+\t\t}\n+\t],\n+\t\"listen\": {\n+\t\t\"port\": 8080\n+\t},\n+\t"
            "\"service\": \"web\"\n+}\n"},
        RunCase{"DiffExitCodeSame",
                {{"base.json", kSource}, {"prod.json", kDelta}, {"out.json", kMerged}},
                {"--exit-code", "--diff", "merge", "+", "base.json", "prod.json", "out.json"},
                0,
                "",
                {},
                std::nullopt,
                ""},
        RunCase{"DiffExitCodeFailing",
                {{"base.json", kSource}, {"prod.json", "{"}},
                {"--diff", "--exit-code", "merge", "+", "base.json", "prod.json", "out.json"},
                1,
                "vornelith-run: prod.json:1:2: unexpected EOF (the input ends inside its value)\n"},
        RunCase{"StandardInputBroken",
                {{"base.json", kSource}},
                {"merge", "+", "base.json", "-", "out.json"},
                1,
                "vornelith-run: <stdin>:1:9: invalid character 'x' after top-level value\n",
                {},
                Logged{"Inside Add", "invalid character 'x' after top-level value"},
                "",
                "{\"a\":1} x"},
        RunCase{"Version", kInputs, {"--version"}, 0, "", {}, std::nullopt, "vornelith-run 0.1.0\n"}),
    name);

// check: every file read as a merge reads an input; nothing written, nothing logged.
const std::string kFixedText = "{\n\t\"a\": [\n\t\t1,\n\t\t2\n\t],\n\t\"b\": \"x\"\n}\n";
// fixed.json is the fixed text itself, and loose.json and spaced.json hold the same values written
// otherwise: check accepts all three, and --canonical the first alone. spaced.json differs by one
// extra blank after "b":. The other three cannot be read as one JSON document: a comma before the
// closing brace, two documents, and no bytes at all.
const Files kChecked = {{"fixed.json", kFixedText},
                        {"loose.json", R"({"b": "x", "a": [1, 2]})"},
                        {"spaced.json", "{\n\t\"a\": [\n\t\t1,\n\t\t2\n\t],\n\t\"b\":  \"x\"\n}\n"},
                        {"comma.json", "{\n\t\"a\": 1,\n}\n"},
                        {"two.json", "{} {}"},
                        {"empty.json", ""}};
INSTANTIATE_TEST_SUITE_P(
    Check, RunnerTest,
    ::testing::Values(
        RunCase{"AllGood", kChecked, {"check", "fixed.json", "loose.json", "spaced.json"}, 0, ""},
        RunCase{"EachFailing",
                kChecked,
                {"check", "comma.json", "fixed.json", "two.json", "none.json", "empty.json"},
                1,
                "comma.json:3:1: invalid character '}' looking for beginning of object key string\n"
                "two.json:1:4: invalid character '{' after top-level value\n"
                "open none.json: no such file or directory\n"
                "empty.json:1:1: EOF (no JSON value: the input is empty or only whitespace)\n"},
        RunCase{"CommandWordInCapitals", kChecked, {"CHECK", "fixed.json"}, 0, ""},
        RunCase{"LogNamedStillNone", kChecked, {"--log", "run.log", "check", "fixed.json"}, 0, ""},
        RunCase{"CanonicalGood", kChecked, {"--canonical", "check", "fixed.json"}, 0, ""},
        // The place of the first byte that differs from the fixed text.
        RunCase{"CanonicalDrift",
                kChecked,
                {"--canonical", "check", "loose.json", "fixed.json", "spaced.json", "comma.json"},
                1,
                "loose.json:1:2: not in the fixed text form (as vornelith writes it)\n"
                "spaced.json:6:7: not in the fixed text form (as vornelith writes it)\n"
                "comma.json:3:1: invalid character '}' looking for beginning of object key string\n"},
        RunCase{"CanonicalShortened",
                {{"cut.json", kFixedText.substr(0, kFixedText.size() - 1)}},
                {"--canonical", "check", "cut.json"},
                1,
                "cut.json:7:2: not in the fixed text form (as vornelith writes it)\n"}),
    name);

// Several deltas in one step: applied in order in memory, one write, the failing delta named.
const Files kLayers = {{"base.json", R"({"a":1,"l":{"x":1}})"},
                       {"d1.json", R"({"b":2})"},
                       {"d2.json", R"({"l":5})"},
                       {"d3.json", R"({"c":3})"},
                       {"d4.json", R"({"a":9,"c":4})"}};
// In ThreeInOrder d3.json sets c to 3 and d4.json then sets it to 4, so the order of the arguments
// decides. A delta that fails undoes the whole step: d2.json puts 5 where the source has an
// object, and out.json is not created although d1.json alone would apply. With several deltas the
// log puts the failing one's name before the message, but a file that cannot be opened is already
// named by its own message and gets no prefix.
INSTANTIATE_TEST_SUITE_P(
    Layers, RunnerTest,
    ::testing::Values(
        RunCase{
            "ThreeInOrder",
            kLayers,
            {"merge", "+", "base.json", "d1.json", "d3.json", "d4.json", "out.json"},
            0,
            "",
            {{"out.json", "{\n\t\"a\": 9,\n\t\"b\": 2,\n\t\"c\": 4,\n\t\"l\": {\n\t\t\"x\": 1\n\t}\n}\n"}},
            Logged{"Inside Add", "<nil>"}},
        RunCase{"MiddleDeltaFails",
                kLayers,
                {"merge", "+", "base.json", "d1.json", "d2.json", "d3.json", "out.json"},
                1,
                "vornelith-run: d2.json:1:6: l: the source holds an object, d2.json a number\n",
                {},
                Logged{"Inside Add", "d2.json: TypeMismatch: l"}},
        RunCase{
            "MiddleDeltaUnreadable",
            {{"base.json", "{}"}, {"d1.json", "{}"}, {"d2.json", "{,}"}, {"d3.json", "{}"}},
            {"merge", "+", "base.json", "d1.json", "d2.json", "d3.json", "base.json"},
            1,
            "vornelith-run: d2.json:1:2: invalid character ',' looking for beginning of object key string\n",
            {},
            Logged{"Inside Add",
                   "d2.json: invalid character ',' looking for beginning of object key string"}},
        RunCase{"MiddleDeltaMissing",
                kLayers,
                {"merge", "+", "base.json", "d1.json", "d9.json", "d3.json", "out.json"},
                1,
                "vornelith-run: open d9.json: no such file or directory\n",
                {},
                Logged{"Inside Add", "open d9.json: no such file or directory"}}),
    name);

// Warnings for what a merge drops, --quiet and --strict.
const Files kDuplicates = {{"base.json", R"({"l":[{"name":"a","v":1},{"name":"a","v":2},{"name":"b"}]})"},
                           {"prod.json", R"({"l":[{"name":"c"},{"name":"c","v":3}]})"}};
// Of two elements that share a name the later one stays: a with v 2 out of the source, c with v 3
// out of the delta. The source is thinned out in the same way as the delta, although no delta
// element names a.
const std::string kDuplicatesMerged =
    "{\n\t\"l\": [\n\t\t{\n\t\t\t\"name\": \"a\",\n\t\t\t\"v\": 2\n\t\t},\n\t\t{\n\t\t\t\"name\": "
    "\"b\"\n\t\t},\n"
    "\t\t{\n\t\t\t\"name\": \"c\",\n\t\t\t\"v\": 3\n\t\t}\n\t]\n}\n";
// Two warning lines, but the first lacks its prefix: the Duplicates case puts "vornelith-run:
// warning: " before it, while DuplicatesStrict cuts this text after the first newline and puts
// plain "vornelith-run: " there, since --strict tells the same facts as errors. The source's line
// comes before the delta's.
const std::string kDuplicateWarnings =
    "base.json: array l: 1 element dropped, sharing a value of key field \"name\" with a later element\n"
    "vornelith-run: warning: prod.json: array l: 1 element dropped, sharing a value of key field \"name\" "
    "with a "
    "later element\n";
// users is a list keyed by id, so retire.json names that key in the directive form, an object with
// prop and value, while g is matched by name. Remove goes by member names and not by values: u2's
// t is 2 in the source and 0 in retire.json and is taken out all the same.
const Files kKeyLoss = {
    {"base.json", R"({"g":[{"name":"x","users":[{"id":"u1","role":"r","t":1},{"id":"u2","t":2}]}]})"},
    {"retire.json",
     R"({"g":[{"name":"x","users":{"prop":"id","value":[{"id":"u1","role":"r"},{"id":"u2","t":0}]}}]})"}};
// --strict turns a warning into a failure: each is still told, without the word warning, the first
// alone goes to the run log, nothing is written and the status is 1. In NumbersNotHeld
// 9007199254740993 is 2^53 + 1, which a double rounds to 9007199254740992, and 1e-400 lies below
// the smallest double and becomes 0; 0.1 is written back as 0.1 and brings no warning. A near name
// is still another name: under = the delta's Port finds no member to set, and port stays 1.
INSTANTIATE_TEST_SUITE_P(
    Warnings, RunnerTest,
    ::testing::Values(
        RunCase{"Duplicates",
                kDuplicates,
                {"merge", "+", "base.json", "prod.json", "out.json"},
                0,
                "vornelith-run: warning: " + kDuplicateWarnings,
                {{"out.json", kDuplicatesMerged}},
                Logged{"Inside Add", "<nil>"}},
        RunCase{"DuplicatesQuiet",
                kDuplicates,
                {"-q", "merge", "+", "base.json", "prod.json", "out.json"},
                0,
                "",
                {{"out.json", kDuplicatesMerged}},
                Logged{"Inside Add", "<nil>"}},
        RunCase{
            "DuplicatesStrict",
            kDuplicates,
            {"--strict", "merge", "+", "base.json", "prod.json", "out.json"},
            1,
            "vornelith-run: " + kDuplicateWarnings.substr(0, kDuplicateWarnings.find('\n') + 1) +
                "vornelith-run: prod.json: array l: 1 element dropped, sharing a value of key field \"name\" "
                "with "
                "a later element\nvornelith-run: --strict: nothing written\n",
            {},
            Logged{
                "Inside Add",
                "base.json: array l: 1 element dropped, sharing a value of key field \"name\" with a later "
                "element"}},
        RunCase{
            "KeyLostUnderRemove",
            kKeyLoss,
            {"merge", "-", "base.json", "retire.json", "out.json"},
            0,
            // u2 is emptied and left out; u1 keeps a member but not its key, and so does x: each
            // list is left without any key.
            "vornelith-run: warning: retire.json: array g[name=x].users: every element lost key field "
            "\"id\" under remove: the list can no longer be merged by key (to drop an element, name every "
            "member it has)\n"
            "vornelith-run: warning: retire.json: array g: every element lost key field \"name\" under "
            "remove: the list can no longer be merged by key (to drop an element, name every member it "
            "has)\n",
            {{"out.json",
              "{\n\t\"g\": [\n\t\t{\n\t\t\t\"users\": [\n\t\t\t\t{\n\t\t\t\t\t\"t\": 1\n\t\t\t\t}\n"
              "\t\t\t]\n\t\t}\n\t]\n}\n"}},
            Logged{"Inside Remove", "<nil>"}},
        RunCase{
            "KeyLostBySome",
            {{"base.json", R"({"l":[{"name":"a","v":1},{"name":"b"}]})"},
             {"retire.json", R"({"l":[{"name":"a"}]})"}},
            {"merge", "-", "base.json", "retire.json", "out.json"},
            0,
            "vornelith-run: warning: retire.json: array l: 1 element left without key field \"name\"\n",
            {{"out.json",
              "{\n\t\"l\": [\n\t\t{\n\t\t\t\"v\": 1\n\t\t},\n\t\t{\n\t\t\t\"name\": \"b\"\n\t\t}\n\t]\n}\n"}},
            Logged{"Inside Remove", "<nil>"}},
        RunCase{
            "NumbersNotHeld",
            {{"base.json", R"({"big":1,"tiny":[1e-400]})"},
             {"prod.json", "{\"big\":\n  9007199254740993,\"ok\":0.1}"}},
            {"merge", "+", "base.json", "prod.json", "out.json"},
            0,
            "vornelith-run: warning: base.json:1:18: the number 1e-400 cannot be held exactly and is written "
            "as 0\n"
            "vornelith-run: warning: prod.json:2:3: the number 9007199254740993 cannot be held exactly and "
            "is "
            "written as 9007199254740992\n",
            {{"out.json", "{\n\t\"big\": 9007199254740992,\n\t\"ok\": 0.1,\n\t\"tiny\": [\n\t\t0\n\t]\n}\n"}},
            Logged{"Inside Add", "<nil>"}},
        RunCase{
            "NumbersNotHeldStrict",
            {{"base.json", "{}"}, {"prod.json", R"({"id":12345678901234567890})"}},
            {"--strict", "merge", "+", "base.json", "prod.json", "out.json"},
            1,
            "vornelith-run: prod.json:1:7: the number 12345678901234567890 cannot be held exactly and is "
            "written as 12345678901234567000\nvornelith-run: --strict: nothing written\n",
            {},
            Logged{"Inside Add",
                   "prod.json:1:7: the number 12345678901234567890 cannot be held exactly and is written as "
                   "12345678901234567000"}},
        RunCase{"EmptyObjectUnderRemove",
                {{"base.json", R"({"m":{"statsd":{"port":1},"p":{}}})"},
                 {"retire.json", R"({"m":{"statsd":{},"p":{}}})"}},
                {"merge", "-", "base.json", "retire.json", "out.json"},
                0,
                "vornelith-run: warning: retire.json: m.statsd: {} retires nothing under remove (null "
                "retires the "
                "whole object)\n"
                "vornelith-run: warning: retire.json: m.p: {} retires nothing under remove (null retires the "
                "whole "
                "object)\n",
                {{"out.json",
                  "{\n\t\"m\": {\n\t\t\"p\": {},\n\t\t\"statsd\": {\n\t\t\t\"port\": 1\n\t\t}\n\t}\n}\n"}},
                Logged{"Inside Remove", "<nil>"}},
        RunCase{"EmptyObjectUnderAdd",
                {{"base.json", R"({"m":{"statsd":{"port":1}}})"}, {"prod.json", R"({"m":{"statsd":{}}})"}},
                {"merge", "+", "base.json", "prod.json", "out.json"},
                0,
                "",
                {{"out.json", "{\n\t\"m\": {\n\t\t\"statsd\": {\n\t\t\t\"port\": 1\n\t\t}\n\t}\n}\n"}},
                Logged{"Inside Add", "<nil>"}},
        RunCase{
            "NamesDifferingInCase",
            {{"base.json", R"({"listen":{"port":1,"Host":"a","l":[{"name":"x","tls":{}}]}})"},
             {"prod.json", R"({"listen":{"Port":2,"host ":"b","l":[{"name":"x","TLS":{}}]}})"}},
            {"merge", "=", "base.json", "prod.json", "out.json"},
            0,
            "vornelith-run: warning: prod.json: listen.Port: the source has no member of this name, but one "
            "named \"port\" (only case or surrounding spaces differ)\n"
            "vornelith-run: warning: prod.json: listen.\"host \": the source has no member of this name, but "
            "one named \"Host\" (only case or surrounding spaces differ)\n"
            "vornelith-run: warning: prod.json: listen.l[name=x].TLS: the source has no member of this name, "
            "but one named \"tls\" (only case or surrounding spaces differ)\n",
            {{"out.json",
              "{\n\t\"listen\": {\n\t\t\"Host\": \"a\",\n\t\t\"l\": [\n\t\t\t{\n\t\t\t\t\"name\": \"x\",\n"
              "\t\t\t\t\"tls\": {}\n\t\t\t}\n\t\t],\n\t\t\"port\": 1\n\t}\n}\n"}},
            Logged{"Inside equal", "<nil>"}},
        // The exact name is there: the other spelling is the user's own.
        RunCase{"ExactNameThere",
                {{"base.json", R"({"a":1,"A":2})"}, {"prod.json", R"({"A":3,"b":4})"}},
                {"merge", "+", "base.json", "prod.json", "out.json"},
                0,
                "",
                {{"out.json", "{\n\t\"A\": 3,\n\t\"a\": 1,\n\t\"b\": 4\n}\n"}},
                Logged{"Inside Add", "<nil>"}}),
    name);

// patch: its command line, and the conventions it shares with merge. What it does to documents
// is in the case folders of tests/data/patch.
const Files kPatchInputs = {
    {"base.json", R"({"env":[{"name":"A","value":"1"},{"name":"B","value":"2"}],"replicas":1})"},
    {"drop.json", R"({"env":[{"name":"B","$patch":"delete"}],"replicas":2})"}};
// kPatchInputs after its overlay: the element named B carries "$patch": "delete" and leaves the
// list, and replicas goes from 1 to 2. The directive itself must not reach the result.
const std::string kPatched =
    "{\n\t\"env\": [\n\t\t{\n\t\t\t\"name\": \"A\",\n\t\t\t\"value\": \"1\"\n\t\t}\n\t],\n\t\"replicas\": "
    "2\n}\n";
INSTANTIATE_TEST_SUITE_P(
    Patch, RunnerTest,
    ::testing::Values(
        RunCase{"Patch",
                kPatchInputs,
                {"patch", "base.json", "drop.json", "out.json"},
                0,
                "",
                {{"out.json", kPatched}},
                Logged{"Inside Patch", "<nil>"}},
        RunCase{"PatchOverTheSource",
                kPatchInputs,
                {"PATCH", "base.json", "drop.json", "base.json"},
                0,
                "",
                {{"base.json", kPatched}},
                Logged{"Inside Patch", "<nil>"}},
        RunCase{"PatchFromStandardInputToStandardOutput",
                {{"drop.json", kPatchInputs.at("drop.json")}},
                {"patch", "-", "drop.json", "-"},
                0,
                "",
                {},
                std::nullopt,
                kPatched,
                kPatchInputs.at("base.json")},
        RunCase{
            "PatchCheck", kPatchInputs, {"--check", "patch", "base.json", "drop.json", "out.json"}, 0, ""},
        RunCase{
            "PatchCheckFails",
            {{"base.json", R"({"env":[{"name":"A"}]})"}, {"drop.json", R"({"env":"A"})"}},
            {"--check", "patch", "base.json", "drop.json", "out.json"},
            1,
            "vornelith-run: drop.json:1:8: env: TypeMismatch: the document holds a list here, the overlay a "
            "string\n"},
        // The place of a patch failure in standard input: its text is kept as it is read.
        RunCase{
            "PatchFailureInStandardInput",
            {{"base.json", R"({"env":[{"name":"A"}]})"}},
            {"--jsonc", "patch", "base.json", "-", "out.json"},
            1,
            "vornelith-run: <stdin>:2:9: env: TypeMismatch: the document holds a list here, the overlay a "
            "string\n",
            {},
            Logged{"Inside Patch", "env: TypeMismatch: the document holds a list here, the overlay a string"},
            "",
            "{ // c\n \"env\": \"A\",}"},
        RunCase{
            "PatchDiff",
            {{"base.json", kPatchInputs.at("base.json")},
             {"drop.json", R"({"replicas":2})"},
             {"out.json", "{\n\t\"replicas\": 1\n}\n"}},
            {"--diff", "patch", "out.json", "drop.json", "out.json"},
            0,
            "",
            {},
            std::nullopt,
            "--- out.json\n+++ out.json\n@@ -1,3 +1,3 @@\n {\n-\t\"replicas\": 1\n+\t\"replicas\": 2\n }\n"},
        RunCase{"PatchUnreadableOverlay",
                {{"base.json", "{}"}, {"drop.json", "{\n  \"env\": [\n    {\"name\": \"B\",}\n  ]\n}\n"}},
                {"patch", "base.json", "drop.json", "out.json"},
                1,
                "vornelith-run: drop.json:3:18: invalid character '}' looking for beginning of object key "
                "string\n",
                {},
                Logged{"Inside Patch", "invalid character '}' looking for beginning of object key string"}},
        RunCase{"PatchMissingOverlay",
                kPatchInputs,
                {"patch", "base.json", "drop.json", "none.json", "out.json"},
                1,
                "vornelith-run: open none.json: no such file or directory\n",
                {},
                Logged{"Inside Patch", "open none.json: no such file or directory"}},
        RunCase{
            "PatchNeedsThreePaths",
            kPatchInputs,
            {"patch", "base.json", "out.json"},
            2,
            "vornelith-run: patch needs a source, at least one overlay and a destination\n" + kPatchUsage},
        RunCase{"PatchStandardInputTwice",
                kPatchInputs,
                {"patch", "-", "-", "out.json"},
                2,
                "vornelith-run: standard input ('-') can be read only once\n" + kPatchUsage},
        RunCase{"KeyWithoutField",
                kPatchInputs,
                {"--key", "ports", "patch", "base.json", "drop.json", "out.json"},
                2,
                "vornelith-run: --key needs PATH=FIELD[,FIELD...], such as containers.ports=containerPort\n" +
                    kUsage},
        RunCase{
            "KeyWithEmptyMember",
            kPatchInputs,
            {"--key=settings..ports=id", "patch", "base.json", "drop.json", "out.json"},
            2,
            "vornelith-run: --key needs PATH=FIELD[,FIELD...], such as containers.ports=containerPort (an "
            "empty member name in 'settings..ports')\n" +
                kUsage},
        RunCase{
            "KeyWithEmptyField",
            kPatchInputs,
            {"--key", "ports=port,", "patch", "base.json", "drop.json", "out.json"},
            2,
            "vornelith-run: --key needs PATH=FIELD[,FIELD...], such as containers.ports=containerPort (an "
            "empty field name in 'port,')\n" +
                kUsage},
        RunCase{"KeyAtTheEnd",
                kPatchInputs,
                {"--key"},
                2,
                "vornelith-run: --key needs PATH=FIELD[,FIELD...]\n" + kUsage},
        RunCase{"KeyWithMerge",
                kInputs,
                {"--key", "features=id", "merge", "+", "base.json", "prod.json", "out.json"},
                2,
                "vornelith-run: --key goes with patch only\n" + kMergeUsage}),
    name);

// --explain: each changed path of the result, old and new value, and the place in the delta
// that last set or deleted it; on standard error, after a diff; nothing for a failed merge.
const Files kExplained = {
    {"base.json",
     R"({"service":"api","listen":{"port":8080,"host":"h"},"l":[{"name":"a","on":false}],"m":{"s":{"p":1}}})"},
    {"env.json",
     "{\n  \"listen\": {\"port\": 9090},\n  \"l\": [{\"name\": \"a\", \"on\": true}, {\"name\": \"c\"}],\n"
     "  \"replicas\": 3\n}\n"},
    {"host.json",
     "{\"listen\": {\"port\": 443},\n \"service\": \"api\",\n \"note\": \"" + std::string(50, 'x') + "\"}"},
    {"retire.json", R"({"m":{"s":null},"listen":{"host":0},"l":[{"name":"a"}]})"},
    {"back.json", R"({"listen":{"port":8080}})"},
    {"whole.json", R"({"listen":5})"},
    {"unlisten.json", R"({"listen":null})"}};
// In path order and not by file, which is why env.json's last line comes after host.json's.
// listen.port was set by both deltas: the old value is the source's 8080, not the 9090 in between,
// and the place is that of the later one, host.json. service is set to the "api" it already had
// and gets no line. In env.json 3:29 is where true begins, and 3:36 is the opening brace of the
// whole element c. The note of 50 letters is cut.
const std::string kExplainedLines =
    "env.json:3:29: l[name=a].on: false -> true\n"
    "env.json:3:36: l[name=c]: (none) -> {\"name\":\"c\"}\n"
    "host.json:1:21: listen.port: 8080 -> 443\n"
    "host.json:3:10: note: (none) -> \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\n"
    "env.json:4:15: replicas: (none) -> 3\n";
INSTANTIATE_TEST_SUITE_P(
    Explain, RunnerTest,
    ::testing::Values(
        RunCase{"Layers",
                kExplained,
                {"--explain", "--check", "merge", "+", "base.json", "env.json", "host.json", "out.json"},
                0,
                kExplainedLines},
        RunCase{"AfterTheDiff",
                kExplained,
                {"--explain", "--diff", "merge", "+", "base.json", "back.json", "out.json"},
                0,
                "",
                {},
                std::nullopt,
                "--- out.json\n+++ out.json\n@@ -0,0 +1,18 @@\n+{\n+\t\"l\": [\n+\t\t{\n+\t\t\t\"name\": "
                "\"a\",\n+\t\t\t\"on\": "
                "false\n+\t\t}\n+\t],\n+\t\"listen\": {\n+\t\t\"host\": \"h\",\n+\t\t\"port\": "
                "8080\n+\t},\n+\t\"m\": "
                "{\n+\t\t\"s\": {\n+\t\t\t\"p\": 1\n+\t\t}\n+\t},\n+\t\"service\": \"api\"\n+}\n"},
        // Set and set back: no change to tell.
        RunCase{"SetBack",
                kExplained,
                {"--explain", "--check", "merge", "+", "base.json", "env.json", "back.json", "out.json"},
                0,
                "env.json:3:29: l[name=a].on: false -> true\n"
                "env.json:3:36: l[name=c]: (none) -> {\"name\":\"c\"}\n"
                "env.json:4:15: replicas: (none) -> 3\n"},
        RunCase{"Retired",
                kExplained,
                {"--explain", "merge", "-", "base.json", "retire.json", "out.json"},
                0,
                "vornelith-run: warning: retire.json: array l: every element lost key field \"name\" under "
                "remove: the list can no longer be merged by key (to drop an element, name every member it "
                "has)\n"
                "retire.json:1:50: l[name=a].name: \"a\" -> (deleted)\n"
                "retire.json:1:34: listen.host: \"h\" -> (deleted)\n"
                "retire.json:1:11: m.s: {\"p\":1} -> (deleted)\n",
                {{"out.json",
                  "{\n\t\"l\": [\n\t\t{\n\t\t\t\"on\": false\n\t\t}\n\t],\n\t\"listen\": {\n\t\t\"port\": "
                  "8080\n\t},\n"
                  "\t\"m\": {},\n\t\"service\": \"api\"\n}\n"}},
                Logged{"Inside Remove", "<nil>"}},
        // A later delta that sets a member whole stands for what an earlier one did inside it.
        RunCase{
            "DeletedWholeLater",
            kExplained,
            {"--explain", "--check", "merge", "-", "base.json", "retire.json", "unlisten.json", "out.json"},
            0,
            "vornelith-run: warning: retire.json: array l: every element lost key field \"name\" under "
            "remove: the list can no longer be merged by key (to drop an element, name every member it "
            "has)\n"
            "retire.json:1:50: l[name=a].name: \"a\" -> (deleted)\n"
            "unlisten.json:1:11: listen: {\"port\":8080} -> (deleted)\n"
            "retire.json:1:11: m.s: {\"p\":1} -> (deleted)\n"},
        RunCase{"FromStandardInput",
                kExplained,
                {"--explain", "merge", "+", "base.json", "-", "-"},
                0,
                "<stdin>:1:13: replicas: (none) -> 2\n",
                {},
                std::nullopt,
                "{\n\t\"l\": [\n\t\t{\n\t\t\t\"name\": \"a\",\n\t\t\t\"on\": "
                "false\n\t\t}\n\t],\n\t\"listen\": {\n\t\t\"host\": "
                "\"h\",\n\t\t\"port\": 8080\n\t},\n\t\"m\": {\n\t\t\"s\": {\n\t\t\t\"p\": "
                "1\n\t\t}\n\t},\n\t\"replicas\": 2,\n"
                "\t\"service\": \"api\"\n}\n",
                R"({"replicas":2})"},
        // Places in a text with comments and trailing commas, read with --jsonc.
        RunCase{
            "WithComments",
            {{"base.json", R"({"listen":{"port":1}})"},
             {"env.jsonc", "{\n  // the port\n  \"listen\": {/* here */ \"port\": 2,},\n}\n"}},
            {"--jsonc", "--explain", "--check", "merge", "+", "base.json", "env.jsonc", "out.json"},
            0,
            "vornelith-run: warning: env.jsonc: comments are not kept in the canonical form (--keep-format "
            "keeps the source's)\n"
            "env.jsonc:3:33: listen.port: 1 -> 2\n"},
        RunCase{"StandardInputWithComments",
                {{"base.json", R"({"a":{"b":{}}})"}},
                {"--jsonc", "merge", "=", "base.json", "-", "out.json"},
                1,
                "vornelith-run: <stdin>:2:12: a.b: the source holds an object, <stdin> a list\n",
                {},
                Logged{"Inside equal", "TypeMismatch: b:a"},
                "",
                "{// c\n\"a\": {\"b\": [1]},}"},
        RunCase{"NothingForAFailure",
                kExplained,
                {"--explain", "--check", "merge", "+", "base.json", "env.json", "whole.json", "out.json"},
                1,
                "vornelith-run: whole.json:1:11: listen: the source holds an object, whole.json a number\n"},
        RunCase{"OnlyForMerge",
                kExplained,
                {"--explain", "move", "base.json", "out.json"},
                2,
                "vornelith-run: --explain tells what a merge or a patch changed, and goes with merge and "
                "patch only\n"
                "usage: vornelith-run [OPTION]... move SOURCE DEST\n"}),
    name);

// patch --explain: the lines of merge's --explain, for every directive of a patch; an element
// keyed by a number or by several fields placed at its list in the overlay.
const Files kPatchExplained = {
    {"base.json",
     R"({"c":[{"name":"app","image":"a:1","env":[{"name":"A","value":"1"},{"name":"B","value":"2"}],)"
     R"("ports":[{"port":80,"proto":"TCP"}]},{"name":"side"}],"statsd":{"port":1},"words":["x","y"],"size":1})"},
    {"every.json",
     "{\n  \"c\": [\n    {\"name\": \"app\", \"image\": \"a:2\",\n"
     "     \"env\": [{\"name\": \"A\", \"$patch\": \"delete\"}, {\"name\": \"C\", \"value\": \"3\"}],\n"
     "     \"ports\": {\"prop\": [\"port\", \"proto\"], \"value\": [{\"port\": 80, \"proto\": \"TCP\", "
     "\"host\": "
     "8080}]}},\n"
     "    {\"name\": \"side\", \"$patch\": \"delete\"}\n  ],\n  \"statsd\": null,\n"
     "  \"words\": {\"$patch\": \"union\", \"value\": [\"z\"]}\n}\n"},
    {"whole.json", R"({"words":{"$patch":"remove","value":["x"]},"size":{"$patch":"replace","a":1},)"
                   R"("c":[{"name":"app","$patch":"replace","image":"b"}]})"},
    {"same.json", R"({"size":1,"words":["x","y"],"c":[{"name":"app","image":"a:1"}]})"},
    {"byport.json", R"({"c":[{"name":"app","ports":[{"port":80,"host":1}]}]})"},
    {"enter.json", R"({"new":[{"name":"n"}],"c":[{"name":"my app"}]})"},
    {"top.json", R"({"$patch":"replace","size":1,"extra":true})"},
    {"later.json", "{\"c\": [{\"name\": \"app\", \"image\": \"a:3\"}]}\n"},
    {"back.json", R"({"c":[{"name":"app","image":"a:1"}]})"},
    {"bad.json", R"({"size":2,"statsd":{"port":"x","$patch":"merge"}})"}};
// An element deleted or appended is placed at its opening brace: 4:14 and 4:49 for A and C. The
// one matched by port and proto together is told at 5:15, the directive object that holds its
// list, and its path names both fields, [port=80,proto=TCP]. statsd is placed at its null. The
// union of words is one line, placed at the directive, with the list before and after it.
const std::string kEveryDirective =
    "every.json:4:14: c[name=app].env[name=A]: {\"name\":\"A\",\"value\":\"1\"} -> (deleted)\n"
    "every.json:4:49: c[name=app].env[name=C]: (none) -> {\"name\":\"C\",\"value\":\"3\"}\n"
    "every.json:3:30: c[name=app].image: \"a:1\" -> \"a:2\"\n"
    "every.json:5:15: c[name=app].ports[port=80,proto=TCP].host: (none) -> 8080\n"
    "every.json:6:5: c[name=side]: {\"name\":\"side\"} -> (deleted)\n"
    "every.json:8:13: statsd: {\"port\":1} -> (deleted)\n"
    "every.json:9:12: words: [\"x\",\"y\"] -> [\"x\",\"y\",\"z\"]\n";
// The directive stands at the top of top.json, so members it drops have no place of their own and
// are told at 1:1, while extra is told at its value, 1:38. size stays 1 and gets no line. Long
// values are cut: the one of c is 37 characters followed by three dots, 40 in all.
const std::string kReplacedAtTop =
    "top.json:1:1: c: [{\"env\":[{\"name\":\"A\",\"value\":\"1\"},{\"n... -> (deleted)\n"
    "top.json:1:38: extra: (none) -> true\n"
    "top.json:1:1: statsd: {\"port\":1} -> (deleted)\n"
    "top.json:1:1: words: [\"x\",\"y\"] -> (deleted)\n";
INSTANTIATE_TEST_SUITE_P(
    PatchExplain, RunnerTest,
    ::testing::Values(
        // Where a patch does what a merge under add does, it tells the same lines.
        RunCase{"AsMergeTellsIt",
                kExplained,
                {"--explain", "--check", "patch", "base.json", "env.json", "host.json", "out.json"},
                0,
                kExplainedLines},
        RunCase{"EveryDirective",
                kPatchExplained,
                {"--explain", "--check", "patch", "base.json", "every.json", "out.json"},
                0,
                kEveryDirective},
        // A matched element or a member replaced whole, and a list changed by remove, are one line each.
        RunCase{"ReplacedWhole",
                kPatchExplained,
                {"--explain", "--check", "patch", "base.json", "whole.json", "out.json"},
                0,
                "whole.json:1:83: c[name=app]: {\"env\":[{\"name\":\"A\",\"value\":\"1\"},{\"na... -> "
                "{\"image\":\"b\",\"name\":\"app\"}\n"
                "whole.json:1:51: size: 1 -> {\"a\":1}\n"
                "whole.json:1:10: words: [\"x\",\"y\"] -> [\"y\"]\n"},
        RunCase{"NothingChanged",
                kPatchExplained,
                {"--explain", "--check", "patch", "base.json", "same.json", "out.json"},
                0,
                ""},
        RunCase{"NumberKeyOption",
                kPatchExplained,
                {"--key", "c.ports=port", "--explain", "--check", "patch", "base.json", "byport.json",
                 "out.json"},
                0,
                "byport.json:1:29: c[name=app].ports[port=80].host: (none) -> 1\n"},
        // A list where the document has none enters whole; a key value that would read as
        // something else is quoted.
        RunCase{"Entering",
                kPatchExplained,
                {"--explain", "--check", "patch", "base.json", "enter.json", "out.json"},
                0,
                "enter.json:1:28: c[name=\"my app\"]: (none) -> {\"name\":\"my app\"}\n"
                "enter.json:1:8: new: (none) -> [{\"name\":\"n\"}]\n"},
        RunCase{"ReplacedAtTheTop",
                kPatchExplained,
                {"--explain", "--check", "patch", "base.json", "top.json", "out.json"},
                0,
                kReplacedAtTop},
        // Layered overlays: the last that set a path is named, the value before the first.
        RunCase{"Layers",
                kPatchExplained,
                {"--explain", "--check", "patch", "base.json", "every.json", "later.json", "out.json"},
                0,
                "every.json:4:14: c[name=app].env[name=A]: {\"name\":\"A\",\"value\":\"1\"} -> (deleted)\n"
                "every.json:4:49: c[name=app].env[name=C]: (none) -> {\"name\":\"C\",\"value\":\"3\"}\n"
                "later.json:1:33: c[name=app].image: \"a:1\" -> \"a:3\"\n"
                "every.json:5:15: c[name=app].ports[port=80,proto=TCP].host: (none) -> 8080\n"
                "every.json:6:5: c[name=side]: {\"name\":\"side\"} -> (deleted)\n"
                "every.json:8:13: statsd: {\"port\":1} -> (deleted)\n"
                "every.json:9:12: words: [\"x\",\"y\"] -> [\"x\",\"y\",\"z\"]\n"},
        RunCase{"SetBack",
                kPatchExplained,
                {"--explain", "--check", "patch", "base.json", "later.json", "back.json", "out.json"},
                0,
                ""},
        RunCase{"AfterTheDiff",
                kPatchExplained,
                {"--explain", "--diff", "patch", "base.json", "same.json", "top.json", "out.json"},
                0,
                kReplacedAtTop,
                {},
                std::nullopt,
                "--- out.json\n+++ out.json\n@@ -0,0 +1,4 @@\n+{\n+\t\"extra\": true,\n+\t\"size\": 1\n+}\n"},
        // A list that cannot be keyed by "name" is replaced, one line.
        RunCase{"WrittenAndLogged",
                kPatchExplained,
                {"--explain", "patch", "base.json", "byport.json", "out.json"},
                0,
                "byport.json:1:29: c[name=app].ports: [{\"port\":80,\"proto\":\"TCP\"}] -> "
                "[{\"host\":1,\"port\":80}]\n",
                {{"out.json",
                  "{\n\t\"c\": [\n\t\t{\n\t\t\t\"env\": [\n\t\t\t\t{\n\t\t\t\t\t\"name\": \"A\",\n"
                  "\t\t\t\t\t\"value\": \"1\"\n\t\t\t\t},\n\t\t\t\t{\n\t\t\t\t\t\"name\": \"B\",\n"
                  "\t\t\t\t\t\"value\": \"2\"\n\t\t\t\t}\n\t\t\t],\n\t\t\t\"image\": \"a:1\",\n"
                  "\t\t\t\"name\": \"app\",\n\t\t\t\"ports\": [\n\t\t\t\t{\n\t\t\t\t\t\"host\": 1,\n"
                  "\t\t\t\t\t\"port\": 80\n\t\t\t\t}\n\t\t\t]\n\t\t},\n\t\t{\n\t\t\t\"name\": \"side\"\n"
                  "\t\t}\n\t],\n\t\"size\": 1,\n\t\"statsd\": {\n\t\t\"port\": 1\n\t},\n\t\"words\": [\n"
                  "\t\t\"x\",\n\t\t\"y\"\n\t]\n}\n"}},
                Logged{"Inside Patch", "<nil>"}},
        RunCase{"NothingForAFailure",
                kPatchExplained,
                {"--explain", "--check", "patch", "base.json", "every.json", "bad.json", "out.json"},
                1,
                "vornelith-run: bad.json:1:20: statsd: \"$patch\" is \"replace\", \"delete\", \"union\" or "
                "\"remove\", not \"merge\"\n"}),
    name);

// The names that differ only by case or surrounding spaces, in the document's objects and
// matched elements; not in a value that enters (an added member, an appended element).
const Files kNearNames = {
    {"base.json",
     R"({"listen":{"port":1,"Host":"a"},"c":[{"name":"x","tls":{},"image":"i"}],"statsd":{"on":true}})"},
    {"near.json",
     R"({"listen":{"Port":2,"host ":"b"},"c":[{"name":"x","TLS":{}},{"name":"y","Image":"j"}],"Statsd":null,)"
     R"("extra":{"Listen":1}})"}};
// One line for each of four names, in the overlay's order and without a prefix, which eachLine
// adds. The overlay's Image and Listen bring none, since they stand in the appended element y and
// the added member extra. Statsd is told although its null finds nothing of that name to delete.
const std::string kNearNamesTold =
    "near.json: listen.Port: the source has no member of this name, but one named \"port\" (only case or "
    "surrounding spaces differ)\n"
    "near.json: listen.\"host \": the source has no member of this name, but one named \"Host\" (only case "
    "or "
    "surrounding spaces differ)\n"
    "near.json: c[name=x].TLS: the source has no member of this name, but one named \"tls\" (only case or "
    "surrounding spaces differ)\n"
    "near.json: Statsd: the source has no member of this name, but one named \"statsd\" (only case or "
    "surrounding spaces differ)\n";
// Puts `prefix` before each line of `lines`, so the same messages can be expected as warnings and,
// under --strict, as errors. An empty text gives an empty result.
std::string eachLine(const std::string& lines, const std::string& prefix) {
  std::string out;
  for (size_t at = 0; at < lines.size();) {
    // One past the newline, so a piece keeps its own line end: for "a\nb\n" the pieces are 0 to 2
    // and 2 to 4, and the loop ends at 4. `lines` must end with a newline; without one find gives
    // npos, which wraps to 0 here and sends the loop back to the start.
    const size_t end = lines.find('\n', at) + 1;
    out += prefix + lines.substr(at, end - at);
    at = end;
  }
  return out;
}
// Strict tells all four names but logs the first alone, and out.json is not created. In
// SecondOverlay Cc comes from one.json and not from base.json, so the warning about "cc " shows
// that two.json is compared with the document one.json left. The --check cases expect status 0: a
// near name by itself is a warning and no failure.
INSTANTIATE_TEST_SUITE_P(
    PatchNearNames, RunnerTest,
    ::testing::Values(
        RunCase{"Warned",
                kNearNames,
                {"--check", "patch", "base.json", "near.json", "out.json"},
                0,
                eachLine(kNearNamesTold, "vornelith-run: warning: ")},
        RunCase{"Quiet", kNearNames, {"-q", "--check", "patch", "base.json", "near.json", "out.json"}, 0, ""},
        RunCase{"Strict",
                kNearNames,
                {"--strict", "patch", "base.json", "near.json", "out.json"},
                1,
                eachLine(kNearNamesTold, "vornelith-run: ") + "vornelith-run: --strict: nothing written\n",
                {},
                Logged{"Inside Patch",
                       "near.json: listen.Port: the source has no member of this name, "
                       "but one named \"port\" (only case or surrounding spaces differ)"}},
        // In a later overlay, of the document as the overlays before it left it.
        RunCase{"SecondOverlay",
                {{"base.json", R"({"a":{"b":1}})"},
                 {"one.json", R"({"a":{"Cc":1}})"},
                 {"two.json", R"({"a":{"B":{},"cc ":2}})"}},
                {"--check", "patch", "base.json", "one.json", "two.json", "out.json"},
                0,
                "vornelith-run: warning: two.json: a.B: the source has no member of this name, but "
                "one named \"b\" (only case or surrounding spaces differ)\n"
                "vornelith-run: warning: two.json: a.\"cc \": the source has no member of this name, "
                "but one named \"Cc\" (only case or surrounding spaces differ)\n"}),
    name);

// The file commands: the tool's entries, and an exit status.
INSTANTIATE_TEST_SUITE_P(
    FileCommands, RunnerTest,
    ::testing::Values(RunCase{"MoveToNewName",
                              kInputs,
                              {"move", "base.json", "copy.json"},
                              0,
                              "",
                              {{"copy.json", kSource}},
                              Logged{"remove copy.json: no such file or directory"}},
                      RunCase{"MoveMissingSource",
                              kInputs,
                              {"move", "none.json", "copy.json"},
                              1,
                              "vornelith-run: File  none.json  Does not exist\n",
                              {},
                              Logged{"File  none.json  Does not exist"}},
                      RunCase{"Rename",
                              kInputs,
                              {"rename", "base.json", "old.json"},
                              0,
                              "",
                              {{"base.json", std::nullopt}, {"old.json", kSource}},
                              Logged{}},
                      RunCase{"RenameMissing",
                              kInputs,
                              {"rename", "none.json", "old.json"},
                              1,
                              "vornelith-run: rename none.json old.json: no such file or directory\n",
                              {},
                              Logged{"rename none.json old.json: no such file or directory"}},
                      RunCase{"RemoveFile",
                              kInputs,
                              {"removefile", "base.json"},
                              0,
                              "",
                              {{"base.json", std::nullopt}},
                              Logged{}},
                      RunCase{"RemoveFileToolForm",
                              kInputs,
                              {"removefile", "-", "-", "base.json"},
                              0,
                              "",
                              {{"base.json", std::nullopt}},
                              Logged{}},
                      RunCase{"RemoveMissing",
                              kInputs,
                              {"removefile", "none.json"},
                              1,
                              "vornelith-run: remove none.json: no such file or directory\n",
                              {},
                              Logged{"remove none.json: no such file or directory"}}),
    name);

// Descriptors that vornelith-run did not inherit for writing are refused as the tool refuses
// them: its own run log spelled /dev/fd/N (whatever N it got), and standard output that was
// closed at start (and holds /dev/null). Nothing is appended to the log but its entries.
TEST(RunnerDescriptors, OwnDescriptorsAreNoDestination) {
  // `redirect` is added to the shell's command line; it closes standard output for the /dev/stdout
  // case and is empty for the others.
  struct Case {
    std::string destination;
    std::string redirect;
  };
  // Which number the run log gets is not fixed here, so three low ones are tried. Each is expected
  // to be refused in the same words, whether it turns out to be the log or not.
  for (const Case& c :
       {Case{"/dev/fd/3", ""}, Case{"/dev/fd/4", ""}, Case{"/dev/fd/5", ""}, Case{"/dev/stdout", ">&-"}}) {
    // The log must hold this run's entries alone, so each destination gets its own folder.
    Scratch folder;
    writeFile(folder / "base.json", kSource);
    writeFile(folder / "prod.json", kDelta);
    // Only the standard descriptors go to the shell, so the run log takes a low number.
    const testsupport::Outcome outcome = testsupport::run(testsupport::Command{
        .directory = folder.path(),
        .args = {"-c", std::string("exec \"") + VORNELITH_RUN_BINARY + "\" merge + base.json prod.json " +
                           c.destination + " 2>err " + c.redirect},
        .program = "/bin/sh",
        .argv0 = "sh",
        .onlyStandardDescriptors = true});
    // The shell replaces itself with the program through exec, so this is the program's own
    // status. It is 1 and not 2: the destination fails while the merge runs, after the command
    // line was accepted.
    EXPECT_EQ(outcome.status, 1) << c.destination;
    // The same words go to standard error, behind the program's name, and to the log as its last
    // entry.
    const std::string refusal = "open " + c.destination + ": bad file descriptor";
    // 2>err sends standard error to a file in the scratch folder, so it is read from there and not
    // from the outcome.
    EXPECT_EQ(readFile(folder / "err"), "vornelith-run: " + refusal + "\n") << c.destination;
    const std::vector<std::string> log = messagesIn(folder / "vornelith.log");
    // ASSERT, as the two lines below index the list. Three entries also mean that nothing was
    // added behind the refusal. A failure here ends the test, so the destinations after it are not
    // tried.
    ASSERT_EQ(log.size(), 3u) << c.destination;
    EXPECT_EQ(log[1], "Inside Add");
    EXPECT_EQ(log[2], refusal);
  }
}

// A reader of standard output that has gone: a clear message and status 1, never a hang or a
// silent death by signal.
TEST(RunnerPipes, ClosedReader) {
  // Three kinds of text go to standard output: the merged document, a diff and the help. Each must
  // meet the closed pipe in the same way.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--no-log", "merge", "+", "base.json", "prod.json", "-"},
        std::vector<std::string>{"--diff", "merge", "+", "base.json", "prod.json", "out.json"},
        std::vector<std::string>{"--help"}}) {
    // Names the failing command line by its first word, which differs among the three.
    SCOPED_TRACE(args[0]);
    // The error text goes to a folder of its own, so the working folder can be compared with
    // kInputs at the end without an exception for it.
    Scratch folder, streams;
    for (const auto& [name, bytes] : kInputs) writeFile(folder / name, bytes);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The reading end is closed before the program starts, so its first write fails for certain,
    // with no race against a reader that is about to go. A process that leaves SIGPIPE at its
    // default is killed by such a write, which would give 141 instead of the status 1 expected
    // below.
    close(ends[0]);
    // Nothing has to be read from standard input in these runs; /dev/null gives an end of file at
    // once should one try.
    const int in = open("/dev/null", O_RDONLY);
    const int err = open((streams / "err").c_str(), O_WRONLY | O_CREAT, 0600);
    const int status = runWith(folder.path(), args, in, ends[1], err);
    // The test's own writing end, still open because runWith leaves the descriptors to its caller.
    close(ends[1]);
    close(in);
    close(err);
    EXPECT_EQ(status, 1);
    // The message names the stream as <stdout>, since '-' or no name at all stood for it on the
    // command line.
    EXPECT_EQ(readFile(streams / "err"), "vornelith-run: write <stdout>: broken pipe\n");
    // Besides an unharmed source and delta this asks for no out.json, as --diff is a preview, and
    // for no vornelith.log.
    EXPECT_EQ(filesIn(folder.path()), kInputs);
  }
}

// A signal that ends a run while it waits for its input keeps the entries already logged and
// leaves nothing else behind.
TEST(RunnerSignals, EndedWhileReading) {
  // Terminating, interrupting and hanging up each get a run of their own; all three would end a
  // program that does not handle them, and the expected status keeps them apart.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Scratch folder;
    for (const auto& [name, bytes] : kInputs) writeFile(folder / name, bytes);
    int input[2];
    // O_CLOEXEC keeps the program from inheriting both ends under their own numbers; a copy of the
    // writing end held by the reader itself would keep the pipe from ever ending.
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    // Serves as standard output and standard error both: what this run prints is not looked at.
    const int out = open("/dev/null", O_WRONLY);
    // Half a document, then the run waits for the rest.
    ASSERT_EQ(write(input[1], "{\"a\":", 5), 5);
    // Filled by the callback through its reference capture and compared after the run.
    std::vector<std::string> entries;
    // The destination is also the source, so a run that wrote its result before it ended would
    // show as a changed base.json.
    const std::vector<std::string> args{"merge", "+", "base.json", "-", "base.json"};
    // The writing end stays open in this test for the whole call. Closing it would give the run an
    // end of file, and it would finish with unexpected EOF before a signal could reach it.
    const int status = runWith(folder.path(), args, input[0], out, out, [&](pid_t pid) {
      // Polls up to 500 times at 10 ms, about 5 seconds, until the arguments and "Inside Add" are
      // logged, so the signal does not arrive before the run has begun its merge. If they never
      // come the signal is sent all the same, and the comparison of `entries` below fails.
      for (int i = 0; i < 500 && entries.size() < 2; ++i) {
        usleep(10000);
        entries = testsupport::logMessages(folder.path());
      }
      // Sent from inside the callback, while runWith has not yet begun to wait for the program.
      kill(pid, signal);
    });
    close(input[0]);
    close(input[1]);
    close(out);
    // 128 plus the number, as shells give it: 143 for SIGTERM, 130 for SIGINT, 129 for SIGHUP. An
    // ordinary failure would be 1.
    EXPECT_EQ(status, 128 + signal);
    // The arguments entry and "Inside Add" with nothing after them: no outcome had been logged
    // while the run waited for the rest of its document.
    EXPECT_EQ(entries, (std::vector<std::string>{arguments(args), "Inside Add"}));
    Files have = filesIn(folder.path());
    // The log is the one file the run may add. With it taken out, the folder has to equal the two
    // inputs, so a temporary file left beside base.json would fail here.
    have.erase("vornelith.log");
    EXPECT_EQ(have, kInputs);
  }
}

// Not a table row: RunnerTest takes vornelith.log alone out of the listing, and here the log is
// run.log. The log has to hold what it holds under its default name.
TEST(RunnerOptions, LogElsewhere) {
  Scratch folder;
  for (const auto& [name, bytes] : kInputs) writeFile(folder / name, bytes);
  // The file name follows as a word of its own; LogCannotOpen has the other form, --log=FILE.
  const std::vector<std::string> args{"--log", "run.log", "merge", "+", "base.json", "prod.json", "out.json"};
  const testsupport::Outcome outcome = runFront(folder.path(), args);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(messagesIn(folder / "run.log"),
            (std::vector<std::string>{arguments(args), "Inside Add", "<nil>"}));
  // Starts from the inputs, so both of them are checked to be unchanged along with the new files.
  Files want = kInputs;
  want["out.json"] = kMerged;
  // The log's text is taken from the folder itself, as messagesIn has checked its content already.
  // What the comparison adds is that run.log is there and that no vornelith.log was written beside
  // it.
  want["run.log"] = readFile(folder / "run.log");
  EXPECT_EQ(filesIn(folder.path()), want);
}

// --check meets what the write would: a folder that takes no new file, a file that may not be
// written; it creates nothing.
TEST(RunnerOptions, CheckUnwritable) {
  Scratch folder;
  for (const auto& [name, bytes] : kInputs) writeFile(folder / name, bytes);
  // Mode 0555 lets the folder be entered and listed but not written, so a new file cannot be
  // created in it.
  testsupport::makeDir(folder / "shut", 0555);
  writeFile(folder / "kept.json", "{}");
  // Written first and made read-only afterwards, since 0444 could refuse the writing too.
  testsupport::changeMode(folder / "kept.json", 0444);
  // The run below is made with `unprivileged` set, so it may not own this folder; 0777 lets it
  // create files here, and out.json has to be accepted.
  testsupport::changeMode(folder.path(), 0777);
  // An empty message stands for a destination that --check accepts; the status to expect is worked
  // out from it below.
  for (const auto& [destination, err] : std::vector<std::pair<std::string, std::string>>{
           {"shut/out.json", "vornelith-run: open shut/out.json: permission denied\n"},
           {"kept.json", "vornelith-run: open kept.json: permission denied\n"},
           {"out.json", ""}}) {
    SCOPED_TRACE(destination);
    // Built by hand because runFront has no way to set `unprivileged`. Permission bits do not hold
    // root back, so a run with its rights would meet neither refusal.
    const testsupport::Outcome outcome = testsupport::run(
        testsupport::Command{.directory = folder.path(),
                             .args = {"--check", "merge", "+", "base.json", "prod.json", destination},
                             .program = VORNELITH_RUN_BINARY,
                             .argv0 = "vornelith-run",
                             .unprivileged = true});
    // out.json gives 0, the two refused destinations 1, the status of a failed write rather than
    // of a wrong command line.
    EXPECT_EQ(outcome.status, err.empty() ? 0 : 1);
    EXPECT_EQ(outcome.err, err);
  }
  // Mode 0555 still allows listing, so an empty map here means that nothing was created.
  EXPECT_EQ(filesIn(folder / "shut"), Files{});
  // A count instead of a comparison of the whole folder, which also holds kept.json and shut.
  EXPECT_EQ(filesIn(folder.path()).count("out.json"), 0U);
}

TEST(RunnerOptions, Help) {
  Scratch folder;
  // --help is answered without a command word, with status 0 and on standard output; a usage error
  // gives status 2 and goes to standard error.
  const testsupport::Outcome outcome = runFront(folder.path(), {"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  // Capital U here: the usage line that follows an error begins with a small letter.
  EXPECT_TRUE(outcome.out.starts_with("Usage: vornelith-run [OPTION]... merge +|-|= SOURCE DELTA... DEST\n"));
  // Each text is looked for anywhere in the help, so its wording and order may change freely while
  // these options stay mentioned.
  for (const char* option : {"--check", "--diff", "--log FILE", "--no-log", "--quiet", "--strict",
                             "--version", "--key PATH=FIELD", "patch SOURCE OVERLAY... DEST"})
    EXPECT_NE(outcome.out.find(option), std::string::npos) << option;
  // The folder was empty at the start and stays so: --help leaves no run log.
  EXPECT_EQ(filesIn(folder.path()), Files{});
}

}  // namespace
}  // namespace vornelith
