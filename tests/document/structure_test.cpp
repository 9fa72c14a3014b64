// The structural scans of a text read in pieces: every version stops at the same byte as the
// scalar one, from every start in texts of every byte that matters to them, at lengths around
// the blocks of each version. Each text sits in a block of exactly its size, so a version that
// reads past its end fails under the address sanitizer.

#include "document/structure.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vornelith {
namespace {

struct Version {
  const char* name;
  size_t (*stringEnd)(const unsigned char*, size_t, size_t);
  size_t (*containerEnd)(const unsigned char*, size_t, size_t, std::string&);
  const unsigned char* (*skipSpace)(const unsigned char*, const unsigned char*);
  const unsigned char* (*toWriteStop)(const unsigned char*, const unsigned char*);
};

std::vector<Version> versions() {
  std::vector<Version> all = {
      {"plain", structure::stringEnd, structure::containerEnd, structure::skipSpace, structure::toWriteStop}};
#if defined(__SSE2__)
  all.push_back({"sse2", structure::sse2::stringEnd, structure::sse2::containerEnd,
                 structure::sse2::skipSpace, structure::sse2::toWriteStop});
  if (structure::hasAvx2()) {
    all.push_back({"avx2", structure::avx2::stringEnd, structure::avx2::containerEnd,
                   structure::avx2::skipSpace, structure::avx2::toWriteStop});
  }
#endif
  return all;
}

// Texts of the bytes the scans look for, mixed with plain ones, sparse and dense, of lengths
// from 0 to a few blocks of 64.
std::vector<std::string> texts() {
  static constexpr const char* kParts[] = {"\"",   "\\",   "\\\\",     "\\\"",         "{",    "}", "[", "]",
                                           " ",    "\n",   "\t",       "\r",           "a",    "<", ">", "&",
                                           "\x01", "\x7f", "\xc3\xa9", "\xe2\x80\xa8", "\xff", ",", ":", "0"};
  std::mt19937 random(11);
  std::vector<std::string> out;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t length = random() % 300;
    const unsigned density = 1 + random() % 8;  // one part in `density` is no plain byte
    while (text.size() < length) {
      if (random() % density == 0) {
        text += kParts[random() % std::size(kParts)];
      } else {
        text += static_cast<char>('b' + random() % 20);
      }
    }
    // A container to walk from the start, now and then one that closes.
    if (round % 3 == 0) text = (round % 2 == 0 ? "{" : "[") + text;
    if (round % 6 == 0) text += round % 4 == 0 ? "}" : "]";
    out.push_back(text);
  }
  return out;
}

TEST(StructureTest, EveryVersionStopsWhereTheScalarOneStops) {
  const std::vector<Version> all = versions();
  std::string open;
  for (const std::string& text : texts()) {
    const size_t n = text.size();
    std::unique_ptr<unsigned char[]> block(new unsigned char[n == 0 ? 1 : n]);
    std::copy(text.begin(), text.end(), block.get());
    const unsigned char* t = block.get();
    for (size_t i = 0; i <= n; ++i) {
      const unsigned char* p = t + i;
      const size_t space = static_cast<size_t>(structure::scalar::skipSpace(p, t + n) - t);
      const size_t stop = static_cast<size_t>(structure::scalar::toWriteStop(p, t + n) - t);
      for (const Version& v : all) {
        ASSERT_EQ(static_cast<size_t>(v.skipSpace(p, t + n) - t), space)
            << v.name << " " << text << " at " << i;
        ASSERT_EQ(static_cast<size_t>(v.toWriteStop(p, t + n) - t), stop)
            << v.name << " " << text << " at " << i;
      }
      if (i == n) continue;
      if (t[i] == '"') {
        const size_t end = structure::scalar::stringEnd(t, i, n);
        for (const Version& v : all)
          ASSERT_EQ(v.stringEnd(t, i, n), end) << v.name << " " << text << " at " << i;
      }
      if (t[i] == '{' || t[i] == '[') {
        const size_t end = structure::scalar::containerEnd(t, i, n, open);
        for (const Version& v : all)
          ASSERT_EQ(v.containerEnd(t, i, n, open), end) << v.name << " " << text << " at " << i;
      }
    }
  }
}

TEST(StructureTest, ContainersEndAtTheirOwnBracket) {
  struct Case {
    const char* text;
    size_t end;  // structure::kNone: no end
  };
  const size_t none = structure::kNone;
  const Case cases[] = {
      {"{}", 2},
      {"[[]]x", 4},
      {"{\"}\": [\"]\"]} ]", 12},
      {"{\"\\\"}\"}", 7},  // an escaped quote does not end the string
      {"{\"\\\\\"}", 6},   // an escaped backslash does not escape the quote
      {"[}", none},        // another kind closes
      {"{\"a\": [1, 2}", none},
      {"[\"]", none},    // the string never ends
      {"[\\\"]\"]", 4},  // a backslash escapes anywhere (outside strings the reader refuses it)
  };
  for (const Version& v : versions()) {
    std::string open;
    for (const Case& c : cases) {
      const std::string text = c.text;
      const auto* t = reinterpret_cast<const unsigned char*>(text.data());
      EXPECT_EQ(v.containerEnd(t, 0, text.size(), open), c.end) << v.name << " " << c.text;
    }
    // The same in a text long enough for whole blocks, with the brackets far apart.
    const std::string padding(150, ' ');
    const std::string text =
        "{\"a\":" + padding + "[\"" + std::string(70, 'x') + "]\\\"\"," + padding + "{}]}";
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    EXPECT_EQ(v.containerEnd(t, 0, text.size(), open), text.size()) << v.name;
  }
}

}  // namespace
}  // namespace vornelith
