#pragma once

#include <cstddef>
#include <cstdint>

namespace vornelith {

/// Size of a transparent huge page.
inline constexpr size_t kHugePage = size_t{2} * 1024 * 1024;

/// `size` bytes (a multiple of kHugePage) of zeroed memory straight from the kernel, aligned to
/// kHugePage and marked for huge pages, so that its first touch costs one fault per 2 MiB
/// instead of one per 4 KiB; nullptr when the kernel refuses.
void* reserveHugePages(size_t size);

/// Returns memory from reserveHugePages to the kernel.
void releaseHugePages(void* data, size_t size);

/// Grows memory from reserveHugePages from `size` to `newSize` bytes (a multiple of kHugePage),
/// keeping its contents: its pages are moved, not copied, and the new part is fresh. nullptr
/// when the kernel refuses; the memory is then as it was.
void* growHugePages(void* data, size_t size, size_t newSize);

/// Marks the huge pages that lie wholly inside [data, data + size) for huge pages.
void adviseHugePages(void* data, size_t size);

/// 64 random bits from the kernel, or bits mixed from the clock and an address when it has none
/// to give without blocking.
uint64_t randomBits();

}  // namespace vornelith
