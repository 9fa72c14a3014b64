// The reader's and the writer's byte scans: the sixteen-bytes-at-a-time versions and their
// scalar twins must stop at the same byte, whatever the byte and wherever it stands.

#include "document/scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vornelith {
namespace {

// Every byte value at every position of runs of 0 to 40 plain bytes, and runs with no stop.
std::vector<std::string> scanInputs() {
  std::vector<std::string> inputs;
  for (size_t length = 0; length <= 40; ++length) {
    inputs.emplace_back(length, 'a');
    for (int c = 0; c < 256; ++c) {
      std::string s(length, 'a');
      s.push_back(static_cast<char>(c));
      s.append(20, 'b');
      inputs.push_back(s);
    }
  }
  return inputs;
}

TEST(ScanTest, WriteStopsMarkTheSameBytes) {
  for (std::string s : scanInputs()) {
    s.append(16, 'c');  // whole blocks from every offset
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t offset = 0; offset + 16 <= s.size(); ++offset) {
      unsigned expected = 0;
      for (unsigned i = 0; i < 16; ++i)
        if (scan::stopsWrite(p[offset + i])) expected |= 1u << i;
      uint64_t low;  // the same 16 bytes as two words
      uint64_t high;
      std::memcpy(&low, p + offset, 8);
      std::memcpy(&high, p + offset + 8, 8);
      ASSERT_EQ(scan::scalar::writeStops(p + offset), expected) << s << " at " << offset;
      ASSERT_EQ(scan::scalar::writeStops(low, high), expected) << s << " at " << offset;
      ASSERT_EQ(scan::writeStops(p + offset), expected) << s << " at " << offset;
      ASSERT_EQ(scan::writeStops(low, high), expected) << s << " at " << offset;
#if defined(__SSE2__)
      ASSERT_EQ(scan::sse2::writeStops(p + offset), expected) << s << " at " << offset;
      ASSERT_EQ(scan::sse2::writeStops(low, high), expected) << s << " at " << offset;
#endif
    }
  }
}

TEST(ScanTest, ReadScanStopsAtTheSameByte) {
  for (std::string s : scanInputs()) {
    size_t size = s.size();
    s.append(64, '\0');  // the reader's padding
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* expected = p;
    while (!scan::stopsRead(*expected)) ++expected;
    ASSERT_LE(expected, p + size);
    ASSERT_EQ(scan::scalar::skipRead(p), expected) << s;
    ASSERT_EQ(scan::skipRead(p), expected) << s;
#if defined(__SSE2__)
    ASSERT_EQ(scan::sse2::skipRead(p), expected) << s;
#endif
  }
}

TEST(ScanTest, FirstBlockStopIsTheSameByte) {
  for (std::string s : scanInputs()) {
    s.append(64, '\0');  // the reader's padding
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t offset = 0; offset < 24; ++offset) {
      unsigned expected = 0;
      while (expected < 16 && !scan::stopsRead(p[offset + expected])) ++expected;
      ASSERT_EQ(scan::scalar::readStop16(p + offset), expected) << s << " at " << offset;
      ASSERT_EQ(scan::readStop16(p + offset), expected) << s << " at " << offset;
#if defined(__SSE2__)
      ASSERT_EQ(scan::sse2::readStop16(p + offset), expected) << s << " at " << offset;
#endif
    }
  }
}

TEST(ScanTest, SpaceScanStopsAtTheSameByte) {
  // Whitespace runs of every length mixing the four kinds, then one byte of every value.
  const std::string kinds = " \n\t\r";
  for (size_t length = 0; length <= 40; ++length) {
    for (int c = 0; c < 256; ++c) {
      std::string s;
      for (size_t i = 0; i < length; ++i) s.push_back(kinds[(i * 7 + static_cast<size_t>(c)) % 4]);
      s.push_back(static_cast<char>(c));
      s.append(64, '\0');  // the reader's padding
      const auto* p = reinterpret_cast<const unsigned char*>(s.data());
      const unsigned char* expected = p + length + (scan::isSpace(static_cast<unsigned char>(c)) ? 1 : 0);
      ASSERT_EQ(scan::scalar::skipSpace(p), expected) << length << " " << c;
      ASSERT_EQ(scan::skipSpace(p), expected) << length << " " << c;
#if defined(__SSE2__)
      ASSERT_EQ(scan::sse2::skipSpace(p), expected) << length << " " << c;
#endif
    }
  }
}

TEST(ScanTest, StopBytes) {
  std::string read, write;
  for (int c = 0; c < 256; ++c) {
    if (scan::stopsRead(static_cast<unsigned char>(c))) read.push_back(static_cast<char>(c));
    if (scan::stopsWrite(static_cast<unsigned char>(c))) write.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(read.size(), 0x20u + 2 + 0x80);
  EXPECT_EQ(write.size(), read.size() + 3);
  for (char c : std::string("\"\\\x1f\x80\xff")) EXPECT_NE(read.find(c), std::string::npos) << int(c);
  for (char c : std::string("<>&")) EXPECT_NE(write.find(c), std::string::npos) << c;
}

}  // namespace
}  // namespace vornelith
