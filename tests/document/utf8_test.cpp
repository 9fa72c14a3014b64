// The one UTF-8 codec that the reader, the writer and the lower-casing share.

#include "system/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vornelith {
namespace {

size_t decodeAll(const std::string& bytes, char32_t& codePoint) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return utf8Decode(p, p + bytes.size(), codePoint);
}

TEST(Utf8Test, EveryScalarValueRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string bytes;
    utf8Append(bytes, cp);
    ASSERT_EQ(bytes.size(), cp < 0x80      ? 1u
                            : cp < 0x800   ? 2u
                            : cp < 0x10000 ? 3u
                                           : 4u)
        << std::hex << static_cast<uint32_t>(cp);
    char32_t back = 0;
    ASSERT_EQ(decodeAll(bytes, back), bytes.size()) << std::hex << static_cast<uint32_t>(cp);
    ASSERT_EQ(static_cast<uint32_t>(back), static_cast<uint32_t>(cp));
  }
}

TEST(Utf8Test, IllFormedSequencesDecodeToNothing) {
  const char* cases[] = {
      "\x80",              // continuation byte first
      "\xC0\xAF",          // overlong two bytes
      "\xC1\xBF",          // overlong two bytes
      "\xE0\x9F\xBF",      // overlong three bytes
      "\xED\xA0\x80",      // encoded surrogate
      "\xF0\x8F\xBF\xBF",  // overlong four bytes
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",  // lead byte never used
      "\xFF",              // never a UTF-8 byte
      "\xC3",              // cut short
      "\xE2\x82",          // cut short
      "\xF0\x9F\x98",      // cut short
      "\xE2\x28\xA1",      // second byte not a continuation
  };
  for (const char* c : cases) {
    char32_t cp = 0x41;
    EXPECT_EQ(decodeAll(c, cp), 0u) << c;
    EXPECT_EQ(static_cast<uint32_t>(cp), 0x41u) << "left alone";
  }
}

}  // namespace
}  // namespace vornelith
