#include "writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "numbers.h"
#include "scan.h"
#include "system/utf8.h"

namespace vornelith {

namespace {

// A window of the output text: every append first makes room for its worst case, so the inner
// loops write through a raw pointer. When the window fills, it is handed to the output and
// reused, so the text is never held whole here and the same memory stays warm in the cache.
class TextBuffer {
 public:
  static constexpr size_t kWindow = 1 << 20;

  explicit TextBuffer(Output& output) : output_(output), data_(new char[kWindow]), capacity_(kWindow) {}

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
  void tabs(size_t n) {
    std::memset(room(n), '\t', n);
    len_ += n;
  }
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
    if (n > capacity_) {
      // One value larger than the window (a huge string): a window of its size.
      data_.reset(new char[n]);
      capacity_ = n;
    }
  }
  Output& output_;
  std::unique_ptr<char[]> data_;
  size_t capacity_;
  size_t len_ = 0;
  bool ok_ = true;
};

// Writes the bytes of [p, segmentEnd) to o, escaped; `end` is the end of the whole string, which
// a UTF-8 sequence that begins before segmentEnd may reach into. Returns the new end of o.
char* escapeRun(char* o, const unsigned char*& p, const unsigned char* segmentEnd, const unsigned char* end) {
  static const char kHex[] = "0123456789abcdef";
  while (p < segmentEnd) {
    const unsigned char* run = p;
    p = scan::skipWrite(p, segmentEnd);
    std::memcpy(o, run, static_cast<size_t>(p - run));
    o += p - run;
    if (p >= segmentEnd) break;
    unsigned char c = *p;
    if (c >= 0x80) {
      size_t n = utf8Sequence(p, end);
      if (n == 0) {
        std::memcpy(o, "\\ufffd", 6);
        o += 6;
        ++p;
      } else if (n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
        std::memcpy(o, p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
        o += 6;
        p += 3;
      } else {
        std::memcpy(o, p, n);
        o += n;
        p += n;
      }
      continue;
    }
    ++p;
    *o++ = '\\';
    switch (c) {
      case '"': *o++ = '"'; break;
      case '\\': *o++ = '\\'; break;
      case '\b': *o++ = 'b'; break;
      case '\t': *o++ = 't'; break;
      case '\n': *o++ = 'n'; break;
      case '\f': *o++ = 'f'; break;
      case '\r': *o++ = 'r'; break;
      default:
        *o++ = 'u';
        *o++ = '0';
        *o++ = '0';
        *o++ = kHex[c >> 4];
        *o++ = kHex[c & 0xf];
        break;
    }
  }
  return o;
}

void writeString(TextBuffer& buf, std::string_view s) {
  // Long strings go out in segments, so the window never has to hold a whole one escaped.
  constexpr size_t kSegment = size_t{64} * 1024;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  if (s.size() <= kSegment) {
    // Most strings need no escape: copy the string whole, then look in the copy for the first
    // byte that needs one, where whole 16-byte loads stay inside the window. Room for the worst
    // case: every byte a six-byte escape, a UTF-8 sequence three bytes past, the quotes.
    char* start = buf.room((s.size() + 3) * 6 + 2);
    char* o = start;
    *o++ = '"';
    std::memcpy(o, p, s.size());
    size_t plain = scan::plainPrefix(reinterpret_cast<const unsigned char*>(o), s.size());
    o += plain;
    p += plain;
    if (p < end) o = escapeRun(o, p, end, end);
    *o++ = '"';
    buf.advance(static_cast<size_t>(o - start));
    return;
  }
  buf.put('"');
  while (p < end) {
    const unsigned char* segmentEnd = static_cast<size_t>(end - p) > kSegment ? p + kSegment : end;
    char* start = buf.room((static_cast<size_t>(segmentEnd - p) + 3) * 6);
    buf.advance(static_cast<size_t>(escapeRun(start, p, segmentEnd, end) - start));
  }
  buf.put('"');
}

void writeScalar(TextBuffer& buf, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: buf.put("null"); break;
    case Kind::Bool: buf.put(v.asBool() ? std::string_view("true") : std::string_view("false")); break;
    case Kind::Number: buf.advance(formatNumber(v.asNumber(), buf.room(kMaxNumberText))); break;
    case Kind::String: writeString(buf, v.asString()); break;
    default: break;
  }
}

// Writes without recursion: a document may nest 10000 levels, and each open container is one
// frame here. Object members are written from a sorted list of pointers kept in one shared
// vector; a frame owns the tail of it from `start`.
class Writer {
 public:
  explicit Writer(Output& output) : buf_(output) {}

