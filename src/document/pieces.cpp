#include "document/pieces.h"

#include <string>

#include "document/reader.h"
#include "document/scan.h"
#include "document/stringdecode.h"
#include "system/utf8.h"

namespace vornelith::pieces {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

size_t skipSpace(const unsigned char* t, size_t i, size_t end) {
  while (i < end && scan::isSpace(t[i])) ++i;
  return i;
}

// The end of the string whose opening quote is at i (past its closing quote), found without
// judging what it holds; kNone when it does not close before `end`.
size_t stringEnd(const unsigned char* t, size_t i, size_t end) {
  for (++i; i < end; ++i) {
    if (t[i] == '"') return i + 1;
    if (t[i] == '\\') ++i;
  }
  return kNone;
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The end of the number that starts at i, by the reader's grammar: kNone where the reader
// refuses it.
size_t numberEnd(const unsigned char* t, size_t i, size_t end) {
  if (t[i] == '-') ++i;
  if (i >= end || !isDigit(t[i])) return kNone;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < end && isDigit(t[i])) ++i;
  }
  if (i < end && t[i] == '.') {
    ++i;
    if (i >= end || !isDigit(t[i])) return kNone;
    while (i < end && isDigit(t[i])) ++i;
  }
  if (i < end && (t[i] == 'e' || t[i] == 'E')) {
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
      open.clear();
      for (size_t j = i; j < end; ++j) {
        const unsigned char c = t[j];
        if (c == '"') {
          j = stringEnd(t, j, end);
          if (j == kNone) return kNone;
          --j;
        } else if (c == '{' || c == '[') {
          open.push_back(static_cast<char>(c == '{' ? '}' : ']'));
        } else if (c == '}' || c == ']') {
          if (open.back() != static_cast<char>(c)) return kNone;
          open.pop_back();
          if (open.empty()) return j + 1;
        }
      }
      return kNone;
    }
    case '"': return stringEnd(t, i, end);
    case 't': return literalEnd(t, i, end, "true");
    case 'f': return literalEnd(t, i, end, "false");
    case 'n': return literalEnd(t, i, end, "null");
    default:
      if (t[i] == '-' || isDigit(t[i])) return numberEnd(t, i, end);
      return kNone;
  }
}

// Reads the string whose opening quote is at i, checked and decoded as the reader does: its
// text when it needs no decoding, else its decoded text copied into `arena`. Returns the end of
// the string, or kNone when the reader refuses it (or it does not close before `end`).
size_t readString(const unsigned char* t, size_t i, size_t end, Arena& arena, std::string_view& out) {
  const size_t first = i + 1;
  size_t j = first;
  while (j < end) {
    const unsigned char c = t[j];
    if (!scan::stopsRead(c)) {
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
  thread_local Arena arena;
  arena.reset();
  Value v;
  if (!parseSpan(text, value, depth, arena, v)) return false;
  appendValueText(v, depth, out);
  return true;
}

}  // namespace vornelith::pieces
