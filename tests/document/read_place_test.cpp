// Where a read failed, and a strict end: the place of every kind of failure of the text, the
// same through windows of every size (a line counted in a window already dropped included), and
// text after the top-level value refused only when asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "document/reader.h"

namespace vornelith {
namespace {

// Hands the text over `piece` bytes at a time.
class PieceSource : public TextSource {
 public:
  PieceSource(std::string_view text, size_t piece) : rest_(text), piece_(piece) {}
  Failure read(char* to, size_t room, size_t& n) override {
    n = std::min({room, piece_, rest_.size()});
    std::memcpy(to, rest_.data(), n);
    rest_.remove_prefix(n);
    return Failure();
  }

 private:
  std::string_view rest_;
  size_t piece_;
};

struct PlaceCase {
  const char* name;
  std::string_view text;
  bool strict;
  const char* message;  // "" for success
  size_t offset, line, column;
};

const PlaceCase kPlaces[] = {
    {"TrailingComma", R"({"a":1,})", false,
     "invalid character '}' looking for beginning of object key string", 7, 1, 8},
    {"OnThirdLine", "{\n  \"a\": 1,\n}", false,
     "invalid character '}' looking for beginning of object key string", 12, 3, 1},
    {"ColumnInBytes", "{\"\xC3\xA9\": x}", false, "invalid character 'x' looking for beginning of value", 7,
     1, 8},
    {"Empty", "", false, "EOF", 0, 1, 1},
    {"OnlyWhitespace", " \n\n  ", false, "EOF", 5, 3, 3},
    {"EndsInsideValue", "{\"a\":\n", false, "unexpected EOF", 6, 2, 1},
    {"EndsInsideString", "{\"abc", false, "unexpected EOF", 5, 1, 6},
    {"KindAtValue", " \n [1]", false, "json: cannot unmarshal array where a JSON object is required", 3, 2,
     2},
    {"RangeAtNumber", "{\"a\":1,\n\"b\":1e400}", false,
     "json: cannot unmarshal number 1e400 beyond the range of a 64-bit floating-point number", 12, 2, 5},
    {"StrayBraceLenient", R"({"a":1}})", false, "", 0, 0, 0},
    {"StrayBraceStrict", R"({"a":1}})", true, "invalid character '}' after top-level value", 7, 1, 8},
    {"SecondDocumentStrict", "{}\n\n{}", true, "invalid character '{' after top-level value", 4, 3, 1},
    {"AfterNullStrict", "null x", true, "invalid character 'x' after top-level value", 5, 1, 6},
    {"NulAfterValueStrict", std::string_view("{}\0", 3), true,
     "invalid character '\\x00' after top-level value", 2, 1, 3},
    {"WhitespaceAfterValueStrict", "{\"a\":[1,2]} \r\n\t \n", true, "", 0, 0, 0},
    {"NumberAtEndStrict", "{\"a\":12}", true, "", 0, 0, 0},
};

TEST(ReadPlace, EveryFailureThroughEveryWindow) {
  for (const PlaceCase& c : kPlaces) {
    for (size_t window : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + " window " + std::to_string(window));
      PieceSource source(c.text, window);
      Arena arena;
      Value root;
      TextPlace place;
      Failure result =
          parseText(source, window, arena, root, ReadOptions{.strictEnd = c.strict, .failedAt = &place});
      EXPECT_EQ(result.ok() ? std::string() : result.message(), c.message);
      EXPECT_EQ(place.offset, c.offset);
      EXPECT_EQ(place.line, c.line);
      EXPECT_EQ(place.column, c.column);
    }
  }
}

// A place is only worked out when it is asked for, and asking changes no result.
TEST(ReadPlace, SameResultWithoutPlace) {
  for (const PlaceCase& c : kPlaces) {
    SCOPED_TRACE(c.name);
    Arena arena;
    Value root;
    Failure result = parseDocument(c.text, arena, root, ReadOptions{.strictEnd = c.strict});
    EXPECT_EQ(result.ok() ? std::string() : result.message(), c.message);
  }
}

// Numbers that the document cannot hold exactly: each with its place and text, through windows of
// every size; a number that reads back as written is none of them.
struct LossCase {
  const char* name;
  std::string_view text;
  std::vector<std::string> losses;  // "line:column text"
};

const LossCase kLosses[] = {
    {"BeyondTwoTo53", "{\"id\":\n  9007199254740993}", {"2:3 9007199254740993"}},
    {"TwoTo53Itself", R"({"id":9007199254740992})", {}},
    // A fraction of up to 17 digits is as precise as a double: its last digit may change.
    {"LastDigitOfAFraction", R"({"a":8.000000000000001,"b":-5.1153023162461167e70,"c":4.9e-324})", {}},
    {"IntegerWithExponent", R"({"a":12345678901234567891e0})", {"1:6 12345678901234567891e0"}},
    {"EighteenDigitFraction", R"({"a":0.123456789012345678})", {"1:6 0.123456789012345678"}},
    {"SixteenDigitsHeld", R"({"a":0.1234567890123456,"b":1234567890123456})", {}},
    {"ShortAndPlain", R"({"a":[0.1,1e21,-0,1E-7,123.4500,0.0e5,5e-324]})", {}},
    {"ManyDigitsThatRoundBack", R"({"a":0.10000000000000000000000,"b":1.0e+0000000000000000000001})", {}},
    {"RoundsToZero", R"({"a":1e-400,"b":-0.0e-400,"c":[2.5e-330]})", {"1:6 1e-400", "1:32 2.5e-330"}},
    {"LongFraction", R"({"pi":3.14159265358979323846})", {"1:7 3.14159265358979323846"}},
    {"InNames", R"({"9007199254740993":1})", {}},
};

TEST(ReadPlace, NumbersNotHeldExactly) {
  for (const LossCase& c : kLosses) {
    for (size_t window : {size_t{1}, size_t{3}, size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + " window " + std::to_string(window));
      PieceSource source(c.text, window);
      Arena arena;
      Value root;
      NumberLosses losses;
      ASSERT_TRUE(parseText(source, window, arena, root, ReadOptions{.numberLosses = &losses}).ok());
      std::vector<std::string> got;
      for (const NumberLoss& loss : losses.first)
        got.push_back(std::to_string(loss.place.line) + ":" + std::to_string(loss.place.column) + " " +
                      loss.text);
      EXPECT_EQ(got, c.losses);
      EXPECT_EQ(losses.count, c.losses.size());
    }
  }
}

// Past the first few, losses are only counted.
TEST(ReadPlace, NumberLossesKeptAndCounted) {
  std::string text = "[";
  for (int i = 0; i < 40; ++i) text += (i > 0 ? "," : "") + std::string("1.00000000000000000001e-400");
  text = "{\"a\":" + text + "]}";
  Arena arena;
  Value root;
  NumberLosses losses;
  ASSERT_TRUE(parseDocument(text, arena, root, ReadOptions{.numberLosses = &losses}).ok());
  EXPECT_EQ(losses.first.size(), NumberLosses::kKept);
  EXPECT_EQ(losses.count, 40U);
  EXPECT_EQ(losses.first[1].place.column, 35U);
}

}  // namespace
}  // namespace vornelith
