#include "system/memory.h"

#include <sys/mman.h>
#include <sys/random.h>

#include "system/sys.h"

namespace vornelith {

void* reserveHugePages(size_t size) {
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
  // Advice only: memory without huge pages is merely slower to touch.
  (void)sys::madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}

void releaseHugePages(void* data, size_t size) { (void)sys::munmap(data, size); }

void* growHugePages(void* data, size_t size, size_t newSize) {
  // In place when the addresses after it are free; otherwise its pages move to the start of a
  // new aligned reservation, so that they stay huge pages.
  if (sys::mremap(data, size, newSize, 0).ok()) {
    adviseHugePages(data, newSize);
    return data;
  }
  void* target = reserveHugePages(newSize);
  if (target == nullptr) return nullptr;
  if (!sys::mremap(data, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, target).ok()) {
    releaseHugePages(target, newSize);
    return nullptr;
  }
  return target;
}

void adviseHugePages(void* data, size_t size) {
  auto first = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  auto last = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (last > first) (void)sys::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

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
