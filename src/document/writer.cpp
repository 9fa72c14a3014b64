#include "document/writer.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "document/arena.h"
#include "document/numbers.h"
#include "document/object.h"
#include "document/pieces.h"
#include "document/scan.h"
#include "system/threads.h"
#include "system/utf8.h"

namespace vornelith {

namespace {

// Room that putTabs may write past the tabs it leaves.
constexpr size_t kTabSlack = 32;

// Writes n tabs at o and returns their end. The indentation of most lines is short: one fixed
// store of 32 tabs, cut to length, instead of a call.
inline char* putTabs(char* o, size_t n) {
  static constexpr char kTabs[32] = {'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                     '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                     '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'};
  if (n <= sizeof kTabs) {
    std::memcpy(o, kTabs, sizeof kTabs);
  } else {
    std::memset(o, '\t', n);
  }
  return o + n;
}

// A window of the output text: every append first makes room for its worst case, so the inner
// loops write through a raw pointer. When the window fills, it is handed to the output and
// reused, so the text is never held whole here and the same memory stays warm in the cache.
// The first window is small, taken from the heap the process already has: most documents fit in
// it, and a window of a megabyte would cost them a mapping of its own and its release.
class TextBuffer {
 public:
  static constexpr size_t kFirstWindow = 32 << 10;
  static constexpr size_t kWindow = 1 << 20;

  explicit TextBuffer(Output& output)
      : output_(output), data_(new char[kFirstWindow]), capacity_(kFirstWindow) {}

