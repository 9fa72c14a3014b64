/*
 * Generates a large JSON document and a matching delta from a seed, in one of four shapes.
 * generate() seeds one Rng and runs a shape generator, which builds elements one at a time as Node
 * trees, writes them through a Stream and a Writer to the source sink and lets them go. In the
 * same loop a DeltaMaker draws changes against the element just written; these gather in a second
 * Node tree that is written once the source is complete. Source and delta take their draws from
 * the same Rng in turn, so adding, removing or reordering a draw changes what comes after it in
 * both outputs.
 */
#include "gen_config.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vornelith::bench {

namespace {

// splitmix64: small, fast, and the same sequence everywhere. Only integer arithmetic and exact
// double operations are used below, so the output does not depend on the C library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  // The state is a plain counter stepped by an odd constant, so it visits all 2^64 values before
  // it repeats; the two multiply steps only mix the returned copy. Overflow wraps, as unsigned
  // arithmetic defines.
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1 and uses up one draw. n must not be 0, as that would be a remainder by zero.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  // Both ends are included: between(3, 8) is 3 + below(6), so 3 to 8. Needs lo <= hi, or the
  // unsigned difference wraps.
  size_t between(size_t lo, size_t hi) { return lo + below(hi - lo + 1); }
  // Keeps the top 53 bits, as many as a double's mantissa holds, and scales them by 2^-53. The
  // result is exact and lies in [0, 1), so 1.0 is not reached.
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  // Uses up a draw whatever p is. Since unit() stays below 1, p = 1.0 is certain and p = 0.0 is
  // impossible, which the odds given to DeltaMaker rely on.
  bool chance(double p) { return unit() < p; }
  // The array length is deduced from the argument, so a table can grow without a count to update,
  // but doing so changes which entry a given draw selects.
  template <size_t N>
  std::string_view pick(const std::string_view (&list)[N]) {
    return list[below(N)];
  }

 private:
  uint64_t state_;
};

// ---------------------------------------------------------------------------------------------
// A small tree of JSON text pieces. Strings and names hold their escaped form (the bytes between
// the quotes), numbers their literal text, so the generator decides every byte of the output.

struct Member;

// The kind decides which fields count: text for Literal and String, members for Object, items for
// Array. Members sit in a vector, so they are written in the order they were added and looked up
// by linear search.
struct Node {
  // Literal covers numbers, true, false and null alike, since they are all written without quotes;
  // isNull and isBool tell the latter apart, and a Literal with neither flag is a number.
  enum class Kind : uint8_t { Literal, String, Array, Object };
  Kind kind = Kind::Literal;
  bool isNull = false;       // the literal null
  bool isBool = false;       // true or false
  bool numberArray = false;  // an array of scalars (numbers, tags): never named by a delta
  std::string text;
  std::vector<Member> members;
  std::vector<Node> items;

  static Node literal(std::string t);
  static Node null();
  static Node boolean(bool b);
  static Node string(std::string t);
  static Node object();
  static Node array();

  bool isScalar() const { return kind == Kind::Literal || kind == Kind::String; }
  // The returned reference points into the members vector, so the next add() to the same object
  // may leave it dangling. Fill a nested object or array completely before adding its next
  // sibling.
  Node& add(std::string name, Node value);
  const Node* find(std::string_view name) const;
};

struct Member {
  std::string name;
  Node value;
};

Node Node::literal(std::string t) {
  Node n;
  n.text = std::move(t);
  return n;
}

Node Node::null() {
  Node n = literal("null");
  n.isNull = true;
  return n;
}

Node Node::boolean(bool b) {
  Node n = literal(b ? "true" : "false");
  n.isBool = true;
  return n;
}

Node Node::string(std::string t) {
  Node n;
  n.kind = Kind::String;
  n.text = std::move(t);
  return n;
}

Node Node::object() {
  Node n;
  n.kind = Kind::Object;
  return n;
}

Node Node::array() {
  Node n;
  n.kind = Kind::Array;
  return n;
}

// Does not look for an existing member of that name, so callers use fixed distinct names or get
// one from freshName() first.
Node& Node::add(std::string name, Node value) {
  members.push_back(Member{std::move(name), std::move(value)});
  return members.back().value;
}

