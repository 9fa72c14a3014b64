// How many threads the process may keep busy, and the signal mask its threads start with.

#include "system/threads.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string_view>
#include <thread>

#include "system/sys.h"

namespace vornelith {
namespace {

TEST(ThreadsTest, ProcessorsOfQuota) {
  // Quota over period, rounded up: 150000 / 100000 is 1.5 and gives 2, while 1 / 100000 still
  // gives 1. Zero stands for no usable limit: "max", a zero period, a negative quota, or text that
  // does not parse.
  const struct {
    std::string_view text;
    unsigned processors;
  } cases[] = {
      {"max 100000\n", 0},
      {"200000 100000\n", 2},
      {"150000 100000\n", 2},
      {"50000 100000\n", 1},
      {"1 100000\n", 1},
      {"100000 0\n", 0},
      {"", 0},
      {"garbage", 0},
      {"400000 100000", 4},
      {"-1 100000\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(processorsOfQuota(c.text), c.processors) << c.text;
}

TEST(ThreadsTest, UsableProcessorsFollowTheAffinityMask) {
  sys::Calls calls = sys::realCalls();
  calls.schedGetaffinity = [](pid_t, size_t, cpu_set_t* set) {
    CPU_ZERO(set);
    CPU_SET(1, set);
    CPU_SET(5, set);
    return 0;
  };
  {
    sys::ScopedCalls scoped(calls);
    // The mask holds two processors, 1 and 5, so two is the ceiling. The other calls stay real,
    // hence a range rather than an exact count.
    EXPECT_GE(usableProcessors(), 1u);
    EXPECT_LE(usableProcessors(), 2u);
  }
  calls.schedGetaffinity = [](pid_t, size_t, cpu_set_t*) {
    errno = EINVAL;
    return -1;
  };
  sys::ScopedCalls scoped(calls);
  // A failed affinity call must still leave one processor, not zero.
  EXPECT_EQ(usableProcessors(), 1u);
}

TEST(ThreadsTest, ThreadsStartWithEverySignalBlocked) {
  sigset_t seen;
  sigemptyset(&seen);
  {
    SignalsBlocked blocked;
    ASSERT_TRUE(blocked.ok());
    // A new thread inherits its creator's mask. With a null set, pthread_sigmask changes nothing
    // and only reports the mask; join() makes seen ready to read.
    std::thread([&seen] { pthread_sigmask(SIG_BLOCK, nullptr, &seen); }).join();
  }
  EXPECT_EQ(sigismember(&seen, SIGTERM), 1);
  EXPECT_EQ(sigismember(&seen, SIGINT), 1);
  sigset_t now;
  // Read after blocked has left its scope, on the thread that created it.
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  EXPECT_EQ(sigismember(&now, SIGTERM), 0) << "the mask is put back";
}

}  // namespace
}  // namespace vornelith
