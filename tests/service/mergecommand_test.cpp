// Whole-file merges: `Merge` in process, and the built tool run through `merge` in a scratch
// directory, where its run log lands.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mergetesting.h"

namespace {

namespace fs = std::filesystem;
using mergetest::readFile;
using mergetest::writeFile;

// The object example in three modes: each mode writes a different text.
constexpr const char* kSource = R"({"e":"x","b":{"d":3,"c":2},"a":1})";
constexpr const char* kDelta = R"({"g":true,"b":{"c":7,"f":8},"a":5})";
constexpr const char* kAdded =
    "{\n\t\"a\": 5,\n\t\"b\": {\n\t\t\"c\": 7,\n\t\t\"d\": 3,\n\t\t\"f\": 8\n\t},\n\t\"e\": \"x\",\n\t\"g\": "
    "true\n}\n";
constexpr const char* kRemoved = "{\n\t\"b\": {\n\t\t\"d\": 3\n\t},\n\t\"e\": \"x\"\n}\n";
constexpr const char* kEqualled =
    "{\n\t\"a\": 5,\n\t\"b\": {\n\t\t\"c\": 7,\n\t\t\"d\": 3\n\t},\n\t\"e\": \"x\"\n}\n";

/// The message of a run-log line that starts an entry ("2024/03/05 07:08:09 run.cpp:57: "
/// stripped), or nothing when the line has no such header.
std::optional<std::string> stripHeader(const std::string& line) {
  auto digits = [&](size_t from, size_t n) {
    if (from + n > line.size()) return false;
    for (size_t i = from; i < from + n; ++i)
      if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
    return true;
  };
  size_t year = 0;
  while (year < line.size() && std::isdigit(static_cast<unsigned char>(line[year]))) ++year;
  if (year < 4) return std::nullopt;
  const std::string_view rest = std::string_view(line).substr(year);
  if (rest.size() < 16 || rest[0] != '/' || rest[3] != '/' || rest[6] != ' ' || rest[9] != ':' ||
      rest[12] != ':' || rest[15] != ' ')
    return std::nullopt;
  if (!digits(year + 1, 2) || !digits(year + 4, 2) || !digits(year + 7, 2) || !digits(year + 10, 2) ||
      !digits(year + 13, 2))
    return std::nullopt;
  // The position: a file name without spaces or slashes, ":", a line number, ": ".
  const size_t position = year + 16;
  const size_t end = line.find(": ", position);
  if (end == std::string::npos) return std::nullopt;
  const size_t colon = line.rfind(':', end - 1);
  if (colon == std::string::npos || colon <= position || colon + 1 == end ||
      !digits(colon + 1, end - colon - 1))
    return std::nullopt;
  if (line.find_first_of(" /", position) < colon) return std::nullopt;
  return line.substr(end + 2);
}

/// A fresh directory per test, removed afterwards unless the test failed.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vornelith-merge-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "Note: test data left in " << dir_ << "\n";
    } else {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, std::string_view text) const { writeFile(path(name), text); }
  std::string read(const std::string& name) const { return readFile(path(name)); }
  bool exists(const std::string& name) const { return fs::exists(dir_ / name); }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }

  /// Runs the tool in the scratch directory with argv[0] "vornelith"; returns its exit status.
  /// A FIFO named by `fifo` is opened for writing when the run hangs, so that a tool blocked
  /// on opening it can finish; `hung_` tells that this happened.
  int runTool(const std::vector<std::string>& args, const std::string& fifo = "") {
    std::vector<std::string> argv = {"vornelith"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      execv(VORNELITH_BINARY, cargv.data());
      _exit(127);
    }
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      return -1;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        hung_ = true;
        int fd = fifo.empty() ? -1 : open(path(fifo).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          close(fd);
        } else {
          kill(pid, SIGKILL);
        }
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  /// The messages of the run log, each without its date, time and position header.
  std::vector<std::string> logMessages() const {
    std::vector<std::string> messages;
    std::string log = read("vornelith.log");
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      start = end + 1;
      if (std::optional<std::string> message = stripHeader(line)) {
        messages.push_back(*message);
      } else if (!messages.empty()) {
        messages.back() += "\n" + line;
      } else {
        messages.push_back("(no header) " + line);
      }
    }
    return messages;
  }

  fs::path dir_;
  bool hung_ = false;
};

