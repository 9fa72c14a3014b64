#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace vornelith {

class Array;
class Object;

/// The six kinds of a document value.
enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

/// A document value: null, boolean, number (double), string, or a reference to an array or an
/// object. Eight bytes, copied freely: arrays and objects are shared by reference, strings are
/// references to text stored with its length in front (made by Arena::text, or by the reader),
/// which lives as long as the arena it came from.
///
/// A number is its double's own bits. Every other kind is a bit pattern no number read from
/// a document has (a negative quiet NaN): the kind in bits 48 to 50, a boolean or an address
/// of at most 48 bits below them. User-space addresses on x86-64 and arm64 Linux stay below
/// 2^48; memory beyond them is refused like any allocation that fails.
class Value {
 public:
  /// Null.
  constexpr Value() : bits_(tagOf(kNullTag)) {}

  static Value boolean(bool b) { return Value(tagOf(kBoolTag) | (b ? 1 : 0)); }
  static Value number(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    // A NaN (never read from a document) is stored as the machine's own NaN, a number still.
    return Value(bits < kFirstTag ? bits : kNaN);
  }
  /// A string from text stored with its length in front of it (see Arena::text); `text` is
  /// the address of its first byte.
  static Value storedString(const char* text) { return Value(tagOf(kStringTag) | addressBits(text)); }
  static Value array(Array* a) { return Value(tagOf(kArrayTag) | addressBits(a)); }
  static Value object(Object* o) { return Value(tagOf(kObjectTag) | addressBits(o)); }

  Kind kind() const {
    if (bits_ < kFirstTag) return Kind::Number;
    static constexpr Kind kKinds[] = {Kind::Null,  Kind::Null,   Kind::Bool, Kind::String,
                                      Kind::Array, Kind::Object, Kind::Null, Kind::Null};
    return kKinds[(bits_ >> kTagShift) & 7];
  }
  bool isNull() const { return hasTag(kNullTag); }
  bool isObject() const { return hasTag(kObjectTag); }
  bool isArray() const { return hasTag(kArrayTag); }
  bool isString() const { return hasTag(kStringTag); }

  bool asBool() const { return (bits_ & 1) != 0; }
  double asNumber() const {
    double d;
    std::memcpy(&d, &bits_, sizeof d);
    return d;
  }
  std::string_view asString() const {
    const char* text = reinterpret_cast<const char*>(bits_ & kAddressMask);
    const auto shortSize = static_cast<unsigned char>(text[-1]);
    if (shortSize != kLongerText) [[likely]]
      return {text, shortSize};
    uint32_t size;
    std::memcpy(&size, text - 5, sizeof size);
    if (size != kLongText) return {text, size};
    uint64_t longSize;
    std::memcpy(&longSize, text - 13, sizeof longSize);
    return {text, static_cast<size_t>(longSize)};
  }
  // A value held as const gives read-only access to the array or object it refers to; the
  // non-const overloads are the way to change them.
  const Array& asArray() const { return *reinterpret_cast<const Array*>(bits_ & kAddressMask); }
  // NOLINTNEXTLINE(readability-make-member-function-const)
  Array& asArray() { return *reinterpret_cast<Array*>(bits_ & kAddressMask); }
  const Object& asObject() const { return *reinterpret_cast<const Object*>(bits_ & kAddressMask); }
  // NOLINTNEXTLINE(readability-make-member-function-const)
  Object& asObject() { return *reinterpret_cast<Object*>(bits_ & kAddressMask); }

