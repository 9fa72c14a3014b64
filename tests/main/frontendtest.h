#pragma once

// The front end's fixtures on top of the shared harness: the tool in process, where the
// system-call seam can be swapped, and a table of file-command cases run through the built tool.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/toolrun.h"

namespace vornelith::testsupport {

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

}  // namespace vornelith::testsupport
