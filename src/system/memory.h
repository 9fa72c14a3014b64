#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vornelith {

/// Size of a transparent huge page.
inline constexpr size_t kHugePage = size_t{2} * 1024 * 1024;

/// Large blocks of fresh memory from the kernel, with the kind of page that is cheaper to touch
/// for the first time on this machine.
///
/// Huge pages usually are: one fault per 2 MiB instead of one per 4 KiB, and fewer misses of
/// the address cache afterwards. Some virtual machines, though, hand their host back the large
/// free runs of memory that huge pages come from, and then a fresh huge page costs several times
/// the same bytes in small pages, which come from runs the host still backs; a huge page freed
/// by a process a moment ago is cheap again. So a block that is used from its start is filled a
/// piece at a time as it is used (fill), each piece in one call: the first piece of a block of
/// small pages is timed once, as the measure, and every huge page is timed against it. Once a
/// huge page costs more than twice the same bytes in small pages, the rest of that block and
/// every later block get small pages. Until then, and where the kernel cannot fill pages on
/// request, blocks are marked for huge pages.
class LargeBlocks {
 public:
  /// `size` bytes (a multiple of 4 KiB) of zeroed memory, aligned to kHugePage and marked for
  /// the chosen kind when `size` is a multiple of kHugePage, in small pages below; nullptr when
  /// the kernel refuses.
  void* reserve(size_t size) const;
  /// A block from reserve() is used from its start and filled to `filled` (its start, at first):
  /// fills pieces from `filled` up to at least `need`, at most to `end` (the block's end), and
  /// answers how far it is filled now. Pieces are kSmallPiece bytes in a block below kHugePage,
  /// huge pages in one of kHugePage and more.
  char* fill(char* filled, const char* need, char* end);
  /// Returns memory from reserve() to the kernel.
  static void release(void* data, size_t size);
  /// Grows memory from reserve() from `size` to `newSize` bytes (a multiple of kHugePage),
  /// keeping its contents: its pages are moved, not copied, and the new part is fresh. nullptr
  /// when the kernel refuses; the memory is then as it was.
  void* grow(void* data, size_t size, size_t newSize) const;

  /// Whether small pages were chosen.
  bool smallChosen() const { return choice_ == Choice::Small; }

  static constexpr size_t kSmallPiece = size_t{256} * 1024;

 private:
  enum class Choice : uint8_t { Measuring, Huge, Small };
  // Nanoseconds the bytes took to fill, or a negative value when the kernel cannot fill pages
  // on request.
  static int64_t fillTimed(void* data, size_t size);
  // Marks the huge pages that lie wholly inside [data, data + size) for the chosen kind.
  void advise(void* data, size_t size) const;
  void cannotFill();

  // Atomics: arenas of several threads fill blocks at once (a streamed merge's workers). Two
  // measures that overlap can only choose the kind of pages otherwise; the memory is the same.
  std::atomic<Choice> choice_{Choice::Measuring};
  std::atomic<bool> canFill_{true};         // false once the kernel refused to fill pages on request
  std::atomic<int64_t> smallPageCost_{-1};  // ns for kHugePage bytes in small pages; -1 until measured
};

/// The process's fresh pages: what the arena and every large block take from, from any thread.
LargeBlocks& largeBlocks();

/// 64 random bits from the kernel, or bits mixed from the clock and an address when it has none
/// to give without blocking.
uint64_t randomBits();

}  // namespace vornelith
