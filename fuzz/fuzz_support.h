// Checks shared by the fuzz targets: document equality, the size of the text a document writes
// to, and the byte rules every written text obeys. Nothing here recurses: the documents under
// test nest up to 10000 levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/arena.h"
#include "document/object.h"
#include "document/value.h"

namespace vornelith::fuzz {

/// Stops the run with a message; the fuzzer then keeps the input as a crash.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "---- detail (%zu bytes, first 2000) ----\n%.*s\n", detail.size(),
                 static_cast<int>(detail.size() < 2000 ? detail.size() : 2000), detail.data());
  }
  std::abort();
}

#define FUZZ_CHECK(cond, detail)                         \
  do {                                                   \
    if (!(cond)) ::vornelith::fuzz::fail(#cond, detail); \
  } while (0)

/// Equal documents: same kinds, numbers with the same bits (so -0 differs from 0), strings with
/// the same bytes, arrays element by element, objects with the same member names (looked up by
/// name, in whatever order) holding equal values.
inline bool documentsEqual(const Value& first, const Value& second) {
  return equalValues(first, second, NumberEquality::ByBits);
}

/// What writing a document costs: values, the deepest nesting, and the tabs of indentation
/// (each value at depth d is preceded by d tabs, which is why the text grows with the square of
/// the depth). Shared arrays and objects are counted once per place they appear.
struct Shape {
  size_t values = 0;
  size_t maxDepth = 0;
  size_t indentation = 0;
};

inline Shape shapeOf(const Value& root, size_t stopAfterIndentation) {
  Shape shape;
  std::vector<std::pair<Value, size_t>> work{{root, 0}};
  while (!work.empty() && shape.indentation <= stopAfterIndentation) {
    const Value v = work.back().first;
    const size_t depth = work.back().second;  // a plain variable: lambdas below capture it
    work.pop_back();
    ++shape.values;
    shape.indentation += depth;
    if (depth > shape.maxDepth) shape.maxDepth = depth;
    if (v.isArray()) {
      for (const Value& item : v.asArray()) work.emplace_back(item, depth + 1);
    } else if (v.isObject()) {
      for (const Member& m : v.asObject().members()) work.emplace_back(m.value, depth + 1);
    }
  }
  return shape;
}

/// Byte rules of every written text: well-formed UTF-8; no raw <, > or &; no control byte but
/// tab and line feed; no U+2028 or U+2029 raw; no carriage return, no space at a line end;
/// a line feed as the last byte.
inline void checkWrittenBytes(std::string_view text) {
  FUZZ_CHECK(!text.empty() && text.back() == '\n', text);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      FUZZ_CHECK(c >= 0x20 || c == '\t' || c == '\n', text);
      FUZZ_CHECK(c != '<' && c != '>' && c != '&', text);
      // Strings escape their line feeds: a raw one only ends a line, never after a space or
      // another line feed.
      if (c == '\n' && p > reinterpret_cast<const unsigned char*>(text.data()))
        FUZZ_CHECK(p[-1] != ' ' && p[-1] != '\n', text);
      ++p;
      continue;
    }
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    FUZZ_CHECK(c >= 0xC2 && c <= 0xF4 && static_cast<size_t>(end - p) >= n, text);
    for (size_t i = 1; i < n; ++i) FUZZ_CHECK((p[i] & 0xC0) == 0x80, text);
    if (c == 0xE0) FUZZ_CHECK(p[1] >= 0xA0, text);
    if (c == 0xED) FUZZ_CHECK(p[1] <= 0x9F, text);
    if (c == 0xF0) FUZZ_CHECK(p[1] >= 0x90, text);
    if (c == 0xF4) FUZZ_CHECK(p[1] <= 0x8F, text);
    FUZZ_CHECK(!(c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)), text);
    p += n;
  }
}

/// A failed read says one of these things first, and nothing else.
inline bool isReadFailureText(std::string_view message) {
  auto startsWith = [&](std::string_view prefix) { return message.substr(0, prefix.size()) == prefix; };
  return message == "EOF" || message == "unexpected EOF" || startsWith("invalid character '") ||
         startsWith("json: cannot unmarshal ");
}

}  // namespace vornelith::fuzz