using MergeCommand = ScratchDir;

TEST_F(MergeCommand, DestinationNamingTheSourceReplacesIt) {
  write("a.json", kSource);
  write("d.json", kDelta);
  EXPECT_EQ(runTool({"merge", "+", "a.json", "d.json", "a.json"}), 0);
  EXPECT_EQ(read("a.json"), kAdded);
  EXPECT_EQ(read("d.json"), kDelta);
  EXPECT_EQ(entries(), (std::set<std::string>{"a.json", "d.json", "vornelith.log"}));
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"Arguments  [vornelith merge + a.json d.json a.json]",
                                                     "Inside Add", "<nil>"}));
}

TEST_F(MergeCommand, MissingSourceStopsBeforeTheDelta) {
  // A reader that opens the FIFO blocks until a writer comes, so a run that finishes on its own
  // never opened the delta.
  ASSERT_EQ(mkfifo(path("d.json").c_str(), 0644), 0);
  write("out.json", "old\n");
  EXPECT_EQ(runTool({"merge", "-", "missing.json", "d.json", "out.json"}, "d.json"), 0);
  EXPECT_FALSE(hung_) << "the delta file was opened";
  EXPECT_EQ(read("out.json"), "old\n");
  EXPECT_EQ(logMessages(),
            (std::vector<std::string>{"Arguments  [vornelith merge - missing.json d.json out.json]",
                                      "Inside Remove", "open missing.json: no such file or directory"}));
}

TEST_F(MergeCommand, MergeFailureWritesNoDestination) {
  write("a.json", R"({"cfg":{"l":[{"name":"a"}]},"o":{"k":1}})");
  write("d.json", R"({"cfg":{"l":"x"}})");
  EXPECT_EQ(runTool({"merge", "=", "a.json", "d.json", "out.json"}), 0);
  EXPECT_FALSE(exists("out.json"));
  EXPECT_EQ(logMessages(),
            (std::vector<std::string>{"Arguments  [vornelith merge = a.json d.json out.json]", "Inside equal",
                                      "Not supported format for delta file:cfg"}));
}

TEST_F(MergeCommand, WithoutDestinationWritesNothing) {
  write("a.json", kSource);
  write("d.json", kDelta);
  EXPECT_EQ(runTool({"merge", "+", "a.json", "d.json"}), 0);
  EXPECT_EQ(read("a.json"), kSource);
  EXPECT_EQ(entries(), (std::set<std::string>{"a.json", "d.json", "vornelith.log"}));
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"Arguments  [vornelith merge + a.json d.json]",
                                                     "Inside Add", "open : no such file or directory"}));
}

// ---- Merge in process ------------------------------------------------------------------------

struct ModeNameCase {
  const char* id;
  const char* modeName;
  const vornelith::IMergeMode* mode;
  const char* written;
};

const ModeNameCase kModeNames[] = {
    {"Add", "add", &vornelith::modeAdd::instance, kAdded},
    {"Remove", "remove", &vornelith::modeLess::instance, kRemoved},
    {"Equal", "equal", &vornelith::modeSame::instance, kEqualled},
    {"RemoveInCapitals", "REMOVE", &vornelith::modeAdd::instance, kAdded},
    {"EqualCapitalised", "Equal", &vornelith::modeAdd::instance, kAdded},
    {"EqualWithSpace", "equal ", &vornelith::modeAdd::instance, kAdded},
    {"Empty", "", &vornelith::modeAdd::instance, kAdded},
};

void PrintTo(const ModeNameCase& c, std::ostream* os) { *os << '"' << c.modeName << '"'; }

class MergeModeName : public ScratchDir, public ::testing::WithParamInterface<ModeNameCase> {};

TEST_P(MergeModeName, ChoosesTheMode) {
  const ModeNameCase& c = GetParam();
  write("a.json", kSource);
  write("d.json", kDelta);
  vornelith::mergeRequest request;
  request.sourceFile = path("a.json");
  request.deltaFile = path("d.json");
  request.destinationFile = path("out.json");
  request.modeName = c.modeName;
  request.mode = &vornelith::modeLess::instance;  // whatever it held is replaced
  const vornelith::Failure result = vornelith::mergeServiceImpl{}.Merge(request);
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(request.mode, c.mode);
  EXPECT_EQ(read("out.json"), c.written);
  EXPECT_EQ(request.modeName, c.modeName);
  EXPECT_EQ(request.sourceFile, path("a.json"));
}

