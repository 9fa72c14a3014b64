// The run log and the merge's reading under failing system calls, injected through the seam in
// this process: no root and no special file system needed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "frontendtest.h"
#include "support/injectedcalls.h"

namespace vornelith::testsupport {
namespace {

using ::testing::ElementsAre;

class RunLogFaultTest : public InProcessTest {};

// The run ends at once with status 2; the reason goes to standard error and nothing runs.
TEST_F(RunLogFaultTest, OpenFailureEndsTheRunWithStatus2) {
  writeFile(at("a"), "x");
  for (const auto& [err, reason] :
       {std::pair{EACCES, "permission denied"}, std::pair{EMFILE, "too many open files"},
        std::pair{EIO, "input/output error"}}) {
    SCOPED_TRACE(reason);
    InjectedFaults faults({{Call::open, 1, err}});
    EXPECT_EQ(runHere({"removefile", "x", "x", "a"}), 2);
    EXPECT_EQ(faults.standardError(), std::string("open vornelith.log: ") + reason + "\n");
    EXPECT_EQ(faults.count(Call::open), 1);
    EXPECT_EQ(faults.count(Call::unlink), 0);
  }
  EXPECT_THAT(entries(), ::testing::IsEmpty());
  EXPECT_EQ(kindOf(at("a")), "file");
}

TEST_F(RunLogFaultTest, InterruptedOpenAndWriteAreRepeated) {
  InjectedFaults faults({{Call::open, 1, EINTR}, {Call::write, 1, EINTR}, {Call::write, 2, EINTR}});
  EXPECT_EQ(runHere({"nothing", "a", "b"}), 0);
  EXPECT_EQ(faults.standardError(), "");
  EXPECT_EQ(faults.count(Call::open), 2);
  EXPECT_EQ(faults.count(Call::write), 3);
  EXPECT_THAT(entries(), ElementsAre(argumentsEntry({"nothing", "a", "b"})));
}

// A failed write loses that entry only; the run goes on, and so does the log.
TEST_F(RunLogFaultTest, FailedWriteIsIgnored) {
  for (const int err : {EIO, ENOSPC, EDQUOT}) {
    SCOPED_TRACE(err);
    InjectedFaults faults({{Call::write, 1, err}});
    EXPECT_EQ(runHere({}), 0);
    EXPECT_EQ(faults.standardError(), "");
    EXPECT_THAT(entries(), ElementsAre(kUsage));
  }
}

class MergeReadFaultTest : public InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    writeFile(at("a.json"), "{\"a\":1}");
    writeFile(at("d.json"), "{\"b\":2}");
  }
  const std::vector<std::string> args_{"merge", "+", "a.json", "d.json", "out.json"};
};

// The first open of a run is the run log's; the source and the delta follow.
TEST_F(MergeReadFaultTest, OpenFailuresNameTheFile) {
  for (const auto& [nth, entry] :
       {std::pair{2, "open a.json: permission denied"}, std::pair{3, "open d.json: permission denied"}}) {
    InjectedFaults faults({{Call::open, nth, EACCES}});
    EXPECT_EQ(runHere(args_), 0);
    EXPECT_THAT(entries(), ElementsAre(argumentsEntry(args_), "Inside Add", entry));
    EXPECT_EQ(kindOf(at("out.json")), "missing");
  }
}

TEST_F(MergeReadFaultTest, ReadFailureNamesTheFile) {
  {
    InjectedFaults counting;
    ASSERT_EQ(runHere(args_), 0);
    (void)entries();
    ASSERT_GT(counting.count(Call::read), 0) << "the reader must read through the system-call seam";
  }
  ASSERT_EQ(unlink(at("out.json").c_str()), 0);
  InjectedFaults faults({{Call::read, 1, EINTR}, {Call::read, 2, EIO}});
  EXPECT_EQ(runHere(args_), 0);
  EXPECT_THAT(entries(), ElementsAre(argumentsEntry(args_), "Inside Add", "read a.json: input/output error"));
  EXPECT_EQ(kindOf(at("out.json")), "missing");
}

// Memory that the kernel refuses ends the merge with one entry that names the file and the
// reason, and nothing is written; the process is not cut short.
TEST_F(MergeReadFaultTest, RefusedMemoryEndsTheMergeWithAMessage) {
  // A string of 3 MiB takes an arena block of its own, which is mapped straight from the kernel.
  writeFile(at("a.json"), "{\"big\":\"" + std::string(size_t{3} << 20, 'x') + "\"}");
  InjectedFaults faults({{Call::mmap, 1, ENOMEM}});
  EXPECT_EQ(runHere(args_), 0);
  EXPECT_EQ(faults.count(Call::mmap), 1);
  EXPECT_THAT(entries(),
              ElementsAre(argumentsEntry(args_), "Inside Add", "read a.json: cannot allocate memory"));
  EXPECT_EQ(kindOf(at("out.json")), "missing");
}

}  // namespace
}  // namespace vornelith::testsupport
