// Large blocks: which kind of page a large block gets, decided by timing the pieces filled, with
// the clock and the advice calls taken over through the seam; the memory stays usable whatever
// the kernel refuses.

#include "system/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "system/sys.h"

namespace vornelith {
namespace {

// What the fakes below see and give; one test at a time.
struct Advised {
  const char* address;
  size_t size;
  const char* kind;
};
struct Seen {
  std::vector<Advised> advice;
  std::vector<int64_t> fillTimes;  // what each timed fill takes, in order
  size_t clockReads = 0;
  int64_t now = 0;
  bool canFill = true;
};
Seen* seen = nullptr;

const char* adviceName(int advice) {
  switch (advice) {
    case MADV_HUGEPAGE: return "huge";
    case MADV_NOHUGEPAGE: return "small";
    case MADV_POPULATE_WRITE: return "fill";
    default: return "other";
  }
}

int recordingMadvise(void* address, size_t size, int advice) {
  seen->advice.push_back(Advised{static_cast<const char*>(address), size, adviceName(advice)});
  if (advice == MADV_POPULATE_WRITE && !seen->canFill) {
    errno = EINVAL;
    return -1;
  }
  return sys::realCalls().madvise(address, size, advice);
}

int scriptedClock(clockid_t, struct timespec* time) {
  // Calls come in pairs around a fill: the second of each pair is later by the next fill time.
  if (seen->clockReads++ % 2 == 1) {
    const size_t fill = seen->clockReads / 2 - 1;
    seen->now += fill < seen->fillTimes.size() ? seen->fillTimes[fill] : 0;
  }
  time->tv_sec = static_cast<time_t>(seen->now / 1000000000);
  time->tv_nsec = static_cast<long>(seen->now % 1000000000);
  return 0;
}

class LargeBlocksTest : public ::testing::Test {
 protected:
  LargeBlocksTest() : calls_(withFakes()) { seen = &seen_; }
  ~LargeBlocksTest() override { seen = nullptr; }

  static sys::Calls withFakes() {
    sys::Calls calls = sys::realCalls();
    calls.madvise = recordingMadvise;
    calls.clockGettime = scriptedClock;
    return calls;
  }

  // The advice given since the last call, as "kind first+count" in huge pages from `block`.
  std::vector<std::string> adviceOn(const char* block) {
    std::vector<std::string> out;
    for (const auto& [address, size, kind] : seen_.advice) {
      const std::string extent =
          size % kHugePage == 0 ? std::to_string(size / kHugePage) : std::to_string(size / 1024) + "K";
      out.push_back(std::string(kind) + " " +
                    std::to_string(static_cast<size_t>(address - block) / kHugePage) + "+" + extent);
    }
    seen_.advice.clear();
    return out;
  }

  // Every byte can be written and read back.
  static void expectUsable(char* block, size_t size) {
    std::memset(block, 0x5a, size);
    EXPECT_EQ(block[0], 0x5a);
    EXPECT_EQ(block[size - 1], 0x5a);
  }

