/*
 * Drives the tool from a test and turns its run log into a list of messages to compare. A child
 * run goes through start(), which forks and executes the binary in work_, and finish(), which
 * waits for it and collects its output files; an in-process run calls vornelith::run directly.
 * After either, newEntries() parses what the log gained since logOffset_. Header times must fall
 * within the window opened before the run, so a child has to be finished before its log is read.
 */
#include "toolrun.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "main/run.h"
#include "main/runlog.h"

extern char** environ;

namespace vornelith::testing {

namespace fs = std::filesystem;

// As a log entry this text spans four lines, of which only the first has a header. newEntries()
// joins the others back on with line feeds, so the message compares equal to this constant.
const char* const kUsage =
    "Usage: \n$ vornelith merge/copy <source.file> <delta.file> [<destination.file>]\n\n"
    "# if <destination.file> is not passed, it is set to <source.file>";

namespace {

// Serves as both uid and gid of the child. It must not be 0, because root is not held back by
// permission bits.
constexpr uid_t kNobody = 65534;

// Lines of a front-end source file, 1-based, read once.
const std::vector<std::string>& sourceLines(const std::string& baseName) {
  // Entries of a std::map stay where they are when others are added, so the returned references
  // remain valid.
  static std::map<std::string, std::vector<std::string>> cache;
  auto found = cache.find(baseName);
  if (found != cache.end()) return found->second;
  // The empty string fills index 0, so lines[n] is line n. A source file that cannot be opened
  // leaves just this element, and then no line number passes the check in newEntries().
  std::vector<std::string> lines{""};
  std::ifstream in(std::string(VORNELITH_SOURCE_DIR) + "/src/main/" + baseName);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return cache.emplace(baseName, std::move(lines)).first->second;
}

// Gives the owner full access to every directory that can be reached, because a case may leave one
// at 0555, whose entries an ordinary user cannot delete. The loop body widens a directory before
// the iterator steps into it. Links are passed over, since changing permissions through one would
// alter its target.
void restoreWriteAccess(const std::string& dir) {
  std::error_code ignored;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(dir, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
}

struct Header {
  tm when{};
  std::string file;
  size_t line = 0;
  size_t length = 0;  // of the header, up to the message
};

// Reads "YYYY/MM/DD HH:MM:SS file:line: " (the year in four or more digits, the line without
// leading zeros) from the start of `text`.
bool parseHeader(std::string_view text, Header& header) {
  size_t at = 0;
  // Takes at most maxDigits digits and fails on fewer than minDigits. With (2, 2), "7/" fails,
  // while "123" yields 12 and leaves the 3 for the next literal to reject. The limit of 9 digits
  // keeps years and line numbers within an int.
  const auto number = [&](size_t minDigits, size_t maxDigits, long long& value) {
    size_t digits = 0;
    value = 0;
    while (at < text.size() && digits < maxDigits && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + (text[at++] - '0');
      ++digits;
    }
    return digits >= minDigits;
  };
  // Moves on even when the character differs, which does no harm because the caller gives up at
  // the first false.
  const auto literal = [&](char c) { return at < text.size() && text[at++] == c; };
  long long year, month, day, hour, minute, second, line;
  if (!(number(4, 9, year) && literal('/') && number(2, 2, month) && literal('/') && number(2, 2, day) &&
        literal(' ') && number(2, 2, hour) && literal(':') && number(2, 2, minute) && literal(':') &&
        number(2, 2, second) && literal(' '))) {
    return false;
  }
  const size_t fileStart = at;
  while (at < text.size() && text[at] != ':' && text[at] != ' ' && text[at] != '/') ++at;
  if (at == fileStart) return false;
  header.file = std::string(text.substr(fileStart, at - fileStart));
  if (!literal(':') || at >= text.size() || text[at] == '0' || !number(1, 9, line)) return false;
  if (!literal(':') || !literal(' ')) return false;
  // tm counts years from 1900 and months from 0: 2026/12 becomes 126 and 11.
  header.when.tm_year = static_cast<int>(year - 1900);
  header.when.tm_mon = static_cast<int>(month - 1);
  header.when.tm_mday = static_cast<int>(day);
  header.when.tm_hour = static_cast<int>(hour);
  header.when.tm_min = static_cast<int>(minute);
  header.when.tm_sec = static_cast<int>(second);
  header.line = static_cast<size_t>(line);
  // For "2026/12/17 23:59:59 run.cpp:42: hi" this is 32, the index of the "h".
  header.length = at;
  return true;
}

}  // namespace

void ToolTest::SetUp() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vornelith-main-XXXXXX";
  // mkdtemp writes the final name into the pattern itself. On failure root_ stays empty, which
  // tells TearDown() that there is nothing to delete.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
  root_ = pattern;
  work_ = root_ + "/work";
  makeDir(work_);
}

void ToolTest::TearDown() {
  if (root_.empty()) return;
  if (HasFailure()) {
    std::cerr << "kept the test directory " << root_ << "\n";
    return;
  }
  restoreWriteAccess(root_);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string ToolTest::at(std::string_view name) const { return work_ + "/" + std::string(name); }

bool ToolTest::canRunUnprivileged() {
  if (geteuid() != 0) return true;  // already without the power to ignore permission bits
  if (!unprivilegedBinary_.empty()) return true;
  // The tool is copied where the other user can reach it; the working directory is opened to all.
  makeDir(root_ + "/bin");
  unprivilegedBinary_ = root_ + "/bin/vornelith";
  std::error_code error;
  fs::copy_file(VORNELITH_BINARY, unprivilegedBinary_, error);
  EXPECT_FALSE(error) << error.message();
  if (error) return false;
  changeMode(unprivilegedBinary_, 0755);
  // mkdtemp makes the directory with mode 0700. Others need search permission here to reach the
  // binary and work_, and write permission on work_ to create files there.
  changeMode(root_, 0755);
  changeMode(work_, 0777);
  return true;
}

// Launches the tool without waiting; each result must be handed to finish(), which reaps the child
// and deletes its output files. For an unprivileged run as root, canRunUnprivileged() has to come
// first.
Started ToolTest::start(const std::vector<std::string>& args, const RunOptions& options) {
  Started started;
  // Numbers the output files, so that children running at the same time do not share them.
  static int serial = 0;
  ++serial;
  started.outPath = root_ + "/stdout." + std::to_string(serial);
  started.errPath = root_ + "/stderr." + std::to_string(serial);

  const bool switchUser = options.unprivileged && geteuid() == 0;
  const std::string binary = switchUser ? unprivilegedBinary_ : std::string(VORNELITH_BINARY);
  EXPECT_FALSE(binary.empty()) << "canRunUnprivileged() was not called";

  std::vector<std::string> argStrings{"vornelith"};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv only borrows these buffers, so argStrings must not change from here until the fork.
  for (auto& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // A time zone far from UTC, so that a header in local time cannot pass.
  std::vector<std::string> envStrings{"TZ=XYZ-05:45"};
  // The inherited TZ is dropped, so the child sees only the one set above.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TZ=", 3) != 0) envStrings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int inputPipe[2] = {-1, -1};
  int input = -1;
  if (options.input.empty()) {
    input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  } else {
    EXPECT_EQ(pipe2(inputPipe, O_CLOEXEC), 0);
    EXPECT_LE(options.input.size(), 4096u) << "a pipe holds only so much before the tool reads";
    EXPECT_EQ(write(inputPipe[1], options.input.data(), options.input.size()),
              static_cast<ssize_t>(options.input.size()));
    // With the write end closed before the fork, the tool meets end of file right after the input.
    close(inputPipe[1]);
    input = inputPipe[0];
  }
  // Files, unlike pipes, cannot fill up and block a child that nobody reads from yet. They are
  // opened before the user switch, so mode 0600 does not stop the other user's process from
  // writing.
  const int out = open(started.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(started.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(input, 0);
  EXPECT_GE(out, 0);
  EXPECT_GE(err, 0);

  // Only the first run since the last newEntries() sets the start, so several runs can share one
  // window.
  if (!windowOpen_) {
    windowStart_ = time(nullptr);
    windowOpen_ = true;
  }
  const std::string cwd = work_;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // The copies made by dup2 lack the close-on-exec flag, so the tool keeps these three while the
    // originals close.
    if (dup2(input, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    umask(options.umask);
    if (switchUser) {
      // The order matters: once setuid has given up root, the group calls would be refused.
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    }
    execve(binary.c_str(), argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers inherited from the test process. finish()
    // reports 126 and 127 as test failures.
    _exit(127);
  }
  EXPECT_GT(pid, 0) << std::strerror(errno);
  close(input);
  close(out);
  close(err);
  started.pid = pid;
  return started;
}

Outcome ToolTest::finish(const Started& started) {
  Outcome outcome;
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(started.pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  EXPECT_EQ(waited, started.pid);
  windowEnd_ = time(nullptr);
  // A child killed by a signal keeps the initial -1.
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  outcome.out = readFile(started.outPath);
  outcome.err = readFile(started.errPath);
  unlink(started.outPath.c_str());
  unlink(started.errPath.c_str());
  EXPECT_NE(outcome.status, 126) << "the test could not set up the child";
  EXPECT_NE(outcome.status, 127) << "the tool could not be started";
  return outcome;
}

Outcome ToolTest::run(const std::vector<std::string>& args, const RunOptions& options) {
  return finish(start(args, options));
}

void InProcessTest::SetUp() {
  ToolTest::SetUp();
  // A failed ASSERT leaves only the function it stands in, so a failure in the base SetUp() has to
  // be caught again here.
  ASSERT_FALSE(HasFailure());
  char* previous = getcwd(nullptr, 0);
  ASSERT_NE(previous, nullptr) << std::strerror(errno);
  previousDirectory_ = previous;
  std::free(previous);
  // Comes before openRunLog(), so that the log is created in the test's own directory.
  ASSERT_EQ(chdir(work_.c_str()), 0) << std::strerror(errno);
  const Failure opened = openRunLog();
  ASSERT_TRUE(opened.ok()) << opened.message();
  windowStart_ = time(nullptr);
  windowOpen_ = true;
}

void InProcessTest::TearDown() {
  if (!previousDirectory_.empty()) {
    // Leaves the working directory before the base class deletes it.
    EXPECT_EQ(chdir(previousDirectory_.c_str()), 0) << std::strerror(errno);
  }
  ToolTest::TearDown();
}

int InProcessTest::runHere(const std::vector<std::string>& args) {
  std::vector<std::string> argStrings{"vornelith"};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return vornelith::run(static_cast<int>(argStrings.size()), argv.data());
}

std::vector<std::string> InProcessTest::entries() {
  windowEnd_ = time(nullptr);
  std::vector<std::string> messages = newEntries();
  // newEntries() closes the window and runHere() does not open one, so the next window starts
  // here.
  windowStart_ = time(nullptr);
  windowOpen_ = true;
  return messages;
}

// {"nothing", "a", "b"} gives "Arguments  [vornelith nothing a b]", with two spaces before the
// bracket.
std::string argumentsEntry(const std::vector<std::string>& args) {
  std::string entry = "Arguments  [vornelith";
  for (const auto& arg : args) entry.append(" ").append(arg);
  return entry + "]";
}

std::vector<std::string> ToolTest::commandEntries(const std::vector<std::string>& args,
                                                  const RunOptions& options) {
  const Outcome outcome = run(args, options);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  std::vector<std::string> entries = newEntries();
  if (entries.empty()) {
    ADD_FAILURE() << "the run logged nothing";
    return entries;
  }
  EXPECT_EQ(entries.front(), argumentsEntry(args));
  entries.erase(entries.begin());
  return entries;
}

std::string ToolTest::logText() const { return readFile(at("vornelith.log")); }

std::vector<std::string> ToolTest::newEntries() {
  const std::string text = logText();
  std::vector<std::string> entries;
  // Checked before remove_prefix, which must not be given more than the text holds.
  if (text.size() < logOffset_) {
    ADD_FAILURE() << "the run log shrank";
    return entries;
  }
  std::string_view rest(text);
  rest.remove_prefix(logOffset_);
  logOffset_ = text.size();
  // One second of slack on either side: a window from 100 to 101 accepts stamps from 99 to 102.
  const time_t earliest = windowStart_ - 1;
  const time_t latest = windowEnd_ + 1;
  windowOpen_ = false;

  if (!rest.empty() && rest.back() != '\n') ADD_FAILURE() << "the run log does not end with a line feed";
  size_t begin = 0;
  while (begin < rest.size()) {
    size_t end = rest.find('\n', begin);
    if (end == std::string_view::npos) end = rest.size();
    const std::string line(rest.substr(begin, end - begin));
    begin = end + 1;
    Header header;
    if (!parseHeader(line, header)) {
      if (entries.empty()) {
        ADD_FAILURE() << "a line without a header opens the new part of the run log: " << line;
        continue;
      }
      // A line without a header continues the message before it, with its line feed put back.
      entries.back().append("\n").append(line);
      continue;
    }
    // timegm reads the fields as UTC whatever the zone. A child's header in local time would be 5
    // h 45 min, or 20700 seconds, off and fail.
    const time_t stamp = timegm(&header.when);
    EXPECT_TRUE(stamp >= earliest && stamp <= latest)
        << "header time is not the UTC time of the run: " << line;
    const auto& source = sourceLines(header.file);
    // The size is tested first, so a line number past the end of the source fails the check
    // instead of reading out of range.
    EXPECT_TRUE(header.line < source.size() && source[header.line].find("logLine(") != std::string::npos)
        << "the header's position is not a statement that logs: " << line;
    entries.push_back(line.substr(header.length));
  }
  return entries;
}

void PrintTo(const FileCase& fileCase, std::ostream* out) { *out << fileCase.name; }

std::string caseName(const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; }

void FileCommandTest::runCase() {
  const FileCase& c = GetParam();
  const At here = [this](std::string_view name) { return at(name); };
  RunOptions options;
  options.umask = c.umask;
  if (c.unprivileged) {
    // Done before the setup, as it may change the mode of the working directory and copy the tool.
    ASSERT_TRUE(canRunUnprivileged());
    options.unprivileged = true;
  }
  if (c.setup) c.setup(here);
  // An ASSERT inside a helper ends just that helper, so this stops the case before the tool runs
  // on half-built files.
  ASSERT_FALSE(HasFailure()) << "setting up the files failed";
  EXPECT_EQ(commandEntries(c.args, options), c.entries);
  if (c.check) c.check(here);
}

void makeDir(const std::string& path, mode_t mode) {
  // The umask filters the mode given to mkdir, so the exact one is set by chmod afterwards.
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path << ": " << std::strerror(errno);
  changeMode(path, mode);
}

void makeLink(const std::string& target, const std::string& path) {
  // The target is stored as plain text, is resolved from the link's own directory and need not
  // exist.
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
}

void changeMode(const std::string& path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

std::string kindOf(const std::string& path) {
  struct stat status {};
  // Every lstat failure counts as missing, including a path that leads through a regular file.
  if (lstat(path.c_str(), &status) != 0) return "missing";
  if (S_ISREG(status.st_mode)) return "file";
  if (S_ISDIR(status.st_mode)) return "dir";
  if (S_ISLNK(status.st_mode)) return "link";
  return "other";
}

}  // namespace vornelith::testing