// Compares the stored escaped text, so two spellings of the same decoded name count as different
// here. The pointer is good until the object gains another member.
const Node* Node::find(std::string_view name) const {
  for (const Member& m : members)
    if (m.name == name) return &m.value;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Text output with two-space indentation, handed to the sink in pieces of about a megabyte.

class Writer {
 public:
  /// `minified`: no line breaks, no indentation and no space after a colon.
  explicit Writer(TextSink& sink, bool minified = false) : sink_(sink), minified_(minified) {
    // put() flushes after appending, so the buffer runs past kChunk by the last piece. The extra
    // quarter absorbs that overshoot without a reallocation.
    buffer_.reserve(kChunk + kChunk / 4);
  }

  // This overload is the one that checks the size; single characters and indentation just pile up
  // until the next text piece comes through here. Chunks are therefore a little over kChunk, not
  // cut at it.
  void put(std::string_view s) {
    buffer_.append(s);
    if (buffer_.size() >= kChunk) flush();
  }
  void put(char c) { buffer_.push_back(c); }
  void indent(int depth) {
    if (!minified_) buffer_.append(static_cast<size_t>(depth) * 2, ' ');
  }
  /// A line break (nothing when minified).
  void newline() {
    if (!minified_) put('\n');
  }
  /// The end of a member name: quote, colon and (unless minified) a space.
  void colon() { put(minified_ ? "\":" : "\": "); }
  // Counts the bytes still in the buffer as well as those handed over, so the size loops of the
  // generators see the true length and do not depend on when a flush happens.
  size_t written() const { return flushed_ + buffer_.size(); }

  // The sink sees a view of the buffer, which is cleared right afterwards, so it must use or copy
  // the bytes before write() returns. There is no flush on destruction: whoever owns the Writer
  // calls this last, or the tail is lost.
  void flush() {
    if (buffer_.empty()) return;
    sink_.write(buffer_);
    flushed_ += buffer_.size();
    buffer_.clear();
  }

  // Writes a whole tree recursively. The caller has already placed the start of the value; depth
  // is the level of the container itself, so its members are indented one level deeper and its
  // closing bracket lines up with depth. An object holding a = 1 at depth 0 gives a brace, a line
  // with two spaces and the member, then a brace in column 0; minified it is {"a":1}.
  void value(const Node& n, int depth) {
    switch (n.kind) {
      case Node::Kind::Literal: put(n.text); return;
      case Node::Kind::String:
        put('"');
        // The text goes out untouched because it is already in escaped form; escaping it here
        // would double the backslashes.
        put(n.text);
        put('"');
        return;
      case Node::Kind::Object:
        // An empty container stays on one line, the same form that Stream::close() gives for one
        // without entries.
        if (n.members.empty()) return put("{}");
        put('{');
        newline();
        for (size_t i = 0; i < n.members.size(); ++i) {
          indent(depth + 1);
          put('"');
          put(n.members[i].name);
          colon();
          value(n.members[i].value, depth + 1);
          if (i + 1 < n.members.size()) put(',');
          newline();
        }
        indent(depth);
        return put('}');
      case Node::Kind::Array:
        if (n.items.empty()) return put("[]");
        put('[');
        newline();
        for (size_t i = 0; i < n.items.size(); ++i) {
          indent(depth + 1);
          value(n.items[i], depth + 1);
          if (i + 1 < n.items.size()) put(',');
          newline();
        }
        indent(depth);
        return put(']');
    }
  }

 private:
  static constexpr size_t kChunk = 1 << 20;
  TextSink& sink_;
  bool minified_;
  std::string buffer_;
  size_t flushed_ = 0;
};

// An object or array written member by member, so that the source never has to be held whole.
class Stream {
 public:
  // Writes the opening bracket at once, so build the Stream only where the value is to start, for
  // a nested one after memberName(). depth is the level of this container, and its entries go one
  // deeper. Nested Streams share the Writer, so the inner one must be closed before the outer one
  // is used again.
  Stream(Writer& w, int depth, char open) : w_(w), depth_(depth), close_(open == '{' ? '}' : ']') {
    w_.put(open);
  }

  void member(std::string_view name, const Node& value) {
    memberName(name);
    w_.value(value, depth_ + 1);
  }
  /// Starts a member whose value the caller writes (with a nested Stream at depth() + 1).
  void memberName(std::string_view name) {
    next();
    w_.put('"');
    w_.put(name);
    w_.colon();
  }
  void element(const Node& value) {
    next();
    w_.value(value, depth_ + 1);
  }
  // Must be called explicitly, as destruction writes no bracket. The line break and indentation
  // are left out if nothing was added, which gives {} or [].
  void close() {
    if (!first_) {
      w_.newline();
      w_.indent(depth_);
    }
    w_.put(close_);
  }
  int depth() const { return depth_; }

 private:
  // The comma goes in front of an entry and not behind it, because a stream does not know whether
  // another entry will follow. Together with close() this gives the same layout as
  // Writer::value().
  void next() {
    if (!first_) w_.put(',');
    w_.newline();
    first_ = false;
    w_.indent(depth_ + 1);
  }

  Writer& w_;
  int depth_;
  char close_;
  bool first_ = true;
};

// ---------------------------------------------------------------------------------------------
// Words, strings and numbers.

constexpr std::string_view kWords[] = {
    "alpha", "beta",    "gamma",   "cache",   "gateway", "worker", "queue",  "store",   "index",
    "auth",  "billing", "search",  "metrics", "router",  "proxy",  "ledger", "mailer",  "render",
    "sched", "upload",  "storage", "session", "profile", "report", "audit",  "backup",  "deploy",
    "edge",  "limit",   "timeout", "retry",   "pool",    "buffer", "shard",  "replica", "region",
    "zone",  "tenant",  "quota",   "policy",  "token",   "cert",   "stream", "batch",   "window",
    "trace", "sample",  "level",   "format",  "target",  "source", "mirror", "vault",   "kernel"};

// Raw UTF-8 with no quotes or backslashes, so the entries may stand in a JSON string unescaped.
// Some contain a space, so one draw can add more than one visible word.
constexpr std::string_view kForeignWords[] = {
    "größe",  "café",        "naïve",   "señal",     "über",   "日本語",  "データ",
    "данные", "сервер",      "σύνδεση", "κόμβος",    "مرحبا",  "שלום",    "中文",
    "façade", "smörgåsbord", "Ærø",     "élève",     "😀",      "🚀",       "✓ ok",
    "ﬁle",    "Ångström",    "çalışma", "ประเทศไทย", "한국어", "€ 12,50", "naïveté"};

// Pieces of text already escaped: quotes, backslashes, control characters, \u escapes (surrogate
// pairs included), the characters the written form escapes (<, >, &) and an escaped slash.
constexpr std::string_view kEscaped[] = {
    "\\\"quoted\\\"",  "line\\nbreak",   "tab\\there", "back\\\\slash",        "C:\\\\data\\\\logs",
    "\\u00e9t\\u00e9", "\\ud83d\\ude80", "\\u2028sep", "bell\\u0007",          "\\/usr\\/local",
    "<b>bold</b>",     "a & b",          "x > y",      "\\u003cscript\\u003e", "\\f\\r\\b",
    "\\u00DCber",      "50\\u0025",      "caf\\u00E9", "\\u4e2d\\u6587",       "tab\\u0009x"};

constexpr std::string_view kUnits[] = {"ms", "s", "MB", "GiB", "req/s", "%", "°C", "µs", "items", "bytes"};
constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};
constexpr std::string_view kActions[] = {"allow", "deny", "log", "throttle", "redirect"};
constexpr std::string_view kCurrencies[] = {"EUR", "USD", "JPY", "GBP", "CHF"};
constexpr std::string_view kLanguages[] = {"en", "de", "fr", "ja", "ru", "el",
                                           "ar", "he", "zh", "th", "ko", "tr"};

std::string word(Rng& rng) { return std::string(rng.pick(kWords)); }

// Concatenation without operator+ (whose operands are evaluated in no fixed order; every draw
// from the generator below happens in its own statement, so the output is the same whatever
// the compiler).
template <typename... Parts>
std::string cat(const Parts&... parts) {
  // Each part has to convert to string_view, so numbers are passed through std::to_string first.
  // The comma fold appends from left to right.
  std::string s;
  (s.append(std::string_view(parts)), ...);
  return s;
}

// `minWords` to `maxWords` words joined by spaces, each chosen by `choose` from a draw below 100.
template <typename Choose>
std::string joinWords(Rng& rng, size_t minWords, size_t maxWords, Choose choose) {
  std::string s;
  // The word count is drawn before the words, then one draw per word picks the band and choose()
  // makes its own draw from a table. A minimum of at least 1 keeps the result from being empty.
  size_t n = rng.between(minWords, maxWords);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) s.push_back(' ');
    s.append(choose(rng.below(100)));
  }
  return s;
}

// Words, mostly plain, some non-ASCII, some with escapes.
std::string sentence(Rng& rng, size_t minWords, size_t maxWords) {
  // Out of 100 draws 78 give a plain word, 13 a non-ASCII one and 9 an escaped piece. All three
  // tables hold text ready for a JSON string, so the result can go straight into Node::string().
  return joinWords(rng, minWords, maxWords, [&](size_t r) {
    if (r < 78) return rng.pick(kWords);
    if (r < 91) return rng.pick(kForeignWords);
    return rng.pick(kEscaped);
  });
}

// The first digit is 1 to 9, because JSON does not allow leading zeros. A count of 0 still gives
// one digit. Built as text, so the length is not bound by any integer type.
std::string digits(Rng& rng, size_t count) {
  std::string s(1, static_cast<char>('1' + rng.below(9)));
  for (size_t i = 1; i < count; ++i) s.push_back(static_cast<char>('0' + rng.below(10)));
  return s;
}

