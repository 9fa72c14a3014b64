#include "document/pieces.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "document/numbers.h"
#include "document/object.h"
#include "document/reader.h"
#include "document/scan.h"
#include "document/stringdecode.h"
#include "document/structure.h"
#include "document/writer.h"
#include "system/utf8.h"

namespace vornelith::pieces {

namespace {

using structure::kNone;

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The first byte from i on that is no whitespace, or end. Most runs are none, one byte or a
// line's indentation: those are judged here, from one block; a longer run goes to the scans.
inline size_t skipSpace(const unsigned char* t, size_t i, size_t end) {
  if (i >= end || !scan::isSpace(t[i])) return i;
#if defined(__SSE2__)
  if (end - i >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const int space = scan::sse2::byteMask(block, ' ') | scan::sse2::byteMask(block, '\n') |
                      scan::sse2::byteMask(block, '\t') | scan::sse2::byteMask(block, '\r');
    if (space != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~static_cast<unsigned>(space)));
    i += 16;
  }
#endif
  return static_cast<size_t>(structure::skipSpace(t + i, t + end) - t);
}

// The first byte from i on for which scan::stopsWrite holds, or end; as skipSpace, most strings
// end within the block looked at here.
inline size_t toWriteStop(const unsigned char* t, size_t i, size_t end) {
#if defined(__SSE2__)
  if (end - i >= 16) {
    if (const unsigned stops = scan::writeStops(t + i); stops != 0)
      return i + static_cast<size_t>(__builtin_ctz(stops));
    i += 16;
  }
#endif
  return static_cast<size_t>(structure::toWriteStop(t + i, t + end) - t);
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// What numberEnd saw of a number: where its point stands (kNone without one), and whether it
// has an exponent.
struct NumberForm {
  size_t point = kNone;
  bool exponent = false;
};

// The end of the number that starts at i, by the reader's grammar: kNone where the reader
// refuses it.
inline size_t numberEnd(const unsigned char* t, size_t i, size_t end, NumberForm& form) {
  if (t[i] == '-') ++i;
  if (i >= end || !isDigit(t[i])) return kNone;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < end && isDigit(t[i])) ++i;
  }
  if (i < end && t[i] == '.') {
    form.point = i++;
    if (i >= end || !isDigit(t[i])) return kNone;
    while (i < end && isDigit(t[i])) ++i;
  }
  if (i < end && (t[i] == 'e' || t[i] == 'E')) {
    form.exponent = true;
    ++i;
    if (i < end && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= end || !isDigit(t[i])) return kNone;
    while (i < end && isDigit(t[i])) ++i;
  }
  return i;
}

size_t literalEnd(const unsigned char* t, size_t i, size_t end, std::string_view word) {
  if (end - i < word.size()) return kNone;
  for (size_t k = 0; k < word.size(); ++k)
    if (t[i + k] != static_cast<unsigned char>(word[k])) return kNone;
  return i + word.size();
}

// The end of the value that starts at i (no whitespace there), found as the reader would find
// it: brackets paired by kind, strings skipped whole, scalars by their grammar. kNone when the
// value does not end before `end`, or its first byte begins none.
size_t valueEnd(const unsigned char* t, size_t i, size_t end) {
  if (i >= end) return kNone;
  switch (t[i]) {
    case '{':
    case '[': {
      thread_local std::string open;  // the brackets open, innermost last
      return structure::containerEnd(t, i, end, open);
    }
    case '"': return structure::stringEnd(t, i, end);
    case 't': return literalEnd(t, i, end, "true");
    case 'f': return literalEnd(t, i, end, "false");
    case 'n': return literalEnd(t, i, end, "null");
    default:
      if (t[i] == '-' || isDigit(t[i])) {
        NumberForm form;
        return numberEnd(t, i, end, form);
      }
      return kNone;
  }
}

