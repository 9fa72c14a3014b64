#include "document/reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "document/numbers.h"
#include "document/object.h"
#include "document/scan.h"
#include "document/stringdecode.h"
#include "system/utf8.h"

namespace vornelith {

namespace {

constexpr size_t kMaxDepth = 10000;

// Where the reader stood when a byte broke the grammar; each names the words of the message.
enum class Context : uint8_t {
  BeginValue,
  BeginKey,
  AfterKey,
  AfterPair,
  AfterElement,
  InString,
  InEscape,
  InHex,
  InNumber,
  AfterPoint,
  InExponent,
  TrueR,
  TrueU,
  TrueE,
  FalseA,
  FalseL,
  FalseS,
  FalseE,
  NullU,
  NullL1,
  NullL2,
  MaxDepth,
  AfterTop,
  Count,  // the number of contexts, not one of them
};

constexpr const char* kContextText[] = {
    "looking for beginning of value",
    "looking for beginning of object key string",
    "after object key",
    "after object key:value pair",
    "after array element",
    "in string literal",
    "in string escape code",
    "in \\u hexadecimal character escape",
    "in numeric literal",
    "after decimal point in numeric literal",
    "in exponent of numeric literal",
    "in literal true (expecting 'r')",
    "in literal true (expecting 'u')",
    "in literal true (expecting 'e')",
    "in literal false (expecting 'a')",
    "in literal false (expecting 'l')",
    "in literal false (expecting 's')",
    "in literal false (expecting 'e')",
    "in literal null (expecting 'u')",
    "in literal null (expecting 'l')",
    "in literal null (expecting 'l')",
    "exceeded max depth",
    "after top-level value",
};
static_assert(std::size(kContextText) == static_cast<size_t>(Context::Count), "one text per context");

// The contexts of the second and later letters of each literal.
constexpr Context kTrueContexts[] = {Context::TrueR, Context::TrueU, Context::TrueE};
constexpr Context kFalseContexts[] = {Context::FalseA, Context::FalseL, Context::FalseS, Context::FalseE};
constexpr Context kNullContexts[] = {Context::NullU, Context::NullL1, Context::NullL2};

void appendHex(std::string& out, unsigned v, int digits) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xf]);
}

// How an offending byte is shown between the quotes of a syntax failure.
void quoteByte(std::string& out, unsigned char c) {
  switch (c) {
    case '\'': out += "\\'"; return;
    case '\\': out += "\\\\"; return;
    case 0x07: out += "\\a"; return;
    case 0x08: out += "\\b"; return;
    case 0x09: out += "\\t"; return;
    case 0x0A: out += "\\n"; return;
    case 0x0B: out += "\\v"; return;
    case 0x0C: out += "\\f"; return;
    case 0x0D: out += "\\r"; return;
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x80) {
    out += "\\x";
    appendHex(out, c, 2);
  } else if (c >= 0xA1 && c != 0xAD) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out += "\\u";
    appendHex(out, c, 4);
  }
}

Failure syntaxFailure(unsigned char c, Context context) {
  std::string message = "invalid character '";
  quoteByte(message, c);
  message += "' ";
  message += kContextText[static_cast<size_t>(context)];
  return Failure(std::move(message));
}

Failure kindFailure(const char* kind) {
  return Failure(std::string("json: cannot unmarshal ") + kind + " where a JSON object is required");
}

Failure rangeFailure(std::string_view text) {
  std::string message = "json: cannot unmarshal number ";
  message.append(text);
  message += " beyond the range of a 64-bit floating-point number";
  return Failure(std::move(message));
}

inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// What a step of the parse came to: done with this token (or the whole text), failed (the
// failure is kept by the parser), or stopped at the end of a window that more text follows.
enum class Step : uint8_t { Ok, Failed, More };

// Bytes after the text in the window: zeros, which hold no whitespace and stop every scanning
// loop, so the tight loops test the bound only once they stop.
constexpr size_t kParsePadding = 64;

// The strings of a document, back to back in pieces of the arena: most names and values are a
// few bytes long, and the arena would round each to 8. The last 16 bytes of a piece hold no
// string, so the 16 bytes from the start of any string are the piece's.
//
// Documents repeat their member names over and over: once a document has filled its first
// piece, a short name is first looked up among the recent ones (a table indexed by a hash of its
// bytes, one name an entry) and shared when it is there. The result is the same text; only fewer
// bytes are stored, and fewer fresh pages touched. (Values repeat much less: looking them up
// cost more than it saved.)
class StringStore {
 public:
  /// What a string is: only names are looked up among the recent ones.
  enum Use : uint8_t { Name, Text };

