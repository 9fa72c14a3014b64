// Every documented failure of reading, opening and the run log gives its exact message and
// changes nothing but the run log. Cases about permissions run as an unprivileged user: root
// ignores file modes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/toolrun.h"

namespace {

using namespace vornelith::testsupport;  // NOLINT(google-build-using-namespace)

// Runs the merge tool as a child command in a scratch directory and checks the exit status, both
// output streams, the run log and the files left behind. Two tables drive the parameterised tests,
// one for merges that fail and one for a run log that cannot be opened; two single tests cover
// merges that succeed despite restricted directories. The order matters: common files first, then
// the case's own setup, then the snapshot, then the run, so that a difference between snapshots
// can come only from the tool. Cases that depend on file modes need a start as root, because the
// tool is then run as another user.
struct FailureCase {
  const char* name;
  std::vector<std::string> args;              // after the program name
  // May be null when the common files are enough; the test checks before calling, since calling an
  // empty std::function throws.
  std::function<void(const Scratch&)> setUp;  // beyond the common files
  // Compared whole with the third log entry, so wording, file name and punctuation all count.
  const char* result;                         // the merge's result entry
  // Set where the failure comes from a file mode. It makes the tool run as another user and makes
  // the test skip unless it was started as root.
  bool unprivileged;
};

// The files every case starts from: readable by anyone, in a directory anyone may write to.
void commonFiles(const Scratch& dir) {
  // chmod ignores the umask, so the directory really becomes writable for the other user, who has
  // to create the run log here.
  chmod(dir.path().c_str(), 0777);
  // "a" holds an object so that a delta giving "a" another type, such as an array, clashes with
  // it.
  writeFile(dir / "source.json", "{\"a\":{\"x\":1},\"s\":\"text\"}");
  writeFile(dir / "delta.json", "{\"b\":2}");
  // Writable by anyone, so a refused destination is the doing of the case's own setup and not of
  // this file.
  writeFile(dir / "dest.json", "old destination\n", 0666);
  // Serves both as a directory named where a file is expected and as a folder whose mode a case
  // can tighten.
  mkdir((dir / "sub").c_str(), 0777);
}

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class MergeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MergeFailure, GivesItsMessageAndChangesNothing) {
  const FailureCase& c = GetParam();
  if (c.unprivileged && geteuid() != 0) GTEST_SKIP() << "runs as another user only when started as root";
  Scratch dir;
  commonFiles(dir);
  // Runs after commonFiles so that a case can change the mode of a file that already exists.
  if (c.setUp) c.setUp(dir);
  const Command invocation{.directory = dir.path(), .args = c.args, .unprivileged = c.unprivileged};
  const auto before = snapshot(dir.path());

  const Outcome outcome = run(invocation);

  // A failed merge still exits with 0 and prints nothing: the failure is reported only in the run
  // log.
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  const std::vector<std::string> log = logMessages(dir.path());
  // Stops the test here if the count is wrong, because the next checks index entries 1 and 2.
  ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[1], "Inside Add");
  EXPECT_EQ(log[2], c.result);
  // The run has written its log into this same directory, so the equality relies on snapshot()
  // leaving that file out.
  EXPECT_EQ(snapshot(dir.path()), before);
}

// Returns a setup step that is run later, once the scratch directory exists. The lambda copies the
// pointer and not the characters, so name must outlive the table; string literals do.
std::function<void(const Scratch&)> chmodFile(const char* name, mode_t mode) {
  return [=](const Scratch& dir) { chmod((dir / name).c_str(), mode); };
}