// Reads the string whose opening quote is at i, checked and decoded as the reader does: its
// text when it needs no decoding, else its decoded text copied into `arena`. Returns the end of
// the string, or kNone when the reader refuses it (or it does not close before `end`).
size_t readString(const unsigned char* t, size_t i, size_t end, Arena& arena, std::string_view& out) {
  const size_t first = i + 1;
  size_t j = first;
  for (;;) {
    j = toWriteStop(t, j, end);
    if (j >= end) return kNone;
    const unsigned char c = t[j];
    if (!scan::stopsRead(c)) {  // '<', '>' or '&', which the writer escapes and the reader takes
      ++j;
      continue;
    }
    if (c == '"') {
      out = std::string_view(reinterpret_cast<const char*>(t + first), j - first);
      return j + 1;
    }
    if (c >= 0x80) {
      if (size_t n = utf8Sequence(t + j, t + end); n > 0) {
        j += n;
        continue;
      }
    }
    break;  // a backslash, a control byte or a byte that begins no UTF-8 sequence
  }
  thread_local std::string decoded;
  decoded.assign(reinterpret_cast<const char*>(t + first), j - first);
  const unsigned char* p = t + j;
  if (strings::decodeRest<false>(p, t + end, true, decoded) != strings::Stop::Closed) return kNone;
  out = arena.copyString(decoded);
  if (out.data() == nullptr) out = std::string_view("");
  return static_cast<size_t>(p - t);
}

bool within(std::string_view text, Span span) { return span.begin < span.end && span.end <= text.size(); }

// The canonical text of a span straight from its text: a first pass checks all of it as the
// reader does and records its tokens (each container with where its tokens end, so nothing is
// scanned twice); a second writes them, each object's members in name order. What the writer
// would print as it stands (most strings and names, short integers and decimals, the literals)
// is copied from the text; the rest is decoded or converted and written by the writer's code.
class Transcoder {
 public:
  /// Spans from this size are left to the tree: the tokens hold 32-bit offsets.
  static constexpr size_t kLargest = size_t{1} << 31;

  bool transcode(std::string_view text, Span span, size_t depth, std::string& out) {
    t_ = bytesOf(text) + span.begin;
    size_ = span.size();
    tokens_.clear();
    names_.clear();
    orders_.clear();
    numbers_.clear();
    decoded_.clear();
    strings_.reset();
    if (!tokenize(depth < kMaxDepth ? kMaxDepth - depth : 0)) return false;
    out_ = &out;
    at_ = out.size();
    write(depth);
    out.resize(at_);
    return true;
  }

 private:
  static constexpr size_t kMaxDepth = 10000;

  enum class Kind : uint8_t { Object, Array, String, Number, Literal };
  // How a string or name is written: its text copied as it stands, its bytes escaped by the
  // writer, or its decoded text (decoded_) escaped by the writer.
  enum class Form : uint8_t { Copied, Escaped, Decoded };
  // How a number is written: its text copied, or its value (numbers_) formatted.
  static constexpr uint8_t kCopied = 0;
  static constexpr uint8_t kFormatted = 1;

  struct Token {
    uint32_t begin;  // the token's first byte, from the span's start
    uint32_t end;    // past its last byte (a container's closing bracket)
    // A container: the index of the first token after its own. A decoded string: its entry of
    // decoded_. A formatted number: its entry of numbers_.
    uint32_t link;
    Kind kind;
    uint8_t form;
  };

  // ---- The first pass: the reader's grammar, the tokens recorded.

  size_t skipSpace(size_t i) const { return pieces::skipSpace(t_, i, size_); }

  // The string whose opening quote is at i; false where the reader refuses it.
  [[gnu::always_inline]] bool string(size_t& i) {
    const size_t begin = i;
    size_t j = i + 1;
    Form form = Form::Copied;
    for (;;) {
      j = toWriteStop(t_, j, size_);
      if (j >= size_) return false;
      const unsigned char c = t_[j];
      if (c == '"') break;
      if (c == '\\') return decodedString(begin, j, i);
      if (c < 0x20) return false;
      if (c < 0x80) {  // '<', '>' or '&'
        form = Form::Escaped;
        ++j;
        continue;
      }
      const size_t n = utf8Sequence(t_ + j, t_ + size_);
      if (n == 0) return decodedString(begin, j, i);
      if (n == 3 && c == 0xE2 && t_[j + 1] == 0x80 && (t_[j + 2] == 0xA8 || t_[j + 2] == 0xA9))
        form = Form::Escaped;
      j += n;
    }
    i = j + 1;
    tokens_.push_back(Token{static_cast<uint32_t>(begin), static_cast<uint32_t>(i), 0, Kind::String,
                            static_cast<uint8_t>(form)});
    return true;
  }