  explicit StringStore(Arena& arena) : arena_(arena) {}

  /// A copy of the n bytes at s; 16 bytes from s on must be readable (the window's padding
  /// makes sure of that), so a short string is one fixed-size copy.
  std::string_view copyFromWindow(const unsigned char* s, size_t n, Use use) {
    if (use == Text) return copyText(s, n, n <= 16);
    if (n - 1 < 16) {
      if (seen_ != nullptr) return shared(s, n);
      if (n <= static_cast<size_t>(limit_ - cursor_)) return store16(s, n);
    }
    return copy(s, n);
  }

  /// A copy of the n bytes at s: a text (see Value::storedString) or a name.
  std::string_view copy(const void* s, size_t n, Use use) {
    return use == Text ? copyText(s, n, false) : copy(s, n);
  }

 private:
  static constexpr size_t kPiece = size_t{64} * 1024;
  static constexpr size_t kFirstPiece = 1024;
  static constexpr int kSeenBits = 10;
  static constexpr size_t kSeen = size_t{1} << kSeenBits;  // entries of the table

  std::string_view copy(const void* s, size_t n) {
    if (n == 0) return std::string_view("");  // never a null pointer: users may copy from it
    if (n > static_cast<size_t>(limit_ - cursor_)) {
      if (n > kPiece / 8) return arena_.copyString(std::string_view(static_cast<const char*>(s), n));
      newPiece(n);
    }
    char* p = cursor_;
    std::memcpy(p, s, n);
    cursor_ += n;
    return {p, n};
  }

  // Text with its length in front; `padded` when 16 bytes from s on are readable, so that a
  // short text is one fixed-size copy.
  std::string_view copyText(const void* s, size_t n, bool padded) {
    const size_t need = n + Value::textHeader(n);
    if (need > static_cast<size_t>(limit_ - cursor_)) {
      if (need > kPiece / 8) return arena_.storeText(s, n);
      newPiece(need);
    }
    Value::writeTextHeader(cursor_, n);
    char* p = cursor_ + Value::textHeader(n);
    std::memcpy(p, s, padded ? 16 : n);  // what lands past the text is overwritten by the next
    cursor_ = p + n;
    return {p, n};
  }

  // A string of 1 to 16 bytes met before: its bytes (zero past its end), where it is stored.
  struct Seen {
    uint64_t low;
    uint64_t high;
    const char* at;
    uint64_t size;
  };

  std::string_view store16(const unsigned char* s, size_t n) {
    char* p = cursor_;
    std::memcpy(p, s, 16);  // what lands past the string is overwritten by the next one
    cursor_ += n;
    return {p, n};
  }

  std::string_view shared(const unsigned char* s, size_t n) {
    uint64_t low;
    uint64_t high;
    std::memcpy(&low, s, 8);
    std::memcpy(&high, s + 8, 8);
    if constexpr (std::endian::native == std::endian::little) {
      // Keep the string's own bytes: the first n of the 16.
      low &= n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
      high &= n <= 8 ? 0 : n == 16 ? ~uint64_t{0} : (uint64_t{1} << (8 * (n - 8))) - 1;
    } else {
      unsigned char bytes[16] = {};
      std::memcpy(bytes, s, n);
      std::memcpy(&low, bytes, 8);
      std::memcpy(&high, bytes + 8, 8);
    }
    uint64_t h = (low ^ (high * 0x9E3779B97F4A7C15u) ^ n) * 0xD6E8FEB86659FD93u;
    Seen& e = seen_[h >> (64 - kSeenBits)];
    if (e.low == low && e.high == high && e.size == n) return {e.at, n};
    if (n > static_cast<size_t>(limit_ - cursor_)) newPiece(n);
    std::string_view stored = store16(s, n);
    e = Seen{low, high, stored.data(), n};
    return stored;
  }

  // A piece with room for `need` bytes. Pieces grow from a small first one to kPiece, so that a
  // small document keeps its strings on the pages of its values.
  void newPiece(size_t need) {
    // Once it has filled kPiece, the document is large enough to be worth the table.
    if (filled_ >= kPiece && seen_ == nullptr) {
      seen_ = arena_.allocateArray<Seen>(kSeen);
      std::memset(static_cast<void*>(seen_), 0, kSeen * sizeof(Seen));
    }
    const size_t size = std::max(nextPiece_, need + 16);
    cursor_ = static_cast<char*>(arena_.allocate(size));
    limit_ = cursor_ + size - 16;
    filled_ += size;
    nextPiece_ = std::min(nextPiece_ * 4, kPiece);
  }