  void write(const Value& root) {
    if (!openContainer(root)) writeScalar(buf_, root);
    while (!frames_.empty() && buf_.ok()) {
      Frame& f = frames_.back();
      if (f.slots != nullptr) {
        while (f.next < f.count && f.object->deleted(f.slots[f.next])) ++f.next;
      }
      if (f.next == f.count) {
        size_t depth = frames_.size() - 1;
        bool isObject = f.isObject;
        if (isObject) sorted_.resize(f.start);
        frames_.pop_back();
        buf_.put('\n');
        buf_.tabs(depth);
        buf_.put(isObject ? '}' : ']');
        continue;
      }
      {
        size_t depth = frames_.size();
        char* o = buf_.room(depth + 2);
        char* start = o;
        if (f.written++ > 0) *o++ = ',';
        *o++ = '\n';
        std::memset(o, '\t', depth);
        buf_.advance(static_cast<size_t>(o - start) + depth);
      }
      Value v;
      if (f.isObject) {
        const Member* m = f.slots != nullptr ? &f.object->slot(f.slots[f.next]) : sorted_[f.start + f.next];
        prefetchAhead(f);
        writeString(buf_, m->name());
        buf_.put(std::string_view(": "));
        v = m->value;
      } else {
        v = f.items[f.next];
      }
      ++f.next;
      if (!openContainer(v)) writeScalar(buf_, v);
    }
    buf_.put('\n');
    buf_.flush();
  }

 private:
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
        frames_.push_back(Frame{false, a.begin(), 0, a.size(), 0});
      }
      return true;
    }
    if (v.isObject()) {
      const Object& object = v.asObject();
      if (std::span<const uint32_t> slots = object.slotsInNameOrder(); !slots.empty() && object.size() > 0) {
        buf_.put('{');
        frames_.push_back(Frame{true, nullptr, sorted_.size(), slots.size(), 0, 0, &object, slots.data()});
        return true;
      }
      size_t start = sorted_.size();
      size_t count = collectMembers(v.asObject());
      if (count == 0) {
        buf_.put("{}");
      } else {
        buf_.put('{');
        frames_.push_back(Frame{true, nullptr, start, count, 0});
      }
      return true;
    }
    return false;
  }

  // Members of a sorted object lie anywhere in memory: fetch those a few steps ahead, first the
  // member, then (once it is there) its name and the object it holds.
  void prefetchAhead(const Frame& f) const {
    constexpr size_t kNear = 4;
    constexpr size_t kFar = 12;
    if (f.slots != nullptr) {
      if (f.next + kFar < f.count) __builtin_prefetch(&f.object->slot(f.slots[f.next + kFar]));
      if (f.next + kNear < f.count) prefetchMember(f.object->slot(f.slots[f.next + kNear]));
      return;
    }
    size_t i = f.start + f.next;
    size_t end = f.start + f.count;
    if (i + kFar < end) __builtin_prefetch(sorted_[i + kFar]);
    if (i + kNear < end) prefetchMember(*sorted_[i + kNear]);
  }
  static void prefetchMember(const Member& ahead) {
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

}  // namespace

void buildText(const Value& root, std::string& out) {
  StringOutput output(out);
  Writer(output).write(root);
}

Failure writeDocument(Output& output, const Value& root) {
  Writer(output).write(root);
  return output.finish();
}

}  // namespace vornelith