  /// Stored text has its length right in front of it: in one byte below kLongerText; else that
  /// byte is kLongerText and the length is in the 4 bytes before it, below kLongText; else those
  /// hold kLongText and the length is in the 8 bytes before them.
  static constexpr unsigned char kLongerText = 0xff;
  static constexpr uint32_t kLongText = 0xffffffff;
  /// The bytes of that header for a text of n bytes.
  static constexpr size_t textHeader(size_t n) { return n < kLongerText ? 1 : n < kLongText ? 5 : 13; }
  /// Writes the header of a text of n bytes to the textHeader(n) bytes at `at`.
  static void writeTextHeader(char* at, size_t n) {
    if (n >= kLongText) {
      const uint64_t size = n;
      std::memcpy(at, &size, sizeof size);
      at += sizeof size;
    }
    if (n >= kLongerText) {
      const uint32_t size = n >= kLongText ? kLongText : static_cast<uint32_t>(n);
      std::memcpy(at, &size, sizeof size);
      at += sizeof size;
    }
    *at = static_cast<char>(n >= kLongerText ? kLongerText : n);
  }

 private:
  friend class Object;
  static constexpr int kTagShift = 48;
  static constexpr uint64_t kAddressMask = (uint64_t{1} << kTagShift) - 1;
  static constexpr uint64_t kNaN = 0xfff8000000000000;  // the machine's NaN: tag 0, a number
  static constexpr uint64_t kNullTag = 1;
  static constexpr uint64_t kBoolTag = 2;
  static constexpr uint64_t kStringTag = 3;
  static constexpr uint64_t kArrayTag = 4;
  static constexpr uint64_t kObjectTag = 5;
  static constexpr uint64_t kRemovedTag = 6;  // marks a member slot that was deleted
  static constexpr uint64_t kFirstTag = kNaN | (kNullTag << kTagShift);
  static constexpr uint64_t tagOf(uint64_t tag) { return kNaN | (tag << kTagShift); }
  bool hasTag(uint64_t tag) const { return (bits_ >> kTagShift) == (tagOf(tag) >> kTagShift); }
  static uint64_t addressBits(const void* p) {
    auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    if ((bits & ~kAddressMask) != 0) [[unlikely]]
      throw std::bad_alloc();
    return bits;
  }

  constexpr explicit Value(uint64_t bits) : bits_(bits) {}
  bool removed() const { return hasTag(kRemovedTag); }
  void markRemoved() { bits_ = tagOf(kRemovedTag); }

  uint64_t bits_;
};

/// One member of an object: a name and a value, in 16 bytes. The name takes one word: its
/// length in the low 16 bits and the address of its bytes in the 48 above (user-space addresses
/// on x86-64 and arm64 Linux stay below 2^48). A name of 0xffff bytes or more, or one whose
/// address does not fit, is held in a small record in the arena, {address, length}, and the
/// word holds the record's address with 0xffff as the length.
class Member {
 public:
  Member() = default;
  /// The bytes a member named `name` needs besides itself: none for most names, a small record
  /// for a long name (or one at an unusual address).
  static size_t recordBytes(std::string_view name) { return fitsWord(name) ? 0 : sizeof(LongName); }
  /// A member named `name`, whose bytes must live as long as the member; `record` is storage of
  /// recordBytes(name) bytes, aligned to 8, that lives as long too (unused when that is 0).
  /// Arena::member finds both in the arena.
  static Member make(std::string_view name, Value value, void* record) {
    return fitsWord(name) ? Member(wordOf(name.data(), name.size()), value) : makeLong(name, value, record);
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
  static Member makeLong(std::string_view name, Value value, void* record);

  uint64_t word_ = 0;  // an empty name
};

/// An ordered sequence of values. Arrays are never resized in place: the merge builds new ones.
class Array {
 public:
  Array(Value* items, size_t size) : items_(items), size_(size) {}
  /// Appends to an array whose items have room beyond its size (see Arena::newArray(capacity));
  /// never beyond that room.
  void push(Value v) { items_[size_++] = v; }
  size_t size() const { return size_; }
  const Value* begin() const { return items_; }
  const Value* end() const { return items_ + size_; }
  Value* begin() { return items_; }
  Value* end() { return items_ + size_; }
  const Value& operator[](size_t i) const { return items_[i]; }
  Value& operator[](size_t i) { return items_[i]; }

 private:
  Value* items_;
  size_t size_;
};

}  // namespace vornelith