// Without a format argument to_chars picks the shortest text that reads back to the same double,
// in plain or scientific notation. It adds no terminating zero, hence the end pointer.
std::string shortest(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// In fixed notation the largest double has 309 digits before the point, so 400 bytes leave room
// for a sign, the point and the few decimals asked for here. Trailing zeros stay: fixed(12.5, 2)
// is 12.50.
std::string fixed(double d, int decimals) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

std::string integer(Rng& rng, size_t lo, size_t hi) { return std::to_string(rng.between(lo, hi)); }

// A number of any magnitude, in the notations that configuration files hold.
std::string number(Rng& rng) {
  // Edge cases for a number parser: signed zeros, the largest and smallest doubles, two spellings
  // of the smallest one (5e-324 and 4.9e-324), trailing zeros, 2^53 + 1, which no double can hold,
  // and an integer too large for a signed 64-bit type.
  static constexpr std::string_view kSpecial[] = {"0",
                                                  "-0",
                                                  "0.0",
                                                  "-0.0",
                                                  "1e21",
                                                  "1E2",
                                                  "5e-324",
                                                  "1.7976931348623157e308",
                                                  "1e-7",
                                                  "0.000001",
                                                  "123e-9",
                                                  "2.2250738585072014e-308",
                                                  "4.9e-324",
                                                  "-1.5e+300",
                                                  "1.50",
                                                  "100.000",
                                                  "9007199254740993",
                                                  "12345678901234567890",
                                                  "-9223372036854775808",
                                                  "0.1"};
  size_t r = rng.below(100);
  // Drawn before the branch although just two of the branches use it. Moving it into them would
  // shift the draws that follow for all the others.
  std::string sign = rng.chance(0.15) ? "-" : "";
  if (r < 30) return std::to_string(rng.below(1000));
  if (r < 38) return cat("-", std::to_string(rng.between(1, 100000)));
  // Up to 15 digits, so below 2^53 and exact as a double.
  if (r < 46) return std::to_string(rng.next() % 1000000000000000ULL);
  // At 17 to 20 digits the value is above 2^53, where a double can no longer hold every integer,
  // and at 20 digits it may not fit 64 bits either.
  if (r < 48) return digits(rng, rng.between(17, 20));
  if (r < 68) {
    // The factor is drawn first in its own statement and the scale in the next, which fixes the
    // order of the two draws. The product lies between -50000 and 50000.
    double x = rng.unit() - 0.5;
    return shortest(x * static_cast<double>(rng.between(1, 100000)));
  }
  if (r < 78) {
    double x = rng.unit() * 1000.0;
    return cat(sign, fixed(x, static_cast<int>(rng.between(1, 6))));
  }
  if (r < 90) {
    // Scientific notation with a mantissa of up to 17 digits and an exponent up to 300.
    std::string m = digits(rng, rng.between(1, 17));
    std::string s = cat(sign, m.substr(0, 1));
    // A single digit gets no point, as "4." is not valid JSON. With more digits, 4071 becomes
    // 4.071.
    if (m.size() > 1) s += cat(".", m.substr(1));
    s += rng.chance(0.3) ? "E" : "e";
    // With a mantissa below 10 and an exponent of at most 300 either way, the value stays within
    // the normal range of a double. Half of the exponents get a minus, 15 in 100 an explicit plus
    // and the rest no sign.
    size_t e = rng.between(1, 300);
    if (rng.chance(0.5))
      s += "-";
    else if (rng.chance(0.3))
      s += "+";
    return s + std::to_string(e);
  }
  if (r < 95) return std::string(rng.pick(kSpecial));
  return shortest(rng.unit());
}

// 40 in 100 are strings, 40 numbers, 15 booleans and 5 null.
Node scalar(Rng& rng) {
  size_t r = rng.below(100);
  if (r < 40) return Node::string(sentence(rng, 1, 5));
  if (r < 80) return Node::literal(number(rng));
  if (r < 95) return Node::boolean(rng.chance(0.5));
  return Node::null();
}

// A member name not yet used in `object`: the word itself, or the word with a counter.
std::string freshName(const Node& object, std::string base) {
  // Needed because Node::add() accepts duplicates. The counter starts at 2: with "cache" and
  // "cache_2" taken, the result is "cache_3". The object must already hold the members the name is
  // to differ from.
  if (!object.find(base)) return base;
  for (size_t i = 2;; ++i) {
    std::string candidate = cat(base, "_", std::to_string(i));
    if (!object.find(candidate)) return candidate;
  }
}

// The same decoded text written differently: a slash as \/, some letters as \u escapes. The
// merge matches key values and member names after decoding, so both spellings are one key.
std::string respelled(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '/') {
      out += "\\/";
    } else if (s.compare(i, 2, "é") == 0) {
      out += "\\u00e9";
      // These letters take two bytes in UTF-8. Skipping the second one keeps a stray continuation
      // byte out of the output.
      ++i;
    } else if (s.compare(i, 2, "ö") == 0) {
      out += "\\u00f6";
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Source elements of the configuration-like shape.

Node settingsTree(Rng& rng, int depth, int maxDepth) {
  // Callers start at depth 1. An object has 3 to 8 members, and below maxDepth about a third of
  // them are objects again, so the size of a tree varies widely with the draws.
  Node obj = Node::object();
  size_t n = rng.between(3, 8);
  for (size_t i = 0; i < n; ++i) {
    std::string name = word(rng);
    if (rng.chance(0.5)) name += cat("_", word(rng));
    name = freshName(obj, std::move(name));
    // At maxDepth the test stops before the draw, which ends the recursion. Arrays are drawn just
    // for members that did not become objects, and not at the top level of the tree.
    if (depth < maxDepth && rng.chance(0.35)) {
      obj.add(std::move(name), settingsTree(rng, depth + 1, maxDepth));
    } else if (depth > 1 && rng.chance(0.06)) {
      Node arr = Node::array();
      size_t count = rng.between(1, 4);
      for (size_t k = 0; k < count; ++k) {
        Node e = Node::object();
        // The position k is part of the key, so the elements of one array have distinct names even
        // if the same word is drawn twice. The other keyed arrays below do the same.
        e.add("name", Node::string(cat(word(rng), "-", std::to_string(k))));
        e.add("value", scalar(rng));
        e.add("enabled", Node::boolean(rng.chance(0.7)));
        arr.items.push_back(std::move(e));
      }
      obj.add(std::move(name), std::move(arr));
    } else {
      obj.add(std::move(name), scalar(rng));
    }
  }
  return obj;
}

// An object of strings only, with lo to hi members.
Node labels(Rng& rng, size_t lo, size_t hi) {
  Node obj = Node::object();
  size_t n = rng.between(lo, hi);
  for (size_t i = 0; i < n; ++i) {
    std::string name = freshName(obj, word(rng));
    obj.add(std::move(name), Node::string(sentence(rng, 1, 3)));
  }
  return obj;
}

// The index at the end of the name makes the key unique in its section whatever word is drawn.
// DeltaMaker needs this "name" member in each element of a keyed array.
Node service(Rng& rng, size_t index) {
  Node e = Node::object();
  std::string_view w = rng.chance(0.06) ? rng.pick(kForeignWords) : rng.pick(kWords);
  e.add("name", Node::string(cat("svc-", w, "-", std::to_string(index))));
  e.add("enabled", Node::boolean(rng.chance(0.8)));
  e.add("description", Node::string(sentence(rng, 3, 14)));
  e.add("port", Node::literal(integer(rng, 1024, 65535)));
  e.add("replicas", Node::literal(integer(rng, 1, 64)));
  e.add("weight", Node::literal(number(rng)));
  e.add("owner", rng.chance(0.2) ? Node::null() : Node::string(cat("team-", word(rng))));
  e.add("labels", labels(rng, 1, 6));
  // limits, and burst inside it, are references into the vectors of their parents. They are
  // finished before the next e.add(), which may move them.
  Node& limits = e.add("limits", Node::object());
  limits.add("cpu", Node::literal(number(rng)));
  // A whole number of mebibytes written in bytes, from 1048576 up to 65536 * 1048576 =
  // 68719476736, so many values do not fit 32 bits.
  limits.add("memory", Node::literal(std::to_string(rng.between(1, 65536) * 1048576ULL)));
  limits.add("ratio", Node::literal(number(rng)));
  Node& burst = limits.add("burst", Node::object());
  burst.add("cpu", Node::literal(number(rng)));
  burst.add("window", Node::string(std::to_string(rng.between(1, 120)) + "s"));

  Node& env = e.add("env", Node::array());
  size_t envCount = rng.between(2, 8);
  for (size_t k = 0; k < envCount; ++k) {
    Node v = Node::object();
    v.add("name", Node::string(cat("ENV_", word(rng), "_", std::to_string(k))));
    v.add("value", rng.chance(0.8) ? Node::string(sentence(rng, 1, 4)) : Node::literal(number(rng)));
    v.add("secret", Node::boolean(rng.chance(0.2)));
    env.items.push_back(std::move(v));
  }

  Node& endpoints = e.add("endpoints", Node::array());
  size_t endpointCount = rng.between(1, 5);
  for (size_t k = 0; k < endpointCount; ++k) {
    Node ep = Node::object();
    ep.add("name", Node::string(cat("/api/v", std::to_string(k + 1), "/", word(rng))));
    ep.add("method", Node::string(std::string(rng.pick(kMethods))));
    ep.add("timeout", Node::literal(number(rng)));
    ep.add("retries", Node::literal(integer(rng, 0, 9)));
    Node& headers = ep.add("headers", Node::array());
    // May be 0, which puts an empty array into the source; arrayDelta() has to cope with that.
    size_t headerCount = rng.between(0, 3);
    for (size_t h = 0; h < headerCount; ++h) {
      Node hd = Node::object();
      hd.add("name", Node::string(cat("X-", word(rng), "-", std::to_string(h))));
      hd.add("value", Node::string(sentence(rng, 1, 4)));
      headers.items.push_back(std::move(hd));
    }
    Node& cache = ep.add("cache", Node::object());
    cache.add("ttl", Node::literal(integer(rng, 0, 86400)));
    cache.add("private", Node::boolean(rng.chance(0.5)));
    endpoints.items.push_back(std::move(ep));
  }
  e.add("settings", settingsTree(rng, 1, 3));
  return e;
}

// Has no "name" member: profiles are entries of an object and are identified by their member name
// there, unlike the elements of keyed arrays.
Node profile(Rng& rng) {
  Node p = Node::object();
  p.add("display", Node::string(sentence(rng, 2, 8)));
  p.add("priority", Node::literal(integer(rng, 0, 1000)));
  p.add("inherits",
        rng.chance(0.3) ? Node::null() : Node::string(cat("profile-", std::to_string(rng.below(100000)))));
  Node& rules = p.add("rules", Node::array());
  size_t n = rng.between(1, 6);
  for (size_t k = 0; k < n; ++k) {
    Node r = Node::object();
    r.add("name", Node::string(cat("rule-", word(rng), "-", std::to_string(k))));
    std::string dir = word(rng);
    // Escaped JSON text of a regular expression. With the words "cache" and "pool" it decodes to
    // ^/cache/.*\.pool$.
    r.add("match", Node::string(cat("^\\/", dir, "\\/.*\\\\.", word(rng), "$")));
    r.add("action", Node::string(std::string(rng.pick(kActions))));
    Node& lim = r.add("limits", Node::object());
    lim.add("rps", Node::literal(integer(rng, 1, 100000)));
    lim.add("burst", Node::literal(integer(rng, 1, 1000)));
    rules.items.push_back(std::move(r));
  }
  Node& flags = p.add("flags", Node::object());
  size_t f = rng.between(2, 6);
  for (size_t k = 0; k < f; ++k) {
    std::string name = freshName(flags, word(rng));
    flags.add(std::move(name), Node::boolean(rng.chance(0.5)));
  }
  Node& thresholds = p.add("thresholds", Node::object());
  thresholds.add("warn", Node::literal(number(rng)));
  thresholds.add("crit", Node::literal(number(rng)));
  return p;
}

// Nests keyed arrays three deep, groups, then items, then variants, so that a delta can reach an
// element through a name at each level.
Node product(Rng& rng, size_t index) {
  Node e = Node::object();
  e.add("name", Node::string(cat("sku-", std::to_string(index))));
  e.add("title", Node::string(sentence(rng, 2, 9)));
  // Two decimals, trailing zeros included, so a price may read 12.50. It stays text and is not
  // normalised on output.
  e.add("price", Node::literal(fixed(rng.unit() * 500.0, 2)));
  e.add("currency", Node::string(std::string(rng.pick(kCurrencies))));
  e.add("available", Node::boolean(rng.chance(0.7)));
  Node& dim = e.add("dimensions", Node::object());
  dim.add("w", Node::literal(number(rng)));
  dim.add("h", Node::literal(number(rng)));
  dim.add("unit", Node::string(std::string(rng.pick(kUnits))));
  Node& groups = e.add("groups", Node::array());
  size_t g = rng.between(1, 3);
  for (size_t gi = 0; gi < g; ++gi) {
    Node grp = Node::object();
    grp.add("name", Node::string(cat("group-", std::to_string(gi))));
    grp.add("label", Node::string(sentence(rng, 1, 4)));
    Node& items = grp.add("items", Node::array());
    size_t n = rng.between(1, 4);
    for (size_t ii = 0; ii < n; ++ii) {
      Node it = Node::object();
      it.add("name", Node::string(cat("item-", word(rng), "-", std::to_string(ii))));
      it.add("qty", Node::literal(integer(rng, 0, 500)));
      it.add("price", Node::literal(number(rng)));
      Node& variants = it.add("variants", Node::array());
      size_t v = rng.between(0, 3);
      for (size_t vi = 0; vi < v; ++vi) {
        Node var = Node::object();
        var.add("name", Node::string(cat("v", std::to_string(vi))));
        // Twelve digits kept as a string, not a number.
        var.add("sku", Node::string(digits(rng, 12)));
        var.add("stock", Node::literal(integer(rng, 0, 10000)));
        var.add("color", Node::string(rng.chance(0.2) ? std::string(rng.pick(kForeignWords)) : word(rng)));
        variants.items.push_back(std::move(var));
      }
      items.items.push_back(std::move(it));
    }
    groups.items.push_back(std::move(grp));
  }
  return e;
}

// A flat object of strings, most words of which are non-ASCII. Names such as "msg.cache.queue" can
// come up twice, so they go through freshName().
Node locale(Rng& rng) {
  Node obj = Node::object();
  size_t n = rng.between(5, 20);
  for (size_t i = 0; i < n; ++i) {
    std::string s;
    size_t words = rng.between(2, 10);
    for (size_t w = 0; w < words; ++w) {
      if (w > 0) s.push_back(' ');
      s.append(rng.chance(0.6) ? rng.pick(kForeignWords) : rng.pick(kWords));
    }
    // Appended without a space, so the escape directly follows the last word.
    if (rng.chance(0.1)) s.append(rng.pick(kEscaped));
    std::string area = word(rng);
    obj.add(freshName(obj, cat("msg.", area, ".", word(rng))), Node::string(std::move(s)));
  }
  return obj;
}

// ---------------------------------------------------------------------------------------------
// Deltas of source values.

struct DeltaOdds {
  double scalar = 0.5;      // a scalar member gets a new value
  double object = 0.6;      // a nested object gets a delta
  double array = 0.6;       // a nested keyed array gets a delta
  double element = 0.4;     // an element of a nested keyed array gets a delta
  double newElement = 0.4;  // a nested keyed array gains an element
  double newMember = 0.3;   // an object gains a member
};

class DeltaMaker {
 public:
  // Keeps a reference to the generator's own Rng and shares its sequence, so changing the odds
  // changes the source document too and not just the delta.
  DeltaMaker(Rng& rng, DeltaOdds odds) : rng_(rng), odds_(odds) {}

  // A replacement for a scalar: mostly of the same kind, sometimes of another scalar kind.
  Node changedScalar(const Node& old) {
    // One in twenty may change the kind, and the new value can be null. Otherwise a boolean is
    // flipped, which is a sure change, while strings and numbers are drawn anew. Null must not be
    // passed in, as it would be treated as a number; callers check isNull first.
    if (rng_.chance(0.05)) return scalar(rng_);
    if (old.kind == Node::Kind::String) return Node::string(sentence(rng_, 1, 5));
    if (old.isBool) return Node::boolean(old.text != "true");
    return Node::literal(number(rng_));
  }

  // The delta of an object: changed scalars, deltas of nested objects and keyed arrays, new
  // members. May come back empty. Members holding null in the source are never named.
  Node objectDelta(const Node& src) {
    Node d = Node::object();
    for (const Member& m : src.members) {
      const Node& v = m.value;
      // "name" is skipped at every level because it is the key of an array element; elementDelta()
      // writes it itself.
      if (m.name == "name" || v.isNull) continue;
      if (v.isScalar()) {
        if (rng_.chance(odds_.scalar)) d.add(m.name, changedScalar(v));
      } else if (v.kind == Node::Kind::Object) {
        if (rng_.chance(odds_.object)) {
          Node sub = objectDelta(v);
          // An object delta without changes is dropped, so the member is not mentioned at all. For
          // arrays one in ten of the empty ones is kept, which puts an empty array into the delta.
          if (!sub.members.empty()) d.add(m.name, std::move(sub));
        }
      } else if (!v.numberArray) {
        if (rng_.chance(odds_.array)) {
          Node sub = arrayDelta(v);
          if (!sub.items.empty() || rng_.chance(0.1)) d.add(m.name, std::move(sub));
        }
      }
    }
    if (rng_.chance(odds_.newMember)) {
      // Checked against the source object, so the member is really an addition and does not
      // overwrite an existing one.
      std::string name = freshName(src, cat("added_", word(rng_)));
      Node value = rng_.chance(0.8) ? scalar(rng_) : labels(rng_, 1, 3);
      if (!d.find(name)) d.add(std::move(name), std::move(value));
    }
    return d;
  }

  // The delta of an element: its key value (sometimes spelled differently) and its changes.
  Node elementDelta(const Node& src) {
    // src must have a "name" member, since the pointer from find() is used unchecked. The key is
    // written first and the changes follow; as objectDelta() leaves "name" out, it appears once.
    // If nothing changed, the element consists of the key alone.
    Node d = Node::object();
    const Node* key = src.find("name");
    d.add("name", Node::string(rng_.chance(0.2) ? respelled(key->text) : key->text));
    Node changes = objectDelta(src);
    for (Member& m : changes.members) d.members.push_back(std::move(m));
    return d;
  }

  // The delta of a keyed array: deltas of some elements, then a few new elements made from
  // existing ones under new key values.
  Node arrayDelta(const Node& src) {
    // Chosen elements keep their source order, and at most one new element is added at the end.
    Node d = Node::array();
    for (const Node& e : src.items)
      if (rng_.chance(odds_.element)) d.items.push_back(elementDelta(e));
    // The test for an empty source comes first because there is nothing to copy then, and below(0)
    // would divide by zero.
    if (!src.items.empty() && rng_.chance(odds_.newElement))
      d.items.push_back(renamedCopy(src.items[rng_.below(src.items.size())]));
    return d;
  }

  // A new element like `e`, under a key value no source element has, with fresh scalars.
  Node renamedCopy(const Node& e) {
    // The counter runs for the life of the DeltaMaker, so new keys differ from each other even
    // when they come from the same element: "ENV_cache_0" may give "ENV_cache_0-new1" and later
    // "ENV_cache_0-new2". Only the element's own name changes; names deeper inside stay.
    Node copy = freshScalars(e);
    for (Member& m : copy.members)
      if (m.name == "name")
        m.value = Node::string(cat(e.find("name")->text, "-new", std::to_string(++counter_)));
    return copy;
  }

 private:
  Node freshScalars(const Node& n) {
    // Null is returned before any draw is made. Other scalars keep their value half of the time.
    if (n.isScalar()) return n.isNull || rng_.chance(0.5) ? n : changedScalar(n);
    Node copy = n.kind == Node::Kind::Object ? Node::object() : Node::array();
    copy.numberArray = n.numberArray;
    // Names are copied as they are, so the elements of nested keyed arrays keep their distinct
    // keys in the copy.
    for (const Member& m : n.members) copy.add(m.name, m.name == "name" ? m.value : freshScalars(m.value));
    for (const Node& item : n.items) copy.items.push_back(freshScalars(item));
    return copy;
  }

  Rng& rng_;
  DeltaOdds odds_;
  uint64_t counter_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The three shapes. Each streams the source section by section, sized by a share of the
// target, and collects the delta in memory (it is about a ninth of the source).

constexpr double kTouched = 0.10;    // share of top-level elements and entries the delta changes
constexpr double kNewShare = 0.085;  // new top-level elements and entries, per source one

// A keyed array section: elements from `make` until the section has its share of bytes.
template <typename Make>
void keyedSection(Writer& w, Stream& top, Node& deltaTop, std::string_view name, size_t budget, Rng& rng,
                  DeltaMaker& dm, double newShare, Make make) {
  // The loop tests after writing, so a section has at least one element even on a tiny budget, and
  // it overshoots by no more than the last one. Elements are not kept, but the delta is held until
  // the end, and the section is added to it even if it stayed empty.
  top.memberName(name);
  Stream arr(w, top.depth() + 1, '[');
  Node delta = Node::array();
  // Taken after the opening bracket is written, so the budget covers the elements and their
  // separators.
  size_t start = w.written();
  size_t index = 0;
  do {
    Node e = make(index++);
    arr.element(e);
    if (rng.chance(kTouched)) delta.items.push_back(dm.elementDelta(e));
    // New elements go to the delta and not to the source. index has already moved on, so the
    // fourth source element, index 3, is followed by a new one numbered 1000000004. The offset
    // keeps the two ranges of keys apart.
    if (rng.chance(newShare)) delta.items.push_back(make(1000000000 + index));
  } while (w.written() - start < budget);
  arr.close();
  deltaTop.add(std::string(name), std::move(delta));
}

// A map-like section: an object of objects keyed by `key(index)`.
template <typename Key, typename Make>
void mapSection(Writer& w, Stream& top, Node& deltaTop, std::string_view name, size_t budget, Rng& rng,
                DeltaMaker& dm, double newShare, Key key, Make make) {
  // Same loop as keyedSection(), but the key is the member name. key(index) has to be unique by
  // itself, because members already written are no longer there to compare with.
  top.memberName(name);
  Stream obj(w, top.depth() + 1, '{');
  Node delta = Node::object();
  size_t start = w.written();
  size_t index = 0;
  do {
    std::string k = key(index++);
    Node v = make();
    obj.member(k, v);
    if (rng.chance(kTouched)) {
      Node d = dm.objectDelta(v);
      if (!d.members.empty()) delta.add(rng.chance(0.2) ? respelled(k) : k, std::move(d));
    }
    // The suffix makes a name that no source entry has, since source keys end in their index.
    if (rng.chance(newShare)) delta.add(cat(k, "-new"), make());
  } while (w.written() - start < budget);
  obj.close();
  deltaTop.add(std::string(name), std::move(delta));
}

// Four sections take 8, 40, 20 and 22 percent of the target and the last one fills what remains.
// For 1000000 bytes that is 80000, 400000, 200000 and 220000, with about 100000 left, less the
// header and what the sections overshot.
void generateConfig(Writer& w, Node& delta, size_t target, Rng& rng) {
  DeltaMaker dm(rng, DeltaOdds{});
  Stream top(w, 0, '{');
  top.member("schema", Node::string("bench\\/config-v3"));
  top.member("revision", Node::literal("1041"));
  top.member("debug", Node::boolean(false));
  top.member("owner", Node::null());
  top.member("generatedAt", Node::string("2024-05-17T08:30:00Z"));
  // One changed member and one that the source does not have, so the delta has both kinds at the
  // top level whatever the seed.
  delta.add("revision", Node::literal("1042"));
  delta.add("rolloutNotes", Node::string("staged rollout \\u2014 region by region"));

  // Multiplying before dividing keeps small targets from rounding to nothing: a target of 50 gives
  // 4, while 50 / 100 * 8 would give 0.
  size_t settingsBudget = target * 8 / 100;
  mapSection(
      w, top, delta, "settings", settingsBudget, rng, dm, kNewShare,
      [](size_t i) { return cat("group-", std::to_string(i)); }, [&] { return settingsTree(rng, 1, 6); });
  keyedSection(w, top, delta, "services", target * 40 / 100, rng, dm, kNewShare,
               [&](size_t i) { return service(rng, i); });
  mapSection(
      w, top, delta, "profiles", target * 20 / 100, rng, dm, kNewShare,
      [&](size_t i) { return cat(rng.chance(0.05) ? "profil-größe-" : "profile-", std::to_string(i)); },
      [&] { return profile(rng); });
  keyedSection(w, top, delta, "catalog", target * 22 / 100, rng, dm, kNewShare,
               [&](size_t i) { return product(rng, i); });
  size_t used = w.written();
  // If the earlier sections have already passed the target, the unsigned difference would wrap to
  // an enormous budget. A budget of 1 writes a single entry instead.
  mapSection(
      w, top, delta, "locales", used < target ? target - used : 1, rng, dm, kNewShare,
      [&](size_t i) { return cat(rng.pick(kLanguages), "-", std::to_string(i)); },
      [&] { return locale(rng); });
  top.close();
  w.put('\n');
}

// A bijection on 32-bit values, so that scrambled member names stay unique.
uint32_t scramble(uint32_t x) {
  // Each step can be undone: a right shift xored in, and a multiplication by an odd number modulo
  // 2^32. Replacing a step with one that loses bits could give two members the same name. 0 maps
  // to 0.
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

std::string hex8(uint32_t x) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(8, '0');
  // Fills from the right, lowest four bits first, so short values keep their leading zeros: 0x2f
  // becomes "0000002f".
  for (int i = 7; i >= 0; --i, x >>= 4) s[static_cast<size_t>(i)] = kHex[x & 15];
  return s;
}

// About a third are bare scalars and the rest small objects with two to four members, the last two
// being optional.
Node flatValue(Rng& rng) {
  if (rng.chance(0.35)) {
    size_t r = rng.below(100);
    if (r < 45) return Node::string(sentence(rng, 1, 4));
    if (r < 80) return Node::literal(number(rng));
    if (r < 95) return Node::boolean(rng.chance(0.5));
    return Node::null();
  }
  Node obj = Node::object();
  obj.add("value", Node::literal(number(rng)));
  obj.add("enabled", Node::boolean(rng.chance(0.5)));
  if (rng.chance(0.6)) obj.add("unit", Node::string(std::string(rng.pick(kUnits))));
  if (rng.chance(0.6)) obj.add("note", Node::string(sentence(rng, 1, 3)));
  return obj;
}

void generateFlat(Writer& w, Node& delta, size_t target, Rng& rng) {
  // In field order: half of the scalars change, nested objects get a delta, the three array odds
  // are off, and one object in five gains a member.
  DeltaMaker dm(rng, DeltaOdds{0.5, 1.0, 0.0, 0.0, 0.0, 0.2});
  Stream top(w, 0, '{');
  uint32_t index = 0;
  // The opening brace already counts, so a target of 0 or 1 gives an empty object.
  while (w.written() < target) {
    std::string area = word(rng);
    // The scrambled index makes the name unique even if both words repeat. A search would not be
    // possible, since earlier members have been written and dropped.
    std::string name = cat(area, ".", word(rng), ".", hex8(scramble(index++)));
    Node v = flatValue(rng);
    top.member(name, v);
    // The draw comes before the null test, so it is made for null values as well. Nulls are left
    // alone, as in objectDelta().
    if (rng.chance(kTouched) && !v.isNull) {
      if (v.isScalar()) {
        delta.add(name, dm.changedScalar(v));
      } else {
        Node d = dm.objectDelta(v);
        if (!d.members.empty()) delta.add(name, std::move(d));
      }
    }
    if (rng.chance(0.02)) {
      // index is not advanced here, so the next source member has the same hex part. The names
      // still differ, because "new" is not among the words a source name can start with.
      std::string added = cat("new.", word(rng), ".", hex8(scramble(index)));
      delta.add(std::move(added), flatValue(rng));
    }
  }
  top.close();
  w.put('\n');
}

// Measurements: a base value with noise, written in the notations instruments and scripts use.
std::string sample(Rng& rng, double base, double spread, int style) {
  // Spreads evenly around base by half of spread on either side. samples() passes a spread of 0.2
  // * base, so values lie within 10 percent of it.
  double v = base + (rng.unit() - 0.5) * spread;
  switch (style) {
    case 0: return fixed(v, 3);
    case 1: return shortest(v);
    default: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 6);
      return std::string(buf, r.ptr);
    }
  }
}

Node samples(Rng& rng, size_t count) {
  Node arr = Node::array();
  // Marks the array as having no keys, so objectDelta() passes over it instead of looking for a
  // "name" in each number.
  arr.numberArray = true;
  double base = static_cast<double>(rng.between(1, 100000));
  // The base is 0.01 to 1000 in most arrays and 0.000001 to 0.1 in one of five.
  base *= rng.chance(0.2) ? 1e-6 : 0.01;
  double spread = base * 0.2;
  // Drawn once, so one array uses a single notation throughout: three fixed decimals, the shortest
  // form or scientific.
  int style = static_cast<int>(rng.below(3));
  arr.items.reserve(count);
  for (size_t i = 0; i < count; ++i) arr.items.push_back(Node::literal(sample(rng, base, spread, style)));
  return arr;
}

Node series(Rng& rng, size_t index) {
  Node e = Node::object();
  e.add("name", Node::string(cat("series-", std::to_string(index), "-", word(rng))));
  e.add("unit", Node::string(std::string(rng.pick(kUnits))));
  e.add("scale", Node::literal(number(rng)));
  e.add("offset", Node::literal(number(rng)));
  Node& stats = e.add("stats", Node::object());
  // Four independent draws, so "min" may well be larger than "max"; the values are only there to
  // be numbers.
  for (const char* s : {"min", "max", "mean", "stddev"})
    stats.add(s, Node::literal(shortest(rng.unit() * 1000.0)));
  stats.add("count", Node::literal(integer(rng, 100, 5000)));
  e.add("tags", labels(rng, 1, 4));
  Node& window = e.add("window", Node::object());
  window.add("start", Node::literal(std::to_string(1700000000000ULL + rng.below(1000000000))));
  window.add("step", Node::literal(number(rng)));
  // With 300 to 3000 numbers this array makes up most of the element's bytes.
  e.add("samples", samples(rng, rng.between(300, 3000)));
  return e;
}

// Unlike keyedSection() the loop tests first, so a target smaller than the header leaves "series"
// empty.
void generateNumbers(Writer& w, Node& delta, size_t target, Rng& rng) {
  // Array odds and new members are off, so what a delta element changes is its scalars and those
  // of its nested objects; the baseline below is added separately.
  DeltaMaker dm(rng, DeltaOdds{0.5, 0.7, 0.0, 0.0, 0.0, 0.0});
  Stream top(w, 0, '{');
  top.member("dataset", Node::string("fleet telemetry \\u2013 Zürich"));
  top.member("version", Node::literal("7"));
  delta.add("version", Node::literal("8"));
  top.memberName("series");
  Stream arr(w, 1, '[');
  Node deltaSeries = Node::array();
  size_t index = 0;
  while (w.written() < target) {
    Node e = series(rng, index++);
    arr.element(e);
    if (rng.chance(kTouched)) {
      Node d = dm.elementDelta(e);
      // Adds 200 to 800 numbers under a name the source element does not have. As the samples
      // themselves are not touched, this is what gives the delta its share of number arrays.
      d.add("baseline", samples(rng, rng.between(200, 800)));
      deltaSeries.items.push_back(std::move(d));
    }
    // Complete new series, numbered from above 1000000000 so that their names do not meet those of
    // the source.
    if (rng.chance(0.075)) deltaSeries.items.push_back(series(rng, 1000000000 + index));
  }
  arr.close();
  delta.add("series", std::move(deltaSeries));
  top.close();
  w.put('\n');
}

// ---------------------------------------------------------------------------------------------
// A minified data export: the shape of published data files (an API's event dump, a feature
// collection), not of configuration. No whitespace at all; mostly short ASCII strings (ids,
// codes, logins, enumerations, timestamps), small integers and coordinates; objects nested up
// to a dozen levels; escapes and non-ASCII text rare.

constexpr std::string_view kKinds[] = {"push",  "pull",    "issue",   "fork",
                                       "watch", "release", "comment", "create"};
constexpr std::string_view kStates[] = {"open", "closed", "merged", "draft"};
constexpr std::string_view kLangs[] = {"c", "cpp", "go", "js", "py", "rs", "java", "rb", "ts", "sh"};

// A short identifier-like string: a word and a number, sometimes a second word.
std::string handle(Rng& rng) {
  // The number follows the last word directly, as in "cache417" or "cache-queue417".
  std::string s = word(rng);
  if (rng.chance(0.3)) s += cat("-", word(rng));
  return cat(s, std::to_string(rng.below(1000)));
}

std::string timestamp(Rng& rng) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024-%02zu-%02zuT%02zu:%02zu:%02zuZ", rng.between(1, 12),
                rng.between(1, 28), rng.below(24), rng.below(60), rng.below(60));
  return buf;
}