  Arena& arena_;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  size_t nextPiece_ = kFirstPiece;
  size_t filled_ = 0;     // bytes of the pieces so far
  Seen* seen_ = nullptr;  // recent names, kSeen entries
};

// One pass over the text that checks the grammar and builds the values at the same time. A
// syntax failure ends the read; the kind of the top-level value and numbers out of range are
// only judged once the whole value is known to be well formed, so a syntax failure anywhere
// wins over them.
//
// The text comes a window at a time. When a window ends inside a token and more text may
// follow, parse() answers Step::More: the caller keeps the bytes from resumeOffset() on, puts
// more text after them and calls parse() again, which goes on at that token. Tokens are
// strings, numbers and literals, brackets, colons and commas; a token's bytes stay in the
// window until it is complete, and whitespace between tokens is never kept. Open containers are
// kept across windows, so the window is bounded by the longest token. A long string or run of
// digits is not checked again from its start: the parse goes on where the last window ended.
class Parser {
 public:
  Parser(Arena& arena, const ReadOptions& options)
      : arena_(arena),
        members_(arena),
        strings_(arena),
        strictEnd_(options.strictEnd),
        wantPlace_(options.failedAt != nullptr || options.numberLosses != nullptr),
        losses_(options.numberLosses),
        maxDepth_(options.depth < kMaxDepth ? kMaxDepth - options.depth : 0),
        anyKind_(options.anyKind) {}

  /// Parses `size` bytes at `text`, which kParsePadding zero bytes follow; `last` when no text
  /// follows them. Step::Ok and Step::Failed settle the read (the failure is failure()).
  Step parse(const char* text, size_t size, bool last, Value& root);
  /// The failure of a parse that answered Step::Failed.
  Failure failure() { return std::move(failure_); }
  /// Where the unfinished token starts in the last window; the bytes before it are done with.
  size_t resumeOffset() const { return static_cast<size_t>(token_ - begin_); }
  /// The caller drops the first `done` bytes of the window at `window` before the next parse().
  void discard(const char* window, size_t done);
  /// Where the text failed, once parse() returned a failure of the text.
  const TextPlace& failurePlace() const { return failPlace_; }

 private:
  struct Frame {
    bool isObject;
    size_t start;  // first scratch entry of this container
  };

  // Where parse() goes on with the next window.
  enum class Resume : uint8_t { Start, Value, Key, Colon, AfterValue, AfterTop };

  // The members of the open objects, innermost last, in one growable block of the arena. The
  // top-level object closes last and owns all of them then: it takes the block over instead of
  // copying it, which for a document of one large object saves a copy as large as its members.
  class MemberStack {
   public:
    explicit MemberStack(Arena& arena) : arena_(arena) {}
    ~MemberStack() {
      if (data_ != nullptr) arena_.releaseGrowable(data_);
    }
    MemberStack(const MemberStack&) = delete;
    MemberStack& operator=(const MemberStack&) = delete;

    size_t size() const { return size_; }
    Member& back() { return data_[size_ - 1]; }
    void push(const Member& m) {
      if (size_ == capacity_) growBlock();
      data_[size_++] = m;
    }
    /// A new object holding the members from `start` on, which leave the stack.
    Object* popObject(size_t start) {
      Object* object = Object::make(arena_, std::span<const Member>(data_ + start, size_ - start), true);
      size_ = start;
      return object;
    }
    /// A new object holding every member, over the block itself; the stack is empty afterwards.
    Object* takeAll() {
      Object* object = new (arena_.allocate(sizeof(Object))) Object(arena_, data_, size_, capacity_, true);
      data_ = nullptr;
      size_ = capacity_ = 0;
      return object;
    }

   private:
    void growBlock() {
      size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
      data_ = static_cast<Member*>(data_ == nullptr ? arena_.allocateGrowable(capacity * sizeof(Member))
                                                    : arena_.grow(data_, capacity * sizeof(Member)));
      capacity_ = capacity;
    }

    Arena& arena_;
    Member* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
  };

