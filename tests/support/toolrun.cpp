/*
 * Runs the program under test as a child process and checks what it printed, returned and logged.
 * A Command becomes a Child before the fork, inChild turns the forked process into the program,
 * and finish waits for it and collects an Outcome; runAtOnce holds several children at a gate so
 * that they start together. The second half parses the run log into entries. ToolTest joins both:
 * its start and finish note the time window of the runs, and newEntries checks the log text added
 * since its last call against that window, so it belongs after finish.
 */
#include "toolrun.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>

#include "files.h"

extern char** environ;

namespace vornelith::testsupport {

namespace fs = std::filesystem;

std::string builtTool() { return VORNELITH_BINARY; }

const char* const kUsage =
    "Usage: \n$ vornelith merge/copy <source.file> <delta.file> [<destination.file>]\n\n"
    "# if <destination.file> is not passed, it is set to <source.file>";

// Arguments are joined by single spaces without quoting: argv0 "tool" with "merge" and "a" gives
// "Arguments  [tool merge a]".
std::string argumentsEntry(const std::vector<std::string>& args, std::string_view argv0) {
  std::string entry = "Arguments  [" + std::string(argv0);
  for (const auto& arg : args) entry.append(" ").append(arg);
  return entry + "]";
}

namespace {

// An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so `pattern` holds the real
// path afterwards, and the folder is open to its owner only.
std::string temporaryFolder(const char* stem) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + stem + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  return pattern;
}

// Removes a folder and everything in it, after giving back the permission to do so to every
// folder that a test took it from.
void removeTree(const std::string& path) {
  std::error_code error;
  (void)chmod(path.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Done before the iterator moves on, because it enters a folder only on the next increment.
    // Links are left out since chmod follows them and would change a folder outside the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) (void)chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(path, error);
}

// Copies of programs in a folder that every user may enter, made once per test process: the
// build folder itself may lie where another user cannot reach.
class ReachableCopies {
 public:
  // Runs when the test process exits normally. A forked child must not get here, or it would
  // remove copies that the parent still uses.
  ~ReachableCopies() {
    if (!folder_.empty()) removeTree(folder_);
  }
  std::string of(const std::string& program) {
    auto found = copies_.find(program);
    if (found != copies_.end()) return found->second;
    if (folder_.empty()) {
      folder_ = temporaryFolder("vornelith-programs");
      // mkdtemp made the folder for its owner alone; another user has to be able to enter it.
      changeMode(folder_, 0755);
    }
    // The running number keeps programs of the same file name from different folders apart, as in
    // "0-tool" and "1-tool".
    const std::string copy =
        folder_ + "/" + std::to_string(copies_.size()) + "-" + fs::path(program).filename().string();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    changeMode(copy, 0755);
    return copies_.emplace(program, copy).first->second;
  }

 private:
  std::string folder_;
  std::map<std::string, std::string> copies_;
};

ReachableCopies reachableCopies;

// What a child needs, made before the fork: between fork and exec only system calls are made.
struct Child {
  std::string program;
  // These own the bytes that `argv` and `envp` point into, so they must not change once the
  // pointers are taken.
  std::vector<std::string> argStrings, envStrings;
  std::vector<char*> argv, envp;
  std::string directory;
  mode_t umask = 022;
  bool switchUser = false;
  bool onlyStandardDescriptors = false;
  int input = -1, out = -1, err = -1;
  int gate = -1;  // read until end of file before exec, when not -1
};

// The status 126 tells finish that the set-up failed rather than the program.
[[noreturn]] void childFails(const char* what) {
  (void)!write(2, "test harness: ", 14);
  (void)!write(2, what, std::strlen(what));
  (void)!write(2, " failed\n", 8);
  // Not exit, which would run the destructors of the parent's static objects in this copy of the
  // process, and so delete the folder of reachableCopies.
  _exit(126);
}

// Does not return: it ends in the new program or in _exit. The standard descriptors come first, so
// that a later failure is reported on the run's own standard error.
void inChild(const Child& child, int gateWriter) {
  // While the child holds its own copy of the writing end, its read from the gate would never see
  // end of file.
  if (gateWriter >= 0) close(gateWriter);
  if (dup2(child.input, 0) < 0 || dup2(child.out, 1) < 0 || dup2(child.err, 2) < 0) childFails("dup2");
  // Comes before the change of user, so the folder need only be reachable for the user running the
  // tests.
  if (chdir(child.directory.c_str()) != 0) childFails("chdir");
  // Closed at exec, so that the gate can still be read.
  if (child.onlyStandardDescriptors && close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    childFails("close_range");
  ::umask(child.umask);
  // Whatever the test process was started with (a script's background job ignores SIGINT and
  // SIGQUIT) or blocks: the program starts as from a terminal.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  // SIGKILL and SIGSTOP refuse a new action, so the result is ignored.
  for (int signal = 1; signal < NSIG; ++signal) (void)sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) childFails("sigprocmask");
  // The user goes last: once root is given up, the process may no longer change its groups.
  if (child.switchUser) {
    if (setgroups(0, nullptr) != 0) childFails("setgroups");
    if (setgid(kNobody) != 0) childFails("setgid");
    if (setuid(kNobody) != 0) childFails("setuid");
  }
  if (child.gate >= 0) {
    char c;
    // Nothing is ever written to the gate. The read blocks until the last writing end is closed
    // and then returns 0; only an interrupted read is repeated.
    while (read(child.gate, &c, 1) < 0 && errno == EINTR) {
    }
  }
  // Returns only on failure, so everything below is the error path.
  execve(child.program.c_str(), child.argv.data(), child.envp.data());
  // Why, for the test's report (only system calls and functions without state between fork
  // and exec).
  const char* reason = strerrorname_np(errno);
  (void)!write(2, "test harness: exec ", 19);
  (void)!write(2, child.program.data(), child.program.size());
  (void)!write(2, ": ", 2);
  if (reason != nullptr) (void)!write(2, reason, std::strlen(reason));
  (void)!write(2, "\n", 1);
  // Kept apart from 126, so that finish can tell a program that did not start from a set-up that
  // failed.
  _exit(127);
}

// With `gate` and `gateWriter` at -1 the child starts at once. The caller gets a Running that has
// to go through finish, which reaps the child and closes the output files made here.
Running startGated(const Command& command, int gate, int gateWriter) {
  Child child;
  const std::string program = command.program.empty() ? builtTool() : command.program;
  // Only root can change user; for anyone else the program runs as the present user, from its own
  // place.
  child.switchUser = command.unprivileged && geteuid() == 0;
  child.program = child.switchUser ? reachableCopies.of(program) : program;
  // The original path and not that of the copy, so the program sees the same name whichever user
  // runs it.
  child.argStrings.push_back(command.argv0.empty() ? program : command.argv0);
  child.argStrings.insert(child.argStrings.end(), command.args.begin(), command.args.end());
  // Taken only after the last string is added: a growing vector moves its strings, and the bytes
  // of short ones move with them.
  for (auto& arg : child.argStrings) child.argv.push_back(arg.data());
  child.argv.push_back(nullptr);
  // A time zone far from UTC, so that a header in local time cannot pass.
  child.envStrings.emplace_back("TZ=XYZ-05:45");
  // An inherited TZ is dropped, or the environment would hold two.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "TZ=", 3) != 0) child.envStrings.emplace_back(*e);
  child.envStrings.insert(child.envStrings.end(), command.environment.begin(), command.environment.end());
  for (auto& entry : child.envStrings) child.envp.push_back(entry.data());
  child.envp.push_back(nullptr);
  child.directory = command.directory;
  child.umask = command.umask;
  child.gate = gate;
  child.onlyStandardDescriptors = command.onlyStandardDescriptors;

  // Standard input is the caller's descriptor, or nothing at all, or a pipe filled in advance, in
  // that order of preference.
  if (command.in >= 0) {
    child.input = command.in;
  } else if (command.input.empty()) {
    child.input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  } else {
    int pipeEnds[2] = {-1, -1};
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2: " + std::string(std::strerror(errno)));
    // The whole input waits in the pipe before the program starts.
    EXPECT_LE(command.input.size(), 65536u) << "a pipe holds only so much before the program reads";
    EXPECT_EQ(write(pipeEnds[1], command.input.data(), command.input.size()),
              static_cast<ssize_t>(command.input.size()));
    // With the only writing end closed before the fork, the program reads end of file after the
    // input.
    close(pipeEnds[1]);
    child.input = pipeEnds[0];
  }
  // Files in memory take output of any length without blocking the child, so nobody needs to read
  // until it has ended. With a pipe, a long output would stall it.
  child.out = command.out >= 0 ? command.out : memfd_create("stdout", MFD_CLOEXEC);
  child.err = command.err >= 0 ? command.err : memfd_create("stderr", MFD_CLOEXEC);
  if (child.input < 0 || child.out < 0 || child.err < 0)
    throw std::runtime_error("cannot make the run's standard descriptors: " +
                             std::string(std::strerror(errno)));

  Running running;
  running.pid = fork();
  if (running.pid == 0) inChild(child, gateWriter);
  if (running.pid < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  if (command.in < 0) close(child.input);
  // A descriptor given by the caller stays the caller's: -1 tells finish neither to read nor to
  // close it.
  running.out = command.out >= 0 ? -1 : child.out;
  running.err = command.err >= 0 ? -1 : child.err;
  // Without a guard the deadline keeps its default value, which waitUntil takes as no limit. The
  // time spent waiting at a gate counts against the guard.
  if (command.guard.count() > 0) running.deadline = std::chrono::steady_clock::now() + command.guard;
  return running;
}

std::string contentOf(int fd) {
  std::string content;
  char buffer[65536];
  for (off_t at = 0;;) {
    // The child wrote through the same open file, so the shared position stands at the end of the
    // output; pread with its own offset reads from the start regardless.
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return content;
}

// Waits for the child until the deadline, if there is one; false when it is passed.
bool waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
  if (deadline != std::chrono::steady_clock::time_point{}) {
    // A pidfd becomes readable when the process ends, which lets poll wait with a time limit, as
    // waitpid cannot.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) throw std::runtime_error("pidfd_open: " + std::string(std::strerror(errno)));
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The child is neither killed nor reaped here; that is left to the caller, and `status` is
      // not set.
      if (left.count() <= 0) {
        close(pidfd);
        return false;
      }
      pollfd ready{pidfd, POLLIN, 0};
      // Waits in slices of at most a minute, so the value fits an int; a slice that runs out just
      // goes round the loop again.
      const int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
      if (polled > 0) break;
      if (polled < 0 && errno != EINTR)
        throw std::runtime_error("poll: " + std::string(std::strerror(errno)));
    }
    close(pidfd);
  }
  // Reaps the child and fetches its status. After the poll above it has already ended, so this
  // does not block.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
  }
  return true;
}

}  // namespace

