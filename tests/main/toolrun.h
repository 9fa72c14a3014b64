#pragma once

// Runs the built tool end to end in a fresh directory and reads back its run log.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace vornelith::testing {

struct Outcome {
  int status = -1;  // exit status, or -1 when the tool did not exit normally
  std::string out;  // what it wrote to standard output
  std::string err;  // what it wrote to standard error
};

struct RunOptions {
  bool unprivileged = false;  // run as uid and gid 65534 (only possible for root)
  std::string input;          // standard input; /dev/null when empty
  mode_t umask = 022;
};

/// A child run of the tool, started but not yet waited for.
struct Started {
  pid_t pid = -1;
  std::string outPath, errPath;
};

/// The fixture: each test gets its own temporary directory root/work as the tool's working
/// directory (the run log lands there). The directory is deleted after a passing test and kept,
/// with its path printed, after a failing one.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// A path inside the working directory.
  std::string at(std::string_view name) const;

  /// Runs the tool with element 0 "vornelith" and `args` after it, and waits for it.
  Outcome run(const std::vector<std::string>& args, const RunOptions& options = {});
  Started start(const std::vector<std::string>& args, const RunOptions& options = {});
  Outcome finish(const Started& started);

  /// Runs the tool, expects exit status 0, no output, and a first new entry that is the
  /// arguments entry for `args`; returns the messages of the other new entries.
  std::vector<std::string> commandEntries(const std::vector<std::string>& args,
                                          const RunOptions& options = {});

  /// Messages of the entries appended to the run log since the last call. Every entry's header
  /// is checked on the way: its shape, a UTC time within the runs made since the last call, and
  /// a position that names a line of the front end that logs.
  std::vector<std::string> newEntries();

  /// Skips the test unless runs as another user than root can be made (or the tests themselves
  /// are not run as root). Prepares a copy of the tool that such a user may run.
  bool canRunUnprivileged();

  /// The full text of the run log.
  std::string logText() const;

  std::string root_;
  std::string work_;
  size_t logOffset_ = 0;
  time_t windowStart_ = 0;
  time_t windowEnd_ = 0;
  bool windowOpen_ = false;
  std::string unprivilegedBinary_;
};

/// Runs inside the test process, where the system-call seam can be swapped: for the length of a
/// test the working directory is the test's own, and the run log is open there.
class InProcessTest : public ToolTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// vornelith::run with element 0 "vornelith" and `args` after it; returns its exit status.
  int runHere(const std::vector<std::string>& args);

  /// Messages of the entries logged since the last call, checked as newEntries() checks them.
  std::vector<std::string> entries();

 private:
  std::string previousDirectory_;
};

/// Maps a name to its path in the working directory.
using At = std::function<std::string(std::string_view)>;

/// One case of a file command: the files it starts from, the command line, the entries the
/// command logs after the arguments entry, and the state it must leave.
struct FileCase {
  const char* name;
  std::function<void(const At&)> setup;
  std::vector<std::string> args;
  std::vector<std::string> entries;
  std::function<void(const At&)> check;
  bool unprivileged = false;  // permission bits must count
  mode_t umask = 022;
};
void PrintTo(const FileCase& fileCase, std::ostream* out);
std::string caseName(const ::testing::TestParamInfo<FileCase>& info);

class FileCommandTest : public ToolTest, public ::testing::WithParamInterface<FileCase> {
 protected:
  void runCase();
};

/// The arguments entry that a run with `args` logs.
std::string argumentsEntry(const std::vector<std::string>& args);

extern const char* const kUsage;

// Small file-system helpers; each fails the test on error.
using testsupport::readFile;
using testsupport::writeFile;
void makeDir(const std::string& path, mode_t mode = 0755);
void makeLink(const std::string& target, const std::string& path);
void changeMode(const std::string& path, mode_t mode);

/// "missing", "file", "dir", "link" or "other", without following a final symbolic link.
std::string kindOf(const std::string& path);

}  // namespace vornelith::testing