  // Settles the read with `failure`.
  Step failWith(Failure failure) {
    failure_ = std::move(failure);
    return Step::Failed;
  }
  // The failure at p_: the input ended there, or its byte breaks the grammar in `context`. At
  // the end of a window that more text may follow, the token is only unfinished.
  Step fail(Context context) {
    if (p_ >= end_) {
      if (!last_) return Step::More;
      markFailure(end_);
      return failWith(Failure("unexpected EOF"));
    }
    markFailure(p_);
    return failWith(syntaxFailure(*p_, context));
  }
  // The place of the byte at `at` in the window (or of the window's end), when places are asked
  // for: lines are counted only then.
  TextPlace placeOf(const unsigned char* at) const;
  void markFailure(const unsigned char* at) {
    if (wantPlace_) failPlace_ = placeOf(at);
  }
  // A single byte is the common case (one space, or none); indentation runs go in blocks.
  void skipWhitespace() {
    if (scan::isSpace(*p_)) p_ = scan::skipSpace(p_ + 1);
  }
  // After a colon: one space or none nearly always, so a run goes to the block scan only from
  // its second byte on.
  void skipSpaceAfterColon() {
    if (scan::isSpace(*p_)) {
      ++p_;
      if (scan::isSpace(*p_)) p_ = scan::skipSpace(p_ + 1);
    }
  }
  Step scanString(std::string_view& out, StringStore::Use use);
  Step readString(const unsigned char* start, std::string_view& out, StringStore::Use use);
  Step decodeString(const unsigned char* start, std::string_view& out, StringStore::Use use);
  Step cutString(const unsigned char* start, bool decoding);
  Step scanNumber(Value& out);
  Step scanNumberSlowly(Value& out);
  Value numberValue(const unsigned char* start, bool exactRefused, bool mayLose = true);
  // Notes the number from `start` to p_, read as `value`, when that lost what its text says (a
  // number the exact conversion takes never does: below 2^53, at most 19 digits).
  void noteLoss(const unsigned char* start, double value);
  template <size_t N>
  Step scanLiteral(const char* word, const Context (&contexts)[N]);

  const unsigned char* begin_ = nullptr;
  const unsigned char* p_ = nullptr;
  const unsigned char* end_ = nullptr;
  const unsigned char* token_ = nullptr;  // start of the token being read
  bool last_ = false;                     // no text follows end_
  Resume resume_ = Resume::Start;
  Failure failure_;
  // A string that a window's end cut: how many of its bytes after the opening quote are checked,
  // and whether they took the slow path (decoded_ then holds them decoded).
  size_t stringDone_ = 0;
  bool stringDecoding_ = false;
  // A number that a window's end cut inside a run of digits: how many of its bytes are checked,
  // and which run it was in.
  enum class Digits : uint8_t { Integer, Fraction, Exponent };
  size_t numberDone_ = 0;
  Digits numberDigits_ = Digits::Integer;
  unsigned char top_ = 0;  // first byte of the top-level value
  Arena& arena_;
  std::vector<Frame> stack_;
  MemberStack members_;
  std::vector<Value> elements_;
  StringStore strings_;
  std::string decoded_;
  bool overflow_ = false;
  std::string firstOverflow_;  // the text of the first number out of range
  bool strictEnd_;
  bool wantPlace_;
  NumberLosses* losses_;
  size_t maxDepth_;  // the containers that may open inside the top-level value, itself included
  bool anyKind_;
  // The window's place in the whole text: bytes before it, and the line and the offset of the
  // line start at its first byte (kept only when places are asked for).
  size_t base_ = 0;
  size_t baseLine_ = 1;
  size_t baseLineStart_ = 0;
  TextPlace topPlace_;       // the top-level value's first byte
  TextPlace overflowPlace_;  // the first number out of range
  TextPlace failPlace_;
  // The last place placeOf worked out in this window, where it goes on counting lines.
  mutable const unsigned char* placedAt_ = nullptr;
  mutable TextPlace placed_;
};

TextPlace Parser::placeOf(const unsigned char* at) const {
  size_t line = baseLine_;
  size_t lineStart = baseLineStart_;
  const unsigned char* q = begin_;
  // Lines are counted on from the last place worked out in this window, where that lies before.
  if (placedAt_ != nullptr && placedAt_ <= at) {
    q = placedAt_;
    line = placed_.line;
    lineStart = placed_.offset - (placed_.column - 1);
  }
  while (q < at) {
    const void* feed = std::memchr(q, '\n', static_cast<size_t>(at - q));
    if (feed == nullptr) break;
    q = static_cast<const unsigned char*>(feed) + 1;
    ++line;
    lineStart = base_ + static_cast<size_t>(q - begin_);
  }
  const size_t offset = base_ + static_cast<size_t>(at - begin_);
  placedAt_ = at;
  placed_ = TextPlace{offset, line, offset - lineStart + 1};
  return placed_;
}

void Parser::discard(const char* window, size_t done) {
  if (wantPlace_) {
    const TextPlace next = placeOf(reinterpret_cast<const unsigned char*>(window) + done);
    baseLine_ = next.line;
    baseLineStart_ = next.offset - (next.column - 1);
  }
  placedAt_ = nullptr;
  base_ += done;
}

