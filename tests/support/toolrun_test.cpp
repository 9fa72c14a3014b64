// The harness's own promises that every end-to-end test leans on: a run log is read into
// entries only where each header is well formed, and a run's status, output and guard are
// reported as they happened.
#include "support/toolrun.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

namespace vornelith::testsupport {
namespace {

// Compares a table of logs with the messages parsed from them, then takes one entry apart field by
// field. The messages alone would not show a wrong file, line number or time.
TEST(ParseRunLog, ReadsEntriesAndMarksWhatIsNotAnEntry) {
  struct Case {
    std::string text;
    std::vector<std::string> messages;
  };
  // Each of these lines lacks a well-formed header, and so continues the entry before it.
  const std::string malformed =
      "2024/13/05 07:08:09 run.cpp:57: month\n"
      "2024/03/00 07:08:09 run.cpp:57: day\n"
      "2024/03/05 24:08:09 run.cpp:57: hour\n"
      "2024/03/05 07:08:9 run.cpp:57: digits\n"
      "24/03/05 07:08:09 run.cpp:57: year\n"
      "2024/03/05 07:08:09 src/run.cpp:57: folder\n"
      "2024/03/05 07:08:09 run.cpp:057: leading zero\n"
      "2024/03/05 07:08:09 run.cpp:0: line zero\n"
      "2024/03/05 07:08:09 run.cpp: no line\n"
      "2024/03/05 07:08:09 run.cpp:57 no separator";
  // Text before the first header comes back marked `<no header>`, and a last entry without its
  // line feed is marked too. Only the final line feed of an entry is dropped, so blank lines
  // inside a message survive. In the last case all ten malformed lines stay in the message of "m".
  const Case cases[] = {
      {"2024/03/05 07:08:09 run.cpp:57: Inside Add\n", {"Inside Add"}},
      {"12024/12/31 23:59:60 a_b.cpp:1: x\n", {"x"}},  // a longer year, a leap second
      {"2024/03/05 07:08:09 run.cpp:57: Usage: \nline two\n\nline four\n",
       {"Usage: \nline two\n\nline four"}},
      {"2024/03/05 07:08:09 run.cpp:57: first\n2024/03/05 07:08:09 run.cpp:58: second",
       {"first", "second<no line feed>"}},
      {"", {}},
      {"no header\n2024/03/05 07:08:09 run.cpp:57: m\n", {"<no header> no header", "m"}},
      {"2024/03/05 07:08:09 run.cpp:57: m\n" + malformed + "\n", {"m\n" + malformed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(messagesOf(parseRunLog(c.text)), c.messages);
  }
  const std::vector<LogEntry> entries = parseRunLog("2024/03/05 07:08:09 run.cpp:57: m\n");
  // An assertion, not an expectation: `entries[0]` below must not be read from an empty vector.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].file, "run.cpp");
  EXPECT_EQ(entries[0].line, 57u);
  // `timegm` takes a pointer it may write through, so it gets a copy of the const entry's time. It
  // reads the fields as UTC, which keeps the expected number the same in every time zone.
  std::tm when = entries[0].when;
  EXPECT_EQ(timegm(&when), 1709622489);
}

TEST(Run, ReportsStatusOutputAndGuard) {
  Scratch dir;
  // One script exercises each channel: `pwd` shows the directory, `cat` returns the input, `echo`
  // writes to the error stream only, and 3 is a status that no ordinary success or failure gives.
  const Outcome shown = run(Command{.directory = dir.path(),
                                    .args = {"-c", "pwd; cat; echo oops >&2; exit 3"},
                                    .program = "/bin/sh",
                                    .input = "given\n"});
  EXPECT_EQ(shown.status, 3);
  EXPECT_EQ(shown.out, dir.path() + "\ngiven\n");
  EXPECT_EQ(shown.err, "oops\n");
  EXPECT_FALSE(shown.guarded);

  // `exec` puts sleep in the shell's own process, so no separate child is left to outlive the
  // shell. The sleep far exceeds the one-second guard.
  const Outcome stopped = run(Command{.directory = dir.path(),
                                      .args = {"-c", "exec sleep 600"},
                                      .program = "/bin/sh",
                                      .guard = std::chrono::seconds(1)});
  EXPECT_TRUE(stopped.guarded);
  // A death by signal is reported the shell's way, 128 plus the signal number: SIGKILL is 9,
  // giving 137.
  EXPECT_EQ(stopped.status, 128 + 9);
}

TEST(Run, UnprivilegedRunsAsNobody) {
  if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  Scratch dir;
  const Outcome outcome = run(Command{.directory = dir.path(),
                                      .args = {"-c", "id -u; id -g; id -G"},
                                      .program = "/bin/sh",
                                      .unprivileged = true});
  // `id -G` lists every group, so a single 65534 on the third line shows that root's supplementary
  // groups are gone as well.
  EXPECT_EQ(outcome.out, "65534\n65534\n65534\n");
}

// A test binary started in the background by a script inherits SIGINT and SIGQUIT ignored, and
// may block signals of its own: its runs start with every signal at its default and none
// blocked, or a test that ends a run with a signal waits for ever.
TEST(Run, StartsWithDefaultSignals) {
  Scratch dir;
  struct sigaction ignore {
  }, savedInt{}, savedQuit{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGINT, &ignore, &savedInt), 0);
  ASSERT_EQ(sigaction(SIGQUIT, &ignore, &savedQuit), 0);
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &saved), 0);
  const Outcome outcome = run(Command{
      .directory = dir.path(), .args = {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}, .program = "/bin/grep"});
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  sigaction(SIGINT, &savedInt, nullptr);
  sigaction(SIGQUIT, &savedQuit, nullptr);
  EXPECT_EQ(outcome.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

}  // namespace
}  // namespace vornelith::testsupport