  Seen seen_;
  sys::ScopedCalls calls_;
  LargeBlocks pages_;
};

using Advice = std::vector<std::string>;

constexpr size_t kPiece = LargeBlocks::kSmallPiece;

TEST_F(LargeBlocksTest, KeepsHugePagesWhileTheyCostAtMostTwiceTheSmallOnes) {
  // The first 256 KiB of small pages take 125 ns (1000 for a huge page's bytes); huge pages
  // 2000, then 1500.
  seen_.fillTimes = {125, 2000, 1500};
  auto* small = static_cast<char*>(pages_.reserve(4 * kPiece));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(pages_.fill(small, small + 1, small + 4 * kPiece), small + kPiece);
  EXPECT_EQ(adviceOn(small), (Advice{"fill 0+256K"}));
  // Later pieces are filled but not timed, as many as the need takes.
  EXPECT_EQ(pages_.fill(small + kPiece, small + kPiece + 1000, small + 4 * kPiece), small + 2 * kPiece);
  EXPECT_EQ(pages_.fill(small + 2 * kPiece, small + 4 * kPiece, small + 4 * kPiece), small + 4 * kPiece);
  EXPECT_EQ(adviceOn(small), (Advice{"fill 0+256K", "fill 0+256K", "fill 0+256K"}));

  auto* huge = static_cast<char*>(pages_.reserve(3 * kHugePage));
  ASSERT_NE(huge, nullptr);
  char* end = huge + 3 * kHugePage;
  EXPECT_EQ(pages_.fill(huge, huge + 8, end), huge + kHugePage);
  EXPECT_EQ(pages_.fill(huge + kHugePage, huge + kHugePage + 8, end), huge + 2 * kHugePage);
  EXPECT_EQ(adviceOn(huge), (Advice{"huge 0+3", "fill 0+1", "fill 1+1"}));
  EXPECT_FALSE(pages_.smallChosen());
  EXPECT_EQ(seen_.clockReads, 6u);
  expectUsable(small, 4 * kPiece);
  expectUsable(huge, 3 * kHugePage);
  LargeBlocks::release(small, 4 * kPiece);
  LargeBlocks::release(huge, 3 * kHugePage);
}

TEST_F(LargeBlocksTest, ChoosesSmallPagesOnceAHugePageCostsMore) {
  // A huge page dearer than twice the small pages' measure: the rest of its block and every
  // later block get small pages, still filled in pieces, timed no more.
  seen_.fillTimes = {125, 1000, 2001};
  auto* small = static_cast<char*>(pages_.reserve(kPiece));
  ASSERT_NE(small, nullptr);
  pages_.fill(small, small + 1, small + kPiece);
  auto* block = static_cast<char*>(pages_.reserve(4 * kHugePage));
  ASSERT_NE(block, nullptr);
  char* end = block + 4 * kHugePage;
  adviceOn(block);
  EXPECT_EQ(pages_.fill(block, block + kHugePage + 1, end), block + 2 * kHugePage);
  EXPECT_EQ(adviceOn(block), (Advice{"fill 0+1", "fill 1+1", "small 2+2"}));
  EXPECT_TRUE(pages_.smallChosen());
  EXPECT_EQ(pages_.fill(block + 2 * kHugePage, block + 2 * kHugePage + 1, end), block + 3 * kHugePage);
  EXPECT_EQ(adviceOn(block), (Advice{"fill 2+1"}));

  auto* later = static_cast<char*>(pages_.reserve(2 * kHugePage));
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(adviceOn(later), (Advice{"small 0+2"}));
  expectUsable(later, 2 * kHugePage);
  auto* grown = static_cast<char*>(pages_.grow(later, 2 * kHugePage, 4 * kHugePage));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[2 * kHugePage - 1], 0x5a) << "the contents move with the pages";
  const Advice afterGrowing = adviceOn(grown);
  ASSERT_FALSE(afterGrowing.empty());
  EXPECT_EQ(afterGrowing.back().substr(0, 6), "small ");
  expectUsable(grown, 4 * kHugePage);
  expectUsable(block, 4 * kHugePage);
  EXPECT_EQ(seen_.clockReads, 6u);

  // A fill refused later leaves the rest to first touch, still in small pages.
  seen_.canFill = false;
  EXPECT_EQ(pages_.fill(block + 3 * kHugePage, block + 3 * kHugePage + 1, end), end);
  EXPECT_EQ(adviceOn(block), (Advice{"fill 3+1"}));
  auto* afterRefusal = static_cast<char*>(pages_.reserve(2 * kHugePage));
  ASSERT_NE(afterRefusal, nullptr);
  EXPECT_EQ(adviceOn(afterRefusal), (Advice{"small 0+2"}));
  EXPECT_EQ(pages_.fill(afterRefusal, afterRefusal + 1, afterRefusal + 2 * kHugePage),
            afterRefusal + 2 * kHugePage);
  EXPECT_EQ(adviceOn(afterRefusal), (Advice{})) << "filled no more";
  EXPECT_TRUE(pages_.smallChosen());
  LargeBlocks::release(afterRefusal, 2 * kHugePage);
  LargeBlocks::release(small, kPiece);
  LargeBlocks::release(block, 4 * kHugePage);
  LargeBlocks::release(grown, 4 * kHugePage);
}

TEST_F(LargeBlocksTest, LeavesPagesToFirstTouchWhenTheyCannotBeFilledOnRequest) {
  seen_.canFill = false;  // a kernel before 5.14
  auto* small = static_cast<char*>(pages_.reserve(2 * kPiece));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(pages_.fill(small, small + 1, small + 2 * kPiece), small + 2 * kPiece) << "all of it usable";
  EXPECT_EQ(adviceOn(small), (Advice{"fill 0+256K"}));
  auto* huge = static_cast<char*>(pages_.reserve(2 * kHugePage));
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(pages_.fill(huge, huge + 1, huge + 2 * kHugePage), huge + 2 * kHugePage);
  EXPECT_EQ(adviceOn(huge), (Advice{"huge 0+2"})) << "marked for huge pages, filled no more";
  EXPECT_FALSE(pages_.smallChosen());
  expectUsable(small, 2 * kPiece);
  expectUsable(huge, 2 * kHugePage);
  LargeBlocks::release(small, 2 * kPiece);
  LargeBlocks::release(huge, 2 * kHugePage);
}

}  // namespace
}  // namespace vornelith