Scratch::Scratch() : path_(temporaryFolder("vornelith-test")) {}

Scratch::~Scratch() {
  // A failed test keeps its folder for inspection, and its path is printed.
  if (::testing::Test::HasFailure()) {
    std::cerr << "kept the test folder " << path_ << "\n";
    return;
  }
  removeTree(path_);
}

Running start(const Command& command) { return startGated(command, -1, -1); }

Outcome finish(Running& running) {
  Outcome outcome;
  int status = 0;
  if (!waitUntil(running.pid, running.deadline, status)) {
    outcome.guarded = true;
    kill(running.pid, SIGKILL);
    // The default time point means no deadline, so this waits until the killed child is reaped.
    waitUntil(running.pid, {}, status);
  }
  // Once reaped, the number may be given to another process, so it must not be signalled or
  // awaited again.
  running.pid = -1;
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  // The convention of shells: a run ended by SIGKILL, signal 9, gives 137. The flag `guarded`
  // tells a kill by the deadline from one that came from elsewhere.
  if (WIFSIGNALED(status)) outcome.status = 128 + WTERMSIG(status);
  for (const auto& [fd, text] :
       {std::pair{running.out, &outcome.out}, std::pair{running.err, &outcome.err}}) {
    if (fd < 0) continue;
    *text = contentOf(fd);
    close(fd);
  }
  running.out = running.err = -1;
  // These are the codes of childFails and of a failed exec in inChild, so a program that itself
  // ends with 126 or 127 fails the test as well.
  EXPECT_NE(outcome.status, 126) << "the run could not be set up: " << outcome.err;
  EXPECT_NE(outcome.status, 127) << "the program could not be started: " << outcome.err;
  return outcome;
}

