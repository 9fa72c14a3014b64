#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "document/value.h"

namespace vornelith {

class Arena;

/// An object: members with unique names, kept in the order in which they first appeared; a
/// member added later goes to the end, a later duplicate replaces the value in place.
///
/// Objects built by the reader may still hold duplicate names. They are folded the first time
/// the object is looked into (size, find, members), which changes nothing that can be seen
/// from outside: the folding state is therefore mutable behind the const interface. Large
/// objects get a hash index when first looked up or walked (the index finds the duplicates),
/// and a name order when first written, so objects that are only written never pay for an index.
class Object {
 public:
  class Members;

  /// A new object in `arena` holding copies of `members`; `mayHaveDuplicates` when the names
  /// were not checked for uniqueness.
  static Object* make(Arena& arena, std::span<const Member> members, bool mayHaveDuplicates);

  Object(Arena& arena, Member* members, size_t count, bool mayHaveDuplicates);
  /// An object over a block from Arena::allocateGrowable, with room for `capacity` members, that
  /// it then owns: added members grow the block in place.
  Object(Arena& arena, Member* growableMembers, size_t count, size_t capacity, bool mayHaveDuplicates);

  /// Number of members.
  size_t size() const;
  /// Whether it has no members: size() == 0, without folding duplicate names (which never
  /// empties an object).
  bool empty() const;
  /// The member's value, or nullptr.
  const Value* find(std::string_view name) const;
  /// The member's value as find() answers it (of a name held twice, the last one's), found by
  /// reading the members: builds no index and folds nothing, for one lookup in a large object
  /// that is otherwise only walked (a keyed merge's elements, most of which it never changes).
  const Value* findByScan(std::string_view name) const;
  Value* find(std::string_view name) { return const_cast<Value*>(std::as_const(*this).find(name)); }
  /// Fetches into the cache, ahead of find(name), what that find and the caller after it will
  /// read of a large object: with step 0 the index entry, with step 1 (some finds later, once
  /// the entry is there) the member it points at, with step 2 that member's name and the header
  /// of the object or array it holds. Changes nothing; nothing for objects without an index.
  void prefetchFind(std::string_view name, int step) const;
  /// Replaces the value of an existing member or adds the member at the end. `name` must live
  /// as long as the arena.
  void set(std::string_view name, Value value);
  /// Deletes a member; false when there was none.
  bool remove(std::string_view name);

  /// The members, each name once, in order.
  Members members() const;
  /// Appends pointers to the members to `out` in ascending order of their names (bytes compared
  /// as unsigned, a prefix first). Large objects keep that order once it is made: made while
  /// folding duplicates, it serves the writer too, and members added later are merged into it.
  /// A small object is not folded for this: of a name it holds twice, the pointer is to the
  /// last member (the value that folding keeps; the name is the same).
  void appendInNameOrder(std::vector<const Member*>& out) const;
  /// Large objects only: the slots in name order, deleted ones included (see deleted()), made
  /// or brought up to date here; empty for objects small enough for appendInNameOrder alone.
  /// Walking it spares a list of member pointers as long as the object. Valid until the object
  /// changes.
  std::span<const uint32_t> slotsInNameOrder() const;
  /// The member in slot i (a slot of slotsInNameOrder(); members() visits the slots in turn,
  /// skipping deleted ones), and whether it was deleted. i must be below the slots in use, which
  /// size() never exceeds.
  const Member& slot(uint32_t i) const { return memberArray()[i]; }
  /// The slots in use. Before anything looks into an object the reader made, they are its
  /// members exactly as the text gives them, a name held twice included.
  uint32_t slotCount() const { return count_; }
  bool deleted(uint32_t i) const { return memberArray()[i].value.removed(); }

 private:
  static constexpr size_t kLinearLimit = 8;                   // up to this many slots a scan beats hashing
  static constexpr size_t kGrowableFrom = 4096;               // from this many slots the block grows in place
  static constexpr size_t kBucketSortFrom = size_t{1} << 16;  // from this many slots a radix pass first
  static constexpr size_t kRadixFrom = 2048;                  // from this many keys a radix sort

  void prepare() const {
    if (unfolded()) foldDuplicates(false);
  }
  // Before a walk in name order: the fold then makes that order.
  void prepareForOrder() const {
    if (unfolded()) foldDuplicates(true);
  }
  void foldDuplicates(bool forOrder) const;
  uint32_t* lookupSlot(std::string_view name, uint64_t hash) const;
  uint32_t* newIndexArray(size_t n) const;
  // Builds the hash index; with `unlessDuplicates`, none when a name is there twice (false).
  bool buildIndex(size_t tableSize, bool unlessDuplicates = false) const;
  uint32_t tableMask() const {
    return static_cast<uint32_t>((uint64_t{1} << bookkeepingIfAny()->tableBits) - 1);
  }
  // An entry of the table: the slot index + 1 (below mask + 1, as the table is at most three
  // quarters full) under the tag, the hash's high 32 bits above the mask.
  static uint32_t entryFor(uint64_t hash, uint32_t mask, uint32_t slotPlusOne) {
    return (static_cast<uint32_t>(hash >> 32) & ~mask) | slotPlusOne;
  }
  struct SortKey;
  void sortSlots(uint32_t from, uint32_t* out, std::vector<uint32_t>* ties = nullptr) const;
  void sortByKeys(uint32_t* slots, size_t n, size_t offset, std::vector<SortKey>& keys,
                  std::vector<uint32_t>* ties, uint32_t at) const;
  void extendOrder() const;
  void append(std::string_view name, Value value);

