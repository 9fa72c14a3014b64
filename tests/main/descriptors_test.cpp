// The descriptors a run is started with, end to end through the built tool under a shell: a
// destination that spells one of them is written through it as it stands; closed standard
// descriptors never carry the run log or a file; a pipe without reader, a FIFO without reader and
// a stream that pauses all end the run at once with the result logged.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frontendtest.h"

namespace vornelith::testsupport {
namespace {

using ::testing::ElementsAre;

const std::string kSource = "{\"a\":1}";
const std::string kDelta = "{\"b\":2}";
const std::string kMerged = "{\n\t\"a\": 1,\n\t\"b\": 2\n}\n";

class DescriptorTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    writeFile(at("s.json"), kSource);
    writeFile(at("d.json"), kDelta);
  }

  // Runs `script` with /bin/sh in the working directory, "$V" naming the tool, standard input
  // from /dev/null and standard output to `out` (or /dev/null), and waits for it (standard error
  // is shown when it fails). Returns the
  // messages of the entries the run logged after its arguments entry.
  std::vector<std::string> shell(const std::string& script, int out = -1) {
    windowStart_ = time(nullptr);
    windowOpen_ = true;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    EXPECT_GE(null, 0) << std::strerror(errno);
    // Only the three standard descriptors go to the shell: the run log must be 3 there.
    const Outcome outcome = testsupport::run(Command{.directory = work_,
                                                     .args = {"-c", script},
                                                     .program = "/bin/sh",
                                                     .argv0 = "sh",
                                                     .out = out >= 0 ? out : null,
                                                     .environment = {"V=" + testsupport::builtTool()},
                                                     .onlyStandardDescriptors = true});
    close(null);
    windowEnd_ = time(nullptr);
    EXPECT_EQ(outcome.status, 0) << script << ": " << outcome.err;
    std::vector<std::string> entries = newEntries();
    if (entries.empty() || entries.front().rfind("Arguments  [", 0) != 0) {
      ADD_FAILURE() << "no arguments entry first: " << script;
      return entries;
    }
    entries.erase(entries.begin());
    return entries;
  }
};

// Standard output appended to a log: the merged text lands between the lines written before
// and after it, and nothing written earlier is lost. The same through /dev/fd/N and
// /proc/self/fd/N, and at the offset a descriptor without append mode has.
TEST_F(DescriptorTest, InheritedDescriptorIsWrittenAsItStands) {
  writeFile(at("build.log"), "earlier\n");
  EXPECT_THAT(shell("{ echo h; \"$V\" merge + s.json d.json /dev/stdout; echo t; } >>build.log"),
              ElementsAre("Inside Add", "<nil>"));
  EXPECT_EQ(readFile(at("build.log")), "earlier\nh\n" + kMerged + "t\n");

  EXPECT_THAT(shell("\"$V\" merge + s.json d.json /proc/self/fd/7 7>>build.log"),
              ElementsAre("Inside Add", "<nil>"));
  const std::string before = readFile(at("build.log"));
  EXPECT_EQ(before, "earlier\nh\n" + kMerged + "t\n" + kMerged);
  EXPECT_THAT(shell("\"$V\" merge + s.json d.json /dev/fd/5 5<>build.log"),
              ElementsAre("Inside Add", "<nil>"));
  EXPECT_EQ(readFile(at("build.log")), kMerged + before.substr(kMerged.size())) << "not at offset 0, or cut";
}

// Descriptors the run did not inherit for writing: standard input opened for reading fails the
// write and keeps its file; a descriptor that was closed (and now holds /dev/null) or that the
// run opened itself (its run log, 3 when nothing else is open) is refused before anything is
// opened, so the run log is never written over.
TEST_F(DescriptorTest, DescriptorsNotInheritedForWriting) {
  writeFile(at("in.json"), "keep");
  EXPECT_THAT(shell("\"$V\" merge + s.json d.json /dev/stdin <in.json"),
              ElementsAre("Inside Add", "write /dev/stdin: bad file descriptor"));
  EXPECT_EQ(readFile(at("in.json")), "keep");
  EXPECT_THAT(shell("\"$V\" merge + s.json d.json /dev/stderr 2>&-"),
              ElementsAre("Inside Add", "open /dev/stderr: bad file descriptor"));
  EXPECT_THAT(shell("\"$V\" merge + s.json d.json /dev/fd/3"),
              ElementsAre("Inside Add", "open /dev/fd/3: bad file descriptor"));
  // With all three closed, the run log and the destination still land where they belong.
  EXPECT_THAT(shell("\"$V\" merge + s.json d.json out.json <&- >&- 2>&-"),
              ElementsAre("Inside Add", "<nil>"));
  EXPECT_EQ(readFile(at("out.json")), kMerged);
}

// A pipe whose reader has gone: the run is not ended by SIGPIPE, it logs why it wrote nothing.
TEST_F(DescriptorTest, PipeWithoutReaderIsLogged) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  EXPECT_THAT(shell("\"$V\" merge + s.json d.json /dev/stdout", ends[1]),
              ElementsAre("Inside Add", "write /dev/stdout: broken pipe"));
  close(ends[1]);
}

// A named FIFO without reader fails at once instead of swallowing the text; a stream that
// pauses after a complete document is not waited for.
TEST_F(DescriptorTest, FifoWithoutReaderAndPausingStreamEndAtOnce) {
  ASSERT_EQ(mkfifo(at("out.fifo").c_str(), 0600), 0);
  EXPECT_THAT(shell("timeout 60 \"$V\" merge + s.json d.json out.fifo"),
              ElementsAre("Inside Add", "open out.fifo: no such device or address"));

  ASSERT_EQ(mkfifo(at("slow").c_str(), 0600), 0);
  EXPECT_THAT(
      shell("(printf '{\"a\":1}'; exec sleep 600) >slow & timeout 60 \"$V\" merge + slow d.json o.json;"
            " kill $!"),
      ElementsAre("Inside Add", "<nil>"));
  EXPECT_EQ(readFile(at("o.json")), kMerged);
}

}  // namespace
}  // namespace vornelith::testsupport
