#pragma once

// Running a program end to end: one command line in a scratch folder, as the caller or as
// another user, with its standard input given and its standard output and error captured; and
// reading back the run log it leaves there, entry by entry, with every header checked.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace vornelith::testsupport {

/// The uid and gid of runs as another user.
inline constexpr uid_t kNobody = 65534;

/// The tool as built.
std::string builtTool();

/// A fresh folder under $TMPDIR (or /tmp). It goes with everything in it when the object goes,
/// folders without write or search permission included; while the running test has failed it
/// stays instead, and its path is printed.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& path() const { return path_; }
  /// A path inside the folder.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

/// One command line and where and how it runs.
struct Command {
  std::string directory{};          // the working directory
  std::vector<std::string> args{};  // the elements after element 0
  std::string program{};            // the executable; empty: builtTool()
  std::string argv0{};              // element 0; empty: the program's path as given
  /// As uid and gid kNobody, without supplementary groups, where the tests run as root (a copy
  /// of the program is made that this user can reach); a caller that is not root already lacks
  /// root's power over permission bits and runs it itself.
  bool unprivileged = false;
  std::string input{};  // standard input through a pipe; /dev/null when empty
  mode_t umask = 022;
  /// A guard against a hang, not a measure of speed: the run is killed once it has lasted this
  /// long (0: never).
  std::chrono::seconds guard{0};
  /// Descriptors the run gets as its standard input, output and error, in place of `input` and
  /// of the captured output (-1: those); the caller keeps and closes them.
  int in = -1;
  int out = -1;
  int err = -1;
  /// Added to the run's environment, "NAME=value" each.
  std::vector<std::string> environment{};
  /// Only the standard descriptors reach the program, whatever else the test process holds
  /// open: the first file it opens is then descriptor 3.
  bool onlyStandardDescriptors = false;
};

/// How a run ended. The environment of every run sets TZ far from UTC, so that a header in local
/// time cannot pass for UTC.
struct Outcome {
  int status = -1;       // the exit status, or 128 + the signal that ended the run
  std::string out;       // what it wrote to standard output (nothing when it was given one)
  std::string err;       // what it wrote to standard error (likewise)
  bool guarded = false;  // killed by its guard
};

/// A run started and not yet waited for.
struct Running {
  pid_t pid = -1;
  int out = -1;  // memory files that receive its standard output and error (-1: given ones)
  int err = -1;
  std::chrono::steady_clock::time_point deadline{};  // of its guard, if it has one
};

Running start(const Command& command);
/// Waits for the run's end (killing it at its guard's deadline) and collects what it wrote.
Outcome finish(Running& running);
Outcome run(const Command& command);
/// Starts every command, releases them at one moment, and waits for each.
std::vector<Outcome> runAtOnce(const std::vector<Command>& commands);

/// One entry of a run log: "YYYY/MM/DD HH:MM:SS file:line: message", the message possibly going
/// on over further lines that carry no header.
struct LogEntry {
  std::tm when{};    // the header's date and time
  std::string file;  // the header's position
  size_t line = 0;
  std::string message;   // without the header and the final line feed
  bool headed = true;    // false: the line has no well-formed header; `message` holds it whole
  bool finished = true;  // false: the log ends inside this entry, without a line feed
};

/// The entries of a run log's text. A line whose header is well formed (a date and a time that
/// exist, a position of a file name without spaces or slashes and a line number from 1 on)
/// starts an entry; any other line continues the entry before it, or stands as an entry without
/// a header when none is before it.
std::vector<LogEntry> parseRunLog(std::string_view text);

/// The messages of the entries; an entry without a header is marked "<no header> ", one without
/// its final line feed "<no line feed>", so that a comparison shows either fault.
std::vector<std::string> messagesOf(const std::vector<LogEntry>& entries);

/// The messages of the run log "vornelith.log" in `directory` (no entries when there is none).
std::vector<std::string> logMessages(const std::string& directory);

/// Whether `line` of the source file `file` (a name under src/) is a statement that logs.
bool isLoggingStatement(const std::string& file, size_t line);

/// The usage text, an entry of its own.
extern const char* const kUsage;

/// The arguments entry of a run whose element 0 is `argv0`.
std::string argumentsEntry(const std::vector<std::string>& args, std::string_view argv0 = "vornelith");

/// The fixture for runs of a program: each test gets a scratch folder as the working directory,
/// where the run log lands. The program is the tool as built, with element 0 "vornelith";
/// another program's tests set `program_` and `argv0_`.
class ToolTest : public ::testing::Test {
 protected:
  /// A path inside the working directory.
  std::string at(std::string_view name) const;

  /// Runs `args` with the options of `how` (its directory, program and element 0 are the
  /// fixture's) and waits for the end.
  Outcome run(const std::vector<std::string>& args, Command how = {});
  Running start(const std::vector<std::string>& args, Command how = {});
  Outcome finish(Running& running);

  /// Runs, expects exit status 0, no output, and a first new entry that is the arguments entry;
  /// returns the messages of the other new entries.
  std::vector<std::string> commandEntries(const std::vector<std::string>& args, const Command& how = {});

  /// Messages of the entries appended to the run log since the last call. Every header is checked
  /// on the way: well formed, a UTC time within the runs made since the last call, and a
  /// position that names a statement that logs. The log must end with a line feed.
  std::vector<std::string> newEntries();

  /// Opens the working directory to every user, for runs as another user. Always true.
  bool canRunUnprivileged();

  /// The full text of the run log.
  std::string logText() const;

  Scratch scratch_;
  const std::string work_ = scratch_.path();
  std::string program_ = builtTool();
  std::string argv0_ = "vornelith";
  size_t logOffset_ = 0;
  time_t windowStart_ = 0;
  time_t windowEnd_ = 0;
  bool windowOpen_ = false;
};

}  // namespace vornelith::testsupport