template <size_t N>
Step Parser::scanLiteral(const char* word, const Context (&contexts)[N]) {
  // word is the whole literal, one context per letter after the first; the first byte is
  // already known to match.
  ++p_;
  for (size_t i = 0; i < N; ++i, ++p_) {
    if (p_ >= end_ || *p_ != static_cast<unsigned char>(word[i + 1])) return fail(contexts[i]);
  }
  return Step::Ok;
}

// The common number, which the window holds whole and which is well formed, in one pass that
// checks its bytes and takes its digits at the same time; any other goes the resumable way
// below, from its start. The loops need no bound: the padding after the text is NUL bytes.
Step Parser::scanNumber(Value& out) {
  if (numberDone_ > 0) return scanNumberSlowly(out);
  const unsigned char* const start = p_;
  const unsigned char* q = start;
  const bool negative = *q == '-';
  q += negative ? 1 : 0;
  const unsigned char* const digits = q;
  uint64_t mantissa = 0;  // wraps past 19 digits, which the exact conversion refuses anyway
  if (*q == '0') {
    ++q;
  } else {
    if (!isDigit(*q)) return scanNumberSlowly(out);
    do mantissa = mantissa * 10 + static_cast<unsigned>(*q++ - '0');
    while (isDigit(*q));
  }
  int64_t scale = 0;
  if (*q == '.') {
    const unsigned char* const fraction = ++q;
    while (isDigit(*q)) mantissa = mantissa * 10 + static_cast<unsigned>(*q++ - '0');
    if (q == fraction) return scanNumberSlowly(out);
    scale = fraction - q;
  }
  const auto count = static_cast<size_t>(q - digits) - (scale < 0 ? 1 : 0);  // digits, not the point
  bool exact = count <= 19 && mantissa < kExactMantissa;
  bool plain = scale == 0;  // an integer: no fraction, no exponent
  if ((*q | 0x20) == 'e') {
    plain = false;
    ++q;
    const bool negativeExponent = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    if (!isDigit(*q)) return scanNumberSlowly(out);
    int64_t exponent = 0;
    do {
      if (exponent > 1000) {
        exact = false;  // as parseNumber judges it; the digits still have to be checked
      } else {
        exponent = exponent * 10 + (*q - '0');
      }
      ++q;
    } while (isDigit(*q));
    scale += negativeExponent ? -exponent : exponent;
  }
  // Only the byte after a number ends it: one that reaches the end of the window may go on.
  if (q >= end_ && !last_) return scanNumberSlowly(out);
  p_ = q;
  if (exact && scale >= -kExactScale && scale <= kExactScale) {
    out = Value::number(exactDecimal(mantissa, static_cast<int>(scale), negative));
    return Step::Ok;
  }
  // Only a long number can lose what its text says, or one that becomes zero (see numberTextLost).
  out = numberValue(start, true, count > (plain ? 15U : 17U));
  return Step::Ok;
}

// The value of the well-formed number from `start` to p_, its overflow noted. `exactRefused`
// when the number's digits were already seen not to fit the exact conversion, which
// parseNumber would otherwise try again; `mayLose` false when they were seen too few to lose
// anything but by becoming zero.
Value Parser::numberValue(const unsigned char* start, bool exactRefused, bool mayLose) {
  std::string_view text(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));
  NumberResult r = exactRefused ? parseNumberInGeneral(text) : parseNumber(text);
  if (r.overflow) {
    if (!overflow_) {
      overflow_ = true;
      firstOverflow_ = text;
      if (wantPlace_) overflowPlace_ = placeOf(start);
    }
    r.value = 0;  // never stored: the read fails once the text is known to be well formed
  } else if (losses_ != nullptr && (mayLose || r.value == 0)) {
    noteLoss(start, r.value);
  }
  return Value::number(r.value);
}

void Parser::noteLoss(const unsigned char* start, double value) {
  const std::string_view text(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));
  if (!numberTextLost(text, value)) return;
  if (losses_->first.size() < NumberLosses::kKept)
    losses_->first.push_back(NumberLoss{placeOf(start), std::string(text), value});
  ++losses_->count;
}

