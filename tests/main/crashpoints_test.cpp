// Every crash point of a run, as any user, through the system-call seam. Four runs (a merge
// into its own source, into another existing file, to a new file, and a move over an existing
// file) are first counted: how many calls each makes through the seam. Then, for every one of
// those calls, the run is made again in a child process where that call fails once (with ENOSPC,
// with EIO, and with EINTR where a signal can interrupt it), or where the process ends at it
// (_exit before the call, SIGKILL right after it). Afterwards the destination holds its old
// text, its new text, or (a new destination) nothing: a new destination appears only whole, a
// move never empties or shortens what it moves over, and a text written in place over a longer
// one is at worst the new text padded with spaces. No other file is left behind, and the run log
// holds whole entries of an undisturbed run, in its order.
//
// Flushes are not made (a crash of the process loses no written byte; a crash of the machine
// is not what is tested here), so the test is quick on any file system.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "frontendtest.h"
#include "main/run.h"
#include "support/files.h"
#include "system/errors.h"
#include "system/sys.h"

namespace vornelith::testsupport {
namespace {

// --- The seam, counted and disturbed ---------------------------------------------------------

enum class Disturb { None, Fail, Exit, Kill };

struct Plan {
  Disturb disturb = Disturb::None;
  long at = 0;  // the call (1 for the first) that is disturbed
  int error = 0;
  long calls = 0;          // the calls made so far
  std::string trace;       // their names, one a line
  bool noUnnamed = false;  // a file system without unnamed files
};
Plan plan;

// Calls that a signal can interrupt: a repeat must give the undisturbed run's outcome.
bool interruptible(std::string_view name) {
  for (std::string_view n : {"open", "openat", "read", "write", "pwrite", "close", "fsync", "ftruncate",
                             "fallocate", "copyFileRange", "fcntl"})
    if (n == name) return true;
  return false;
}

template <auto Member>
struct Wrap;

template <typename R, typename... A, R (*sys::Calls::*Member)(A...)>
struct Wrap<Member> {
  static inline const char* name = "";
  static R call(A... args) {
    const auto real = [&]() -> R {
      if constexpr (std::is_same_v<decltype(Member), decltype(&sys::Calls::fsync)>) {
        if (Member == &sys::Calls::fsync || Member == &sys::Calls::syncfs) return 0;  // no flushes: see above
      }
      return (sys::realCalls().*Member)(args...);
    };
    if constexpr (std::is_same_v<decltype(Member), decltype(&sys::Calls::openat)>) {
      if (plan.noUnnamed &&
          [](int, const char*, int flags, mode_t) { return (flags & O_TMPFILE) == O_TMPFILE; }(args...)) {
        errno = EOPNOTSUPP;
        return -1;
      }
    }
    plan.trace.append(name).push_back('\n');
    if (++plan.calls != plan.at) return real();
    switch (plan.disturb) {
      case Disturb::None: break;
      case Disturb::Exit: _exit(0);
      case Disturb::Kill: {
        const R r = real();
        raise(SIGKILL);
        return r;
      }
      case Disturb::Fail:
        // A close releases the descriptor whatever it reports.
        if constexpr (std::is_same_v<decltype(Member), decltype(&sys::Calls::close)>) {
          if (Member == &sys::Calls::close) (void)real();
        }
        errno = plan.error;
        return static_cast<R>(-1);
    }
    return real();
  }
};

// No synchronous writes to the run log: see above.
int openWithoutSync(const char* path, int flags, mode_t mode) {
  return Wrap<&sys::Calls::open>::call(path, flags & ~O_SYNC, mode);
}

struct Named {
  const char* name;
  void (*install)(sys::Calls&);
};

#define WRAP(member)                              \
  Named {                                         \
#member, [](sys::Calls& c) {                    \
      Wrap<&sys::Calls::member>::name = #member;    \
      c.member = Wrap<&sys::Calls::member>::call;   \
    } \
  }
const Named kCalls[] = {
    WRAP(openat),     WRAP(read),        WRAP(pread),     WRAP(write),      WRAP(pwrite),
    WRAP(close),      WRAP(fstat),       WRAP(stat),      WRAP(lstat),      WRAP(fstatat),
    WRAP(unlink),     WRAP(unlinkat),    WRAP(rmdir),     WRAP(rename),     WRAP(renameat),
    WRAP(linkat),     WRAP(ftruncate),   WRAP(fchown),    WRAP(fchmod),     WRAP(copyFileRange),
    WRAP(flistxattr), WRAP(fgetxattr),   WRAP(fsetxattr), WRAP(readlinkat), WRAP(fremovexattr),
    WRAP(dup),        WRAP(sigprocmask), WRAP(sigaction), WRAP(fcntl),      WRAP(fallocate),
    WRAP(ioctl),
};
#undef WRAP

// Every call through the seam counted, named in the trace, and disturbed as planned.
sys::Calls disturbedCalls() {
  sys::Calls calls = sys::realCalls();
  for (const Named& n : kCalls) n.install(calls);
  Wrap<& sys::Calls::open>::name = "open";
  Wrap<& sys::Calls::fsync>::name = "fsync";
  Wrap<& sys::Calls::syncfs>::name = "syncfs";
  calls.open = openWithoutSync;
  calls.fsync = Wrap<&sys::Calls::fsync>::call;
  calls.syncfs = Wrap<&sys::Calls::syncfs>::call;
  return calls;
}

// --- One run in a child ----------------------------------------------------------------------

struct Scenario {
  const char* name;
  std::vector<std::string> args;  // after element 0
  std::string destination;
  bool existed;  // the destination is there before the run
  std::string oldText;
  std::string newText;
  bool noUnnamed = false;   // on a file system without unnamed files
  bool secondName = false;  // the destination has a second name, so it is written in place
};

const std::string kSource = "{\"keep\":[1,2,3],\"name\":\"old\"}\n";
const std::string kDelta = "{\"name\":\"new\",\"more\":{\"x\":true}}";
const std::string kMerged =
    "{\n\t\"keep\": [\n\t\t1,\n\t\t2,\n\t\t3\n\t],\n\t\"more\": {\n\t\t\"x\": true\n\t},\n\t\"name\": "
    "\"new\"\n}\n";
const std::string kOther = "the other file's old text\n";
const std::string kLonger = std::string(400, 'x') + "\n";

const Scenario kScenarios[] = {
    {"MergeIntoItself", {"merge", "+", "s.json", "d.json", "s.json"}, "s.json", true, kSource, kMerged},
    {"MergeIntoAnotherFile", {"merge", "+", "s.json", "d.json", "o.json"}, "o.json", true, kOther, kMerged},
    {"MergeToANewFile", {"merge", "+", "s.json", "d.json", "n.json"}, "n.json", false, "", kMerged},
    {"MoveOverAFile", {"move", "s.json", "o.json"}, "o.json", true, kOther, kSource},
    {"MoveToANewFile", {"move", "s.json", "n.json"}, "n.json", false, "", kSource},
    {"MergeInPlaceOverALongerText",
     {"merge", "+", "s.json", "d.json", "o.json"},
     "o.json",
     true,
     kLonger,
     kMerged,
     false,
     true},
    {"MergeIntoAnotherFileWithoutUnnamedFiles",
     {"merge", "+", "s.json", "d.json", "o.json"},
     "o.json",
     true,
     kOther,
     kMerged,
     true},
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

struct Result {
  int status = -1;                 // exit status, or 128 + the signal
  std::vector<std::string> calls;  // the seam calls made, by name (only for a run that returned)
};

std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> found;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") found.push_back(name);
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

class CrashPoints : public ToolTest, public ::testing::WithParamInterface<Scenario> {
 protected:
  // A fresh folder with the scenario's files.
  std::string prepare(const std::string& name) {
    const std::string folder = work_ + "/" + name;
    makeDir(folder);
    writeFile(folder + "/s.json", kSource);
    writeFile(folder + "/d.json", kDelta);
    if (GetParam().existed && GetParam().destination != "s.json")
      writeFile(folder + "/" + GetParam().destination, GetParam().oldText);
    if (GetParam().secondName) {
      EXPECT_EQ(link((folder + "/" + GetParam().destination).c_str(), (folder + "/second-name").c_str()), 0);
    }
    return folder;
  }

  Result runIn(const std::string& folder, const Plan& disturbance) {
    int counted[2];
    EXPECT_EQ(pipe(counted), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(counted[0]);
      if (chdir(folder.c_str()) != 0) _exit(126);
      std::vector<std::string> args{"vornelith"};
      args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      plan = disturbance;
      plan.calls = 0;
      plan.noUnnamed = GetParam().noUnnamed;
      int status = 0;
      {
        sys::ScopedCalls scoped(disturbedCalls());
        status = vornelith::run(static_cast<int>(args.size()), argv.data());
      }
      for (size_t done = 0; done < plan.trace.size();) {
        const ssize_t n = ::write(counted[1], plan.trace.data() + done, plan.trace.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      _exit(status);
    }
    close(counted[1]);
    Result result;
    std::string trace;
    char buffer[4096];
    for (ssize_t n; (n = read(counted[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      trace.append(buffer, static_cast<size_t>(n));
    }
    close(counted[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (size_t start = 0; start < trace.size();) {
      const size_t end = trace.find('\n', start);
      result.calls.push_back(trace.substr(start, end - start));
      start = end + 1;
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

  // The messages of the run log in `folder`; every entry must be whole, under its header.
  static std::vector<std::string> entries(const std::string& folder, std::string& problem) {
    std::vector<std::string> messages;
    if (access((folder + "/vornelith.log").c_str(), F_OK) != 0) return messages;
    for (const testsupport::LogEntry& entry : testsupport::parseRunLog(readFile(folder + "/vornelith.log"))) {
      if (!entry.headed || !entry.finished) problem = "a broken entry: " + entry.message;
      messages.push_back(entry.message);
    }
    return messages;
  }
};

TEST_P(CrashPoints, LeaveTheOldTextTheNewTextOrNothing) {
  const Scenario& s = GetParam();
  // The undisturbed run: how many calls, which entries, what it writes.
  const std::string clean = prepare("clean");
  const Result undisturbed = runIn(clean, Plan{});
  ASSERT_EQ(undisturbed.status, 0);
  ASSERT_GT(undisturbed.calls.size(), 10u);
  std::string problem;
  const std::vector<std::string> cleanEntries = entries(clean, problem);
  ASSERT_EQ(problem, "");
  ASSERT_GE(cleanEntries.size(), 1u);
  ASSERT_EQ(testsupport::readFile(clean + "/" + s.destination), s.newText);
  const std::vector<std::string> cleanNames = names(clean);

  struct Case {
    Disturb disturb;
    int error;
  };
  const Case kinds[] = {{Disturb::Fail, ENOSPC},
                        {Disturb::Fail, EIO},
                        {Disturb::Fail, EINTR},
                        {Disturb::Exit, 0},
                        {Disturb::Kill, 0}};
  int runs = 0;
  for (long at = 1; at <= static_cast<long>(undisturbed.calls.size()); ++at) {
    const std::string& call = undisturbed.calls[static_cast<size_t>(at - 1)];
    for (const Case& kind : kinds) {
      if (kind.error == EINTR && !interruptible(call)) continue;
      const std::string folder = prepare("run");
      const Result result = runIn(folder, Plan{kind.disturb, at, kind.error, 0, {}, false});
      ++runs;
      const std::string what = std::string(s.name) + ", call " + std::to_string(at) + " (" + call + "), " +
                               (kind.disturb == Disturb::Fail   ? "failing with " + errorReason(kind.error)
                                : kind.disturb == Disturb::Exit ? "_exit before it"
                                                                : "SIGKILL after it");
      std::vector<std::string> log = entries(folder, problem);
      EXPECT_EQ(problem, "") << what;
      problem.clear();

      // The destination: old text, new text, or nothing where nothing was (or a move deleted it).
      const std::string destination = folder + "/" + s.destination;
      const bool there = access(destination.c_str(), F_OK) == 0;
      const std::string text = there ? testsupport::readFile(destination) : "";
      const bool isOld = there && s.existed && text == s.oldText;
      const bool isNew = there && text == s.newText;
      // In place, the new text over a longer old one is padded with spaces to the old length
      // before it is cut.
      const bool isPadded = there && s.secondName && text.size() == s.oldText.size() &&
                            text.rfind(s.newText, 0) == 0 &&
                            text.find_first_not_of(' ', s.newText.size()) == std::string::npos;
      EXPECT_TRUE(isOld || isNew || isPadded || (!there && !s.existed))
          << what << ": the destination holds " << (there ? ::testing::PrintToString(text) : "nothing");

      // A success says so only with the new text in place.
      if (!log.empty() && log.back() == "<nil>") {
        EXPECT_TRUE(isNew) << what;
      }
      if (kind.error == EINTR) {
        EXPECT_EQ(result.status, 0) << what;
        EXPECT_EQ(log, cleanEntries) << what;
        EXPECT_TRUE(isNew) << what;
      }

      // No other file, but for the one window: an end of the process between naming the new
      // file and renaming it over the destination leaves it under a temporary name, with the
      // new text. Without unnamed files the new file has that name from the start, and an end
      // that no handler sees (_exit, SIGKILL) leaves it with what was written so far.
      std::vector<std::string> left = names(folder);
      std::vector<std::string> extra;
      for (const std::string& name : left) {
        if (std::find(cleanNames.begin(), cleanNames.end(), name) != cleanNames.end()) continue;
        if (name == s.destination || (name == "vornelith.log")) continue;
        if (name.rfind(".vornelith-", 0) == 0 && kind.disturb != Disturb::Fail) {
          const std::string debris = testsupport::readFile(folder + "/" + name);
          if (debris == s.newText || (s.noUnnamed && s.newText.rfind(debris, 0) == 0)) continue;
        }
        extra.push_back(name);
      }
      EXPECT_EQ(extra, std::vector<std::string>{}) << what;

      // The run log: whole entries of the undisturbed run, in its order. A failed call may
      // lose an entry (a failed write to the log) or end with the failure it caused.
      size_t matched = 0;
      for (size_t i = 0; i < log.size(); ++i) {
        while (matched < cleanEntries.size() && cleanEntries[matched] != log[i]) {
          if (kind.disturb != Disturb::Fail) break;
          ++matched;
        }
        if (matched < cleanEntries.size() && cleanEntries[matched] == log[i]) {
          ++matched;
          continue;
        }
        // Not an entry of the undisturbed run: only a failure that the disturbance caused.
        const bool causedFailure =
            kind.disturb == Disturb::Fail && log[i].find(": " + errorReason(kind.error)) != std::string::npos;
        EXPECT_TRUE(causedFailure) << what << ": entry " << ::testing::PrintToString(log[i]);
      }
      if (HasFailure()) return;  // one disturbed run's folder is enough to look at
      std::filesystem::remove_all(folder);
    }
  }
  RecordProperty("runs", runs);
}

INSTANTIATE_TEST_SUITE_P(Seam, CrashPoints, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& scenario) {
                           return std::string(scenario.param.name);
                         });

}  // namespace
}  // namespace vornelith::testsupport
