// The run log's promise: each entry is whole and on the storage device before the run takes its
// next step. A source that is a FIFO holds the run inside its first file operation, after its
// first entries; the test reads the log and the open descriptor's flags at that moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/toolrun.h"

namespace {

using namespace vornelith::testsupport;  // NOLINT(google-build-using-namespace)

// The flags of the run's descriptor open on `path`, as /proc shows them; -1 when none is open.
long openFlags(pid_t pid, const std::string& path) {
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fdDir, error)) {
    if (std::filesystem::read_symlink(entry.path(), error) != path) continue;
    const std::string info =
        readFile("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
    const size_t at = info.find("flags:");
    if (at == std::string::npos) return -1;
    return std::strtol(info.c_str() + at + 6, nullptr, 8);
  }
  return -1;
}

TEST(RunLog, EntriesAreWrittenSynchronouslyBeforeTheNextStep) {
  Scratch dir;
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(dir.path().c_str(), resolved), nullptr);
  const std::string logPath = std::string(resolved) + "/vornelith.log";
  ASSERT_EQ(mkfifo((dir / "source.fifo").c_str(), 0644), 0);
  writeFile(dir / "delta.json", "{\"b\":2}");
  const mode_t mask = umask(022);
  umask(mask);

  Running running = start(Command{dir.path(), {"merge", "+", "source.fifo", "delta.json", "out.json"}});
  // Should a check below stop the test early, the run must not stay behind waiting on the FIFO.
  struct Reaper {
    Running& running;
    ~Reaper() {
      if (running.pid > 0) {
        kill(running.pid, SIGKILL);
        (void)finish(running);
      }
    }
  } reaper{running};

  // The run now waits in opening the FIFO; its first two entries must be in the file already.
  std::vector<std::string> log;
  auto complete = [&] { return log.size() >= 2 && log.back().find("<no line feed>") == std::string::npos; };
  for (int i = 0; i < 600 && !complete(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (exists(logPath)) log = logMessages(dir.path());
  }
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "Inside Add");
  const long flags = openFlags(running.pid, logPath);
  EXPECT_NE(flags, -1) << "the run log is not open";
  EXPECT_EQ(flags & O_APPEND, O_APPEND);
  EXPECT_EQ(flags & O_SYNC, O_SYNC) << "entries are not written synchronously";
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  struct stat st;
  ASSERT_EQ(stat(logPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);

  // Let the run go on: the FIFO gives a source and ends.
  const int fifo = open((dir / "source.fifo").c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  ASSERT_EQ(write(fifo, "{\"a\":1}", 7), 7);
  close(fifo);
  const Outcome outcome = finish(running);
  running.pid = -1;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(logMessages(dir.path()).back(), "<nil>");
  EXPECT_EQ(readFile(dir / "out.json"), "{\n\t\"a\": 1,\n\t\"b\": 2\n}\n");
}

}  // namespace