  // The rest of a string from j, where its bytes stop being what it means.
  bool decodedString(size_t begin, size_t j, size_t& i) {
    scratch_.assign(reinterpret_cast<const char*>(t_ + begin + 1), j - begin - 1);
    const unsigned char* p = t_ + j;
    if (strings::decodeRest<false>(p, t_ + size_, true, scratch_) != strings::Stop::Closed) return false;
    i = static_cast<size_t>(p - t_);
    std::string_view decoded = strings_.copyString(scratch_);
    decoded_.push_back(decoded.data() == nullptr ? std::string_view("") : decoded);
    tokens_.push_back(Token{static_cast<uint32_t>(begin), static_cast<uint32_t>(i),
                            static_cast<uint32_t>(decoded_.size() - 1), Kind::String,
                            static_cast<uint8_t>(Form::Decoded)});
    return true;
  }

  // Whether the number text at [begin, end), well formed, is what formatNumber writes for its
  // value: an integer of at most 15 digits, or a number with a fraction of at most 15
  // significant digits in all, no zero at its end, and at most 5 zeros after the point before
  // the first digit that is not one (|x| >= 1e-6): such a decimal is the shortest text of the
  // double it reads as (15 digits always come back from a double), and formatNumber writes that
  // in plain notation below 1e21. Anything with an exponent is converted.
  bool copyable(size_t begin, size_t end, size_t point, bool exponent) const {
    if (exponent) return false;
    size_t i = begin + (t_[begin] == '-' ? 1 : 0);
    if (point == kNone) return end - i <= 15;
    if (t_[end - 1] == '0') return false;
    if (t_[i] == '0') {
      // 0.000ddd: the zeros after the point do not count, but only five may stand there.
      size_t first = point + 1;
      while (t_[first] == '0') ++first;
      return first - point - 1 <= 5 && end - first <= 15;
    }
    return end - i - 1 <= 15;
  }

  bool number(size_t& i) {
    const size_t begin = i;
    NumberForm form;
    const size_t j = numberEnd(t_, i, size_, form);
    if (j == kNone) return false;
    i = j;
    Token token{static_cast<uint32_t>(begin), static_cast<uint32_t>(j), 0, Kind::Number, kCopied};
    if (!copyable(begin, j, form.point, form.exponent)) {
      const NumberResult r =
          parseNumber(std::string_view(reinterpret_cast<const char*>(t_ + begin), j - begin));
      if (r.overflow) return false;
      token.form = kFormatted;
      token.link = static_cast<uint32_t>(numbers_.size());
      numbers_.push_back(r.value);
    }
    tokens_.push_back(token);
    return true;
  }

  bool literal(size_t& i, std::string_view word) {
    if (size_ - i < word.size() || std::memcmp(t_ + i, word.data(), word.size()) != 0) return false;
    tokens_.push_back(
        Token{static_cast<uint32_t>(i), static_cast<uint32_t>(i + word.size()), 0, Kind::Literal, 0});
    i += word.size();
    return true;
  }

