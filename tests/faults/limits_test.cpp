// Inputs at the limits, end to end: the deepest documents the reader takes, one level more,
// a million members, a 100 MB string, NUL bytes and broken UTF-8 in names and values, and files
// that are not JSON at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/toolrun.h"

namespace {

using namespace vornelith::testsupport;  // NOLINT(google-build-using-namespace)

// Runs one merge in `dir` and returns its result entry.
std::string mergeResult(const Scratch& dir, const std::string& op, const std::string& source,
                        const std::string& delta, const std::string& destination) {
  // The exit status is 0 for refused merges too, so the only sign of success or failure is the
  // last run log entry: "<nil>" or the error text. Runs in one directory add to the same log, and
  // taking the last entry keeps an earlier run's result out.
  const Outcome outcome = run(Command{dir.path(), {"merge", op, source, delta, destination}});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const std::vector<std::string> log = logMessages(dir.path());
  return log.empty() ? "<empty log>" : log.back();
}

constexpr int kDeepest = 10000;  // arrays and objects open at once, the top-level object included

TEST(Limits, DeepestObjectsMergeAndWrite) {
  Scratch dir;
  // The innermost object is written separately below, so 9999 wrappers plus that one make exactly
  // 10000 open objects.
  const std::string open = repeat("{\"a\":", kDeepest - 1), close = repeat("}", kDeepest - 1);
  writeFile(dir / "source.json", open + "{\"x\":1}" + close);
  writeFile(dir / "delta.json", open + "{\"y\":2}" + close);

  ASSERT_EQ(mergeResult(dir, "+", "source.json", "delta.json", "out.json"), "<nil>");

  // Each of the 9999 wrappers gets a line indented by its depth, the two merged members sit behind
  // 10000 tabs, and the closing braces count back down to no indent.
  std::string expected = "{\n";
  for (int depth = 1; depth < kDeepest; ++depth)
    expected += std::string(static_cast<size_t>(depth), '\t') + "\"a\": {\n";
  expected += std::string(kDeepest, '\t') + "\"x\": 1,\n" + std::string(kDeepest, '\t') + "\"y\": 2\n";
  for (int depth = kDeepest - 1; depth >= 0; --depth)
    expected += std::string(static_cast<size_t>(depth), '\t') + "}\n";
  const std::string written = readFile(dir / "out.json");
  // The text holds about 100 million tabs. Sizes are compared first and the contents through a
  // plain bool, because EXPECT_EQ on the strings would print both of them on a mismatch.
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

TEST(Limits, DeepestArraysReadAsDeltaOfRemove) {
  Scratch dir;
  writeFile(dir / "source.json", "{\"a\":1}");
  // The top-level object is one level and the arrays are the other 9999. Source has no "b", so the
  // remove changes nothing, but the delta must still be read to its full depth.
  writeFile(dir / "delta.json", "{\"b\":" + repeat("[", kDeepest - 1) + repeat("]", kDeepest - 1) + "}");
  EXPECT_EQ(mergeResult(dir, "-", "source.json", "delta.json", "out.json"), "<nil>");
  EXPECT_EQ(readFile(dir / "out.json"), "{\n\t\"a\": 1\n}\n");
}

TEST(Limits, OneLevelTooDeepIsRefusedAndNothingWritten) {
  Scratch dir;
  writeFile(dir / "source.json", "{\"a\":1}");
  // Both inputs reach 10001 levels: one object around 10000 arrays here, and 10000 wrappers around
  // an empty object below. The first is used as a delta and the second as a source, so the limit
  // is checked in both places.
  writeFile(dir / "arrays.json", "{\"b\":" + repeat("[", kDeepest) + repeat("]", kDeepest) + "}");
  writeFile(dir / "objects.json", repeat("{\"a\":", kDeepest) + "{}" + repeat("}", kDeepest));

  EXPECT_EQ(mergeResult(dir, "-", "source.json", "arrays.json", "out.json"),
            "invalid character '[' exceeded max depth");
  EXPECT_EQ(mergeResult(dir, "+", "objects.json", "source.json", "out.json"),
            "invalid character '{' exceeded max depth");
  // Both merges name the same destination, so one check covers the two refusals.
  EXPECT_FALSE(exists(dir / "out.json"));
}

TEST(Limits, MillionMembersInOneObject) {
  Scratch dir;
  constexpr int kMembers = 1000000;
  auto name = [](int i) {
    char text[16];
    // Padding to seven digits makes byte order equal to number order, so the expected text can be
    // built by counting up. A name such as m0000042 takes 8 characters and the terminator, which
    // fits the buffer.
    std::snprintf(text, sizeof text, "m%07d", i);
    return std::string(text);
  };
  // Written in descending order, so the writer really has to sort them.
  std::string source = "{";
  for (int i = kMembers - 1; i >= 0; --i) {
    source.append("\"").append(name(i)).append("\":").append(std::to_string(i)).append(i > 0 ? "," : "}");
  }
  writeFile(dir / "source.json", source);
  // Replaces the first member and one in the middle, and adds one that sorts after every "m" name.
  // The negative zero must keep its sign and lose its fraction, coming out as -0.
  writeFile(dir / "delta.json", "{\"m0000000\":\"first\",\"m0500000\":-0.0,\"zz\":true}");

  ASSERT_EQ(mergeResult(dir, "+", "source.json", "delta.json", "out.json"), "<nil>");

  std::string expected = "{\n\t\"m0000000\": \"first\",\n";
  for (int i = 1; i < kMembers; ++i) {
    expected.append("\t\"").append(name(i)).append("\": ");
    expected.append(i == 500000 ? std::string("-0") : std::to_string(i)).append(",\n");
  }
  expected += "\t\"zz\": true\n}\n";
  const std::string written = readFile(dir / "out.json");
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

TEST(Limits, HundredMegabyteString) {
  Scratch dir;
  const std::string body = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_.";
  // The repeat count below divides by 64, so another length would change the size: 1638400 copies
  // give 104857600 bytes.
  ASSERT_EQ(body.size(), 64u);
  const std::string big = repeat(body, 100 * 1024 * 1024 / 64);
  writeFile(dir / "source.json", "{\"s\":\"<&>" + big + "\\u00e9\"}");
  writeFile(dir / "delta.json", "{\"t\":1}");

  // The destination is the source itself, so the large input is replaced by its own merged text.
  ASSERT_EQ(mergeResult(dir, "+", "source.json", "delta.json", "source.json"), "<nil>");

  const std::string expected = "{\n\t\"s\": \"\\u003c\\u0026\\u003e" + big + "\xc3\xa9\",\n\t\"t\": 1\n}\n";
  const std::string written = readFile(dir / "source.json");
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

TEST(Limits, NulBytesAndBrokenUtf8InNamesAndValues) {
  Scratch dir;
  // Raw bytes: 0xFF and 0xFE are never UTF-8; C0 AF is an overlong form; ED A0 80 an encoded
  // surrogate; each such byte reads as one U+FFFD.
  writeFile(
      dir / "source.json",
      "{\"a\\u0000b\":\"x\\u0000y\",\"\xff\":\"\xc0\xaf\",\"ok\xed\xa0\x80\":1,\"keep\\u0000\":\"\xfe\"}");
  // F4 90 80 80 would encode a value above U+10FFFF, so its four bytes read as four replacement
  // characters. The first name matches the source's only if the text after the NUL counts too.
  writeFile(dir / "delta.json", "{\"a\\u0000b\":\"new\\u0000\",\"\\u0000\":\"\xf4\x90\x80\x80\"}");

  ASSERT_EQ(mergeResult(dir, "+", "source.json", "delta.json", "out.json"), "<nil>");

  // As a name it starts with byte EF, so it sorts after all the ASCII names, while the name made
  // of a single NUL comes first.
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  const std::string expected =
      "{\n"
      "\t\"\\u0000\": \"" +
      r + r + r + r +
      "\",\n"
      "\t\"a\\u0000b\": \"new\\u0000\",\n"
      "\t\"keep\\u0000\": \"" +
      r +
      "\",\n"
      "\t\"ok" +
      r + r + r +
      "\": 1,\n"
      "\t\"" +
      r + "\": \"" + r + r +
      "\"\n"
      "}\n";
  EXPECT_EQ(readFile(dir / "out.json"), expected);
}

struct NotJsonCase {
  const char* name;
  bool sourceIsBad;  // else the delta
  bool zeros;        // else the tool's own binary
  const char* result;
};

// GoogleTest finds this by argument lookup and shows the case name in place of the struct's raw
// bytes.
void PrintTo(const NotJsonCase& c, std::ostream* os) { *os << c.name; }

class NotJson : public ::testing::TestWithParam<NotJsonCase> {};

TEST_P(NotJson, IsRefusedAndNothingWritten) {
  const NotJsonCase& c = GetParam();
  Scratch dir;
  writeFile(dir / "good.json", "{\"a\":1}");
  writeFile(dir / "dest.json", "old\n");
  // Four megabytes of /dev/zero, or the tool itself.
  writeFile(dir / "bad", c.zeros ? std::string(4 << 20, '\0') : readFile(VORNELITH_BINARY));
  // The run log is not part of the snapshot, since the run adds to it. An equal snapshot means
  // dest.json kept its old text and no other file appeared.
  const auto before = snapshot(dir.path());
  EXPECT_EQ(mergeResult(dir, "+", c.sourceIsBad ? "bad" : "good.json", c.sourceIsBad ? "good.json" : "bad",
                        "dest.json"),
            c.result);
  EXPECT_EQ(snapshot(dir.path()), before);
}

// The binary cases expect 0x7f because an ELF file starts with that byte. The message is the same
// for source and delta, as it names neither file.
INSTANTIATE_TEST_SUITE_P(
    Faults, NotJson,
    ::testing::Values(
        NotJsonCase{"ZerosAsSource", true, true, "invalid character '\\x00' looking for beginning of value"},
        NotJsonCase{"ZerosAsDelta", false, true, "invalid character '\\x00' looking for beginning of value"},
        NotJsonCase{"BinaryAsSource", true, false,
                    "invalid character '\\x7f' looking for beginning of value"},
        NotJsonCase{"BinaryAsDelta", false, false,
                    "invalid character '\\x7f' looking for beginning of value"}),
    [](const ::testing::TestParamInfo<NotJsonCase>& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