  char* room(size_t n) {
    if (capacity_ - len_ < n) makeRoom(n);
    return data_.get() + len_;
  }
  void advance(size_t n) { len_ += n; }
  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  void put(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    len_ += s.size();
  }
  void tabs(size_t n) { len_ = static_cast<size_t>(putTabs(room(n + kTabSlack), n) - data_.get()); }
  /// Hands what is left to the output; false once the output refused a piece.
  bool flush() {
    if (ok_ && len_ > 0) ok_ = output_.append(std::string_view(data_.get(), len_));
    len_ = 0;
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  void makeRoom(size_t n) {
    flush();
    if (n > capacity_ || capacity_ < kWindow) {
      // The first window filled, or one value larger than the window (a huge string): a window
      // of the full size, or of that value's.
      const size_t size = std::max(n, kWindow);
      data_.reset(new char[size]);
      capacity_ = size;
    }
  }
  Output& output_;
  std::unique_ptr<char[]> data_;
  size_t capacity_;
  size_t len_ = 0;
  bool ok_ = true;
};

// Each ASCII byte that a written string cannot copy as it is, escaped: the escape's text padded
// to 8 bytes, so that it is stored whole, with its length in the last byte.
constexpr auto kEscapes = [] {
  std::array<std::array<char, 8>, 0x80> table{};
  constexpr char kHex[] = "0123456789abcdef";
  for (size_t c = 0; c < table.size(); ++c) {
    std::array<char, 8>& e = table[c];
    char shortForm = 0;
    switch (c) {
      case '"': shortForm = '"'; break;
      case '\\': shortForm = '\\'; break;
      case '\b': shortForm = 'b'; break;
      case '\t': shortForm = 't'; break;
      case '\n': shortForm = 'n'; break;
      case '\f': shortForm = 'f'; break;
      case '\r': shortForm = 'r'; break;
      default: break;
    }
    e[0] = '\\';
    if (shortForm != 0) {
      e[1] = shortForm;
      e[7] = 2;
    } else {
      e[1] = 'u';
      e[2] = '0';
      e[3] = '0';
      e[4] = kHex[c >> 4];
      e[5] = kHex[c & 0xf];
      e[7] = 6;
    }
  }
  return table;
}();

// Room that escapeInto may write past the text it leaves: whole 16-byte and 8-byte stores.
constexpr size_t kStoreSlack = 16;

// The worst case of n bytes escaped: every byte a six-byte escape (\u00XX, or \ufffd for a
// byte that begins no UTF-8 sequence).
constexpr size_t escapedRoom(size_t n) { return n * 6 + kStoreSlack; }

// Copies n < 16 bytes without a call: two overlapping copies of the largest power of two that fits.
inline void copyShort(char* o, const unsigned char* p, size_t n) {
  if (n >= 8) {
    std::memcpy(o, p, 8);
    std::memcpy(o + n - 8, p + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(o, p, 4);
    std::memcpy(o + n - 4, p + n - 4, 4);
  } else if (n > 0) {
    o[0] = static_cast<char>(p[0]);
    o[n / 2] = static_cast<char>(p[n / 2]);
    o[n - 1] = static_cast<char>(p[n - 1]);
  }
}

// Writes what stopped the copy at p (p < limit): the escape of an ASCII byte, or the bytes of
// 0x80 and above that begin before limit as their UTF-8 sequences, a byte that begins none as
// U+FFFD and the line and paragraph separators escaped. `end` bounds a sequence. Returns the
// new end of o.
inline char* writeStop(char* o, const unsigned char*& p, const unsigned char* limit,
                       const unsigned char* end) {
  unsigned char c = *p;
  if (c < 0x80) {
    const std::array<char, 8>& e = kEscapes[c];
    std::memcpy(o, e.data(), 8);
    ++p;
    return o + e[7];
  }
  // Text beyond ASCII is checked a block at a time where it can be; what that check does not
  // vouch for is judged here, a sequence at a time.
  if (const unsigned char* good = scan::skipUtf8Write(p, limit, o); good != p) {
    o += good - p;
    p = good;
    return o;
  }
  do {
    size_t n = utf8Sequence(p, end);
    if (n == 0) {
      std::memcpy(o, "\\ufffd", 6);
      o += 6;
      ++p;
      continue;
    }
    if (n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      std::memcpy(o, p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
      o += 6;
    } else if (end - p >= 4) {
      std::memcpy(o, p, 4);
      o += n;
    } else {
      for (size_t i = 0; i < n; ++i) *o++ = static_cast<char>(p[i]);
    }
    p += n;
  } while (p < limit && (c = *p) >= 0x80);
  return o;
}

// Writes the bytes of [p, limit) to o, escaped, in one pass: 16 bytes are stored and checked at
// a time, and o moves on to the first byte that needs more than a copy. `end` is the end of the
// whole string, which a UTF-8 sequence that begins before `limit` may reach into. o needs
// escapedRoom(limit - p) bytes (and three more when a sequence may reach past limit). Returns
// the new end of o; p ends at or just past limit.
char* escapeInto(char* o, const unsigned char*& p, const unsigned char* limit, const unsigned char* end) {
  for (;;) {
    unsigned mask;
    if (limit - p >= 16) {
      mask = scan::writeStops(p);
      std::memcpy(o, p, 16);
      if (mask == 0) {
        p += 16;
        o += 16;
        continue;
      }
    } else {
      if (p >= limit) return o;
      // The last bytes: copied first, then checked in the copy, so that no load reaches past
      // the string (the window has room for it).
      auto left = static_cast<unsigned>(limit - p);
      copyShort(o, p, left);
      mask = scan::writeStops(reinterpret_cast<const unsigned char*>(o)) & ((1u << left) - 1);
      if (mask == 0) {
        p = limit;
        return o + left;
      }
    }
    auto plain = static_cast<unsigned>(__builtin_ctz(mask));
    p += plain;
    o = writeStop(o + plain, p, limit, end);
  }
}

// Most names and many values are short and need no escape: strings of up to 32 bytes are
// checked here, without a call, and from loads of their own bytes only (loads that overlap
// when the length is no power of two). True when the n bytes at p were plain and are now
// copied to o; false when they need escapes (o then holds some of them, to be written over).
inline bool copyIfPlain(char* o, const unsigned char* p, size_t n) {
  constexpr uint64_t kPlain = 0x6161616161616161;  // letters, to fill what a short string lacks
  uint64_t low = kPlain;
  uint64_t high = kPlain;
  if (n >= 8) {
    if (n > 16) {
      if (n > 32) return false;
      unsigned stops = scan::writeStops(p) | scan::writeStops(p + n - 16);
      std::memcpy(o, p, 16);
      std::memcpy(o + n - 16, p + n - 16, 16);
      return stops == 0;
    }
    std::memcpy(&low, p, 8);
    std::memcpy(&high, p + n - 8, 8);
    std::memcpy(o, &low, 8);
    std::memcpy(o + n - 8, &high, 8);
  } else if (n >= 4) {
    uint32_t first;
    uint32_t last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    std::memcpy(o, &first, 4);
    std::memcpy(o + n - 4, &last, 4);
    low = first | uint64_t{last} << 32;
  } else if (n > 0) {
    o[0] = static_cast<char>(p[0]);
    o[n / 2] = static_cast<char>(p[n / 2]);
    o[n - 1] = static_cast<char>(p[n - 1]);
    low = (kPlain << 24) | p[0] | uint64_t{p[n / 2]} << 8 | uint64_t{p[n - 1]} << 16;
  }
  return scan::writeStops(low, high) == 0;
}

// Writes s quoted at o, which has room for escapedRoom(s.size()) + 2 bytes.
inline char* writeQuoted(char* o, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  *o++ = '"';
  if (copyIfPlain(o, p, s.size())) {
    o[s.size()] = '"';
    return o + s.size() + 1;
  }
  o = escapeInto(o, p, end, end);
  *o++ = '"';
  return o;
}

// Writes a member's name quoted at o, and the separator before its value; o has room for
// escapedRoom(name.size()) + 4 bytes.
inline char* writeNamePart(char* o, std::string_view name) {
  o = writeQuoted(o, name);
  std::memcpy(o, ": ", 2);
  return o + 2;
}

// Long strings go out in segments, so the window never has to hold a whole one escaped.
constexpr size_t kSegment = size_t{64} * 1024;

void writeString(TextBuffer& buf, std::string_view s) {
  if (s.size() <= kSegment) {
    char* start = buf.room(escapedRoom(s.size()) + 2);
    buf.advance(static_cast<size_t>(writeQuoted(start, s) - start));
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  buf.put('"');
  while (p < end) {
    const unsigned char* segmentEnd = static_cast<size_t>(end - p) > kSegment ? p + kSegment : end;
    char* start = buf.room(escapedRoom(static_cast<size_t>(segmentEnd - p) + 3));
    buf.advance(static_cast<size_t>(escapeInto(start, p, segmentEnd, end) - start));
  }
  buf.put('"');
}

// A member's name, quoted, and the separator before its value.
void writeName(TextBuffer& buf, std::string_view name) {
  if (name.size() > kSegment) {
    writeString(buf, name);
    buf.put(std::string_view(": "));
    return;
  }
  char* start = buf.room(escapedRoom(name.size()) + 4);
  buf.advance(static_cast<size_t>(writeNamePart(start, name) - start));
}

// The room writeScalar(char*, v) needs for a scalar, 0 for a container or a long string.
inline size_t scalarRoom(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
    case Kind::Bool: return 8;
    case Kind::Number: return kMaxNumberText;
    case Kind::String: return v.asString().size() <= kSegment ? escapedRoom(v.asString().size()) + 2 : 0;
    default: return 0;
  }
}

// Writes a scalar at o, which has scalarRoom(v) bytes; returns the new end of o.
inline char* writeScalar(char* o, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: std::memcpy(o, "null", 4); return o + 4;
    case Kind::Bool:
      if (v.asBool()) {
        std::memcpy(o, "true", 4);
        return o + 4;
      }
      std::memcpy(o, "false", 5);
      return o + 5;
    case Kind::Number: return o + formatNumber(v.asNumber(), o);
    case Kind::String: return writeQuoted(o, v.asString());
    default: return o;
  }
}

void writeScalar(TextBuffer& buf, const Value& v) {
  if (size_t room = scalarRoom(v); room > 0) {
    char* start = buf.room(room);
    buf.advance(static_cast<size_t>(writeScalar(start, v) - start));
  } else if (v.isString()) {
    writeString(buf, v.asString());  // a long one, in segments
  }
}

// Entries [from, to) of one container in the order they are written: an array's elements, a
// large object's slots in name order (deleted ones included, and skipped), or an object's
// members in name order. `depth` is the container's; `afterOthers` when an entry of the container
// is written before the run's first one, which then follows a separator.
struct Run {
  const Value* container = nullptr;
  size_t depth = 0;
  size_t from = 0;
  size_t to = 0;
  const uint32_t* slots = nullptr;
  const Member* const* members = nullptr;
  bool afterOthers = false;
};

// Writes without recursion: a document may nest 10000 levels, and each open container is one
// frame here. Object members are written from a sorted list of pointers kept in one shared
// vector; a frame owns the tail of it from `start`.
class Writer {
 public:
  /// `depth`: how deep the values written sit below the top level (for a run's entries, see
  /// writeRun).
  explicit Writer(Output& output, size_t depth = 0) : buf_(output), base_(depth) {}

  void write(const Value& root) {
    writeValue(root);
    buf_.put('\n');
    buf_.flush();
  }

  /// Writes `value` as it stands at the writer's depth, with no line feed after it.
  void writeValue(const Value& value) {
    if (!openContainer(value)) writeScalar(buf_, value);
    walk();
  }
  void flush() { buf_.flush(); }

  /// Writes the entries of a run of `container`'s (see Run) as write() does within the whole
  /// text: each after its separator, line feed and indentation, no bracket before or after.
  void writeRun(const Run& run) {
    base_ = run.depth;
    if (run.container->isArray()) {
      frames_.push_back(Frame{false, run.container->asArray().begin(), 0, run.to, run.from});
    } else if (run.slots != nullptr) {
      frames_.push_back(Frame{true, nullptr, 0, run.to, run.from, 0, &run.container->asObject(), run.slots});
    } else {
      sorted_.assign(run.members + run.from, run.members + run.to);
      frames_.push_back(Frame{true, nullptr, 0, run.to - run.from, 0});
    }
    frames_.back().written = run.afterOthers ? 1 : 0;
    frames_.back().partial = true;
    walk();
    buf_.flush();
  }

 private:
  void walk() {
    while (!frames_.empty() && buf_.ok()) {
      Frame& f = frames_.back();
      if (f.slots != nullptr) {
        while (f.next < f.count && f.object->deleted(f.slots[f.next])) ++f.next;
      }
      if (f.next == f.count) {
        size_t depth = base_ + frames_.size() - 1;
        bool isObject = f.isObject;
        if (isObject) sorted_.resize(f.start);
        if (f.partial) {
          frames_.pop_back();
          continue;
        }
        frames_.pop_back();
        buf_.put('\n');
        buf_.tabs(depth);
        buf_.put(isObject ? '}' : ']');
        continue;
      }
      // The line: separator, indentation, a member's name and a scalar value, in one piece of
      // the window (unless the name or the string is a long one, written in segments).
      const Member* m = nullptr;
      Value v;
      size_t nameRoom = 0;
      if (f.isObject) {
        m = f.slots != nullptr ? &f.object->slot(f.slots[f.next]) : sorted_[f.start + f.next];
        prefetchAhead(f);
        if (m->name().size() <= kSegment) nameRoom = escapedRoom(m->name().size()) + 4;
        v = m->value;
      } else {
        v = f.items[f.next];
      }
      ++f.next;
      size_t valueRoom = m == nullptr || nameRoom > 0 ? scalarRoom(v) : 0;
      {
        size_t depth = base_ + frames_.size();
        char* o = buf_.room(depth + 2 + kTabSlack + nameRoom + valueRoom);
        char* start = o;
        if (f.written++ > 0) *o++ = ',';
        *o++ = '\n';
        o = putTabs(o, depth);
        if (nameRoom > 0) o = writeNamePart(o, m->name());
        if (valueRoom > 0) o = writeScalar(o, v);
        buf_.advance(static_cast<size_t>(o - start));
      }
      if (valueRoom > 0) continue;
      if (m != nullptr && nameRoom == 0) writeName(buf_, m->name());
      if (!openContainer(v)) writeScalar(buf_, v);
    }
  }

  struct Frame {
    bool isObject;
    const Value* items;  // arrays
    size_t start;        // objects: first entry in sorted_
    size_t count;
    size_t next;
    size_t written = 0;  // entries written so far
    // Large objects are walked in their own name order instead of through sorted_.
    const Object* object = nullptr;
    const uint32_t* slots = nullptr;
    bool partial = false;  // a run's container: its brackets are written by others
  };

  // Writes an empty container whole, or its opening bracket and pushes a frame. False for a
  // scalar.
  bool openContainer(const Value& v) {
    if (v.isArray()) {
      const Array& a = v.asArray();
      if (a.size() == 0) {
        buf_.put("[]");
      } else {
        buf_.put('[');
        prefetchHeld(&a, a.size(), [&a](size_t i) { return a[i]; });
        frames_.push_back(Frame{false, a.begin(), 0, a.size(), 0});
      }
      return true;
    }
    if (v.isObject()) {
      const Object& object = v.asObject();
      if (std::span<const uint32_t> slots = object.slotsInNameOrder(); !slots.empty() && !object.empty()) {
        buf_.put('{');
        prefetchHeld(&object, slots.size(),
                     [&object](size_t i) { return object.slot(static_cast<uint32_t>(i)).value; });
        frames_.push_back(Frame{true, nullptr, sorted_.size(), slots.size(), 0, 0, &object, slots.data()});
        return true;
      }
      size_t start = sorted_.size();
      size_t count = collectMembers(v.asObject());
      if (count == 0) {
        buf_.put("{}");
      } else if (writeScalarMembers(start, count)) {
        sorted_.resize(start);
      } else {
        buf_.put('{');
        prefetchHeld(&object, count, [this, start](size_t i) { return sorted_[start + i]->value; });
        frames_.push_back(Frame{true, nullptr, start, count, 0});
      }
      return true;
    }
    return false;
  }

  // A small object whose members are all short scalars (most small objects), written whole from
  // sorted_[start, start + count) in one piece of the window, without a frame of its own: that
  // spares a frame and a turn of the main loop per member. False, with nothing written, when a
  // member holds a container or the object's worst case needs more room than kInlineRoom.
  static constexpr size_t kInlineRoom = 4096;
  bool writeScalarMembers(size_t start, size_t count) {
    size_t depth = base_ + frames_.size() + 1;
    size_t room = count * (depth + 2) + depth + 2 + kTabSlack;
    for (size_t i = start; i < start + count && room <= kInlineRoom; ++i) {
      const Member& m = *sorted_[i];
      size_t valueRoom = scalarRoom(m.value);
      if (valueRoom == 0) return false;
      room += valueRoom + escapedRoom(m.name().size()) + 4;
    }
    if (room > kInlineRoom) return false;
    char* o = buf_.room(room);
    char* begin = o;
    *o++ = '{';
    for (size_t i = start; i < start + count; ++i) {
      const Member& m = *sorted_[i];
      if (i > start) *o++ = ',';
      *o++ = '\n';
      o = putTabs(o, depth);
      o = writeScalar(writeNamePart(o, m.name()), m.value);
    }
    *o++ = '\n';
    o = putTabs(o, depth - 1);
    *o++ = '}';
    buf_.advance(static_cast<size_t>(o - begin));
    return true;
  }

  // Members of a sorted object lie anywhere in memory: fetch those a few steps ahead, first the
  // member, then (once it is there) its name and the object it holds. Always inlined: GCC counts
  // a prefetch as no side effect, finds a function that only loads and prefetches free of any,
  // and drops the calls to it, prefetches and all.
  [[gnu::always_inline]] void prefetchAhead(const Frame& f) const {
    constexpr size_t kNear = 4;
    constexpr size_t kFar = 12;
    if (f.slots != nullptr) {
      if (f.next + kFar < f.count) __builtin_prefetch(&f.object->slot(f.slots[f.next + kFar]));
      if (f.next + kNear < f.count) {
        const Member& m = f.object->slot(f.slots[f.next + kNear]);
        prefetchMember(m);
        // The reader puts a small object's members right after its header: what writing it
        // reads lies mostly in the lines just above the header.
        if (m.value.isObject()) {
          auto header = reinterpret_cast<uintptr_t>(&m.value.asObject());
          for (uintptr_t above = 64; above <= 128; above += 64)
            __builtin_prefetch(reinterpret_cast<const void*>(header + above));
          // Its strings come after the member's name in the reader's pieces, mostly within the
          // line that follows the name's.
          __builtin_prefetch(
              reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(m.name().data()) + 64));
        }
      }
      return;
    }
    size_t i = f.start + f.next;
    size_t end = f.start + f.count;
    if (i + kFar < end) __builtin_prefetch(sorted_[i + kFar]);
    if (i + kNear < end) prefetchMember(*sorted_[i + kNear]);
  }
  // The reader makes each container after all that it holds, so what writing one reads next
  // lies mostly in the bytes just below it, down to the lowest of the containers it holds (the
  // first one read): those lines are fetched at once, a few kilobytes at most. `held(i)` is an
  // entry of the container; only the first few are looked at.
  static constexpr size_t kHeldScan = 16;
  static constexpr uintptr_t kHeldSpan = 4096;
  template <class Held>
  [[gnu::always_inline]] static void prefetchHeld(const void* container, size_t count, Held held) {
    const auto top = reinterpret_cast<uintptr_t>(container);
    uintptr_t low = top;
    for (size_t i = 0; i < count && i < kHeldScan; ++i) {
      const Value v = held(i);
      uintptr_t at = v.isObject()  ? reinterpret_cast<uintptr_t>(&v.asObject())
                     : v.isArray() ? reinterpret_cast<uintptr_t>(&v.asArray())
                                   : top;
      low = at < low ? at : low;
    }
    if (top - low > kHeldSpan) low = top - kHeldSpan;
    for (uintptr_t line = top & ~uintptr_t{63}; line > low;) {
      line -= 64;
      __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
  }
  [[gnu::always_inline]] static void prefetchMember(const Member& ahead) {
    __builtin_prefetch(ahead.name().data());
    if (ahead.value.isObject()) __builtin_prefetch(&ahead.value.asObject());
  }

  // Appends the object's members to sorted_ in name order; returns how many.
  size_t collectMembers(const Object& object) {
    size_t start = sorted_.size();
    object.appendInNameOrder(sorted_);
    return sorted_.size() - start;
  }

  TextBuffer buf_;
  size_t base_;
  std::vector<Frame> frames_;
  std::vector<const Member*> sorted_;
};

class StringOutput final : public Output {
 public:
  explicit StringOutput(std::string& out) : out_(out) {}
  bool append(std::string_view piece) override {
    out_.append(piece);
    return true;
  }
  Failure finish() override { return Failure(); }

 private:
  std::string& out_;
};

// A member's name, quoted, and the separator before its value, appended to `text`.
void appendName(std::string& text, std::string_view name) {
  const size_t at = text.size();
  text.resize(at + escapedRoom(name.size()) + 4);
  char* end = writeNamePart(text.data() + at, name);
  text.resize(static_cast<size_t>(end - text.data()));
}

// A large document is written by several threads: its text is cut into pieces in order, each
// run of entries (see Run) of the top-level object or of the large containers it holds is
// written by whichever thread takes it, and the calling thread hands the pieces to the output in
// their order, helping with the next piece whenever no other thread has taken it yet. The text is
// byte for byte the one-thread text. Only the calling thread touches the output; the others
// start with every signal blocked, so that signals (and their handlers) stay the caller's. At
// most a few pieces per thread are held at once, in buffers used again for later pieces.
class ThreadedWriter {
 public:
  // Containers with fewer entries are written whole, as one entry of their container's run.
  static constexpr size_t kSplitFrom = 64;
  // Fewer entries in the runs than this, and the document is written on the calling thread.
  static constexpr size_t kThreadsFrom = 2048;
  // The pieces a thread is given per large container, and how many pieces per thread may be
  // taken past the last one handed on: pieces differ in size, and with fewer the threads wait
  // for the largest one more often than they work.
  static constexpr size_t kPiecesPerThread = 4;
  static constexpr size_t kAheadPerThread = 8;
  // The most entries in one piece: the pieces held at once bound the memory.
  static constexpr size_t kMostPerPiece = 128;
  // Unless that makes more pieces than this of one container, whose entries are then small.
  static constexpr size_t kMostPieces = 1024;

  ThreadedWriter(const Value& root, unsigned threads) : root_(root), threads_(threads) {}

  /// Whether `root` holds enough entries in runs to be worth the threads: a small document is
  /// written on the calling thread, with no question to the kernel.
  static bool worthThreads(const Value& root) {
    if (!root.isObject()) return false;
    const Object& top = root.asObject();
    const size_t count = top.size();
    if (count >= kSplitFrom) return count >= kThreadsFrom;
    size_t inRuns = 0;
    for (const Member& m : top.members()) {
      const size_t inner = m.value.isArray()    ? m.value.asArray().size()
                           : m.value.isObject() ? m.value.asObject().size()
                                                : 0;
      if (inner >= kSplitFrom) inRuns += inner;
    }
    return inRuns >= kThreadsFrom;
  }

  /// Plans the pieces of a non-empty object; false for any other root (written on one thread).
  bool plan() {
    if (!root_.isObject() || root_.asObject().empty()) return false;
    const Object& top = root_.asObject();
    Entries entries = entriesOf(root_);
    glue("{");
    if (entries.count >= kSplitFrom) {
      addRuns(root_, 0, entries, 0, entries.count, false);
    } else {
      size_t pending = 0;  // the first entry of the run not planned yet
      bool written = false;
      bool pendingAfterOthers = false;
      for (size_t i = 0; i < entries.count; ++i) {
        const Member* m = entries.member(top, i);
        if (m == nullptr) continue;
        Entries inner = entriesOf(m->value);
        if (inner.count < kSplitFrom) {
          if (pending == i) pendingAfterOthers = written;
          written = true;
          continue;
        }
        if (pending < i) addRun(root_, 0, entries, pending, i, pendingAfterOthers);
        std::string& text = glue(written ? ",\n\t" : "\n\t");
        appendName(text, m->name());
        text += m->value.isArray() ? '[' : '{';
        addRuns(m->value, 1, inner, 0, inner.count, false);
        glue(m->value.isArray() ? "\n\t]" : "\n\t}");
        written = true;
        pending = i + 1;
      }
      if (pending < entries.count) addRun(root_, 0, entries, pending, entries.count, pendingAfterOthers);
    }
    glue("\n}\n");
    return true;
  }

  /// Writes the planned pieces to `output`.
  void write(Output& output) {
    Arena::share(true);
    startWorkers();
    std::exception_ptr failed;
    try {
      failed = handOn(output);
    } catch (...) {
      failed = std::current_exception();  // the output's own, or a buffer that could not grow
    }
    stopWorkers();
    Arena::share(false);
    if (failed) std::rethrow_exception(failed);
  }

 private:
  // Hands the pieces to the output in order until one fails to be written (its failure, which is
  // raised once the threads have stopped) or the output refuses one.
  std::exception_ptr handOn(Output& output) {
    for (size_t i = 0; i < pieces_.size(); ++i) {
      Piece& piece = pieces_[i];
      {
        std::unique_lock<std::mutex> hold(mutex_);
        if (next_ == i) {
          // No other thread has taken it: this one writes it.
          ++next_;
          if (piece.isRun) {
            hold.unlock();
            writePiece(piece, mainWriter_);
            hold.lock();
          }
        }
        pieceDone_.wait(hold, [&] { return piece.done; });
      }
      if (piece.failure) return piece.failure;
      const bool ok = output.append(piece.text);
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (piece.isRun) spare_.push_back(std::move(piece.text));
        piece.text = std::string();
        emitted_ = i + 1;
      }
      workReady_.notify_one();
      if (!ok) break;
    }
    return nullptr;
  }

  struct Piece {
    std::string text;  // a glue piece's from the start, a run's once written
    Run run;
    bool isRun = false;
    bool done = false;  // written (a glue piece always)
    std::exception_ptr failure;
  };

  // The entries of a container as writeRun takes them; count 0 for a scalar.
  struct Entries {
    size_t count = 0;
    const uint32_t* slots = nullptr;
    const Member* const* members = nullptr;
    // The member at i, or nullptr for a deleted slot.
    const Member* member(const Object& object, size_t i) const {
      if (slots == nullptr) return members[i];
      return object.deleted(slots[i]) ? nullptr : &object.slot(slots[i]);
    }
  };

  // Collects the output of a run into its piece's text.
  class PieceOutput final : public Output {
   public:
    bool append(std::string_view piece) override {
      to->append(piece);
      return true;
    }
    Failure finish() override { return Failure(); }
    std::string* to = nullptr;
  };

  // A thread's writer, kept from one piece to the next with its window.
  struct PieceWriter {
    PieceOutput output;
    Writer writer{output};
  };

  Entries entriesOf(const Value& v) {
    Entries e;
    if (v.isArray()) {
      e.count = v.asArray().size();
    } else if (v.isObject()) {
      const Object& object = v.asObject();
      if (object.empty()) return e;
      if (std::span<const uint32_t> slots = object.slotsInNameOrder(); !slots.empty()) {
        e.slots = slots.data();
        e.count = slots.size();
      } else {
        std::vector<const Member*>& list = orders_.emplace_back();
        object.appendInNameOrder(list);
        e.members = list.data();
        e.count = list.size();
      }
    }
    return e;
  }

  std::string& glue(std::string_view text) {
    Piece& piece = pieces_.emplace_back();
    piece.text = std::string(text);  // not assign(): GCC 12 then warns of an overlap that cannot be
                                     // (-Wrestrict), once plan() is inlined
    piece.done = true;
    return piece.text;
  }

  void addRun(const Value& container, size_t depth, const Entries& e, size_t from, size_t to,
              bool afterOthers) {
    Piece& piece = pieces_.emplace_back();
    piece.isRun = true;
    piece.run = Run{&container, depth, from, to, e.slots, e.members, afterOthers};
  }

  // The entries [from, to) of a container in pieces for the threads; the first follows others
  // when `afterOthers`, and each later one when an entry before it is written.
  void addRuns(const Value& container, size_t depth, const Entries& e, size_t from, size_t to,
               bool afterOthers) {
    const size_t perThread = (to - from + threads_ * kPiecesPerThread - 1) / (threads_ * kPiecesPerThread);
    const size_t step = std::max(std::clamp<size_t>(perThread, 1, kMostPerPiece), (to - from) / kMostPieces);
    const Object* object = container.isObject() ? &container.asObject() : nullptr;
    bool written = afterOthers;
    for (size_t at = from; at < to; at += step) {
      const size_t end = std::min(to, at + step);
      addRun(container, depth, e, at, end, written);
      if (!written) {
        if (object == nullptr || e.slots == nullptr) {
          written = true;
        } else {
          for (size_t i = at; i < end && !written; ++i) written = !object->deleted(e.slots[i]);
        }
      }
    }
  }

  void writePiece(Piece& piece, PieceWriter& w) {
    std::exception_ptr failure;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!spare_.empty()) {
        piece.text = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    piece.text.clear();
    try {
      w.output.to = &piece.text;
      w.writer.writeRun(piece.run);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      piece.failure = failure;
      piece.done = true;
    }
    pieceDone_.notify_one();  // only the calling thread waits for pieces
  }

  void work() {
    PieceWriter w;
    for (;;) {
      Piece* piece = nullptr;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        workReady_.wait(hold, [&] { return stop_ || (next_ < pieces_.size() && next_ < emitted_ + ahead_); });
        if (stop_) return;
        piece = &pieces_[next_++];
      }
      if (piece->isRun) writePiece(*piece, w);
    }
  }