  // The whole span as one value, checked as the reader checks it, with at most `maxDepth`
  // containers open at once.
  bool tokenize(size_t maxDepth) {
    open_.clear();
    size_t i = 0;
    if (size_ == 0 || scan::isSpace(t_[0])) return false;
  value:
    if (i >= size_) return false;
    switch (t_[i]) {
      case '{':
      case '[': {
        if (open_.size() == maxDepth) return false;
        const bool object = t_[i] == '{';
        open_.push_back(static_cast<uint32_t>(tokens_.size()));
        // Until it closes, an object's `end` holds where its members' names begin in names_.
        tokens_.push_back(Token{static_cast<uint32_t>(i), static_cast<uint32_t>(names_.size()), 0,
                                object ? Kind::Object : Kind::Array, 0});
        i = skipSpace(i + 1);
        if (i < size_ && t_[i] == static_cast<unsigned char>(object ? '}' : ']')) goto close;
        if (object) goto key;
        goto value;
      }
      case '"':
        if (!string(i)) return false;
        break;
      case 't':
        if (!literal(i, "true")) return false;
        break;
      case 'f':
        if (!literal(i, "false")) return false;
        break;
      case 'n':
        if (!literal(i, "null")) return false;
        break;
      default:
        if (t_[i] != '-' && !isDigit(t_[i])) return false;
        if (!number(i)) return false;
        break;
    }
  after_value:
    if (open_.empty()) return i == size_;
    i = skipSpace(i);
    if (i >= size_) return false;
    if (t_[i] == ',') {
      i = skipSpace(i + 1);
      if (tokens_[open_.back()].kind == Kind::Object) goto key;
      goto value;
    }
    if (t_[i] != static_cast<unsigned char>(tokens_[open_.back()].kind == Kind::Object ? '}' : ']'))
      return false;
  close : {
    Token& container = tokens_[open_.back()];
    container.link = static_cast<uint32_t>(tokens_.size());
    if (container.kind == Kind::Object) {
      // Its members put in name order now, while their names are at hand: from here on its
      // `begin` and `end` are where that order stands in orders_.
      const size_t first = container.end;
      container.begin = static_cast<uint32_t>(orders_.size());
      if (!orderSmall(names_.data() + first, names_.size() - first))
        orderLarge(names_.data() + first, names_.size() - first);
      container.end = static_cast<uint32_t>(orders_.size());
      names_.resize(first);
    }
    open_.pop_back();
    ++i;
    goto after_value;
  }
  key:
    if (i >= size_ || t_[i] != '"' || !string(i)) return false;
    names_.push_back(static_cast<uint32_t>(tokens_.size() - 1));
    i = skipSpace(i);
    if (i >= size_ || t_[i] != ':') return false;
    i = skipSpace(i + 1);
    goto value;
  }

  // ---- The second pass: the tokens written.

  // The index of the token after the value at token k.
  uint32_t after(uint32_t k) const {
    // Without a branch: the kinds of the values that follow one another vary.
    const Token& token = tokens_[k];
    const uint32_t container =
        static_cast<uint8_t>(token.kind) <= static_cast<uint8_t>(Kind::Array) ? ~0u : 0u;
    return (token.link & container) | ((k + 1) & ~container);
  }

  // A string token's bytes as the document holds them.
  std::string_view textOf(const Token& token) const {
    if (token.form == static_cast<uint8_t>(Form::Decoded)) return decoded_[token.link];
    return std::string_view(reinterpret_cast<const char*>(t_ + token.begin + 1), token.end - token.begin - 2);
  }

  // Room that the copies below may write past what they leave: whole 32-byte stores.
  static constexpr size_t kSlack = 32;

  // Copies the n bytes of the text at `at` to o. Most are short: one fixed store of 16 or 32
  // bytes where the text goes on that far, instead of a call.
  char* copyText(char* o, size_t at, size_t n) const {
    const unsigned char* from = t_ + at;
    if (n <= 16 && size_ - at >= 16) {
      std::memcpy(o, from, 16);
    } else if (n <= 32 && size_ - at >= 32) {
      std::memcpy(o, from, 32);
    } else {
      std::memcpy(o, from, n);
    }
    return o + n;
  }

  static char* putTabs(char* o, size_t n) {
    static constexpr char kTabs[kSlack] = {'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                           '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                           '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'};
    if (n <= kSlack) {
      std::memcpy(o, kTabs, kSlack);
    } else {
      std::memset(o, '\t', n);
    }
    return o + n;
  }