// p_ is at the number's first byte, or where a cut number goes on.
Step Parser::scanNumberSlowly(Value& out) {
  const unsigned char* start = p_;
  // A run of digits that reaches the end of a window may go on in the next: the number is taken
  // up again there, at the run's end.
  const auto cut = [&](Digits digits) {
    numberDone_ = static_cast<size_t>(p_ - start);
    numberDigits_ = digits;
    return Step::More;
  };
  if (numberDone_ > 0) {
    p_ = start + std::exchange(numberDone_, 0);
    switch (numberDigits_) {
      case Digits::Integer: goto integer;
      case Digits::Fraction: goto fraction;
      case Digits::Exponent: goto exponent;
    }
  }
  if (*p_ == '-') {
    ++p_;
    if (p_ >= end_ || !isDigit(*p_)) return fail(Context::InNumber);
  }
  if (*p_ == '0') {
    ++p_;
    goto point;
  }
integer:
  while (p_ < end_ && isDigit(*p_)) ++p_;
  if (p_ >= end_ && !last_) return cut(Digits::Integer);
point:
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ >= end_ || !isDigit(*p_)) return fail(Context::AfterPoint);
  fraction:
    while (p_ < end_ && isDigit(*p_)) ++p_;
    if (p_ >= end_ && !last_) return cut(Digits::Fraction);
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_ || !isDigit(*p_)) return fail(Context::InExponent);
  exponent:
    while (p_ < end_ && isDigit(*p_)) ++p_;
    if (p_ >= end_ && !last_) return cut(Digits::Exponent);
  }
  // Only the byte after a number ends it: one that reaches the end of the window may go on.
  if (p_ >= end_ && !last_) return Step::More;
  out = numberValue(start, false);
  return Step::Ok;
}

// p_ is at the opening quote. A string is done only once its closing quote is in the window, so
// the bytes looked at to judge a UTF-8 sequence or a surrogate pair, which never go past that
// quote, are those of the whole text. A string that the window cuts keeps its bytes in the
// window and is taken up again where the cut was, never checked twice.
Step Parser::scanString(std::string_view& out, StringStore::Use use) {
  const unsigned char* start = ++p_;
  Step step;
  if (stringDone_ == 0 && !stringDecoding_) {
    // Most strings close within their first 16 bytes with nothing to decode: those are done
    // here, without the loop. A quote that stops the scan is before end_, since the padding
    // that follows the text is NUL bytes, which stop it first.
    const unsigned stop = scan::readStop16(start);
    if (stop < 16 && start[stop] == '"') [[likely]] {
      out = strings_.copyFromWindow(start, stop, use);
      p_ = start + stop + 1;
      return Step::Ok;
    }
    p_ = start + stop;
    step = readString(start, out, use);
  } else {
    p_ = start + stringDone_;
    step = stringDecoding_ ? decodeString(start, out, use) : readString(start, out, use);
  }
  if (step != Step::More) {
    stringDone_ = 0;
    stringDecoding_ = false;
  }
  return step;
}

// Stops at a cut of the string that begins at `start`: the checked part ends at p_.
Step Parser::cutString(const unsigned char* start, bool decoding) {
  stringDone_ = static_cast<size_t>(p_ - start);
  stringDecoding_ = decoding;
  return Step::More;
}

// The fast path from p_ on: plain ASCII and well-formed UTF-8 up to the closing quote. The
// padding's first byte is a NUL, which stops the scan, so the bound is checked only when the
// scan stops.
Step Parser::readString(const unsigned char* start, std::string_view& out, StringStore::Use use) {
  for (;;) {
    p_ = scan::skipRead(p_);
    if (p_ >= end_) return last_ ? fail(Context::InString) : cutString(start, false);
    if (*p_ == '"') {
      out = strings_.copyFromWindow(start, static_cast<size_t>(p_ - start), use);
      ++p_;
      return Step::Ok;
    }
    if (*p_ >= 0x80) {
      // Text beyond ASCII is checked a block at a time where it can be; what that check does
      // not vouch for is judged here, a sequence at a time.
      if (const unsigned char* good = scan::skipUtf8Read(p_); good != p_) {
        p_ = good;
        continue;
      }
      size_t n = utf8Sequence(p_, end_);
      if (n == 0 && !last_ && strings::cutSequence(p_, end_)) return cutString(start, false);
      if (n == 0) break;
      p_ += n;
      continue;
    }
    break;  // a backslash or a control byte
  }
  decoded_.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));
  return decodeString(start, out, use);
}

// The slow path from p_ on, with decoded_ holding the string before p_: escapes, or bytes that
// are not well-formed UTF-8. Checks the rest of the string and decodes all of it into the arena.
Step Parser::decodeString(const unsigned char* start, std::string_view& out, StringStore::Use use) {
  switch (strings::decodeRest<true>(p_, end_, last_, decoded_)) {
    case strings::Stop::Closed: break;
    case strings::Stop::Cut: return cutString(start, true);
    case strings::Stop::InString: return fail(Context::InString);
    case strings::Stop::InEscape: return fail(Context::InEscape);
    case strings::Stop::InHex: return fail(Context::InHex);
  }
  out = strings_.copy(decoded_.data(), decoded_.size(), use);
  return Step::Ok;
}