  void startWorkers() {
    ahead_ = threads_ * kAheadPerThread;
    SignalsBlocked blocked;
    if (!blocked.ok()) return;  // no thread then: this one writes every piece
    try {
      for (size_t i = 1; i < threads_; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
      // Fewer threads than asked for (none could start, or no room to keep one): the calling
      // thread takes what no other takes.
    }
  }

  void stopWorkers() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    workReady_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  const Value& root_;
  size_t threads_;
  std::deque<Piece> pieces_;
  std::deque<std::vector<const Member*>> orders_;  // name orders of small objects split
  PieceWriter mainWriter_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable workReady_;  // a piece may be taken, or the threads stop
  std::condition_variable pieceDone_;
  size_t next_ = 0;     // the first piece no thread has taken
  size_t emitted_ = 0;  // the pieces handed to the output
  size_t ahead_ = 0;    // how far past emitted_ a thread may take a piece
  bool stop_ = false;
  std::vector<std::string> spare_;  // buffers of pieces handed on, for later ones
};

unsigned forcedThreads = 0;  // see forceWriterThreads
// More threads than this gain little: the calling thread's writing to the output is the limit.
constexpr unsigned kMostWriterThreads = 4;

}  // namespace

void buildText(const Value& root, std::string& out) {
  StringOutput output(out);
  Writer(output).write(root);
}

Failure writeDocument(Output& output, const Value& root) {
  if (forcedThreads != 1 && (forcedThreads > 1 || ThreadedWriter::worthThreads(root))) {
    const unsigned threads =
        forcedThreads > 1 ? forcedThreads : std::min(usableProcessors(), kMostWriterThreads);
    if (threads > 1) {
      ThreadedWriter threaded(root, threads);
      if (threaded.plan()) {
        threaded.write(output);
        return output.finish();
      }
    }
  }
  Writer(output).write(root);
  return output.finish();
}

void forceWriterThreads(unsigned threads) { forcedThreads = threads; }

size_t quotedTextRoom(size_t n) { return escapedRoom(n) + 2; }

char* writeQuotedText(char* o, std::string_view s) { return writeQuoted(o, s); }

void pieces::appendValueText(const Value& value, size_t depth, std::string& out) {
  StringOutput output(out);
  Writer writer(output, depth);
  writer.writeValue(value);
  writer.flush();
}

void pieces::appendNameText(std::string_view name, std::string& out) { appendName(out, name); }

void appendMinimalString(std::string_view s, std::string& out) {
  out.push_back('"');
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\') {
      const std::array<char, 8>& e = kEscapes[c];
      out.append(e.data(), static_cast<size_t>(e[7]));
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

}  // namespace vornelith