  // Room for n bytes and the slack after them.
  char* room(size_t n) {
    n += kSlack;
    std::string& out = *out_;
    if (out.size() - at_ < n) out.resize(std::max(at_ + n, out.size() * 2));
    return out.data() + at_;
  }
  void advance(char* o) { at_ = static_cast<size_t>(o - out_->data()); }

  // The room writeScalar needs for token k.
  size_t scalarRoom(const Token& token) const {
    switch (token.kind) {
      case Kind::Number: return token.form == kCopied ? token.end - token.begin : kMaxNumberText;
      case Kind::String: return stringRoom(token);
      default: return 5;
    }
  }
  size_t stringRoom(const Token& token) const {
    if (token.form == static_cast<uint8_t>(Form::Copied)) return token.end - token.begin;
    return quotedTextRoom(textOf(token).size());
  }

  char* writeString(char* o, const Token& token) const {
    if (token.form == static_cast<uint8_t>(Form::Copied)) {
      return copyText(o, token.begin, token.end - token.begin);
    }
    return writeQuotedText(o, textOf(token));
  }

  char* writeScalar(char* o, const Token& token) const {
    if (token.kind == Kind::String) return writeString(o, token);
    if (token.kind == Kind::Number && token.form == kFormatted)
      return o + formatNumber(numbers_[token.link], o);
    return copyText(o, token.begin, token.end - token.begin);
  }

  struct Frame {
    bool isObject;
    uint32_t next;  // an object: the next entry of orders_; an array: the next element's token
    uint32_t end;
    bool written = false;
  };

  // Opens the container at token k: its empty text, or its bracket and a frame. False for a
  // scalar.
  bool open(uint32_t k) {
    const Token& token = tokens_[k];
    if (token.kind != Kind::Object && token.kind != Kind::Array) return false;
    const bool object = token.kind == Kind::Object;
    if (token.link == k + 1) {
      char* o = room(2);
      o[0] = object ? '{' : '[';
      o[1] = object ? '}' : ']';
      advance(o + 2);
      return true;
    }
    char* o = room(1);
    *o = object ? '{' : '[';
    advance(o + 1);
    if (!object) {
      frames_.push_back(Frame{false, k + 1, token.link});
      return true;
    }
    frames_.push_back(Frame{true, token.begin, token.end});
    return true;
  }

  // The members whose name tokens are the n at `names` (an object's, in text order) in name
  // order (as the writer orders them: bytes compared unsigned, a prefix first; of a name held
  // twice, the last), their name tokens appended to orders_. A few members, the most common case, are sorted
  // here by insertion as the writer sorts a small object, their first eight bytes compared as one word;
  // false, with nothing done, for more than kSmall.
  static constexpr size_t kSmall = 8;
  bool orderSmall(const uint32_t* names, size_t count) {
    struct Named {
      uint64_t key;  // the first eight bytes, big-endian, zeros after a shorter name
      std::string_view name;
      uint32_t token;
    };
    Named sorted[kSmall];
    size_t n = 0;
    if (count > 2 * kSmall) return false;  // too many to fold into kSmall (and a quick no)
    for (size_t at = 0; at < count; ++at) {
      const uint32_t m = names[at];
      const std::string_view name = textOf(tokens_[m]);
      const Named named{prefixWord(name), name, m};
      size_t j = n;
      int c = 1;
      while (j > 0 && (c = compare(sorted[j - 1], named)) > 0) {
        if (j == kSmall) return false;
        sorted[j] = sorted[j - 1];
        --j;
      }
      if (j > 0 && c == 0) {
        // The later takes the earlier one's place.
        sorted[j - 1] = named;
        for (size_t i = j; i < n; ++i) sorted[i] = sorted[i + 1];
        continue;
      }
      if (n == kSmall) return false;
      sorted[j] = named;
      ++n;
    }
    for (size_t i = 0; i < n; ++i) orders_.push_back(sorted[i].token);
    return true;
  }
  template <class Named>
  static int compare(const Named& a, const Named& b) {
    if (a.key != b.key) return a.key < b.key ? -1 : 1;
    return a.name.compare(b.name);
  }
  static uint64_t prefixWord(std::string_view name) {
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const size_t n = std::min<size_t>(name.size(), 8);
    if constexpr (std::endian::native == std::endian::little) {
      return __builtin_bswap64(scan::bytesAsWord(p, n));  // from loads of the name's bytes only
    } else {
      uint64_t w = 0;
      for (size_t i = 0; i < 8; ++i) w = w << 8 | (i < n ? p[i] : 0);
      return w;
    }
  }