// The expected messages also fix the order of work: with both inputs missing, the source is the
// one reported. With no destination argument the name is empty, which gives "open : no such file
// or directory". The last argument turns the case name into the test name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, MergeFailure,
    ::testing::Values(FailureCase{"MissingSource",
                                  {"merge", "+", "missing.json", "delta.json", "dest.json"},
                                  nullptr,
                                  "open missing.json: no such file or directory",
                                  false},
                      FailureCase{"MissingDelta",
                                  {"merge", "+", "source.json", "missing.json", "dest.json"},
                                  nullptr,
                                  "open missing.json: no such file or directory",
                                  false},
                      FailureCase{"MissingSourceAndDelta",
                                  {"merge", "+", "gone.json", "missing.json", "dest.json"},
                                  nullptr,
                                  "open gone.json: no such file or directory",
                                  false},
                      FailureCase{"SourceIsADirectory",
                                  {"merge", "+", "sub", "delta.json", "dest.json"},
                                  nullptr,
                                  "read sub: is a directory",
                                  false},
                      FailureCase{"DeltaIsADirectory",
                                  {"merge", "+", "source.json", "sub", "dest.json"},
                                  nullptr,
                                  "read sub: is a directory",
                                  false},
                      FailureCase{"DestinationIsADirectory",
                                  {"merge", "+", "source.json", "delta.json", "sub"},
                                  nullptr,
                                  "open sub: is a directory",
                                  false},
                      FailureCase{"NoDestination",
                                  {"merge", "+", "source.json", "delta.json"},
                                  nullptr,
                                  "open : no such file or directory",
                                  false},
                      FailureCase{"DestinationInMissingDirectory",
                                  {"merge", "+", "source.json", "delta.json", "nowhere/dest.json"},
                                  nullptr,
                                  "open nowhere/dest.json: no such file or directory",
                                  false},
                      FailureCase{"SourceNotJson",
                                  {"merge", "+", "bad.json", "delta.json", "dest.json"},
                                  [](const Scratch& dir) { writeFile(dir / "bad.json", "{\"a\":1,}"); },
                                  "invalid character '}' looking for beginning of object key string",
                                  false},
                      FailureCase{"MergeFails",
                                  {"merge", "+", "source.json", "clash.json", "dest.json"},
                                  [](const Scratch& dir) { writeFile(dir / "clash.json", "{\"a\":[1]}"); },
                                  "TypeMismatch: a",
                                  false},
                      FailureCase{"MergeFailsIntoTheSource",
                                  {"merge", "+", "nested.json", "clash.json", "nested.json"},
                                  [](const Scratch& dir) {
                                    // Under "a", the key "x" is an object here and the number 2 in
                                    // the delta. The expected "x:a" names the inner key first.
                                    // Source and destination are the same file, so the snapshot
                                    // also shows that a failed merge leaves its source intact.
                                    writeFile(dir / "nested.json", "{\"a\":{\"x\":{\"y\":1}}}");
                                    writeFile(dir / "clash.json", "{\"a\":{\"x\":2}}");
                                  },
                                  "TypeMismatch: x:a",
                                  false},
                      FailureCase{"UnreadableSource",
                                  {"merge", "+", "source.json", "delta.json", "dest.json"},
                                  chmodFile("source.json", 0),
                                  "open source.json: permission denied",
                                  true},
                      FailureCase{"UnreadableDelta",
                                  {"merge", "+", "source.json", "delta.json", "dest.json"},
                                  chmodFile("delta.json", 0200),
                                  "open delta.json: permission denied",
                                  true},
                      FailureCase{"SourceBehindLockedDirectory",
                                  {"merge", "+", "sub/source.json", "delta.json", "dest.json"},
                                  [](const Scratch& dir) {
                                    writeFile(dir / "sub/source.json", "{}");
                                    // Mode 0600 has no search bit, so a path through the folder
                                    // cannot be opened by an ordinary user, whatever the mode of
                                    // the file inside.
                                    chmod((dir / "sub").c_str(), 0600);
                                  },
                                  "open sub/source.json: permission denied",
                                  true},
                      FailureCase{"ReadOnlyDestination",
                                  {"merge", "+", "source.json", "delta.json", "dest.json"},
                                  chmodFile("dest.json", 0444),
                                  "open dest.json: permission denied",
                                  true},
                      FailureCase{"ReadOnlyDestinationNamingTheSource",
                                  {"merge", "+", "source.json", "delta.json", "source.json"},
                                  nullptr,
                                  "open source.json: permission denied",
                                  true},
                      FailureCase{"NewDestinationInReadOnlyDirectory",
                                  {"merge", "+", "source.json", "delta.json", "sub/new.json"},
                                  chmodFile("sub", 0555),
                                  "open sub/new.json: permission denied",
                                  true}),
    [](const ::testing::TestParamInfo<FailureCase>& testInfo) { return std::string(testInfo.param.name); });