// A few words: one in a hundred with an escape, one in fifty a non-ASCII word.
std::string phrase(Rng& rng, size_t minWords, size_t maxWords) {
  return joinWords(rng, minWords, maxWords, [&](size_t r) {
    if (r < 1) return rng.pick(kEscaped);
    if (r < 3) return rng.pick(kForeignWords);
    return rng.pick(kWords);
  });
}

// 40 in 100 are single words, 30 handles, 15 language codes and 15 short phrases.
Node shortString(Rng& rng) {
  size_t r = rng.below(100);
  if (r < 40) return Node::string(word(rng));
  if (r < 70) return Node::string(handle(rng));
  if (r < 85) return Node::string(std::string(rng.pick(kLangs)));
  return Node::string(phrase(rng, 1, 3));
}

Node smallScalar(Rng& rng) {
  size_t r = rng.below(100);
  if (r < 45) return shortString(rng);
  // r does double duty: 45 to 59 gives a number below 100 and 60 to 74 one below 100000, so both
  // sizes are equally frequent.
  if (r < 75) return Node::literal(std::to_string(rng.below(r < 60 ? 100 : 100000)));
  if (r < 82) return Node::literal(fixed(rng.unit() * 100.0, 2));
  if (r < 95) return Node::boolean(rng.chance(0.5));
  return Node::null();
}

