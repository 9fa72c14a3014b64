#include "system/memory.h"

#include <sys/mman.h>
#include <sys/random.h>

#include <algorithm>

#include "system/sys.h"

namespace vornelith {

namespace {
void* mapAligned(size_t size) {
  // Ask for one huge page more than needed and trim both ends to the alignment.
  const sys::Result<void*> mapped =
      sys::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (!mapped.ok()) return nullptr;
  char* raw = static_cast<char*>(mapped.value);
  char* aligned =
      reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1));
  if (aligned > raw) (void)sys::munmap(raw, static_cast<size_t>(aligned - raw));
  char* tail = aligned + size;
  size_t tailSize = static_cast<size_t>(raw + size + kHugePage - tail);
  if (tailSize > 0) (void)sys::munmap(tail, tailSize);
  return aligned;
}

int64_t nanoseconds() {
  const sys::Result<struct timespec> now = sys::clockGettime(CLOCK_MONOTONIC);
  return static_cast<int64_t>(now.value.tv_sec) * 1000000000 + now.value.tv_nsec;
}
}  // namespace

int64_t LargeBlocks::fillTimed(void* data, size_t size) {
  const int64_t start = nanoseconds();
  if (!sys::madvise(data, size, MADV_POPULATE_WRITE).ok()) return -1;
  return nanoseconds() - start;
}

void* LargeBlocks::reserve(size_t size) const {
  if (size % kHugePage != 0) {
    const sys::Result<void*> mapped =
        sys::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapped.ok() ? mapped.value : nullptr;
  }
  void* data = mapAligned(size);
  if (data != nullptr) advise(data, size);
  return data;
}

char* LargeBlocks::fill(char* filled, const char* need, char* end) {
  // Filling is only about speed: whatever the kernel refuses, the memory stays usable, its
  // pages are merely taken on first touch.
  const bool small = reinterpret_cast<uintptr_t>(end) % kHugePage != 0 ||
                     reinterpret_cast<uintptr_t>(filled) % kHugePage != 0;
  const size_t piece = small ? kSmallPiece : kHugePage;
  while (filled < need && filled < end && canFill_) {
    const size_t size = std::min(piece, static_cast<size_t>(end - filled));
    const bool timed = choice_ == Choice::Measuring &&
                       (small ? smallPageCost_ < 0 && size == kSmallPiece : smallPageCost_ >= 0);
    if (!timed) {
      if (!sys::madvise(filled, size, MADV_POPULATE_WRITE).ok()) cannotFill();
    } else {
      const int64_t cost = fillTimed(filled, size);
      if (cost < 0) {
        cannotFill();
      } else if (small) {
        smallPageCost_ = cost * static_cast<int64_t>(kHugePage / kSmallPiece);
      } else if (cost > 2 * smallPageCost_) {
        choice_ = Choice::Small;
        advise(filled + size, static_cast<size_t>(end - filled) - size);
      }
    }
    filled += size;
  }
  // Pages the kernel cannot fill on request are taken on first touch: all of the block is usable.
  return canFill_ ? filled : end;
}

void LargeBlocks::cannotFill() {
  canFill_ = false;
  // Without measures, huge pages, unless small ones were chosen already.
  Choice measuring = Choice::Measuring;
  choice_.compare_exchange_strong(measuring, Choice::Huge);
}

void LargeBlocks::release(void* data, size_t size) { (void)sys::munmap(data, size); }

void* LargeBlocks::grow(void* data, size_t size, size_t newSize) const {
  // In place when the addresses after it are free; otherwise its pages move to the start of a
  // new aligned reservation, so that they stay huge pages.
  if (sys::mremap(data, size, newSize, 0).ok()) {
    advise(data, newSize);
    return data;
  }
  void* target = reserve(newSize);
  if (target == nullptr) return nullptr;
  if (!sys::mremap(data, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, target).ok()) {
    release(target, newSize);
    return nullptr;
  }
  return target;
}

void LargeBlocks::advise(void* data, size_t size) const {
  auto first = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  auto last = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (last > first) {
    (void)sys::madvise(reinterpret_cast<void*>(first), last - first,
                       choice_ == Choice::Small ? MADV_NOHUGEPAGE : MADV_HUGEPAGE);
  }
}

namespace {
constinit LargeBlocks processBlocks;
}  // namespace

LargeBlocks& largeBlocks() { return processBlocks; }

uint64_t randomBits() {
  uint64_t bits = 0;
  const sys::Result<size_t> got = sys::getrandom(&bits, sizeof bits, GRND_NONBLOCK);
  if (!got.ok() || got.value != sizeof bits) {
    const sys::Result<struct timespec> now = sys::clockGettime(CLOCK_REALTIME);
    bits = static_cast<uint64_t>(now.value.tv_sec) ^ reinterpret_cast<uintptr_t>(&bits);
  }
  return bits;
}

}  // namespace vornelith