  // What an object keeps beyond its 16 bytes once it needs to: the hash index and name order,
  // made for large objects when first needed, the count of deleted slots, and the arena and the
  // members (which then may have moved); most objects never have it.
  struct Bookkeeping {
    // Open addressing: 0 for empty, else the slot index + 1 in the low tableBits bits and the
    // high bits of the name's hash above them (see entryFor).
    uint32_t* table = nullptr;
    // Slots in name order once needed: order[0] is how many slots it covers (the first ones:
    // members added later are not in it yet), the slot indices follow.
    uint32_t* order = nullptr;
    uint32_t removed = 0;       // slots deleted
    uint8_t tableBits = 0;      // the table holds 2^tableBits entries
    Arena* arena = nullptr;     // the object's arena, which made this
    Member* members = nullptr;  // the object's members, wherever they are
  };
  // capacity_ holds the slots allocated below kCapacityMask and two flags above it.
  static constexpr uint32_t kCapacityMask = (uint32_t{1} << 30) - 1;
  static constexpr uint32_t kUnfolded = uint32_t{1} << 31;  // may still hold duplicate names
  static constexpr uint32_t kGrowable = uint32_t{1} << 30;  // the members are from allocateGrowable

  Bookkeeping& bookkeeping() const;
  bool unfolded() const { return (capacity_ & kUnfolded) != 0; }
  bool growable() const { return (capacity_ & kGrowable) != 0; }
  uint32_t capacity() const { return capacity_ & kCapacityMask; }
  Bookkeeping* bookkeepingIfAny() const {
    return (arenaOrBookkeeping_ & kArenaMark) != 0 ? nullptr
                                                   : reinterpret_cast<Bookkeeping*>(arenaOrBookkeeping_);
  }
  Arena& arena() const {
    return (arenaOrBookkeeping_ & kArenaMark) != 0
               ? *reinterpret_cast<Arena*>(arenaOrBookkeeping_ & ~kArenaMark)
               : *bookkeepingIfAny()->arena;
  }
  uint32_t* table() const { return bookkeepingIfAny() == nullptr ? nullptr : bookkeepingIfAny()->table; }
  uint32_t* order() const { return bookkeepingIfAny() == nullptr ? nullptr : bookkeepingIfAny()->order; }

  // The members: right after the object while it has no bookkeeping, else where that says.
  Member* memberArray() const {
    if ((arenaOrBookkeeping_ & kArenaMark) != 0)
      return reinterpret_cast<Member*>(const_cast<Object*>(this) + 1);
    return bookkeepingIfAny()->members;
  }

  // The arena, marked by the low bit, until the object has bookkeeping; then that, which holds
  // the arena and says where the members are. Most objects never have any: they are 16
  // bytes, their members right after them.
  static constexpr uintptr_t kArenaMark = 1;
  mutable uintptr_t arenaOrBookkeeping_;
  mutable uint32_t count_;     // slots in use
  mutable uint32_t capacity_;  // slots allocated, and the flags
};

/// The members of an object as a range: each name once, in the order of the object. A walk
/// stays valid while members are added to or deleted from the object: it visits added members
/// too and skips deleted ones it has not reached.
class Object::Members {
 public:
  class iterator {
   public:
    using value_type = Member;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    /// The slot of the member it is at (see Object::slot).
    uint32_t slot() const { return slot_; }
    const Member& operator*() const { return object_->memberArray()[slot_]; }
    const Member* operator->() const { return &object_->memberArray()[slot_]; }
    iterator& operator++() {
      ++slot_;
      skipDeleted();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    /// Compares positions; a walk ends when its iterator equals end(), which stays current while
    /// members are added.
    bool operator==(const iterator& other) const {
      return atEnd() ? other.atEnd() : !other.atEnd() && slot_ == other.slot_;
    }

   private:
    friend class Members;
    iterator(const Object* object, uint32_t slot) : object_(object), slot_(slot) { skipDeleted(); }
    bool atEnd() const { return object_ == nullptr || slot_ >= object_->count_; }
    void skipDeleted() {
      while (slot_ < object_->count_ && object_->memberArray()[slot_].value.removed()) ++slot_;
    }

    const Object* object_ = nullptr;
    uint32_t slot_ = 0;
  };

  iterator begin() const { return iterator(object_, 0); }
  iterator end() const { return iterator(); }

 private:
  friend class Object;
  explicit Members(const Object& object) : object_(&object) {}
  const Object* object_;
};

inline Object::Members Object::members() const {
  prepare();
  return Members(*this);
}

/// How equalValues compares numbers: by value (0 and -0 are one), or by their bits (they are not).
enum class NumberEquality : uint8_t { ByValue, ByBits };

/// Whether two values are equal as JSON values: the same kind; numbers as `numbers` says;
/// strings byte for byte; arrays element by element; objects with the same member names holding
/// equal values, whatever their order. Walks with a stack of its own, at any depth.
bool equalValues(const Value& first, const Value& second, NumberEquality numbers = NumberEquality::ByValue);

}  // namespace vornelith