// Nested attribute objects: a few scalars at each level, one or two levels below.
Node attributes(Rng& rng, int depth, int maxDepth) {
  Node obj = Node::object();
  size_t n = rng.between(2, 5);
  for (size_t i = 0; i < n; ++i) {
    std::string name = freshName(obj, word(rng));
    // The first member nests nine times in ten and the others one in five, so there is usually one
    // deep chain with few side branches and the object does not grow out of hand. At maxDepth no
    // draw is made and the member is a scalar.
    if (depth < maxDepth && rng.chance(i == 0 ? 0.9 : 0.2))
      obj.add(std::move(name), attributes(rng, depth + 1, maxDepth));
    else
      obj.add(std::move(name), smallScalar(rng));
  }
  return obj;
}

Node person(Rng& rng) {
  Node p = Node::object();
  // Drawn once and used twice, so that the login and the end of the URL agree.
  std::string login = handle(rng);
  p.add("id", Node::literal(std::to_string(rng.between(1, 99999999))));
  p.add("login", Node::string(login));
  p.add("url", Node::string(cat("https://api.example.org/users/", login)));
  p.add("type", Node::string(rng.chance(0.9) ? "User" : "Bot"));
  p.add("admin", Node::boolean(rng.chance(0.05)));
  return p;
}