Step Parser::parse(const char* text, size_t size, bool last, Value& root) {
  begin_ = p_ = reinterpret_cast<const unsigned char*>(text);
  placedAt_ = nullptr;
  end_ = p_ + size;
  token_ = p_;
  last_ = last;
  Value v;
  size_t start = 0;  // first scratch entry of a container being closed

  // Whitespace before a token belongs to no token and is never kept for the next window, so a
  // long run of it needs no larger window.
  skipWhitespace();
  token_ = p_;
  switch (resume_) {
    case Resume::Start: break;
    case Resume::Value: goto value;
    case Resume::Key: goto key;
    case Resume::Colon: goto colon;
    case Resume::AfterValue: goto after_value;
    case Resume::AfterTop: goto after_top;
  }
  if (p_ >= end_) {
    if (!last_) return Step::More;
    markFailure(end_);
    return failWith(Failure("EOF"));
  }
  top_ = *p_;
  if (wantPlace_) topPlace_ = placeOf(p_);

value:
  // A value must begin here.
  resume_ = Resume::Value;
  token_ = p_;
  if (p_ >= end_) return fail(Context::BeginValue);
  switch (*p_) {
    case '{':
      if (stack_.size() == maxDepth_) return fail(Context::MaxDepth);
      ++p_;
      stack_.push_back(Frame{true, members_.size()});
      skipWhitespace();
      goto key;
    case '[':
      if (stack_.size() == maxDepth_) return fail(Context::MaxDepth);
      ++p_;
      stack_.push_back(Frame{false, elements_.size()});
      skipWhitespace();
      goto value;
    case ']':
      // Closes an array that has no elements yet.
      if (stack_.empty() || stack_.back().isObject || elements_.size() != stack_.back().start)
        return fail(Context::BeginValue);
      ++p_;
      goto close_array;
    case '"': {
      std::string_view s;
      if (Step step = scanString(s, StringStore::Text); step != Step::Ok) return step;
      v = Value::storedString(s.data());
      goto have_value;
    }
    case 't':
      if (Step step = scanLiteral("true", kTrueContexts); step != Step::Ok) return step;
      v = Value::boolean(true);
      goto have_value;
    case 'f':
      if (Step step = scanLiteral("false", kFalseContexts); step != Step::Ok) return step;
      v = Value::boolean(false);
      goto have_value;
    case 'n':
      if (Step step = scanLiteral("null", kNullContexts); step != Step::Ok) return step;
      v = Value();
      goto have_value;
    default:
      if (*p_ == '-' || isDigit(*p_)) {
        if (Step step = scanNumber(v); step != Step::Ok) return step;
        goto have_value;
      }
      return fail(Context::BeginValue);
  }

key:
  // A member name must begin here, or the object close if it has no members yet; whitespace
  // is already skipped.
  resume_ = Resume::Key;
  token_ = p_;
  if (p_ >= end_) return fail(Context::BeginKey);
  if (*p_ != '"') {
    if (*p_ != '}' || members_.size() != stack_.back().start) return fail(Context::BeginKey);
    ++p_;
    goto close_object;
  }
  {
    std::string_view name;
    if (Step step = scanString(name, StringStore::Name); step != Step::Ok) return step;
    members_.push(arena_.member(name, Value()));
  }

colon:
  resume_ = Resume::Colon;
  skipWhitespace();
  token_ = p_;
  if (p_ >= end_) return fail(Context::AfterKey);
  if (*p_ != ':') return fail(Context::AfterKey);
  ++p_;
  skipSpaceAfterColon();
  goto value;

have_value:
  // v is complete: it goes into its container once, then the container goes on.
  if (stack_.empty()) goto done;
  if (stack_.back().isObject) {
    members_.back().value = v;
  } else {
    elements_.push_back(v);
  }

after_value:
  resume_ = Resume::AfterValue;
  skipWhitespace();
  token_ = p_;
  if (stack_.back().isObject) {
    if (p_ >= end_) return fail(Context::AfterPair);
    if (*p_ == ',') {
      ++p_;
      skipWhitespace();
      goto key;
    }
    if (*p_ != '}') return fail(Context::AfterPair);
    ++p_;
    goto close_object;
  }
  if (p_ >= end_) return fail(Context::AfterElement);
  if (*p_ == ',') {
    ++p_;
    skipWhitespace();
    goto value;
  }
  if (*p_ != ']') return fail(Context::AfterElement);
  ++p_;
  goto close_array;

close_object:
  start = stack_.back().start;
  stack_.pop_back();
  if (members_.size() == start) {
    v = Value::object(Object::make(arena_, {}, false));
  } else {
    v = Value::object(stack_.empty() ? members_.takeAll() : members_.popObject(start));
  }
  goto have_value;

close_array:
  start = stack_.back().start;
  stack_.pop_back();
  v = Value::array(
      arena_.newArray(std::span<const Value>(elements_.data() + start, elements_.size() - start)));
  elements_.resize(start);
  goto have_value;

done:
  token_ = p_;
  if (top_ != '{' && top_ != 'n' && !anyKind_) {
    failPlace_ = topPlace_;
    switch (top_) {
      case '[': return failWith(kindFailure("array"));
      case '"': return failWith(kindFailure("string"));
      case 't':
      case 'f': return failWith(kindFailure("bool"));
      default: return failWith(kindFailure("number"));
    }
  }
  if ((top_ == '{' || anyKind_) && overflow_) {
    failPlace_ = overflowPlace_;
    return failWith(rangeFailure(firstOverflow_));
  }
  root = top_ == 'n' ? Value() : v;
  if (!strictEnd_) return Step::Ok;

after_top:
  // Only whitespace may follow the value, up to the end of the input.
  resume_ = Resume::AfterTop;
  skipWhitespace();
  token_ = p_;
  if (p_ < end_) return fail(Context::AfterTop);
  return last_ ? Step::Ok : Step::More;
}

