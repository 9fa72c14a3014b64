/*
 * Forks the tool binary, collects its output through pipes, and reads what it left on disk back
 * into values that tests can compare. Runs go through startGated, which returns a process id and
 * two open pipe ends in a Running. Each Running must go to finish exactly once, since finish
 * closes those descriptors and reaps the process. The log and directory readers work on paths
 * alone and can be used before or after a run.
 */
#include "faulttool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace faults {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string. An
  // empty TMPDIR counts as unset.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vornelith-faults-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  path_ = pattern;
}

TempDir::~TempDir() {
  // Runs may have left directories without write or search permission.
  std::error_code error;
  // The iterator yields a directory before opening it, so the chmod in the body comes in time for
  // the increment to descend. Symbolic links are left out because chmod would follow them and
  // change a target outside the tree.
  for (auto it =
           fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) (void)chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(path_, error);
}

namespace {

// Used only between fork and exec. _exit skips exit handlers and the flushing of stdio buffers
// copied from the parent, which would otherwise print the parent's pending output twice.
[[noreturn]] void childFails(const char* what) {
  const std::string message = std::string("fault test child: ") + what + ": " + std::strerror(errno) + "\n";
  (void)!write(2, message.data(), message.size());
  _exit(127);
}

// Forks one run; when `gate` is not -1 the child waits until it reads end of file there.
Running startGated(const Invocation& invocation, int gate, int gateWriter) {
  int out[2], err[2];
  // The original descriptors close at exec, while the copies that dup2 puts on 1 and 2 do not
  // inherit the flag and stay open for the tool.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string binary = invocation.binary.empty() ? std::string(VORNELITH_BINARY) : invocation.binary;
  std::vector<std::string> args{binary};
  args.insert(args.end(), invocation.args.begin(), invocation.args.end());
  // The pointers refer into `args`, so that vector must be complete before this point and stay
  // unchanged until execv.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // The child inherits the gate's write end. If it kept that copy open, its own read below would
    // never reach end of file.
    if (gateWriter >= 0) close(gateWriter);
    if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) childFails("dup2");
    if (chdir(invocation.directory.c_str()) != 0) childFails("chdir");
    if (invocation.unprivileged) {
      // Groups go first and the user last: after setuid the process no longer has the right to
      // change its groups.
      if (setgroups(0, nullptr) != 0) childFails("setgroups");
      if (setgid(kNobody) != 0) childFails("setgid");
      if (setuid(kNobody) != 0) childFails("setuid");
    }
    if (gate >= 0) {
      char c;
      while (read(gate, &c, 1) < 0 && errno == EINTR) {
      }
    }
    execv(argv[0], argv.data());
    childFails("exec");
  }
  // The parent must drop its write ends, or finish would never see end of file after the child has
  // ended.
  close(out[1]);
  close(err[1]);
  return Running{pid, out[0], err[0]};
}

}  // namespace

// Both pipes are drained together. Reading one to its end first could deadlock with a child
// blocked on the other, full pipe.
Outcome finish(Running child) {
  Outcome outcome;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and the read
      // then returns 0. A finished stream has fd -1, which poll ignores.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  // A run killed by signal 9 gives 137, as a shell would report it.
  if (WIFSIGNALED(status)) outcome.status = 128 + WTERMSIG(status);
  return outcome;
}

Running start(const Invocation& invocation) { return startGated(invocation, -1, -1); }

Outcome run(const Invocation& invocation) { return finish(start(invocation)); }

std::vector<Outcome> runAtOnce(const std::vector<Invocation>& invocations) {
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<Running> children;
  // Children are finished in the order of `invocations`, so outcome i belongs to invocation i. A
  // later child that fills a pipe blocks until its turn to be drained.
  for (const Invocation& invocation : invocations)
    children.push_back(startGated(invocation, gate[0], gate[1]));
  close(gate[0]);
  close(gate[1]);  // every child reads end of file now and goes
  std::vector<Outcome> outcomes;
  for (Running& child : children) outcomes.push_back(finish(child));
  return outcomes;
}

