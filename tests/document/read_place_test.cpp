// Where a read failed, and a strict end: the place of every kind of failure of the text, the
// same through windows of every size (a line counted in a window already dropped included), and
// text after the top-level value refused only when asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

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

}  // namespace
}  // namespace vornelith