  // Many members: the writer's own order of an object of them, each holding its name's token.
  void orderLarge(const uint32_t* names, size_t count) {
    auto* held = strings_.allocateArray<vornelith::Member>(count);
    for (size_t at = 0; at < count; ++at)
      held[at] = strings_.member(textOf(tokens_[names[at]]), Value::number(names[at]));
    ordered_.clear();
    (new (strings_.allocate(sizeof(Object))) Object(strings_, held, count, true))
        ->appendInNameOrder(ordered_);
    for (const vornelith::Member* m : ordered_) orders_.push_back(static_cast<uint32_t>(m->value.asNumber()));
  }

  static constexpr size_t kNear = 4;
  static constexpr size_t kFar = 12;

  void write(size_t base) {
    frames_.clear();
    if (!open(0)) {
      advance(writeScalar(room(scalarRoom(tokens_[0])), tokens_[0]));
      return;
    }
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      const size_t depth = base + frames_.size();
      if (f.next == f.end) {
        const bool object = f.isObject;
        frames_.pop_back();
        char* o = room(depth + 1);
        *o++ = '\n';
        o = putTabs(o, depth - 1);
        *o++ = object ? '}' : ']';
        advance(o);
        continue;
      }
      uint32_t value;
      const Token* name = nullptr;
      if (f.isObject) {
        // A large object's members in name order lie anywhere in the text: what the next ones
        // read is fetched a few steps ahead (their tokens, then their text).
        if (f.next + kFar < f.end) __builtin_prefetch(&tokens_[orders_[f.next + kFar]]);
        if (f.next + kNear < f.end) {
          const uint32_t ahead = orders_[f.next + kNear];
          __builtin_prefetch(t_ + tokens_[ahead].begin);
          __builtin_prefetch(t_ + tokens_[ahead + 1].begin);
        }
        const uint32_t at = orders_[f.next++];
        name = &tokens_[at];
        value = at + 1;
      } else {
        value = f.next;
        f.next = after(value);
      }
      const Token& token = tokens_[value];
      const bool scalar = token.kind != Kind::Object && token.kind != Kind::Array;
      char* o =
          room(depth + 2 + (name != nullptr ? stringRoom(*name) + 2 : 0) + (scalar ? scalarRoom(token) : 0));
      if (f.written) *o++ = ',';
      f.written = true;
      *o++ = '\n';
      o = putTabs(o, depth);
      if (name != nullptr) {
        o = writeString(o, *name);
        *o++ = ':';
        *o++ = ' ';
      }
      if (scalar) {
        advance(writeScalar(o, token));
        continue;
      }
      advance(o);
      open(value);
    }
  }

  const unsigned char* t_ = nullptr;
  size_t size_ = 0;
  std::vector<Token> tokens_;
  std::vector<uint32_t> open_;  // the containers open in the first pass
  std::vector<double> numbers_;
  std::vector<std::string_view> decoded_;
  std::string scratch_;
  Arena strings_;  // decoded strings
  std::string* out_ = nullptr;
  size_t at_ = 0;  // the end of what is written in *out_
  std::vector<Frame> frames_;
  std::vector<uint32_t> names_;   // the name tokens of the open objects' members, in text order
  std::vector<uint32_t> orders_;  // each object's name tokens in name order, one run an object
  std::vector<const vornelith::Member*> ordered_;  // a large object's order
};

}  // namespace

