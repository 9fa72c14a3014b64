// What a power loss can take back from a run that reported success. Through the system-call
// seam, each case records in order every flush (of a file, of a folder, of a whole file system),
// every rename, link and removal, and every write of a "<nil>" entry, and compares them with the
// order that keeps a change once it is reported: a new text flushed before it is renamed or
// linked in, its folder flushed after, a rename or removal followed by the flush of the
// folder(s) it changed, a new run log's folder flushed once, and "<nil>" only after every one of
// these succeeded (a folder that cannot be flushed, open only as a place because the caller may
// not read it, stands in for the whole file system's flush). No flush reaches the disk here.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "frontendtest.h"
#include "main/filecommands.h"
#include "main/runlog.h"
#include "system/sys.h"

namespace vornelith::testsupport {
namespace {

struct Recording {
  std::vector<std::string> events;
  bool folderFlushRefused = false;  // a folder's flush fails with EBADF, as one open as a place
  bool fileSystemFlushFails = false;
};
Recording recording;

int recordedFsync(int fd) {
  struct stat st {};
  const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  if (folder && recording.folderFlushRefused) {
    recording.events.emplace_back("flush folder refused");
    errno = EBADF;
    return -1;
  }
  recording.events.emplace_back(folder ? "flush folder" : "flush file");
  return 0;
}

int recordedSyncfs(int) {
  recording.events.emplace_back("flush file system");
  if (!recording.fileSystemFlushFails) return 0;
  errno = EIO;
  return -1;
}

int recordedRenameat(int oldDirfd, const char* oldPath, int newDirfd, const char* newPath) {
  recording.events.emplace_back("rename");
  return sys::realCalls().renameat(oldDirfd, oldPath, newDirfd, newPath);
}

int recordedLinkat(int oldDirfd, const char* oldPath, int newDirfd, const char* newPath, int flags) {
  recording.events.emplace_back("link");
  return sys::realCalls().linkat(oldDirfd, oldPath, newDirfd, newPath, flags);
}

int recordedUnlinkat(int dirfd, const char* path, int flags) {
  recording.events.emplace_back("remove");
  return sys::realCalls().unlinkat(dirfd, path, flags);
}

ssize_t recordedWrite(int fd, const void* buffer, size_t size) {
  if (std::string_view(static_cast<const char*>(buffer), size).find("<nil>") != std::string_view::npos)
    recording.events.emplace_back("<nil>");
  return sys::realCalls().write(fd, buffer, size);
}

sys::Calls recordingCalls() {
  sys::Calls calls = sys::calls();
  calls.fsync = recordedFsync;
  calls.syncfs = recordedSyncfs;
  calls.renameat = recordedRenameat;
  calls.linkat = recordedLinkat;
  calls.unlinkat = recordedUnlinkat;
  calls.write = recordedWrite;
  return calls;
}

struct OrderCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> events;
  bool folderFlushRefused = false;
  bool fileSystemFlushFails = false;
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

const std::vector<std::string> kMergeIntoO = {"merge", "+", "s.json", "d.json", "o.json"};

const OrderCase kOrderCases[] = {
    {"MergeOverAFile", kMergeIntoO, {"flush file", "link", "rename", "flush folder", "<nil>"}},
    {"MergeToANewFile",
     {"merge", "+", "s.json", "d.json", "new.json"},
     {"flush file", "link", "flush folder", "<nil>"}},
    {"MergeWhereTheFolderCannotBeFlushed",
     kMergeIntoO,
     {"flush file", "link", "rename", "flush folder refused", "flush file system", "<nil>"},
     true},
    {"MergeWhereNothingCanBeFlushed",
     kMergeIntoO,
     {"flush file", "link", "rename", "flush folder refused", "flush file system"},
     true,
     true},
    {"MoveOverAFile", {"move", "s.json", "o.json"}, {"flush file", "link", "rename", "flush folder"}},
    {"MoveToANewFile", {"move", "s.json", "new.json"}, {"flush file", "link", "flush folder"}},
    {"Rename", {"rename", "s.json", "t.json"}, {"rename", "flush folder"}},
    {"RenameIntoAnotherFolder",
     {"rename", "s.json", "sub/t.json"},
     {"rename", "flush folder", "flush folder"}},
    {"RemoveFile", {"removefile", "-", "-", "o.json"}, {"remove", "flush folder"}},
};

class FlushOrder : public InProcessTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(FlushOrder, KeepsWhatIsReported) {
  const OrderCase& c = GetParam();
  writeFile(at("s.json"), "{\"a\":1}");
  writeFile(at("d.json"), "{\"b\":2}");
  writeFile(at("o.json"), "{}");
  makeDir(at("sub"));
  (void)entries();
  recording = Recording{{}, c.folderFlushRefused, c.fileSystemFlushFails};
  {
    const sys::ScopedCalls scoped(recordingCalls());
    (void)runHere(c.args);
  }
  EXPECT_EQ(recording.events, c.events);
  if (c.fileSystemFlushFails) {
    const std::vector<std::string> logged = entries();
    EXPECT_EQ(logged.empty() ? "" : logged.back(), "write o.json: input/output error");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FlushOrder, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& order) {
                           return std::string(order.param.name);
                         });

// A run log that a run creates, in a folder of its own, has that folder flushed once; one that
// is there already, never.
class RunLogFlush : public InProcessTest {};

TEST_F(RunLogFlush, NewLogsFolderIsFlushedOnce) {
  makeDir(at("logs"));
  recording = Recording{};
  {
    const sys::ScopedCalls scoped(recordingCalls());
    EXPECT_TRUE(openRunLog(at("logs/vornelith.log")).ok());
    EXPECT_EQ(recording.events, std::vector<std::string>{"flush folder"});
    recording.events.clear();
    EXPECT_TRUE(openRunLog(at("logs/vornelith.log")).ok());
    EXPECT_EQ(recording.events, std::vector<std::string>{});
  }
  EXPECT_TRUE(openRunLog().ok());
}

}  // namespace
}  // namespace vornelith::testsupport