Node coordinates(Rng& rng) {
  Node arr = Node::array();
  // Two bare numbers, from -180 to 180 and from -90 to 90, have no key to match by, so the flag
  // keeps deltas out of the array.
  arr.numberArray = true;
  arr.items.push_back(Node::literal(fixed((rng.unit() - 0.5) * 360.0, 6)));
  arr.items.push_back(Node::literal(fixed((rng.unit() - 0.5) * 180.0, 6)));
  return arr;
}

Node record(Rng& rng, size_t index) {
  Node e = Node::object();
  e.add("name", Node::string(cat("ev", std::to_string(index))));
  // Each index has its own block of seven ids, so ids rise and do not repeat: index 0 gives
  // 2489651045 to 2489651051 and index 1 starts at 2489651052.
  e.add("id", Node::literal(std::to_string(2489651045ULL + index * 7 + rng.below(7))));
  e.add("kind", Node::string(std::string(rng.pick(kKinds))));
  e.add("public", Node::boolean(rng.chance(0.9)));
  e.add("created", Node::string(timestamp(rng)));
  e.add("actor", person(rng));
  Node& repo = e.add("repo", Node::object());
  repo.add("id", Node::literal(std::to_string(rng.between(1, 99999999))));
  repo.add("name", Node::string(cat(word(rng), "/", handle(rng))));
  repo.add("lang", Node::string(std::string(rng.pick(kLangs))));
  repo.add("stars", Node::literal(std::to_string(rng.below(5000))));
  repo.add("owner", person(rng));
  Node& payload = e.add("payload", Node::object());
  payload.add("state", Node::string(std::string(rng.pick(kStates))));
  payload.add("ref", Node::string(cat("refs/heads/", word(rng))));
  payload.add("size", Node::literal(std::to_string(rng.between(1, 20))));
  Node& commits = payload.add("commits", Node::array());
  size_t n = rng.between(0, 4);
  for (size_t k = 0; k < n; ++k) {
    Node c = Node::object();
    // A record has at most 4 commits, so k stays below the factor of 8, and as scramble() is a
    // bijection the names within one record are distinct.
    c.add("name", Node::string(hex8(scramble(static_cast<uint32_t>(index * 8 + k)))));
    Node& author = c.add("author", Node::object());
    author.add("login", Node::string(handle(rng)));
    author.add("email", Node::string(cat(word(rng), "@example.org")));
    c.add("message", Node::string(phrase(rng, 2, 8)));
    c.add("distinct", Node::boolean(rng.chance(0.8)));
    Node& stats = c.add("stats", Node::object());
    stats.add("additions", Node::literal(std::to_string(rng.below(500))));
    stats.add("deletions", Node::literal(std::to_string(rng.below(500))));
    Node& files = stats.add("files", Node::object());
    Node& byLang = files.add(std::string(rng.pick(kLangs)), Node::object());
    byLang.add("count", Node::literal(std::to_string(rng.between(1, 30))));
    byLang.add("binary", Node::boolean(rng.chance(0.05)));
    commits.items.push_back(std::move(c));
  }
  Node& geo = e.add("geo", Node::object());
  geo.add("type", Node::string("Point"));
  geo.add("coordinates", coordinates(rng));
  Node& tags = e.add("tags", Node::array());
  // The tags are strings, but the flag is needed all the same: without it arrayDelta() would treat
  // them as elements with a "name", and elementDelta() would follow a null pointer.
  tags.numberArray = true;
  size_t t = rng.between(0, 4);
  for (size_t k = 0; k < t; ++k) tags.items.push_back(Node::string(word(rng)));
  // The maximum depth is drawn per record, from 3 to 9, so flat and deeply nested records are
  // mixed.
  e.add("attributes", attributes(rng, 1, static_cast<int>(rng.between(3, 9))));
  return e;
}

