/*
 * Moves the test process into the test's own directory and opens the run log there, so commands
 * can run in process and their log entries be read back between two time marks. Table cases
 * instead go through commandEntries(), with setup before and check after.
 */
#include "frontendtest.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "main/run.h"
#include "main/runlog.h"

namespace vornelith::testsupport {

void InProcessTest::SetUp() {
  char* previous = getcwd(nullptr, 0);
  ASSERT_NE(previous, nullptr) << std::strerror(errno);
  // Stays empty if getcwd failed, which tells TearDown that the directory was never changed.
  previousDirectory_ = previous;
  std::free(previous);
  ASSERT_EQ(chdir(work_.c_str()), 0) << std::strerror(errno);
  const Failure opened = openRunLog();
  ASSERT_TRUE(opened.ok()) << opened.message();
  windowStart_ = time(nullptr);
  windowOpen_ = true;
}

void InProcessTest::TearDown() {
  if (!previousDirectory_.empty()) {
    EXPECT_EQ(chdir(previousDirectory_.c_str()), 0) << std::strerror(errno);
  }
}

int InProcessTest::runHere(const std::vector<std::string>& args) {
  std::vector<std::string> argStrings{"vornelith"};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argStrings is complete, since growing it could move the strings.
  // Three args give a count of 4, with argv[4] null.
  for (auto& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return vornelith::run(static_cast<int>(argStrings.size()), argv.data());
}

std::vector<std::string> InProcessTest::entries() {
  // The window must end before newEntries() reads it; the next one starts afterwards.
  windowEnd_ = time(nullptr);
  std::vector<std::string> messages = newEntries();
  windowStart_ = time(nullptr);
  windowOpen_ = true;
  return messages;
}

void PrintTo(const FileCase& fileCase, std::ostream* out) { *out << fileCase.name; }

std::string caseName(const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; }

void FileCommandTest::runCase() {
  const FileCase& c = GetParam();
  const At here = [this](std::string_view name) { return at(name); };
  Command how;
  how.umask = c.umask;
  if (c.unprivileged) {
    ASSERT_TRUE(canRunUnprivileged());
    how.unprivileged = true;
  }
  if (c.setup) c.setup(here);
  // A fatal assertion inside setup returns only from setup, so the failure is checked here before
  // the command runs.
  ASSERT_FALSE(HasFailure()) << "setting up the files failed";
  EXPECT_EQ(commandEntries(c.args, how), c.entries);
  if (c.check) c.check(here);
}

}  // namespace vornelith::testsupport
