#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vornelith {

class Array;
class Object;
class Arena;

/// The six kinds of a document value.
enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

/// A document value: null, boolean, number (double), string, or a reference to an array or an
/// object. Sixteen bytes, copied freely: arrays and objects are shared by reference, strings
/// are views into memory that lives as long as the arena they came from (the reader copies them
/// there).
class Value {
 public:
  /// Null.
  constexpr Value() : num_(0.0), meta_(0) {}

  static Value boolean(bool b) { return Value(Kind::Bool, b ? 1 : 0); }
  static Value number(double d) {
    Value v;
    v.num_ = d;
    v.meta_ = static_cast<uint64_t>(Kind::Number);
    return v;
  }
  /// A string viewing `s`; the bytes must outlive every use of the value.
  static Value string(std::string_view s) {
    Value v(Kind::String, s.size());
    v.str_ = s.data();
    return v;
  }
  static Value array(Array* a) {
    Value v(Kind::Array, 0);
    v.arr_ = a;
    return v;
  }
  static Value object(Object* o) {
    Value v(Kind::Object, 0);
    v.obj_ = o;
    return v;
  }

  Kind kind() const { return static_cast<Kind>(meta_ & 0xff); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isObject() const { return kind() == Kind::Object; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isString() const { return kind() == Kind::String; }

  bool asBool() const { return (meta_ >> 8) != 0; }
  double asNumber() const { return num_; }
  std::string_view asString() const { return {str_, static_cast<size_t>(meta_ >> 8)}; }
  // A value held as const gives read-only access to the array or object it refers to; the
  // non-const overloads are the way to change them.
  const Array& asArray() const { return *arr_; }
  Array& asArray() { return *arr_; }  // NOLINT(readability-make-member-function-const)
  const Object& asObject() const { return *obj_; }
  Object& asObject() { return *obj_; }  // NOLINT(readability-make-member-function-const)

 private:
  friend class Object;
  static constexpr uint64_t kRemoved = 0xff;  // marks a member slot that was deleted

  Value(Kind kind, uint64_t payload) : num_(0.0), meta_(static_cast<uint64_t>(kind) | (payload << 8)) {}
  bool removed() const { return (meta_ & 0xff) == kRemoved; }

  union {
    double num_;
    const char* str_;
    Array* arr_;
    Object* obj_;
  };
  uint64_t meta_;  // kind in the low byte; string length or boolean above it
};

/// One member of an object: a name and a value, in 24 bytes. The name takes one word: its
/// length in the low 16 bits and the address of its bytes in the 48 above (user-space addresses
/// on x86-64 and arm64 Linux stay below 2^48). A name of 0xffff bytes or more, or one whose
/// address does not fit, is held in a small record in the arena, {address, length}, and the
/// word holds the record's address with 0xffff as the length.
class Member {
 public:
  Member() = default;
  /// A member named `name`, whose bytes must live as long as the arena; only long names (or
  /// names at unusual addresses) use the arena, for their record.
  static Member make(std::string_view name, Value value, Arena& arena) {
    return fitsWord(name) ? Member(wordOf(name.data(), name.size()), value) : makeLong(name, value, arena);
  }

  std::string_view name() const {
    const char* p = reinterpret_cast<const char*>(word_ >> kAddressShift);
    size_t n = static_cast<size_t>(word_ & kLong);
    if (n != kLong) [[likely]]
      return {p, n};
    const LongName* record = reinterpret_cast<const LongName*>(p);
    return {record->data, record->size};
  }

  Value value;

 private:
  struct LongName {
    const char* data;
    size_t size;
  };
  static constexpr int kAddressShift = 16;
  static constexpr size_t kLong = 0xffff;  // the length field of a name held in a record

  Member(uint64_t word, Value v) : value(v), word_(word) {}
  static uint64_t wordOf(const void* p, size_t n) {
    return (reinterpret_cast<uintptr_t>(p) << kAddressShift) | static_cast<uint64_t>(n);
  }
  static bool fitsAddress(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) >> (64 - kAddressShift)) == 0;
  }
  static bool fitsWord(std::string_view name) { return name.size() < kLong && fitsAddress(name.data()); }
  static Member makeLong(std::string_view name, Value value, Arena& arena);

  uint64_t word_ = 0;  // an empty name
};

/// An ordered sequence of values. Arrays are never resized in place: the merge builds new ones.
class Array {
 public:
  Array(Value* items, size_t size) : items_(items), size_(size) {}
  size_t size() const { return size_; }
  const Value* begin() const { return items_; }
  const Value* end() const { return items_ + size_; }
  Value* begin() { return items_; }
  Value* end() { return items_ + size_; }
  const Value& operator[](size_t i) const { return items_[i]; }
  Value& operator[](size_t i) { return items_[i]; }

 private:
  friend class Arena;
  Value* items_;
  size_t size_;
};

/// An object: members with unique names, kept in the order in which they first appeared; a
/// member added later goes to the end, a later duplicate replaces the value in place.
///
/// Objects built by the reader may still hold duplicate names. They are folded the first time
/// the object is looked into (size, find, members), which changes nothing that can be seen
/// from outside: the folding state is therefore mutable behind the const interface. Large
/// objects get a hash index on first lookup, so objects that are only written never pay for one.
class Object {
 public:
  class Members;