bool topLevel(std::string_view text, Span& value) {
  const unsigned char* t = bytesOf(text);
  const size_t begin = skipSpace(t, 0, text.size());
  const size_t end = valueEnd(t, begin, text.size());
  if (end == kNone) return false;
  value = Span{begin, end};
  return true;
}

bool splitObject(std::string_view text, Span object, Arena& names, std::vector<MemberSpan>& out) {
  if (!within(text, object) || text[object.begin] != '{') return false;
  const unsigned char* t = bytesOf(text);
  const size_t end = object.end;
  const size_t kept = out.size();
  const auto refuse = [&] {
    out.resize(kept);
    return false;
  };
  size_t i = skipSpace(t, object.begin + 1, end);
  if (i < end && t[i] == '}') return i + 1 == end || refuse();
  for (;;) {
    if (i >= end || t[i] != '"') return refuse();
    std::string_view name;
    i = readString(t, i, end, names, name);
    if (i == kNone) return refuse();
    i = skipSpace(t, i, end);
    if (i >= end || t[i] != ':') return refuse();
    const size_t begin = skipSpace(t, i + 1, end);
    i = valueEnd(t, begin, end);
    if (i == kNone) return refuse();
    out.push_back(MemberSpan{name, Span{begin, i}});
    i = skipSpace(t, i, end);
    if (i >= end) return refuse();
    if (t[i] == '}') return i + 1 == end || refuse();
    if (t[i] != ',') return refuse();
    i = skipSpace(t, i + 1, end);
  }
}

bool splitArray(std::string_view text, Span array, std::vector<Span>& out) {
  if (!within(text, array) || text[array.begin] != '[') return false;
  const unsigned char* t = bytesOf(text);
  const size_t end = array.end;
  const size_t kept = out.size();
  const auto refuse = [&] {
    out.resize(kept);
    return false;
  };
  size_t i = skipSpace(t, array.begin + 1, end);
  if (i < end && t[i] == ']') return i + 1 == end || refuse();
  for (;;) {
    const size_t begin = i;
    i = valueEnd(t, begin, end);
    if (i == kNone) return refuse();
    out.push_back(Span{begin, i});
    i = skipSpace(t, i, end);
    if (i >= end) return refuse();
    if (t[i] == ']') return i + 1 == end || refuse();
    if (t[i] != ',') return refuse();
    i = skipSpace(t, i + 1, end);
  }
}

Key keyOf(std::string_view text, Span element, std::string_view keyField, Arena& names,
          std::string_view& key) {
  if (!within(text, element)) return Key::Unusable;
  if (text[element.begin] != '{') return Key::None;
  thread_local std::vector<MemberSpan> members;
  members.clear();
  if (!splitObject(text, element, names, members)) return Key::Unusable;
  for (size_t i = members.size(); i-- > 0;) {
    if (members[i].name != keyField) continue;
    const Span value = members[i].value;
    if (text[value.begin] != '"') return Key::None;
    if (readString(bytesOf(text), value.begin, value.end, names, key) != value.end) return Key::Unusable;
    return Key::String;
  }
  return Key::None;
}

bool parseSpan(std::string_view text, Span value, size_t depth, Arena& arena, Value& out) {
  if (!within(text, value)) return false;
  const auto* t = bytesOf(text);
  if (scan::isSpace(t[value.begin]) || scan::isSpace(t[value.end - 1])) return false;
  ReadOptions options;
  options.strictEnd = true;
  options.depth = depth;
  options.anyKind = true;
  return parseDocument(text.substr(value.begin, value.size()), arena, out, options).ok();
}

bool appendCanonical(std::string_view text, Span value, size_t depth, std::string& out) {
  if (!within(text, value)) return false;
  if (value.size() < Transcoder::kLargest) {
    thread_local Transcoder transcoder;
    return transcoder.transcode(text, value, depth, out);
  }
  // A span too long for the transcoder's offsets: through the tree.
  thread_local Arena arena;
  arena.reset();
  Value v;
  if (!parseSpan(text, value, depth, arena, v)) return false;
  appendValueText(v, depth, out);
  return true;
}

}  // namespace vornelith::pieces