Outcome run(const Command& command) {
  Running running = start(command);
  return finish(running);
}

// The outcomes stand in the order of the commands, not in the order in which the programs ended.
std::vector<Outcome> runAtOnce(const std::vector<Command>& commands) {
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) throw std::runtime_error("pipe2: " + std::string(std::strerror(errno)));
  std::vector<Running> started;
  // Each child blocks on the gate as long as this process holds the writing end, so the first does
  // not run ahead while the others are still being forked.
  for (const Command& command : commands) started.push_back(startGated(command, gate[0], gate[1]));
  close(gate[0]);
  close(gate[1]);  // every child reads end of file now and goes
  std::vector<Outcome> outcomes;
  for (Running& running : started) outcomes.push_back(finish(running));
  return outcomes;
}

namespace {

// Reads "YYYY/MM/DD HH:MM:SS file:line: " (the year in four or more digits, the line from 1 on
// without leading zeros) from the start of `text`; answers the header's length, or 0.
size_t parseHeader(std::string_view text, LogEntry& entry) {
  size_t at = 0;
  // Reads as many digits as it can up to `maxDigits`. No caller allows more than 9, so a value is
  // at most 999999999 and fits the int it ends up in.
  const auto number = [&](size_t minDigits, size_t maxDigits, long long& value) {
    size_t digits = 0;
    value = 0;
    while (at < text.size() && digits < maxDigits && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + (text[at++] - '0');
      ++digits;
    }
    return digits >= minDigits;
  };
  // Moves on even when the character is wrong, which does no harm because any mismatch rejects the
  // whole header.
  const auto literal = [&](char c) { return at < text.size() && text[at++] == c; };
  long long year, month, day, hour, minute, second, line;
  if (!(number(4, 9, year) && literal('/') && number(2, 2, month) && literal('/') && number(2, 2, day) &&
        literal(' ') && number(2, 2, hour) && literal(':') && number(2, 2, minute) && literal(':') &&
        number(2, 2, second) && literal(' '))) {
    return 0;
  }
  // A second of 60 is let through for leap seconds. The day is not checked against its month, so
  // 2024/02/31 passes.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return 0;
  const size_t fileStart = at;
  while (at < text.size() && text[at] != ':' && text[at] != ' ' && text[at] != '/') ++at;
  if (at == fileStart) return 0;
  const std::string_view file = text.substr(fileStart, at - fileStart);
  if (!literal(':') || at >= text.size() || text[at] == '0' || !number(1, 9, line)) return 0;
  if (!literal(':') || !literal(' ')) return 0;
  // Filled in only once the whole header has matched, so a refused line leaves `entry` untouched.
  // tm counts years from 1900 and months from 0: 2024/01 becomes 124 and 0.
  entry.when = std::tm{};
  entry.when.tm_year = static_cast<int>(year - 1900);
  entry.when.tm_mon = static_cast<int>(month - 1);
  entry.when.tm_mday = static_cast<int>(day);
  entry.when.tm_hour = static_cast<int>(hour);
  entry.when.tm_min = static_cast<int>(minute);
  entry.when.tm_sec = static_cast<int>(second);
  entry.file = std::string(file);
  entry.line = static_cast<size_t>(line);
  // For "2024/01/02 03:04:05 a.cpp:7: hi" this is 29, and the message starts at "hi".
  return at;
}

}  // namespace

