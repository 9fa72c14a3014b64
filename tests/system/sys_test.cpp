// The system-call seam: every wrapper repeats a call interrupted by a signal and reports any other
// failure as its errno, close is never repeated, and writeAll carries on after short writes.

#include "system/sys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/files.h"
#include "support/injectedcalls.h"

namespace vornelith {
namespace {

using testsupport::Call;
using testsupport::Fault;
using testsupport::InjectedFaults;
using testsupport::readFile;
using testsupport::writeFile;

// Each test gets its own directory with a ten-byte "file" and an empty "dir", so cases that
// unlink, rename or truncate can't disturb one another.
class SeamTest : public ::testing::Test {
 public:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vornelith-sys-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the real
    // directory name only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    writeFile(at("file"), "0123456789");
    ASSERT_EQ(mkdir(at("dir").c_str(), 0755), 0);
  }
  void TearDown() override {
    // By now the InjectedFaults local to the test body is destroyed, and ::close bypasses the sys
    // table in any case. A failed openHere leaves -1 in the list, for which close merely returns
    // EBADF.
    for (int fd : open_) ::close(fd);
    std::filesystem::remove_all(dir_);
  }

  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  // Uses ::open directly, so preparing a descriptor neither consumes an injected fault nor adds to
  // the counts that the tests check. The mode 0644 matters only when flags contain O_CREAT.
  int openHere(const std::string& name, int flags) {
    const int fd = ::open(at(name).c_str(), flags | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << name << ": " << std::strerror(errno);
    open_.push_back(fd);
    return fd;
  }

 private:
  std::string dir_;
  std::vector<int> open_;
};

// One wrapper, made to work on the fixture's files; returns the wrapper's error.
struct WrapperCase {
  const char* name;
  Call call;
  // Receives the running fixture, because the table below is built before any test's directory
  // exists.
  std::function<int(SeamTest&)> invoke;
};

void PrintTo(const WrapperCase& c, std::ostream* out) { *out << c.name; }

class WrapperTest : public SeamTest, public ::testing::WithParamInterface<WrapperCase> {};

// The names become test name suffixes, so they must be unique and hold only letters, digits or
// underscores.
const WrapperCase kWrappers[] = {
    {"open", Call::open, [](SeamTest& t) { return sys::open(t.at("file"), O_RDONLY | O_CLOEXEC).error; }},
    {"read", Call::read,
     [](SeamTest& t) {
       char buffer[4];
       return sys::read(t.openHere("file", O_RDONLY), buffer, sizeof buffer).error;
     }},
    {"write", Call::write,
     [](SeamTest& t) { return sys::write(t.openHere("file", O_WRONLY), "ab", 2).error; }},
    {"writeAll", Call::write,
     [](SeamTest& t) { return sys::writeAll(t.openHere("file", O_WRONLY), "ab").error; }},
    {"fsync", Call::fsync, [](SeamTest& t) { return sys::fsync(t.openHere("file", O_RDONLY)).error; }},
    {"fstat", Call::fstat, [](SeamTest& t) { return sys::fstat(t.openHere("file", O_RDONLY)).error; }},
    {"stat", Call::stat, [](SeamTest& t) { return sys::stat(t.at("file")).error; }},
    {"lstat", Call::lstat, [](SeamTest& t) { return sys::lstat(t.at("file")).error; }},
    {"unlink", Call::unlink, [](SeamTest& t) { return sys::unlink(t.at("file")).error; }},
    {"rmdir", Call::rmdir, [](SeamTest& t) { return sys::rmdir(t.at("dir")).error; }},
    {"rename", Call::rename, [](SeamTest& t) { return sys::rename(t.at("file"), t.at("moved")).error; }},
    {"copyFileRange", Call::copyFileRange,
     [](SeamTest& t) {
       // Asks for 100 bytes although the source has ten. Since RepeatsInterruptedCalls expects
       // exactly three calls, the wrapper has to return after one short copy instead of looping
       // for the rest.
       return sys::copyFileRange(t.openHere("file", O_RDONLY), t.openHere("copy", O_WRONLY | O_CREAT), 100)
           .error;
     }},
};

TEST_P(WrapperTest, RepeatsInterruptedCalls) {
  const WrapperCase& c = GetParam();
  // Calls 1 and 2 fail with EINTR and call 3 goes through, giving a count of 3. Two interruptions
  // in a row tell a real loop from a single retry.
  InjectedFaults faults({{c.call, 1, EINTR}, {c.call, 2, EINTR}});
  EXPECT_EQ(c.invoke(*this), 0);
  EXPECT_EQ(faults.count(c.call), 3);
}

TEST_P(WrapperTest, ReportsOtherFailuresOnce) {
  const WrapperCase& c = GetParam();
  // Only the first call fails, so a wrapper that wrongly retried would succeed and show error 0
  // with a count of 2.
  InjectedFaults faults({{c.call, 1, EIO}});
  EXPECT_EQ(c.invoke(*this), EIO);
  EXPECT_EQ(faults.count(c.call), 1);
}

INSTANTIATE_TEST_SUITE_P(Seam, WrapperTest, ::testing::ValuesIn(kWrappers),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// After EINTR the descriptor is already gone on Linux: repeating close could close a descriptor
// that another part of the process has opened meanwhile.
TEST_F(SeamTest, CloseIsNeverRepeated) {
  {
    // The inner block ends this injection before the next one is set up, so the EIO case starts
    // with its own count.
    InjectedFaults faults({{Call::close, 1, EINTR}});
    EXPECT_TRUE(sys::close(::open(at("file").c_str(), O_RDONLY | O_CLOEXEC)).ok());
    EXPECT_EQ(faults.count(Call::close), 1);
  }
  InjectedFaults faults({{Call::close, 1, EIO}});
  EXPECT_EQ(sys::close(::open(at("file").c_str(), O_RDONLY | O_CLOEXEC)).error, EIO);
  EXPECT_EQ(faults.count(Call::close), 1);
}

TEST_F(SeamTest, WriteAllCarriesOnAfterShortWrites) {
  const int fd = openHere("file", O_WRONLY | O_TRUNC);
  // The fourth field caps the bytes a call accepts: 3 go out, then an interruption, then 1, and
  // the fourth call writes the remaining 9, which makes 13.
  InjectedFaults faults({{Call::write, 1, 0, 3}, {Call::write, 2, EINTR}, {Call::write, 3, 0, 1}});
  const sys::Result<size_t> written = sys::writeAll(fd, "a longer text");
  EXPECT_TRUE(written.ok());
  EXPECT_EQ(written.value, 13u);
  EXPECT_EQ(faults.count(Call::write), 4);
  EXPECT_EQ(readFile(at("file")), "a longer text");
}

// A failure after a part was written reports the error and how much went out.
TEST_F(SeamTest, WriteAllReportsWhatWasWrittenBeforeAFailure) {
  struct Case {
    Fault fault;
    int error;
  };
  // The second case has write accept zero bytes without an error; writeAll must turn that into
  // EIO, as retrying without progress might never end.
  for (const Case& c : {Case{{Call::write, 2, ENOSPC}, ENOSPC}, Case{{Call::write, 2, 0, 0}, EIO}}) {
    SCOPED_TRACE(c.error);
    // O_TRUNC clears what the fixture or the previous round left; otherwise old bytes would follow
    // the four written here and the content check would fail.
    const int fd = openHere("file", O_WRONLY | O_TRUNC);
    InjectedFaults faults({{Call::write, 1, 0, 4}, c.fault});
    const sys::Result<size_t> written = sys::writeAll(fd, "a longer text");
    EXPECT_EQ(written.error, c.error);
    EXPECT_EQ(written.value, 4u);
    EXPECT_EQ(readFile(at("file")), "a lo");
  }
}

TEST_F(SeamTest, ScopedCallsPutsThePreviousTableBack) {
  {
    InjectedFaults faults;
    // Even with no faults listed, the injected table replaces the real one, which shows as a
    // different function pointer.
    EXPECT_NE(sys::calls().open, sys::realCalls().open);
  }
  EXPECT_EQ(sys::calls().open, sys::realCalls().open);
  EXPECT_EQ(sys::calls().write, sys::realCalls().write);
}

}  // namespace
}  // namespace vornelith