  Object(Arena& arena, Member* members, size_t count, bool mayHaveDuplicates);
  /// An object over a block from Arena::allocateGrowable, with room for `capacity` members, that
  /// it then owns: added members grow the block in place.
  Object(Arena& arena, Member* growableMembers, size_t count, size_t capacity, bool mayHaveDuplicates);

  /// Number of members.
  size_t size() const;
  /// The member's value, or nullptr.
  const Value* find(std::string_view name) const;
  Value* find(std::string_view name) { return const_cast<Value*>(std::as_const(*this).find(name)); }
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
  /// The member in a slot of slotsInNameOrder(), and whether it was deleted.
  const Member& slot(uint32_t i) const { return members_[i]; }
  bool deleted(uint32_t i) const { return members_[i].value.removed(); }

 private:
  static constexpr size_t kLinearLimit = 8;                   // up to this many slots a scan beats hashing
  static constexpr size_t kGrowableFrom = 4096;               // from this many slots the block grows in place
  static constexpr size_t kBucketSortFrom = size_t{1} << 16;  // from this many slots a radix pass first

  void prepare() const {
    if (unfolded()) foldDuplicates();
  }
  void foldDuplicates() const;
  uint32_t* lookupSlot(std::string_view name, uint64_t hash) const;
  uint32_t* newSideArray(size_t n) const;
  void buildIndex(size_t tableSize) const;
  uint32_t tableMask() const { return static_cast<uint32_t>((uint64_t{1} << side_->tableBits) - 1); }
  struct SortKey;
  void sortSlots(uint32_t from, uint32_t* out, std::vector<uint32_t>* ties = nullptr) const;
  void sortByKeys(uint32_t* slots, size_t n, size_t offset, std::vector<SortKey>& keys,
                  std::vector<uint32_t>* ties, uint32_t at) const;
  void extendOrder() const;
  void append(std::string_view name, Value value);

  // Hash index and name order, made for large objects when first needed, and the count of
  // deleted slots; most objects never have one, which keeps the object itself at 32 bytes.
  struct Side {
    uint32_t* table = nullptr;  // open addressing: slot index + 1, 0 for empty
    // Slots in name order once needed: order[0] is how many slots it covers (the first ones:
    // members added later are not in it yet), the slot indices follow.
    uint32_t* order = nullptr;
    uint32_t removed = 0;   // slots deleted
    uint8_t tableBits = 0;  // the table holds 2^tableBits entries
  };
  // capacity_ holds the slots allocated below kCapacityMask and two flags above it.
  static constexpr uint32_t kCapacityMask = (uint32_t{1} << 30) - 1;
  static constexpr uint32_t kUnfolded = uint32_t{1} << 31;  // may still hold duplicate names
  static constexpr uint32_t kGrowable = uint32_t{1} << 30;  // members_ is from allocateGrowable

  Side& side() const;
  bool unfolded() const { return (capacity_ & kUnfolded) != 0; }
  bool growable() const { return (capacity_ & kGrowable) != 0; }
  uint32_t capacity() const { return capacity_ & kCapacityMask; }
  uint32_t* table() const { return side_ == nullptr ? nullptr : side_->table; }
  uint32_t* order() const { return side_ == nullptr ? nullptr : side_->order; }

  Arena* arena_;
  Member* members_;
  mutable Side* side_ = nullptr;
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
    const Member& operator*() const { return object_->members_[slot_]; }
    const Member* operator->() const { return &object_->members_[slot_]; }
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
      while (slot_ < object_->count_ && object_->members_[slot_].value.removed()) ++slot_;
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

/// Owns every value of a merge: allocations are bump-pointer, freed together when the arena
/// goes. Sharing between documents is then a plain pointer.
class Arena {
 public:
  Arena();
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  /// Uninitialised storage, aligned to 16 bytes.
  void* allocate(size_t bytes);
  template <typename T>
  T* allocateArray(size_t n) {
    return static_cast<T*>(allocate(n * sizeof(T)));
  }
  /// A copy of `s` in the arena.
  std::string_view copyString(std::string_view s);

  /// A new object holding copies of `members`; `mayHaveDuplicates` when the names were not
  /// checked for uniqueness.
  Object* newObject(std::span<const Member> members, bool mayHaveDuplicates);
  /// A new array holding copies of `items`.
  Array* newArray(std::span<const Value> items);
  /// A new empty array with room for `capacity` elements, filled with push().
  Array* newArray(size_t capacity);
  /// Appends to an array made by newArray(capacity); never beyond that capacity.
  static void push(Array& array, Value v) { array.items_[array.size_++] = v; }

  /// A block that can grow in place (large ones grow by remapping, without a copy or a second
  /// set of fresh pages); freed with the arena, or earlier by releaseGrowable.
  void* allocateGrowable(size_t bytes);
  /// Grows a block from allocateGrowable to `bytes`, keeping its contents; the block may move.
  void* grow(void* block, size_t bytes);
  void releaseGrowable(void* block);

 private:
  struct Block {
    char* data;
    size_t size;
  };
  void* allocateSlow(size_t bytes);
  char* newBlock(size_t size);

  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  size_t nextBlockSize_;
  std::vector<Block> blocks_;
  std::vector<void*> growable_;
};

inline void* Arena::allocate(size_t bytes) {
  bytes = (bytes + 15) & ~static_cast<size_t>(15);
  if (static_cast<size_t>(limit_ - cursor_) < bytes) return allocateSlow(bytes);
  void* p = cursor_;
  cursor_ += bytes;
  return p;
}

}  // namespace vornelith