void generateMinified(Writer& w, Node& delta, size_t target, Rng& rng) {
  // Lower odds for scalars and nested values than the defaults, so a touched record differs from
  // its source in fewer places.
  DeltaMaker dm(rng, DeltaOdds{0.3, 0.5, 0.5, 0.3, 0.3, 0.2});
  Stream top(w, 0, '{');
  top.member("source", Node::string("events export"));
  top.member("version", Node::literal("3"));
  top.member("generated", Node::string("2024-06-01T00:00:00Z"));
  delta.add("version", Node::literal("4"));
  top.memberName("records");
  Stream arr(w, 1, '[');
  Node deltaRecords = Node::array();
  size_t index = 0;
  while (w.written() < target) {
    Node e = record(rng, index++);
    arr.element(e);
    if (rng.chance(kTouched)) deltaRecords.items.push_back(dm.elementDelta(e));
    if (rng.chance(kNewShare)) deltaRecords.items.push_back(record(rng, 1000000000 + index));
  }
  arr.close();
  delta.add("records", std::move(deltaRecords));
  top.close();
  // Calls put() and not newline(), which writes nothing when minified, so the document ends in a
  // line break in this shape too.
  w.put('\n');
}

// Appends to a string it does not own; the string must outlive the sink. Appending copies the
// bytes, as Writer::flush() requires.
class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void write(std::string_view text) override { out_.append(text); }

 private:
  std::string& out_;
};

}  // namespace