INSTANTIATE_TEST_SUITE_P(Names, MergeModeName, ::testing::ValuesIn(kModeNames),
                         [](const auto& testInfo) { return std::string(testInfo.param.id); });

class MergeFiles : public ScratchDir {
 protected:
  vornelith::Failure merge(const std::string& source, const std::string& delta,
                           const std::string& destination, const char* modeName = "add") {
    vornelith::mergeRequest request;
    request.sourceFile = path(source);
    request.deltaFile = path(delta);
    request.destinationFile = path(destination);
    request.modeName = modeName;
    return vornelith::mergeServiceImpl{}.Merge(request);
  }
};

TEST_F(MergeFiles, MissingDeltaLeavesDestination) {
  write("a.json", kSource);
  write("out.json", "old\n");
  const vornelith::Failure result = merge("a.json", "missing.json", "out.json");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "open " + path("missing.json") + ": no such file or directory");
  EXPECT_EQ(read("out.json"), "old\n");
}

TEST_F(MergeFiles, DestinationNamingTheDeltaReplacesIt) {
  write("a.json", kSource);
  write("d.json", kDelta);
  const vornelith::Failure result = merge("a.json", "d.json", "d.json", "remove");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(read("d.json"), kRemoved);
  EXPECT_EQ(read("a.json"), kSource);
}

TEST_F(MergeFiles, LongerDestinationKeepsNoOldText) {
  write("a.json", kSource);
  write("d.json", kDelta);
  write("out.json", std::string(5000, 'z'));
  const vornelith::Failure result = merge("a.json", "d.json", "out.json", "equal");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(read("out.json"), kEqualled);
}

TEST_F(MergeFiles, ExistingDestinationKeepsItsPermissions) {
  write("a.json", kSource);
  write("d.json", kDelta);
  write("out.json", "old\n");
  ASSERT_EQ(chmod(path("out.json").c_str(), 0640), 0);
  const vornelith::Failure result = merge("a.json", "d.json", "out.json");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(read("out.json"), kAdded);
  struct stat st {};
  ASSERT_EQ(stat(path("out.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(MergeFiles, NewDestinationFollowsTheUmask) {
  write("a.json", kSource);
  write("d.json", kDelta);
  const mode_t old = umask(027);
  const vornelith::Failure result = merge("a.json", "d.json", "out.json");
  umask(old);
  ASSERT_TRUE(result.ok()) << result.message();
  struct stat st {};
  ASSERT_EQ(stat(path("out.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), (std::set<std::string>{"a.json", "d.json", "out.json"}));
}

// The destination is the file that its path names: a symbolic link keeps pointing at it, and
// every other name of the file sees the new text.
TEST_F(MergeFiles, DestinationWrittenThroughLinks) {
  write("a.json", kSource);
  write("d.json", kDelta);
  write("real.json", "old\n");
  ASSERT_EQ(symlink("real.json", path("link.json").c_str()), 0);
  ASSERT_EQ(link(path("real.json").c_str(), path("other.json").c_str()), 0);
  const vornelith::Failure result = merge("a.json", "d.json", "link.json", "remove");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_EQ(read("real.json"), kRemoved);
  EXPECT_EQ(read("other.json"), kRemoved);
  EXPECT_EQ(entries(), (std::set<std::string>{"a.json", "d.json", "link.json", "other.json", "real.json"}));
}

TEST_F(MergeFiles, AbsentSourceIsWrittenAsNullUnlessAdded) {
  write("a.json", "null");
  write("d.json", R"({"k":[{"name":"x"}]})");
  vornelith::Failure result = merge("a.json", "d.json", "equal.json", "equal");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(read("equal.json"), "null\n");
  result = merge("a.json", "d.json", "add.json", "add");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(read("add.json"), "{\n\t\"k\": [\n\t\t{\n\t\t\t\"name\": \"x\"\n\t\t}\n\t]\n}\n");
}

}  // namespace