// A line with a header opens an entry, and lines without one continue the entry before them, so a
// header followed by "one\ntwo\n" gives a single message "one\ntwo".
std::vector<LogEntry> parseRunLog(std::string_view text) {
  std::vector<LogEntry> entries;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    const bool finished = end != std::string_view::npos;
    if (!finished) end = text.size();
    const std::string_view line = text.substr(begin, end - begin);
    // On an unfinished last line this lies past the end of the text, which ends the loop too.
    begin = end + 1;
    LogEntry entry;
    if (const size_t header = parseHeader(line, entry); header > 0) {
      entry.message = std::string(line.substr(header));
    } else if (!entries.empty()) {
      entries.back().message.append("\n").append(line);
      // The last line of an entry decides whether it is finished.
      entries.back().finished = finished;
      continue;
    } else {
      // Can only happen to the first entry: later lines without a header are joined to it.
      entry.headed = false;
      entry.message = std::string(line);
    }
    entry.finished = finished;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The markers make a missing header or final line feed show up when a test compares plain
// messages.
std::vector<std::string> messagesOf(const std::vector<LogEntry>& entries) {
  std::vector<std::string> messages;
  for (const LogEntry& entry : entries) {
    std::string message = entry.headed ? entry.message : "<no header> " + entry.message;
    if (!entry.finished) message += "<no line feed>";
    messages.push_back(std::move(message));
  }
  return messages;
}

std::vector<std::string> logMessages(const std::string& directory) {
  const std::string path = directory + "/vornelith.log";
  // No log file counts as no messages, while logText lets readFile throw.
  if (!exists(path)) return {};
  return messagesOf(parseRunLog(readFile(path)));
}

bool isLoggingStatement(const std::string& file, size_t line) {
  // Lines of the source files under src/, 1-based, each read once.
  static std::map<std::string, std::vector<std::string>> cache;
  auto found = cache.find(file);
  if (found == cache.end()) {
    // The empty string takes index 0, so that lines[n] is line n of the file.
    std::vector<std::string> lines{""};
    std::error_code error;
    // Looks for the file in each entry directly under src and takes the first that has it. A file
    // found nowhere is cached as well, with no lines, so every position in it answers false.
    for (const auto& unit : fs::directory_iterator(std::string(VORNELITH_SOURCE_DIR) + "/src", error)) {
      std::ifstream in(unit.path() / file);
      if (!in) continue;
      for (std::string text; std::getline(in, text);) lines.push_back(text);
      break;
    }
    found = cache.emplace(file, std::move(lines)).first;
  }
  const std::vector<std::string>& lines = found->second;
  // The call has to stand on the very line named in the header.
  return line < lines.size() && lines[line].find("logLine(") != std::string::npos;
}

// --- The fixture --------------------------------------------------------------------------------

std::string ToolTest::at(std::string_view name) const { return work_ + "/" + std::string(name); }

bool ToolTest::canRunUnprivileged() {
  // A program run as another user has to be able to create its files in the work folder.
  changeMode(work_, 0777);
  return true;
}

Running ToolTest::start(const std::vector<std::string>& args, Command how) {
  // The fixture's own folder, arguments, program and argv0 replace whatever the caller set in
  // `how`; its other fields are kept.
  how.directory = work_;
  how.args = args;
  how.program = program_;
  how.argv0 = argv0_;
  // Only the first start after newEntries sets the beginning, so several runs can share one window
  // and have their entries checked together.
  if (!windowOpen_) {
    windowStart_ = time(nullptr);
    windowOpen_ = true;
  }
  return testsupport::start(how);
}

Outcome ToolTest::finish(Running& running) {
  Outcome outcome = testsupport::finish(running);
  // Each finish moves the end on, so the window reaches to the last run that was collected.
  windowEnd_ = time(nullptr);
  return outcome;
}

Outcome ToolTest::run(const std::vector<std::string>& args, Command how) {
  Running running = start(args, std::move(how));
  return finish(running);
}

// For a run that should succeed silently: checks status and output, then returns what it logged
// after the entry for its arguments.
std::vector<std::string> ToolTest::commandEntries(const std::vector<std::string>& args, const Command& how) {
  const Outcome outcome = run(args, how);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  std::vector<std::string> entries = newEntries();
  // A failed EXPECT does not stop the test, so the empty list has to be caught before front and
  // erase.
  if (entries.empty()) {
    ADD_FAILURE() << "the run logged nothing";
    return entries;
  }
  EXPECT_EQ(entries.front(), argumentsEntry(args, argv0_));
  entries.erase(entries.begin());
  return entries;
}

std::string ToolTest::logText() const { return readFile(at("vornelith.log")); }

std::vector<std::string> ToolTest::newEntries() {
  const std::string text = logText();
  std::vector<std::string> messages;
  if (text.size() < logOffset_) {
    ADD_FAILURE() << "the run log shrank";
    return messages;
  }
  // A view into `text`, which therefore has to outlive the parsing below.
  const std::string_view rest = std::string_view(text).substr(logOffset_);
  logOffset_ = text.size();
  // A second of leeway on either side, as the times compared are whole seconds.
  const time_t earliest = windowStart_ - 1;
  const time_t latest = windowEnd_ + 1;
  windowOpen_ = false;

  for (LogEntry& entry : parseRunLog(rest)) {
    if (!entry.finished) ADD_FAILURE() << "the run log does not end with a line feed";
    if (!entry.headed) {
      ADD_FAILURE() << "a line without a header opens the new part of the run log: " << entry.message;
      continue;
    }
    // Reads the header as UTC. Under the run's time zone, local time is 5 h 45 min ahead, so a
    // header written in local time would be 20700 seconds off and miss the window.
    const time_t stamp = timegm(&entry.when);
    EXPECT_TRUE(stamp >= earliest && stamp <= latest)
        << "header time is not the UTC time of the run: " << entry.message;
    EXPECT_TRUE(isLoggingStatement(entry.file, entry.line))
        << "the header's position " << entry.file << ":" << entry.line
        << " is not a statement that logs: " << entry.message;
    // Moved last, since the checks above still print the message. An entry that fails them is
    // returned all the same.
    messages.push_back(std::move(entry.message));
  }
  return messages;
}

}  // namespace vornelith::testsupport
