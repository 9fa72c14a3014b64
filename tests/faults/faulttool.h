// Running the built tool as a separate process, in throw-away directories, and reading back
// what it left: files, modes and run log entries.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.h"

namespace faults {

/// A new directory under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

/// One run of the tool: its arguments after the program name, and where it runs.
struct Invocation {
  Invocation(std::string workDirectory, std::vector<std::string> arguments, std::string program = {},
             bool asNobody = false)
      : directory(std::move(workDirectory)),
        args(std::move(arguments)),
        binary(std::move(program)),
        unprivileged(asNobody) {}

  std::string directory;          // working directory of the run
  std::vector<std::string> args;  // after the program name
  std::string binary;             // empty: the tool as built
  bool unprivileged;              // run as uid/gid 65534 (the caller must be root)
};

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

/// Runs one invocation to its end.
Outcome run(const Invocation& invocation);

/// A run that was started and not yet waited for.
struct Running {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

/// Starts one invocation; finish() waits for its end.
Running start(const Invocation& invocation);
Outcome finish(Running running);

/// Starts all invocations, releases them at the same moment, and waits for every one.
std::vector<Outcome> runAtOnce(const std::vector<Invocation>& invocations);

/// The uid that unprivileged runs take.
inline constexpr uid_t kNobody = 65534;

/// A copy of the built tool in a directory that every user may enter, for unprivileged runs.
/// The build folder itself may lie where that user cannot reach.
std::string reachableBinary(const TempDir& dir);

/// The messages of the run log in `directory`, in order, each without its
/// "YYYY/MM/DD HH:MM:SS file:line: " header and final line feed (an entry of several lines keeps
/// its inner line feeds). A line that should start an entry but has no well-formed header is
/// returned as "<no header> " and the line, so that a torn entry shows up in a comparison.
std::vector<std::string> logMessages(const std::string& directory);

/// `s` written `n` times over.
std::string repeat(std::string_view s, size_t n);

using vornelith::testsupport::readFile;
using vornelith::testsupport::writeFile;
bool exists(const std::string& path);

/// Everything under `directory` but the run log: relative path -> kind, mode, owner and, for a
/// regular file, its bytes (a symbolic link: its target). Compared before and after a run, it
/// shows anything that the run changed, created or left behind.
std::map<std::string, std::string> snapshot(const std::string& directory);

/// Names in a directory, "." and ".." left out, sorted.
std::vector<std::string> listDirectory(const std::string& directory);

}  // namespace faults