std::string reachableBinary(const TempDir& dir) {
  const std::string copy = dir / "vornelith";
  fs::copy_file(VORNELITH_BINARY, copy, fs::copy_options::overwrite_existing);
  // mkdtemp creates the directory with mode 0700, which would keep the unprivileged user out.
  chmod(dir.path().c_str(), 0755);
  chmod(copy.c_str(), 0755);
  return copy;
}

namespace {

// Length of the "YYYY/MM/DD HH:MM:SS file:line: " header at the start of `line`, or 0.
size_t headerLength(std::string_view line) {
  size_t i = 0;
  auto digits = [&](size_t n) {
    for (size_t k = 0; k < n; ++k, ++i)
      if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
    return true;
  };
  // The cursor moves even on a mismatch. That does no harm, because every failed match makes the
  // function return 0.
  auto literal = [&](char c) { return i < line.size() && line[i++] == c; };
  // Only the shape is checked, so month 99 would pass. For "2000/01/01 00:00:00 earlier.cpp:1:
  // text" this part takes 20 characters and the file and line part 15, giving 35.
  if (!(digits(4) && literal('/') && digits(2) && literal('/') && digits(2) && literal(' ') && digits(2) &&
        literal(':') && digits(2) && literal(':') && digits(2) && literal(' ')))
    return 0;
  const size_t nameStart = i;
  while (i < line.size() && line[i] != ':' && line[i] != ' ' && line[i] != '/') ++i;
  if (i == nameStart || !literal(':')) return 0;
  if (i >= line.size() || line[i] < '1' || line[i] > '9') return 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (!(literal(':') && literal(' '))) return 0;
  return i;
}

}  // namespace

std::vector<std::string> logMessages(const std::string& directory) {
  const std::string text = readFile(directory + "/vornelith.log");
  std::vector<std::string> messages;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (end == std::string::npos) line += "<no line feed>";
    pos = end == std::string::npos ? text.size() : end + 1;
    if (const size_t header = headerLength(line); header > 0) {
      messages.push_back(line.substr(header));
    } else if (!messages.empty() && messages.back().rfind("Usage: ", 0) == 0 &&
               std::count(messages.back().begin(), messages.back().end(), '\n') < 3) {
      // Fewer than three inner line feeds means that the entry is still short of its fourth line.
      // A fifth line without a header falls through to the mark below.
      messages.back() += "\n" + line;  // the usage entry spans four lines
    } else {
      messages.push_back("<no header> " + line);
    }
  }
  return messages;
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

namespace {

// A file's bytes, or a mark that it could not be read: a snapshot shows such a file, it does not
// stop at it.
std::string readable(const std::string& path) {
  try {
    return readFile(path);
  } catch (const std::runtime_error&) {
    return "<cannot read " + path + ">";
  }
}

}  // namespace

std::map<std::string, std::string> snapshot(const std::string& directory) {
  std::map<std::string, std::string> result;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(directory, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = fs::relative(it->path(), directory).string();
    // Only the log at the top is skipped; one in a subdirectory has a longer relative path and is
    // recorded.
    if (relative == "vornelith.log") continue;
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    std::ostringstream entry;
    // The mask keeps the setuid, setgid and sticky bits. A plain file may read "644 0:0 file 1
    // links: old".
    entry << std::oct << (st.st_mode & 07777) << std::dec << " " << st.st_uid << ":" << st.st_gid << " ";
    if (S_ISLNK(st.st_mode)) {
      entry << "link -> " << fs::read_symlink(it->path(), error).string();
    } else if (S_ISDIR(st.st_mode)) {
      entry << "directory";
    } else if (S_ISREG(st.st_mode)) {
      entry << "file " << st.st_nlink << " links: " << readable(it->path());
    } else {
      entry << "other";
    }
    result[relative] = entry.str();
  }
  return result;
}

std::vector<std::string> listDirectory(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // A directory that cannot be opened gives an empty list.
  for (const auto& entry : fs::directory_iterator(directory, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace faults
