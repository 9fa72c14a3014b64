// The reader's and the writer's byte scans: the sixteen-bytes-at-a-time versions and their
// scalar twins must stop at the same byte, whatever the byte and wherever it stands.

#include "document/scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "system/processor.h"
#include "system/utf8.h"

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

// What a check of UTF-8 runs may answer for the run from p, judged a byte or a sequence at a
// time: whether `answer` is a place the walk reaches with every byte before it good, and where
// the good run ends (its stop, limit, or the first byte not vouched for).
struct RunWalk {
  const unsigned char* end;  // of the good run
  bool whole;                // ends at a stop or at limit, not at a bad byte
  bool reached;              // the answer is on the walk, at or before `end`
};

RunWalk walkRun(const unsigned char* p, const unsigned char* limit, const unsigned char* bound, bool write,
                const unsigned char* answer) {
  const unsigned char* q = p;
  bool reached = answer == p;
  for (;;) {
    if (write && q >= limit) return {q, true, reached || answer == q};
    const unsigned char c = *q;
    if (c < 0x80) {
      if (write ? scan::stopsWrite(c) : scan::stopsRead(c)) return {q, true, reached};
      ++q;
    } else {
      const size_t n = utf8Sequence(q, bound);
      const bool separator = n == 3 && q[0] == 0xE2 && q[1] == 0x80 && (q[2] == 0xA8 || q[2] == 0xA9);
      if (n == 0 || (write && separator)) return {q, false, reached};
      q += n;
    }
    reached = reached || answer == q;
  }
}

// Checks one answer of each check from the text's byte at `offset` (0x80 or above): it is on
// the walk, and a run that is good to its end is answered whole.
void checkRuns(const std::string& text, size_t offset, size_t limitAt) {
  std::string padded = text;
  padded.append(64, '\0');  // the reader's padding
  const auto* base = reinterpret_cast<const unsigned char*>(padded.data());
  const unsigned char* p = base + offset;
  const unsigned char* limit = base + limitAt;
  const unsigned char* bound = base + text.size();
  const unsigned char* read = scan::ssse3::skipUtf8Read(p);
  RunWalk walk = walkRun(p, limit, bound, false, read);
  ASSERT_TRUE(walk.reached) << ::testing::PrintToString(text) << " read from " << offset << " to "
                            << (read - base);
  if (walk.whole) {
    ASSERT_EQ(read, walk.end) << ::testing::PrintToString(text) << " read from " << offset;
  }
  // The writer's check copies the bytes before limit, so they need not be followed by more.
  std::string exact(text, 0, limitAt);
  const auto* exactBase = reinterpret_cast<const unsigned char*>(exact.data());
  std::string out(limitAt - offset + 16, '#');
  const unsigned char* written =
      scan::ssse3::skipUtf8Write(exactBase + offset, exactBase + limitAt, out.data());
  walk = walkRun(p, limit, bound, true, base + (written - exactBase));
  ASSERT_TRUE(walk.reached) << ::testing::PrintToString(text) << " written from " << offset << " to "
                            << (written - exactBase) << " limit " << limitAt;
  const auto copied = static_cast<size_t>(written - exactBase) - offset;
  ASSERT_EQ(out.substr(0, copied), text.substr(offset, copied)) << ::testing::PrintToString(text);
  // A run whose last sequence limit cuts may be left to the caller, from any place on the walk;
  // any other good run is answered whole.
  if (walk.whole && walk.end <= limit) {
    ASSERT_EQ(written - exactBase, walk.end - base)
        << ::testing::PrintToString(text) << " written from " << offset << " limit " << limitAt;
  }
}

bool haveSsse3() {
#if defined(__SSE2__)
  return processorHasSsse3();
#else
  return false;
#endif
}

// Every lead byte with every second byte and a choice of third and fourth bytes (each kind of
// continuation, and bytes that are none), after plain text that puts the sequence at each
// place of a block and across two, then plain text and a stop.
TEST(ScanTest, Utf8RunsAreVouchedForExactly) {
  if (!haveSsse3()) GTEST_SKIP() << "no SSSE3 here";
  const unsigned char kLater[] = {0x00, 0x22, 0x41, 0x80, 0x8F, 0x90, 0x9F,
                                  0xA0, 0xA8, 0xA9, 0xBF, 0xC3, 0xE2, 0xF0};
  for (size_t before : {size_t{0}, size_t{13}, size_t{14}, size_t{15}}) {
    for (int lead = 0x80; lead < 0x100; ++lead) {
      for (int second = 0; second < 0x100; ++second) {
        for (unsigned char third : kLater) {
          for (unsigned char fourth : {kLater[2], kLater[3], kLater[10], kLater[12]}) {
            std::string text = "\xc3\xa9";  // a good sequence first: the run starts at 0
            text.append(before, 'x');
            text.push_back(static_cast<char>(lead));
            text.push_back(static_cast<char>(second));
            text.push_back(static_cast<char>(third));
            text.push_back(static_cast<char>(fourth));
            text.append("yyyy\"");
            checkRuns(text, 0, text.size());
            if (::testing::Test::HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

// Random text of good sequences of every length, plain bytes and stops, with a byte spoiled now
// and then, checked from each of its bytes of 0x80 and above, against limits at every place.
TEST(ScanTest, Utf8RunsOfMixedText) {
  if (!haveSsse3()) GTEST_SKIP() << "no SSSE3 here";
  const std::vector<std::string> pieces = {"a",
                                           "bc",
                                           "\xc3\xa6",
                                           "\xc3\xb8",
                                           "\xe2\x82\xac",
                                           "\xe3\x83\x87",
                                           "\xf0\x9f\x98\x80",
                                           "\xf4\x8f\xbf\xbf",
                                           "\xed\x9f\xbf",
                                           "\xee\x80\x80",
                                           "\xe2\x80\xa8",
                                           "\xe2\x80\xa9",
                                           "\xe2\x80\xa7",
                                           "<",
                                           "\\",
                                           "\""};
  std::mt19937 random(20270102);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t count = random() % 24;
    for (size_t i = 0; i < count; ++i) text += pieces[random() % (pieces.size() - (round % 2 == 0 ? 3 : 0))];
    if (!text.empty() && random() % 4 == 0) text[random() % text.size()] = static_cast<char>(random());
    text.push_back('"');
    for (size_t offset = 0; offset < text.size(); ++offset) {
      if (static_cast<unsigned char>(text[offset]) < 0x80) continue;
      for (size_t limitAt = offset; limitAt <= text.size(); limitAt += 1 + random() % 8) {
        checkRuns(text, offset, limitAt);
        if (::testing::Test::HasFatalFailure()) return;
      }
      checkRuns(text, offset, text.size());
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace vornelith