// Matches exactly, case included; anything else, the empty string too, gives nullopt and leaves
// the reaction to the caller.
std::optional<Shape> shapeNamed(std::string_view name) {
  if (name == "config") return Shape::Config;
  if (name == "flat") return Shape::Flat;
  if (name == "numbers") return Shape::Numbers;
  if (name == "minified") return Shape::Minified;
  return std::nullopt;
}

GeneratedSizes generate(Shape shape, size_t sourceBytes, uint64_t seed, TextSink& source, TextSink& delta) {
  // The shape is part of the seed, so one seed gives unrelated sequences for different shapes. The
  // numeric value of the enumerator counts here: reordering the enumerators changes the output.
  Rng rng(seed * 0x2545f4914f6cdd1dULL + static_cast<uint64_t>(shape));
  const bool minified = shape == Shape::Minified;
  Writer sourceWriter(source, minified);
  Node deltaRoot = Node::object();
  switch (shape) {
    case Shape::Config: generateConfig(sourceWriter, deltaRoot, sourceBytes, rng); break;
    case Shape::Flat: generateFlat(sourceWriter, deltaRoot, sourceBytes, rng); break;
    case Shape::Numbers: generateNumbers(sourceWriter, deltaRoot, sourceBytes, rng); break;
    case Shape::Minified: generateMinified(sourceWriter, deltaRoot, sourceBytes, rng); break;
  }
  // Hands over the last partial chunk before the delta is begun, so the source sink has received
  // its whole document before the delta sink gets its first byte.
  sourceWriter.flush();
  Writer deltaWriter(delta, minified);
  // The delta is one tree held in memory and written in a single recursive call, in the same
  // style, minified or indented, as the source.
  deltaWriter.value(deltaRoot, 0);
  deltaWriter.put('\n');
  deltaWriter.flush();
  // written() gives the actual sizes. The source can exceed sourceBytes by the last element and
  // the closing brackets.
  return GeneratedSizes{sourceWriter.written(), deltaWriter.written()};
}

GeneratedPair generateInMemory(Shape shape, size_t sourceBytes, uint64_t seed) {
  GeneratedPair pair;
  // The generators stop after passing the target, not before it. The extra mebibyte leaves room
  // for that, so the string need not be reallocated and copied near its full size.
  pair.source.reserve(sourceBytes + (1 << 20));
  StringSink source(pair.source);
  StringSink delta(pair.delta);
  generate(shape, sourceBytes, seed, source, delta);
  return pair;
}

}  // namespace vornelith::bench
