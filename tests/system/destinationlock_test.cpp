// The destination lock against other holders of the file, in one process: an open-file-description
// lock of another descriptor stands for another run (or another user). The clock and the sleeps
// go through the seam, so a wait of a minute takes no time.
#include "system/destinationlock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/toolrun.h"
#include "system/replacingfile.h"
#include "system/sys.h"

namespace {

using vornelith::DestinationLock;
using vornelith::Failure;
using vornelith::testsupport::listDirectory;
using vornelith::testsupport::Scratch;
using vornelith::testsupport::writeFile;
namespace sys = vornelith::sys;

// A clock that moves on ten seconds at each look, and sleeps that take no time but run `slept`.
long fakeSeconds = 0;
int sleeps = 0;
std::function<void()> slept;
int fakeClock(clockid_t, struct timespec* time) {
  fakeSeconds += 10;
  *time = timespec{fakeSeconds, 0};
  return 0;
}
int fakeSleep(const struct timespec*, struct timespec*) {
  ++sleeps;
  if (slept) slept();
  return 0;
}

class DestinationLockTest : public ::testing::Test {
 protected:
  DestinationLockTest() : scoped_(fakeTime()) {
    sleeps = 0;
    slept = nullptr;
    writeFile(dir_ / "out.json", "{}");
  }
  ~DestinationLockTest() override {
    slept = nullptr;
    for (int fd : held_) close(fd);
  }

  static sys::Calls fakeTime() {
    sys::Calls calls = sys::calls();
    calls.clockGettime = fakeClock;
    calls.nanosleep = fakeSleep;
    return calls;
  }

  // Another holder's lock of `type` on the whole of `path`, opened as that lock needs.
  int holdLock(const std::string& path, short type) {
    const int fd = open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_WRONLY);
    EXPECT_GE(fd, 0);
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &whole), 0);
    held_.push_back(fd);
    return fd;
  }

  static ino_t inodeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_ino;
  }

  Scratch dir_;
  sys::ScopedCalls scoped_;
  std::vector<int> held_;
};

TEST_F(DestinationLockTest, TakenAtOnceWhenNobodyHoldsIt) {
  DestinationLock lock;
  ASSERT_TRUE(lock.take(dir_ / "out.json", {}).ok());
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(lock.file().status().st_ino, inodeOf(dir_ / "out.json"));
  EXPECT_EQ(sleeps, 0);
  // Another writer now finds it taken.
  const int other = open((dir_ / "out.json").c_str(), O_WRONLY);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  EXPECT_EQ(fcntl(other, F_OFD_SETLK, &whole), -1);
  close(other);
  EXPECT_EQ(listDirectory(dir_.path()), std::vector<std::string>{"out.json"});  // no lock file
}

// A writer that keeps the lock for over a minute: a run writing one of its inputs gives up
// before reading anything; any other run goes ahead unlocked.
TEST_F(DestinationLockTest, AMinuteIsTheLongestWait) {
  holdLock(dir_ / "out.json", F_WRLCK);
  struct Case {
    std::vector<std::string> inputs;
    bool fails;
  };
  for (const Case& c : {Case{{dir_ / "out.json", dir_ / "d.json"}, true}, Case{{dir_ / "d.json"}, false}}) {
    fakeSeconds = 0;
    DestinationLock lock;
    const Failure f = lock.take(dir_ / "out.json", c.inputs);
    EXPECT_EQ(f.ok(), !c.fails);
    if (c.fails) {
      EXPECT_EQ(f.message(), "write " + (dir_ / "out.json") + ": resource temporarily unavailable");
    }
    EXPECT_FALSE(lock.held());
    EXPECT_GE(fakeSeconds, 60);
    EXPECT_LE(fakeSeconds, 80);
  }
}

// One file under two names in two folders is one lock.
TEST_F(DestinationLockTest, HardLinkedNamesShareIt) {
  vornelith::testsupport::makeDir(dir_ / "other");
  ASSERT_EQ(link((dir_ / "out.json").c_str(), (dir_ / "other/cfg.json").c_str()), 0);
  DestinationLock first;
  ASSERT_TRUE(first.take(dir_ / "out.json", {}).ok());
  ASSERT_TRUE(first.held());
  DestinationLock second;
  EXPECT_TRUE(second.take(dir_ / "other/cfg.json", {}).ok());
  EXPECT_FALSE(second.held());
  EXPECT_GE(fakeSeconds, 60);  // it waited the whole minute
}

// Someone who may only read the file can hold no more than a read lock: that is not waited for.
// Nor is a lock on the folder, which anyone who may read the folder can take.
TEST_F(DestinationLockTest, AReaderDelaysNothing) {
  holdLock(dir_ / "out.json", F_RDLCK);
  {
    DestinationLock lock;  // its own read lock goes with it
    EXPECT_TRUE(lock.take(dir_ / "out.json", {dir_ / "out.json"}).ok());
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(sleeps, 0);
  }

  for (int fd : held_) close(fd);
  held_.clear();
  const int folder = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(flock(folder, LOCK_EX), 0);
  DestinationLock again;
  EXPECT_TRUE(again.take(dir_ / "out.json", {dir_ / "out.json"}).ok());
  EXPECT_TRUE(again.held());
  EXPECT_EQ(sleeps, 0);
  close(folder);
}