// The run log cannot be opened: status 2, the reason on standard error, no command runs.
struct LogCase {
  const char* name;
  // Called without a null check, so a case with nothing to prepare passes an empty lambda.
  std::function<void(const Scratch&)> setUp;
  // Held without the line end; the test appends the newline that the tool prints.
  const char* error;
  bool unprivileged;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class RunLogFailure : public ::testing::TestWithParam<LogCase> {};

TEST_P(RunLogFailure, EndsWithStatusTwoAndTouchesNothing) {
  const LogCase& c = GetParam();
  if (c.unprivileged && geteuid() != 0) GTEST_SKIP() << "runs as another user only when started as root";
  Scratch dir;
  commonFiles(dir);
  c.setUp(dir);
  const Command invocation{.directory = dir.path(),
                           .args = {"merge", "+", "source.json", "delta.json", "dest.json"},
                           .unprivileged = c.unprivileged};
  chmod(dir.path().c_str(), 0777);
  // Two of the three cases begin with something at this name, the other with nothing; either state
  // must survive the run.
  const bool hadLog = exists(dir / "vornelith.log");
  const std::string logBefore = hadLog ? readFile(dir / "vornelith.log") : "";
  const auto before = snapshot(dir.path());
  // The working directory is made read-only last: the test itself still had to fill it.
  if (std::string(c.name) == "ReadOnlyWorkingDirectory") chmod(dir.path().c_str(), 0555);

  const Outcome outcome = run(invocation);

  // The first snapshot was taken at mode 0777, so that mode is put back before the second one is
  // compared with it.
  chmod(dir.path().c_str(), 0777);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, std::string(c.error) + "\n");
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_EQ(exists(dir / "vornelith.log"), hadLog);
  struct stat st;
  // Contents are compared only for a regular file; in one case the name belongs to a directory,
  // which has no text to compare.
  if (hadLog && stat((dir / "vornelith.log").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    EXPECT_EQ(readFile(dir / "vornelith.log"), logBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RunLogFailure,
    ::testing::Values(LogCase{"ReadOnlyWorkingDirectory", [](const Scratch&) {},
                              "open vornelith.log: permission denied", true},
                      LogCase{"ReadOnlyRunLog",
                              [](const Scratch& dir) {
                                // Mode 0444 lets the tool's user read the log but not open it for
                                // writing.
                                writeFile(dir / "vornelith.log", "earlier entries\n", 0444);
                              },
                              "open vornelith.log: permission denied", true},
                      LogCase{"RunLogIsADirectory",
                              [](const Scratch& dir) { mkdir((dir / "vornelith.log").c_str(), 0755); },
                              "open vornelith.log: is a directory", false}),
    [](const ::testing::TestParamInfo<LogCase>& testInfo) { return std::string(testInfo.param.name); });

// Where no new file may be made beside the destination, the text is written in place: a
// read-only directory does not stop a merge into a writable file.
TEST(ReadOnlyDirectory, WritableDestinationIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "runs as another user only when started as root";
  Scratch dir;
  commonFiles(dir);
  // The old text has 55 bytes and the merged one 47, so writing in place without cutting the file
  // would leave 8 old bytes at the end.
  writeFile(dir / "sub/dest.json", "a much longer old text that must leave no trace behind\n", 0666);
  // Done after the file is in place: from here on the tool's user can create nothing in the
  // folder, yet can still write to the existing file.
  chmod((dir / "sub").c_str(), 0555);
  const Outcome outcome = run(Command{.directory = dir.path(),
                                      .args = {"merge", "+", "source.json", "delta.json", "sub/dest.json"},
                                      .unprivileged = true});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(logMessages(dir.path()).back(), "<nil>");
  // The delta's "b" appears between the source's "a" and "s", with tabs for indentation and a
  // final newline.
  EXPECT_EQ(readFile(dir / "sub/dest.json"),
            "{\n\t\"a\": {\n\t\t\"x\": 1\n\t},\n\t\"b\": 2,\n\t\"s\": \"text\"\n}\n");
  // The folder must hold the destination alone, with no temporary file beside it.
  EXPECT_EQ(listDirectory(dir / "sub"), std::vector<std::string>{"dest.json"});
}

// A folder the caller may write but not read (mode 0300) has no flush of its own to offer (it
// can be opened only as a place): the file system is flushed instead, and the merge succeeds,
// over a file there and to a new one.
TEST(UnreadableFolder, IsWrittenAndFlushed) {
  if (geteuid() != 0) GTEST_SKIP() << "runs as another user only when started as root";
  Scratch dir;
  commonFiles(dir);
  makeDir(dir / "drop", 0300);
  // Mode 0300 grants rights to the owner only, so the folder must belong to the user the tool runs
  // as. Giving a file away needs root, hence the skip above.
  ASSERT_EQ(chown((dir / "drop").c_str(), kNobody, kNobody), 0);
  writeFile(dir / "drop/old.json", "{}");
  ASSERT_EQ(chown((dir / "drop/old.json").c_str(), kNobody, kNobody), 0);
  // Both runs share one scratch directory, so the check looks at the last log entry and not at the
  // number of entries.
  for (const char* destination : {"drop/old.json", "drop/new.json"}) {
    const Outcome outcome = run(Command{.directory = dir.path(),
                                        .args = {"merge", "+", "source.json", "delta.json", destination},
                                        .unprivileged = true});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<std::string> log = logMessages(dir.path());
    EXPECT_EQ(log.empty() ? "" : log.back(), "<nil>") << destination;
    // The test can read this back despite the folder's mode because it is running as root.
    EXPECT_EQ(readFile(dir / destination),
              "{\n\t\"a\": {\n\t\t\"x\": 1\n\t},\n\t\"b\": 2,\n\t\"s\": \"text\"\n}\n")
        << destination;
  }
}

}  // namespace
