#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "document/value.h"

namespace vornelith {

/// Owns every value of a merge: allocations are bump-pointer, freed together when the arena
/// goes. Sharing between documents is then a plain pointer.
class Arena {
 public:
  Arena();
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  /// Uninitialised storage, aligned to 8 bytes (what every value, member and object needs; the
  /// scans that read 16 bytes at a time load them unaligned).
  void* allocate(size_t bytes);
  template <typename T>
  T* allocateArray(size_t n) {
    return static_cast<T*>(allocate(n * sizeof(T)));
  }
  /// A copy of `s` in the arena.
  std::string_view copyString(std::string_view s);
  /// A string value holding a copy of `s`.
  Value text(std::string_view s) { return Value::storedString(storeText(s.data(), s.size()).data()); }
  /// Stores the n bytes at s with their length in front, as a string value's text is.
  std::string_view storeText(const void* s, size_t n);

  /// A member named `name` (whose bytes must live as long as the arena), with its name's record
  /// in the arena when it needs one.
  Member member(std::string_view name, Value value) {
    const size_t record = Member::recordBytes(name);
    return Member::make(name, value, record == 0 ? nullptr : allocate(record));
  }
  /// A new array holding copies of `items`.
  Array* newArray(std::span<const Value> items);
  /// A new empty array with room for `capacity` elements, filled with Array::push().
  Array* newArray(size_t capacity);

  /// A block that can grow in place (large ones are mappings of their own and grow by moving
  /// their pages, without a copy or a second set of fresh pages); freed with the arena, or
  /// earlier by releaseGrowable.
  void* allocateGrowable(size_t bytes);
  /// Grows a block from allocateGrowable to `bytes`, keeping its contents; the block may move.
  void* grow(void* block, size_t bytes);
  void releaseGrowable(void* block);

  /// Frees every value allocated so far but keeps the blocks they were made in: the values made
  /// next fill those blocks again, in the same order, before any fresh one is asked for. A
  /// document read piece after piece into one arena so touches fresh memory only for a piece
  /// larger than every one before. Growable blocks are released.
  void reset();

  /// While arenas are shared (share(true) to share(false), each called while no other thread
  /// uses any), the calls below may come from several threads at once: each then takes one lock
  /// that every arena and the fresh pages share. Only these; the rest stays one thread's. They
  /// serve what writing a document may add to its objects (a name order, an index), which the
  /// writer's threads make for the objects each of them writes.
  static void share(bool on) { shared_ = on; }
  void* allocateFromAnyThread(size_t bytes);
  void* allocateGrowableFromAnyThread(size_t bytes);
  void releaseGrowableFromAnyThread(void* block);

 private:
  struct Block {
    char* data;
    size_t size;
    char* filled = nullptr;  // a block filled in pieces: how far, when it is not the current one
  };
  void* allocateSlow(size_t bytes);
  char* newBlock(size_t size);
  // Makes chain_[i] the current block, from its start, and takes `bytes` from it.
  void* enterBlock(size_t i, size_t bytes);

  char* cursor_ = nullptr;
  char* limit_ = nullptr;     // the end of the current block, or of its part filled so far
  char* blockEnd_ = nullptr;  // the end of the current block when it is filled in pieces
  size_t nextBlockSize_;
  // A growable block: a mapping of `size` bytes when `mapped`, else from malloc with `size` asked.
  struct Growable {
    void* data;
    size_t size;
    bool mapped;
  };
  std::vector<Growable>::iterator growableEntry(void* block);

  // The blocks values are made in one after another, and those that one large request got for
  // itself (freed by reset()).
  std::vector<Block> chain_;
  size_t next_ = 0;  // the first block of chain_ not filled since the start or the last reset
  std::vector<Block> blocks_;
  std::vector<Growable> growable_;
  static bool shared_;
};

inline void* Arena::allocate(size_t bytes) {
  bytes = (bytes + 7) & ~static_cast<size_t>(7);
  if (static_cast<size_t>(limit_ - cursor_) < bytes) return allocateSlow(bytes);
  void* p = cursor_;
  cursor_ += bytes;
  return p;
}

}  // namespace vornelith