// The run before replaced the file while this one waited: the lock is taken on the new file.
TEST_F(DestinationLockTest, AReplacedFileIsLockedAnew) {
  const int before = holdLock(dir_ / "out.json", F_WRLCK);
  slept = [&] {
    writeFile(dir_ / "new.json", "{\"new\":1}");
    ASSERT_EQ(std::rename((dir_ / "new.json").c_str(), (dir_ / "out.json").c_str()), 0);
    close(before);
    held_.clear();
    slept = nullptr;
  };
  DestinationLock lock;
  ASSERT_TRUE(lock.take(dir_ / "out.json", {}).ok());
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(lock.file().status().st_ino, inodeOf(dir_ / "out.json"));
}

// A destination that is not there yet: nothing is locked (nor made) before the merge; once it
// is written, it is made and locked, or, made meanwhile by another run, locked after that run.
TEST_F(DestinationLockTest, AMissingDestinationIsLockedWhenMade) {
  DestinationLock lock;
  ASSERT_TRUE(lock.take(dir_ / "new.json", {}).ok());
  EXPECT_TRUE(lock.missing());
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(vornelith::testsupport::exists(dir_ / "new.json"));
  writeFile(dir_ / "new.json", "{\"theirs\":1}");  // another run made it meanwhile
  const int theirs = holdLock(dir_ / "new.json", F_WRLCK);
  slept = [&] {
    close(theirs);
    held_.clear();
    slept = nullptr;
  };
  ASSERT_TRUE(lock.takeCreating(dir_ / "new.json", 0666).ok());
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(lock.file().status().st_ino, inodeOf(dir_ / "new.json"));
}

// Kept from the lock by a reader, a run takes a read lock of its own, so that no writer gets the
// write lock behind its back, and writes bound to the file as it was before its inputs were
// read: where another writer changed it or put its own file at the name meanwhile, even between
// the last look and the new file's taking the name, nothing is written, that writer's text stays,
// and the run is told to start again.
std::function<void()> beforeSwap;
int swapHook(int oldDirfd, const char* oldPath, int newDirfd, const char* newPath, unsigned flags) {
  if (beforeSwap) std::exchange(beforeSwap, nullptr)();
  return sys::realCalls().renameat2(oldDirfd, oldPath, newDirfd, newPath, flags);
}

TEST_F(DestinationLockTest, KeptFromTheLockByAReader) {
  struct Case {
    const char* name;
    std::function<void(const std::string&path)> beforeCommit, beforeSwap;
    bool overtaken;
  };
  const auto theirs = [](const std::string& path) {
    writeFile(path + ".theirs", "theirs\n");
    ASSERT_EQ(std::rename((path + ".theirs").c_str(), path.c_str()), 0);
  };
  const auto writtenOver = [](const std::string& path) { writeFile(path, "theirs\n"); };
  const Case cases[] = {
      {"nothing meanwhile", nullptr, nullptr, false},
      {"replaced before the commit", theirs, nullptr, true},
      {"written over before the commit", writtenOver, nullptr, true},
      {"replaced between the look and the swap", nullptr, theirs, true},
  };
  const std::string path = dir_ / "out.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, "{}");
    const int reader = holdLock(path, F_RDLCK);
    DestinationLock lock;
    ASSERT_TRUE(lock.take(path, {path}).ok());
    EXPECT_FALSE(lock.held());
    EXPECT_TRUE(lock.file().contended());
    EXPECT_EQ(sleeps, 0);
    // The reader goes; the run's own read lock still keeps the write lock from other writers.
    close(reader);
    held_.clear();
    const int writer = open(path.c_str(), O_WRONLY);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    EXPECT_EQ(fcntl(writer, F_OFD_SETLK, &whole), -1);
    close(writer);

    vornelith::ReplacingFile file(path);
    ASSERT_TRUE(file.open(std::move(lock.file())).ok());
    ASSERT_TRUE(file.write("{\"mine\":1}").ok());
    if (c.beforeCommit) c.beforeCommit(path);
    if (c.beforeSwap) beforeSwap = [&] { c.beforeSwap(path); };
    sys::Calls calls = sys::calls();
    calls.renameat2 = swapHook;
    sys::ScopedCalls swapping(calls);
    const Failure committed = file.commit();
    beforeSwap = nullptr;
    EXPECT_EQ(committed.ok(), !c.overtaken);
    EXPECT_EQ(lock.overtaken(committed), c.overtaken);
    EXPECT_EQ(vornelith::testsupport::readFile(path), c.overtaken ? "theirs\n" : "{\"mine\":1}");
    EXPECT_EQ(listDirectory(dir_.path()), std::vector<std::string>{"out.json"});
  }
}

// A file with two names is written in place, where nothing can be swapped: kept from the lock by a
// reader, the run writes nothing there (another run kept from it could be writing it too) and is
// told to start again.
TEST_F(DestinationLockTest, KeptFromTheLockAFileWithTwoNamesIsNotWrittenInPlace) {
  const std::string path = dir_ / "out.json";
  ASSERT_EQ(link(path.c_str(), (dir_ / "second.json").c_str()), 0);
  holdLock(path, F_RDLCK);
  DestinationLock lock;
  ASSERT_TRUE(lock.take(path, {path}).ok());
  ASSERT_TRUE(lock.file().contended());
  vornelith::ReplacingFile file(path);
  ASSERT_TRUE(file.open(std::move(lock.file())).ok());
  EXPECT_FALSE(file.replacing());
  ASSERT_TRUE(file.write("{\"mine\":1}").ok());
  const Failure committed = file.commit();
  ASSERT_FALSE(committed.ok());
  EXPECT_EQ(committed.message(), "write " + path + ": resource temporarily unavailable");
  EXPECT_TRUE(lock.overtaken(committed));
  EXPECT_EQ(vornelith::testsupport::readFile(dir_ / "second.json"), "{}");
}

}  // namespace
