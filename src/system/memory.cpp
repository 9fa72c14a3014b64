#include "system/memory.h"

#include <sys/mman.h>
#include <sys/random.h>

#include <ctime>

namespace vornelith {

void* reserveHugePages(size_t size) {
  // Ask for one huge page more than needed and trim both ends to the alignment.
  void* p = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  char* raw = static_cast<char*>(p);
  char* aligned =
      reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1));
  if (aligned > raw) munmap(raw, static_cast<size_t>(aligned - raw));
  char* tail = aligned + size;
  size_t tailSize = static_cast<size_t>(raw + size + kHugePage - tail);
  if (tailSize > 0) munmap(tail, tailSize);
  madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}

void releaseHugePages(void* data, size_t size) { munmap(data, size); }

void adviseHugePages(void* data, size_t size) {
  auto first = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  auto last = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

uint64_t randomBits() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
    bits = static_cast<uint64_t>(time(nullptr)) ^ reinterpret_cast<uintptr_t>(&bits);
  return bits;
}

}  // namespace vornelith