// The window: one block reused for the whole text, kParsePadding bytes longer than its room.
class Window {
 public:
  explicit Window(size_t capacity) : capacity_(capacity), data_(allocate(nullptr, capacity)) {}
  ~Window() { std::free(data_); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  char* data() const { return data_; }
  size_t capacity() const { return capacity_; }
  void grow() {
    data_ = allocate(data_, capacity_ * 2);
    capacity_ *= 2;
  }

 private:
  static char* allocate(char* old, size_t capacity) {
    void* block = std::realloc(old, capacity + kParsePadding);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<char*>(block);
  }

  size_t capacity_;
  char* data_;
};

class MemorySource : public TextSource {
 public:
  explicit MemorySource(std::string_view text) : rest_(text) {}
  Failure read(char* to, size_t room, size_t& n) override {
    n = std::min(room, rest_.size());
    if (n > 0) std::memcpy(to, rest_.data(), n);
    rest_.remove_prefix(n);
    return Failure();
  }

 private:
  std::string_view rest_;
};

}  // namespace

Failure parseText(TextSource& source, size_t window, Arena& arena, Value& root, const ReadOptions& options) {
  Window w(std::max<size_t>(window, 1));
  Parser parser(arena, options);
  size_t start = 0;  // where the text not yet done with begins: an unfinished token
  size_t size = 0;   // the bytes in the window
  bool last = false;
  for (;;) {
    // Room for more text: the unfinished token moves to the start, and a token as long as the
    // window needs a larger one. Nothing moves while there is room after it, so a long token
    // that comes in small pieces is not copied again for each.
    if (size == w.capacity()) {
      if (start == 0) {
        w.grow();
      } else {
        size -= start;
        std::memmove(w.data(), w.data() + start, size);
        start = 0;
      }
    }
    // Each read is parsed as soon as it comes, so a result that the text settles (a syntax
    // failure, the end of the top-level value) ends the read without waiting for more.
    size_t n = 0;
    if (Failure f = source.read(w.data() + size, w.capacity() - size, n); !f.ok()) return f;
    if (n == 0) last = true;
    size += n;
    std::memset(w.data() + size, 0, kParsePadding);
    switch (parser.parse(w.data() + start, size - start, last, root)) {
      case Step::Ok: return Failure();
      case Step::Failed:
        if (options.failedAt != nullptr) *options.failedAt = parser.failurePlace();
        return parser.failure();
      case Step::More: {
        const size_t done = parser.resumeOffset();
        parser.discard(w.data() + start, done);
        start += done;
        break;
      }
    }
  }
}

Failure parseDocument(std::string_view text, Arena& arena, Value& root, size_t window) {
  MemorySource source(text);
  return parseText(source, window, arena, root);
}

Failure parseDocument(std::string_view text, Arena& arena, Value& root) {
  return parseDocument(text, arena, root, ReadOptions{});
}

Failure parseDocument(std::string_view text, Arena& arena, Value& root, const ReadOptions& options) {
  // As readDocument sizes its window: the whole text and the end of it in one window when it fits.
  MemorySource source(text);
  return parseText(source, std::min(text.size() + 1, kReadWindow), arena, root, options);
}

}  // namespace vornelith
