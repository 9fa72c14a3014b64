#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vornelith {

class Arena;
class Array;
class Object;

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

}  // namespace vornelith
