// Texts that the reader refuses, and the exact message of each refusal.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "document_test_util.h"

namespace vornelith {
namespace {

using namespace std::literals;
using testsupport::CaseId;
using testsupport::readMessage;

// One row of the exact-message tables. The rows go to ReadFailureTest through four instantiations,
// and the input of each is read by readMessage() and its whole answer compared with the expected
// text. A changed word, quote or escape in a reader message therefore fails the rows that expect
// it.
struct FailureCase {
  const char* id;
  // Rows with a NUL byte need the sv suffix, which takes the length from the literal. A plain
  // literal would be measured up to its first NUL: "{\0" would shrink to "{" and expect the wrong
  // thing, since a lone brace gives unexpected EOF.
  std::string_view input;
  // Compared byte for byte. In the raw-string rows \x00 is four visible characters of the message,
  // not a NUL; rows that expect a real multi-byte character spell its bytes in an ordinary
  // literal, such as \xc3\xa9.
  std::string_view message;
};

// ---------------------------------------------------------------------------------------------
// Exact messages.

constexpr FailureCase kEndOfInput[] = {
    {"Empty", "", "EOF"},
    {"SpacesAndLineFeeds", "  \n\n  \n", "EOF"},
    {"AllWhitespaceBytes", " \t\r\n\t ", "EOF"},
    {"EndsAfterColon", R"({"a":)", "unexpected EOF"},
    {"EndsAfterColonAndSpace", "{\"a\": \n", "unexpected EOF"},
    {"EndsInsideString", R"({"a":"abc)", "unexpected EOF"},
    {"EndsInsideName", R"({"ab)", "unexpected EOF"},
    {"WholeTextNul", "nul", "unexpected EOF"},
    {"TopLevelArrayUnclosed", "[1,2", "unexpected EOF"},
    {"LoneOpeningBrace", "{", "unexpected EOF"},
    {"EndsAfterName", R"({"a")", "unexpected EOF"},
    {"EndsAfterValue", R"({"a":1)", "unexpected EOF"},
    {"EndsAfterComma", R"({"a":1,)", "unexpected EOF"},
    {"EndsAfterBackslash", R"({"a":"\)", "unexpected EOF"},
    {"EndsInsideUnicodeEscape", R"({"a":"\u12)", "unexpected EOF"},
    {"EndsInsideNestedArray", R"({"a":[[1],)", "unexpected EOF"},
    {"EndsInsideFalse", R"({"a":fals)", "unexpected EOF"},
    {"EndsInsideNumber", R"({"a":12)", "unexpected EOF"},
    {"TopLevelMinusOnly", "-", "unexpected EOF"},
    {"TopLevelEndsAfterPoint", "1.", "unexpected EOF"},
    {"TopLevelEndsAfterExponentSign", "1e+", "unexpected EOF"},
    {"TopLevelEndsInsideTrue", "tr", "unexpected EOF"},
    {"TopLevelEndsInsideString", R"("abc)", "unexpected EOF"},
    {"EndOfInputBeatsRangeFailure", R"({"a":1e400)", "unexpected EOF"},
};

// A NUL byte is an offending byte like any other, never the end of the input.
constexpr FailureCase kNulBytes[] = {
    {"Alone", "\0"sv, R"(invalid character '\x00' looking for beginning of value)"},
    {"AfterWhitespace", "  \n\0"sv, R"(invalid character '\x00' looking for beginning of value)"},
    {"AfterBrace", "{\0"sv, R"(invalid character '\x00' looking for beginning of object key string)"},
    {"AtEndOfString", "{\"a\":\"abc\0"sv, R"(invalid character '\x00' in string literal)"},
    {"AtEndOfName", "{\"abc\0"sv, R"(invalid character '\x00' in string literal)"},
    {"AfterBackslash", "{\"a\":\"\\\0"sv, R"(invalid character '\x00' in string escape code)"},
    {"InHexDigits", "{\"a\":\"\\u0\0"sv, R"(invalid character '\x00' in \u hexadecimal character escape)"},
    {"AfterName", "{\"a\"\0"sv, R"(invalid character '\x00' after object key)"},
    {"AfterNumber", "{\"a\":12\0"sv, R"(invalid character '\x00' after object key:value pair)"},
    {"AfterMinus", "{\"a\":-\0"sv, R"(invalid character '\x00' in numeric literal)"},
    {"AfterPoint", "{\"a\":1.\0"sv, R"(invalid character '\x00' after decimal point in numeric literal)"},
    {"AfterExponent", "{\"a\":1e\0"sv, R"(invalid character '\x00' in exponent of numeric literal)"},
    {"InLiteral", "{\"a\":nul\0"sv, R"(invalid character '\x00' in literal null (expecting 'l'))"},
    {"TopLevelLiteral", "tru\0"sv, R"(invalid character '\x00' in literal true (expecting 'e'))"},
    {"AfterArrayElement", "{\"a\":[1\0"sv, R"(invalid character '\x00' after array element)"},
    {"AfterComma", "{\"a\":[1,\0"sv, R"(invalid character '\x00' looking for beginning of value)"},
    {"AfterWhitespaceInObject", "{\"a\":1 \0"sv, R"(invalid character '\x00' after object key:value pair)"},
};

// How the offending byte is shown between the single quotes.
constexpr FailureCase kByteDisplay[] = {
    {"SingleQuoteAsName", R"({'a':1})",
     R"(invalid character '\'' looking for beginning of object key string)"},
    {"SingleQuoteAsValue", R"({"a":'x'})", R"(invalid character '\'' looking for beginning of value)"},
    {"DoubleQuote", R"({"a" "b"})", R"(invalid character '"' after object key)"},
    {"Backslash", R"({"a":\})", R"(invalid character '\\' looking for beginning of value)"},
    {"Tilde", R"({"a":~})", R"(invalid character '~' looking for beginning of value)"},
    {"Bell", "{\"a\":\"\a\"}", R"(invalid character '\a' in string literal)"},
    {"Backspace", "{\"a\":\"\b\"}", R"(invalid character '\b' in string literal)"},
    {"Tab", "{\"a\":\"\t\"}", R"(invalid character '\t' in string literal)"},
    {"LineFeed", "{\"a\":\"\n\"}", R"(invalid character '\n' in string literal)"},
    {"VerticalTab", "{\"a\":\"\v\"}", R"(invalid character '\v' in string literal)"},
    {"FormFeed", "{\"a\":\"\f\"}", R"(invalid character '\f' in string literal)"},
    {"CarriageReturn", "{\"a\":\"\r\"}", R"(invalid character '\r' in string literal)"},
    {"NulInString", "{\"a\":\"\0\"}"sv, R"(invalid character '\x00' in string literal)"},
    {"StartOfHeading", "{\"a\":\"\x01\"}", R"(invalid character '\x01' in string literal)"},
    {"Escape", "{\"a\":\"\x1b\"}", R"(invalid character '\x1b' in string literal)"},
    {"UnitSeparator", "{\"a\":\"\x1f\"}", R"(invalid character '\x1f' in string literal)"},
    {"NulOutsideString", "{\"a\":\0}"sv, R"(invalid character '\x00' looking for beginning of value)"},
    {"VerticalTabIsNoWhitespace", "{\"a\":\v1}", R"(invalid character '\v' looking for beginning of value)"},
    {"FormFeedIsNoWhitespace", "\f{}", R"(invalid character '\f' looking for beginning of value)"},
    {"Delete", "{\"a\":\x7f}", R"(invalid character '\x7f' looking for beginning of value)"},
    {"Byte80", "{\"a\":\x80}", R"(invalid character '\u0080' looking for beginning of value)"},
    {"Byte9F", "{\"a\":\x9f}", R"(invalid character '\u009f' looking for beginning of value)"},
    {"ByteA0", "{\"a\":\xa0}", R"(invalid character '\u00a0' looking for beginning of value)"},
    {"ByteA1", "{\"a\":\xa1}", "invalid character '\xc2\xa1' looking for beginning of value"},
    {"ByteAC", "{\"a\":\xac}", "invalid character '\xc2\xac' looking for beginning of value"},
    {"SoftHyphen", "{\"a\":\xad}", R"(invalid character '\u00ad' looking for beginning of value)"},
    {"ByteAE", "{\"a\":\xae}", "invalid character '\xc2\xae' looking for beginning of value"},
    {"ByteE9", "{\"a\":\xe9}", "invalid character '\xc3\xa9' looking for beginning of value"},
    {"ByteFF", "{\"a\":\xff}", "invalid character '\xc3\xbf' looking for beginning of value"},
    {"ByteOrderMark", "\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},
    {"NonBreakingSpace",
     "{\"a\":\xc2\xa0"
     "1}",
     "invalid character '\xc3\x82' looking for beginning of value"},
    {"NonAsciiName", "{\xc3\xa9:1}",
     "invalid character '\xc3\x83' looking for beginning of object key string"},
};

// Where the offending byte stands decides the context.
constexpr FailureCase kContexts[] = {
    // Where a value must begin.
    {"TopLevelLetter", "x", "invalid character 'x' looking for beginning of value"},
    {"TopLevelClosingBrace", "}", "invalid character '}' looking for beginning of value"},
    {"TopLevelCapitalNull", "Null", "invalid character 'N' looking for beginning of value"},
    {"AfterColon", R"({"a":x})", "invalid character 'x' looking for beginning of value"},
    {"MissingValue", R"({"a":})", "invalid character '}' looking for beginning of value"},
    {"SecondColon", R"({"a"::1})", "invalid character ':' looking for beginning of value"},
    {"AfterOpeningBracket", R"({"a":[x]})", "invalid character 'x' looking for beginning of value"},
    {"LeadingCommaInArray", R"({"a":[,1]})", "invalid character ',' looking for beginning of value"},
    {"AfterCommaInArray", R"({"a":[1,x]})", "invalid character 'x' looking for beginning of value"},
    {"TrailingCommaInArray", R"({"a":[1,]})", "invalid character ']' looking for beginning of value"},
    {"DoubleCommaInArray", R"({"a":[1,,2]})", "invalid character ',' looking for beginning of value"},
    {"PlusSign", R"({"a":+1})", "invalid character '+' looking for beginning of value"},
    {"NotANumber", R"({"a":NaN})", "invalid character 'N' looking for beginning of value"},
    {"Infinity", R"({"a":Infinity})", "invalid character 'I' looking for beginning of value"},
    {"LeadingPoint", R"({"a":.5})", "invalid character '.' looking for beginning of value"},
    {"CapitalTrue", R"({"a":True})", "invalid character 'T' looking for beginning of value"},
    {"Comment", R"({"a":/*x*/1})", "invalid character '/' looking for beginning of value"},
    // Where a member name must begin.
    {"UnquotedName", "{x:1}", "invalid character 'x' looking for beginning of object key string"},
    {"NumberAsName", "{1:2}", "invalid character '1' looking for beginning of object key string"},
    {"LiteralAsName", "{true:1}", "invalid character 't' looking for beginning of object key string"},
    {"LoneComma", "{,}", "invalid character ',' looking for beginning of object key string"},
    {"TrailingCommaInObject", R"({"a":1,})",
     "invalid character '}' looking for beginning of object key string"},
    {"AfterCommaInObject", R"({"a":1,2:3})",
     "invalid character '2' looking for beginning of object key string"},
    {"TrailingCommaInNestedObject", R"({"a":{"b":1,}})",
     "invalid character '}' looking for beginning of object key string"},
    // After a member name.
    {"ValueWithoutColon", R"({"a" 1})", "invalid character '1' after object key"},
    {"CommaForColon", R"({"a",1})", "invalid character ',' after object key"},
    {"EqualsForColon", R"({"a"=1})", "invalid character '=' after object key"},
    {"NameThenClose", R"({"a"})", "invalid character '}' after object key"},
    // After a member's value.
    {"TwoValues", R"({"a":1 2})", "invalid character '2' after object key:value pair"},
    {"LeadingZero", R"({"a":01})", "invalid character '1' after object key:value pair"},
    {"NegativeLeadingZero", R"({"a":-01})", "invalid character '1' after object key:value pair"},
    {"SecondDecimalPoint", R"({"a":1.5.2})", "invalid character '.' after object key:value pair"},
    {"ColonForComma", R"({"a":1:2})", "invalid character ':' after object key:value pair"},
    {"BracketClosesObject", R"({"a":1])", "invalid character ']' after object key:value pair"},
    {"StringThenString", R"({"a":"b" "c"})", R"(invalid character '"' after object key:value pair)"},
    {"AfterNestedObject", R"({"a":{} x})", "invalid character 'x' after object key:value pair"},
    {"LiteralThenLetter", R"({"a":truex})", "invalid character 'x' after object key:value pair"},
    {"HexNumber", R"({"a":0x10})", "invalid character 'x' after object key:value pair"},
    // After an array element.
    {"TwoElements", R"({"a":[1 2]})", "invalid character '2' after array element"},
    {"BraceClosesArray", R"({"a":[1}})", "invalid character '}' after array element"},
    {"ColonInArray", R"({"a":[1:2]})", "invalid character ':' after array element"},
    {"TopLevelArrayElements", "[1 2]", "invalid character '2' after array element"},
    // Inside a string.
    {"RawTabInValue", "{\"a\":\"x\ty\"}", R"(invalid character '\t' in string literal)"},
    {"RawLineFeedInName", "{\"a\nb\":1}", R"(invalid character '\n' in string literal)"},
    // After a backslash.
    {"EscapeQ", R"({"a":"\q"})", "invalid character 'q' in string escape code"},
    {"EscapeX", R"({"a":"\x41"})", "invalid character 'x' in string escape code"},
    {"EscapeCapitalU", R"({"a":"\U0041"})", "invalid character 'U' in string escape code"},
    {"EscapeSingleQuote", R"({"a":"\'"})", R"(invalid character '\'' in string escape code)"},
    {"EscapeZero", R"({"a":"\0"})", "invalid character '0' in string escape code"},
    {"EscapeRawTab", "{\"a\":\"\\\t\"}", R"(invalid character '\t' in string escape code)"},
    {"EscapeNonAscii", "{\"a\":\"\\\xc3\xa9\"}", "invalid character '\xc3\x83' in string escape code"},
    {"EscapeInName", R"({"\a":1})", "invalid character 'a' in string escape code"},
    {"TopLevelStringEscape", R"("\q")", "invalid character 'q' in string escape code"},
    // Among the hex digits of a u escape.
    {"HexThirdDigit", R"({"a":"\u12G4"})", R"(invalid character 'G' in \u hexadecimal character escape)"},
    {"HexFirstDigit", R"({"a":"\uZ000"})", R"(invalid character 'Z' in \u hexadecimal character escape)"},
    {"HexFourthDigit", R"({"a":"\u123x"})", R"(invalid character 'x' in \u hexadecimal character escape)"},
    {"HexCutByQuote", R"({"a":"\u12"})", R"(invalid character '"' in \u hexadecimal character escape)"},
    {"HexInName", R"({"\u00g0":1})", R"(invalid character 'g' in \u hexadecimal character escape)"},
    {"HexInLowSurrogate", R"({"a":"\ud83d\ude0x"})",
     R"(invalid character 'x' in \u hexadecimal character escape)"},
    // Numbers.
    {"MinusAlone", R"({"a":-})", "invalid character '}' in numeric literal"},
    {"MinusLetter", R"({"a":-a})", "invalid character 'a' in numeric literal"},
    {"DoubleMinus", R"({"a":--1})", "invalid character '-' in numeric literal"},
    {"MinusPoint", R"({"a":-.5})", "invalid character '.' in numeric literal"},
    {"TopLevelMinusLetter", "-x", "invalid character 'x' in numeric literal"},
    {"TopLevelMinusSpace", "- 1", "invalid character ' ' in numeric literal"},
    {"PointThenBrace", R"({"a":1.})", "invalid character '}' after decimal point in numeric literal"},
    {"PointThenExponent", R"({"a":1.e5})", "invalid character 'e' after decimal point in numeric literal"},
    {"PointThenPoint", R"({"a":1..5})", "invalid character '.' after decimal point in numeric literal"},
    {"ExponentThenBrace", R"({"a":1e})", "invalid character '}' in exponent of numeric literal"},
    {"ExponentSignThenBrace", R"({"a":1e+})", "invalid character '}' in exponent of numeric literal"},
    {"ExponentMinusThenLetter", R"({"a":1E-x})", "invalid character 'x' in exponent of numeric literal"},
    {"DoubleExponent", R"({"a":1ee5})", "invalid character 'e' in exponent of numeric literal"},
    {"TwoExponentSigns", R"({"a":1e+-5})", "invalid character '-' in exponent of numeric literal"},
    // Literals.
    {"TrueSecondLetter", R"({"a":tx})", "invalid character 'x' in literal true (expecting 'r')"},
    {"TrueThirdLetter", R"({"a":trx})", "invalid character 'x' in literal true (expecting 'u')"},
    {"TrueFourthLetter", R"({"a":tru})", "invalid character '}' in literal true (expecting 'e')"},
    {"TopLevelTrueCapital", "trUe", "invalid character 'U' in literal true (expecting 'u')"},
    {"FalseSecondLetter", R"({"a":fx})", "invalid character 'x' in literal false (expecting 'a')"},
    {"FalseThirdLetter", R"({"a":fax})", "invalid character 'x' in literal false (expecting 'l')"},
    {"FalseFourthLetter", R"({"a":falx})", "invalid character 'x' in literal false (expecting 's')"},
    {"FalseFifthLetter", R"({"a":fals})", "invalid character '}' in literal false (expecting 'e')"},
    {"NullSecondLetter", R"({"a":nx})", "invalid character 'x' in literal null (expecting 'u')"},
    {"NullThirdLetter", R"({"a":nux})", "invalid character 'x' in literal null (expecting 'l')"},
    {"NullFourthLetter", R"({"a":nulx})", "invalid character 'x' in literal null (expecting 'l')"},
    {"TopLevelNullFourthLetter", "nulL", "invalid character 'L' in literal null (expecting 'l')"},
    // A syntax failure anywhere wins over a range failure before it.
    {"SyntaxBeatsRange", R"({"a":1e400,"b":x})", "invalid character 'x' looking for beginning of value"},
    {"SyntaxInArrayBeatsRange", R"({"a":[1e400,2e400 3]})", "invalid character '3' after array element"},
    {"SyntaxInTopLevelArrayBeatsKind", "[1,2,]", "invalid character ']' looking for beginning of value"},
};

// Holds no state. The four tables share the fixture, so a new table needs only one more
// instantiation with a prefix of its own.
class ReadFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReadFailureTest, GivesExactMessage) { EXPECT_EQ(readMessage(GetParam().input), GetParam().message); }

// The prefix keeps the instantiations of one fixture apart. CaseId() is the name generator, and
// gtest requires the names it gives to be unique within one instantiation and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EndOfInput, ReadFailureTest, ::testing::ValuesIn(kEndOfInput), CaseId());
INSTANTIATE_TEST_SUITE_P(NulByte, ReadFailureTest, ::testing::ValuesIn(kNulBytes), CaseId());
INSTANTIATE_TEST_SUITE_P(ByteDisplay, ReadFailureTest, ::testing::ValuesIn(kByteDisplay), CaseId());
INSTANTIATE_TEST_SUITE_P(Context, ReadFailureTest, ::testing::ValuesIn(kContexts), CaseId());

/// How a byte is shown between the single quotes of a message, following the display rules.
std::string shown(unsigned char b) {
  // The short forms must be settled before the ranges below. The single quote and the backslash
  // are printable ASCII and would otherwise be returned bare, and the bytes from \a to \r would
  // come out in the \x form.
  switch (b) {
    case '\'': return "\\'";
    case '\\': return "\\\\";
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
  }
  // The longest form is a backslash, u and four hex digits, six characters, so with the terminator
  // seven of the eight bytes are used.
  char text[8];
  // The double quote has no short form above, so it leaves here as it is, and so does a space: the
  // message for it reads ' '.
  if (b >= 0x20 && b <= 0x7e) return std::string(1, static_cast<char>(b));
  // Delete, 0x7f, is the one byte above the printable ASCII range that shares the two-digit form
  // of the control bytes. From 0x80 on, the forms below apply.
  if (b < 0x20 || b == 0x7f) {
    std::snprintf(text, sizeof text, "\\x%02x", b);
  } else if (b >= 0xa1 && b != 0xad) {
    // Printable: the character whose code point is the byte, in UTF-8.
    text[0] = static_cast<char>(0xc0 | (b >> 6));
    // The bytes that get here run from 0xa1 to 0xff, so the lead byte is 0xc2 or 0xc3 and two
    // bytes are enough. For 0xe9, the shift gives 3 and the lead 0xc3, the low six bits are 0x29,
    // and the second byte is 0xa9.
    text[1] = static_cast<char>(0x80 | (b & 0x3f));
    // The return below builds the string up to the first NUL. The two snprintf branches end their
    // own text, but here the terminator has to be set by hand.
    text[2] = 0;
  } else {
    std::snprintf(text, sizeof text, "\\u%04x", b);
  }
  return text;
}

/// `head`, the byte `b`, then `tail`.
std::string around(std::string_view head, unsigned char b, std::string_view tail) {
  // The byte is appended by count, so a zero byte becomes part of the text as well. The sweeps
  // below start at byte 0 and depend on that.
  return std::string(head).append(1, static_cast<char>(b)).append(tail);
}

// The sets are passed as plain literals, which end at their first NUL, so byte 0 is in none of
// them and the sweeps do test it. A set that had to contain NUL would need the sv suffix.
bool oneOf(unsigned char b, std::string_view set) {
  return set.find(static_cast<char>(b)) != std::string_view::npos;
}

// Every byte in the positions where any byte can be the offending one.
TEST(ByteDisplayTest, EveryByteWhereValueMustBegin) {
  // The counter is wider than a byte on purpose: an unsigned char would go from 255 back to 0 and
  // the loop would not end.
  for (unsigned b = 0; b < 256; ++b) {
    // Left out are the four whitespace bytes, which may stand before a value, and the bytes that
    // can begin one. With a space in that place the complaint would be about the closing brace
    // instead, as in the row MissingValue.
    if (oneOf(static_cast<unsigned char>(b), " \t\n\r\"-0123456789[{tfn")) continue;
    // The closing brace after the byte keeps the end of the input out of the result. The reader
    // has to stop at the byte itself, and bytes from 0x80 up must be reported singly, not as part
    // of a longer character.
    EXPECT_EQ(
        readMessage(around("{\"a\":", static_cast<unsigned char>(b), "}")),
        "invalid character '" + shown(static_cast<unsigned char>(b)) + "' looking for beginning of value")
        << "byte " << b;
  }
}

// Covers both ways a control byte is displayed inside a string: 0x0a is expected as \n, and 0x01
// as \x01. The bound stops before the space, which a string may hold unescaped.
TEST(ByteDisplayTest, EveryByteBelowSpaceInString) {
  for (unsigned b = 0; b < 0x20; ++b)
    EXPECT_EQ(readMessage(around("{\"a\":\"", static_cast<unsigned char>(b), "\"}")),
              "invalid character '" + shown(static_cast<unsigned char>(b)) + "' in string literal")
        << "byte " << b;
}

TEST(ByteDisplayTest, EveryByteThatBeginsNoEscape) {
  for (unsigned b = 0; b < 256; ++b) {
    // These nine bytes continue an escape. With u in that place the escape would be accepted so
    // far and the quote after it reported as a bad hex digit, which is a different message.
    if (oneOf(static_cast<unsigned char>(b), "\"\\/bfnrtu")) continue;
    EXPECT_EQ(readMessage(around("{\"a\":\"\\", static_cast<unsigned char>(b), "\"}")),
              "invalid character '" + shown(static_cast<unsigned char>(b)) + "' in string escape code")
        << "byte " << b;
  }
}

// The byte stands third among the four digits of the escape, after two good ones and before
// another. A reader that checks the four digits together must still name this one and not its
// neighbours.
TEST(ByteDisplayTest, EveryByteThatIsNoHexDigit) {
  for (unsigned b = 0; b < 256; ++b) {
    // Hex digits of both cases are left out, since each of them completes a valid escape here and
    // the text would read without failure.
    if (oneOf(static_cast<unsigned char>(b), "0123456789abcdefABCDEF")) continue;
    EXPECT_EQ(readMessage(around("{\"a\":\"\\u00", static_cast<unsigned char>(b), "0\"}")),
              "invalid character '" + shown(static_cast<unsigned char>(b)) +
                  "' in \\u hexadecimal character escape")
        << "byte " << b;
  }
}

// The sweeps take their expected text from shown(), so they prove only that it and the reader
// agree. The fixed strings here tie the helper to the display rules themselves; a change of those
// rules has to be made in both places.
TEST(ByteDisplayTest, RulesAsWritten) {
  // The helper above agrees with the rows of the display table.
  EXPECT_EQ(shown('\''), R"(\')");
  EXPECT_EQ(shown('"'), R"(")");
  EXPECT_EQ(shown(0x00), R"(\x00)");
  // Delete and 0x80 are neighbours on the two sides of a change of form, from two hex digits after
  // x to four after u.
  EXPECT_EQ(shown(0x7f), R"(\x7f)");
  EXPECT_EQ(shown(0x80), R"(\u0080)");
  EXPECT_EQ(shown(0xad), R"(\u00ad)");
  // The first byte of a UTF-8 byte order mark, shown as the character with that code point: 0xef
  // gives the lead 0xc3 and the second byte 0xaf. The row ByteOrderMark expects the same two
  // bytes.
  EXPECT_EQ(shown(0xef), "\xc3\xaf");
}

// Moves a single bad byte through strings of 1 to 71 bytes, once as a value and once as a name. A
// scan that takes 16, 32 or 64 bytes at a time thus meets it at each place of a block and in the
// shorter rest after it.
TEST(StringScanTest, ControlByteAtEveryOffset) {
  for (size_t length = 1; length < 72; ++length) {
    for (size_t at = 0; at < length; ++at) {
      // Built anew for each position, so that the string holds exactly one control byte. If the
      // earlier ones stayed, the first of them would end the scan and the later positions would go
      // untested.
      std::string value = std::string(length, 'x');
      value[at] = '\x01';
      ASSERT_EQ(readMessage("{\"a\":\"" + value + "\"}"), R"(invalid character '\x01' in string literal)")
          << length << " " << at;
      // The name begins at byte 2 of the text and the value above at byte 6, so the same string is
      // also scanned from a different alignment within the text.
      ASSERT_EQ(readMessage("{\"" + value + "\":1}"), R"(invalid character '\x01' in string literal)")
          << length << " " << at;
    }
  }
}

TEST(EndOfInputTest, EveryPrefixOfDocument) {
  // Holds each kind of value, escapes, a surrogate pair, a raw two-byte character, and empty names
  // and containers, so the cuts fall inside all of them. It has to end with its closing brace:
  // with whitespace after that, some of the shorter prefixes would be complete documents.
  const std::string text =
      " \n{\"s\" : \"a\\u00e9\\ud83d\\ude00\\n\xc3\xa9 x\",\"n\":[-1.5e-3, 0, 10, true,false,null],"
      "\"o\":{\"\":{}},\"e\":[ ]}";
  // The whole text must read first. Only then does each failure in the loop come from the cut and
  // not from a mistake in the text.
  ASSERT_EQ(readMessage(text), "<ok>");
  for (size_t length = 0; length < text.size(); ++length) {
    // The opening brace is at offset 2, so the prefixes of length 0, 1 and 2 hold only whitespace
    // and give EOF. From length 3 on a value has begun, and the end of the input is unexpected.
    bool blank = text.find_first_not_of(" \n") >= length;
    EXPECT_EQ(readMessage(text.substr(0, length)), blank ? "EOF" : "unexpected EOF")
        << text.substr(0, length);
  }
}

// ---------------------------------------------------------------------------------------------
// Kind and range failures: the beginning is fixed, the ending is ours.

struct PrefixCase {
  const char* id;
  std::string_view input;
  // Only the beginning of the message is fixed. Each prefix ends with a space, so the last word or
  // number is matched whole: a message quoting 1e4000 would not pass for 1e400.
  std::string_view prefix;
};

// A complete top-level value that is no object is refused for its kind, whatever comes after it:
// in 01 the zero is already a whole number, and the 1 is not reported. The kind also wins over a
// number out of range inside an array. A syntax failure within the value still comes first, as
// [1,2,] shows among the exact messages.
constexpr PrefixCase kKindFailures[] = {
    {"Array", "[1,2]", "json: cannot unmarshal array "},
    {"EmptyArray", " [] ", "json: cannot unmarshal array "},
    {"ArrayOfObjects", R"([{"a":1}])", "json: cannot unmarshal array "},
    {"ArrayHoldingHugeNumber", "[1e400]", "json: cannot unmarshal array "},
    {"ArrayThenText", "[1] x", "json: cannot unmarshal array "},
    {"String", R"("x")", "json: cannot unmarshal string "},
    {"StringThenText", R"("a"})", "json: cannot unmarshal string "},
    {"Number", "5", "json: cannot unmarshal number "},
    {"NegativeNumber", "-0.5e3", "json: cannot unmarshal number "},
    {"HugeNumber", "1e400", "json: cannot unmarshal number "},
    {"NumberThenText", "5x", "json: cannot unmarshal number "},
    {"ZeroThenDigit", "01", "json: cannot unmarshal number "},
    {"TwoNumbers", "0 1", "json: cannot unmarshal number "},
    {"True", "true", "json: cannot unmarshal bool "},
    {"False", "\n false \n", "json: cannot unmarshal bool "},
    {"TrueThenText", "truex", "json: cannot unmarshal bool "},
    {"NumberThenNul", "5\0"sv, "json: cannot unmarshal number "},
};

class KindFailureTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(KindFailureTest, NamesKindAndObject) {
  std::string message = readMessage(GetParam().input);
  EXPECT_TRUE(message.starts_with(GetParam().prefix)) << message;
  // Something must follow the prefix, so a message that breaks off after the kind fails.
  EXPECT_GT(message.size(), GetParam().prefix.size()) << message;
  // The ending may be worded freely as long as it names the object that was wanted. checkText() in
  // pieces_test.cpp is stricter: it recognises these failures by the ending "is required", so a
  // new wording must be changed there too.
  EXPECT_NE(message.find("object"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(TopLevel, KindFailureTest, ::testing::ValuesIn(kKindFailures), CaseId());

// A number too large for a double is quoted as it was written, 1E+400 and not 1e400. Where several
// are too large, the first in the text is reported, even if it belongs to a member that a later
// one of the same name replaces. Underflow is no failure: with 1e-400 before 7e400, the second is
// named.
constexpr PrefixCase kRangeFailures[] = {
    {"Member", R"({"a":1e400})", "json: cannot unmarshal number 1e400 "},
    {"Negative", R"({"a":-1e400})", "json: cannot unmarshal number -1e400 "},
    {"TextAsWritten", R"({"a":1E+400})", "json: cannot unmarshal number 1E+400 "},
    {"JustAboveLargest", R"({"a":1.7976931348623159e308})",
     "json: cannot unmarshal number 1.7976931348623159e308 "},
    {"LongMantissa", R"({"a":17976931348623159e292})",
     "json: cannot unmarshal number 17976931348623159e292 "},
    {"HugeExponent", R"({"a":1e99999999999999999999})",
     "json: cannot unmarshal number 1e99999999999999999999 "},
    {"InArray", R"({"a":[1,2e400]})", "json: cannot unmarshal number 2e400 "},
    {"Nested", R"({"a":{"b":[{"c":3e400}]}})", "json: cannot unmarshal number 3e400 "},
    {"FirstInTextOrderNotNameOrder", R"({"b":3e400,"a":2e400})", "json: cannot unmarshal number 3e400 "},
    {"FirstInArray", R"({"a":[4e400,5e400]})", "json: cannot unmarshal number 4e400 "},
    {"NestedBeforeLaterMember", R"({"a":{"x":4e400},"b":5e400})", "json: cannot unmarshal number 4e400 "},
    {"InReplacedMember", R"({"a":6e400,"a":1})", "json: cannot unmarshal number 6e400 "},
    {"AfterUnderflow", R"({"a":1e-400,"b":7e400})", "json: cannot unmarshal number 7e400 "},
};

class RangeFailureTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(RangeFailureTest, QuotesNumberText) {
  std::string message = readMessage(GetParam().input);
  EXPECT_TRUE(message.starts_with(GetParam().prefix)) << message;
  // As with the kind failures the message must go on after the number, but no word of the ending
  // is required here.
  EXPECT_GT(message.size(), GetParam().prefix.size()) << message;
}

INSTANTIATE_TEST_SUITE_P(Number, RangeFailureTest, ::testing::ValuesIn(kRangeFailures), CaseId());

// ---------------------------------------------------------------------------------------------
// Nesting limit: 10000 arrays and objects open at once, the top-level one counted.

enum class Shape {
  ArraysInObject,  // an object holding arrays nested in arrays
  Alternating,     // object, array, object, array...: odd levels are objects
  TopLevelArrays,  // arrays only, the top level included
};

/// `levels` nested arrays and objects; each object holds one member "a". Closed properly
/// unless `closed` is false.
std::string nestedText(size_t levels, Shape shape, bool closed) {
  // Levels count from 1 at the outermost. Opening and closing both ask this function, so the
  // brackets match for each shape.
  auto isObject = [shape](size_t level) {
    switch (shape) {
      case Shape::ArraysInObject: return level == 1;
      case Shape::Alternating: return level % 2 == 1;
      case Shape::TopLevelArrays: return false;
    }
    // No enumerator reaches this line. It gives the lambda a result on the path after the switch,
    // which the language does not rule out for an enum.
    return false;
  };
  std::string text;
  // An object opens with its member name and colon, and the next level is its value. The innermost
  // level gets no content, so a text meant to read must end in an array: two alternating levels
  // closed give {"a":[]}, but three would leave a name without a value.
  for (size_t level = 1; level <= levels; ++level) text += isObject(level) ? "{\"a\":" : "[";
  // Closes from the innermost level outwards. The level is unsigned, and the loop ends at 0 before
  // it could wrap; with no levels the text is empty.
  if (closed)
    for (size_t level = levels; level >= 1; --level) text += isObject(level) ? '}' : ']';
  return text;
}

struct DepthCase {
  const char* id;
  size_t levels;
  Shape shape;
  bool closed;
  // The complete answer of readMessage(), which is <ok> for a text that reads.
  std::string_view message;
};

// The pairs at 10000 and 10001 fix the limit from both sides. The byte named is the one that opens
// level 10001: a brace for the alternating shape, since that level is odd, and a bracket for the
// others. The refusal comes at that byte, so it does not matter whether the text is closed or how
// much deeper it goes; at 10000 levels the unclosed text runs to its end.
constexpr DepthCase kDepthCases[] = {
    {"ArraysAtLimit", 10000, Shape::ArraysInObject, true, "<ok>"},
    {"AlternatingAtLimit", 10000, Shape::Alternating, true, "<ok>"},
    {"ArraysBeyondLimit", 10001, Shape::ArraysInObject, true, "invalid character '[' exceeded max depth"},
    {"AlternatingBeyondLimit", 10001, Shape::Alternating, true, "invalid character '{' exceeded max depth"},
    {"UnclosedBeyondLimit", 10001, Shape::ArraysInObject, false, "invalid character '[' exceeded max depth"},
    {"FarBeyondLimit", 100000, Shape::Alternating, false, "invalid character '{' exceeded max depth"},
    {"TopLevelArraysBeyondLimit", 10001, Shape::TopLevelArrays, true,
     "invalid character '[' exceeded max depth"},
    {"UnclosedAtLimit", 10000, Shape::ArraysInObject, false, "unexpected EOF"},
};

class DepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DepthTest, CountsOpenArraysAndObjects) {
  const DepthCase& c = GetParam();
  EXPECT_EQ(readMessage(nestedText(c.levels, c.shape, c.closed)), c.message);
}

INSTANTIATE_TEST_SUITE_P(Nesting, DepthTest, ::testing::ValuesIn(kDepthCases), CaseId());

// Exactly 10000 arrays stay within the limit, so the reader gets through the whole value and
// refuses it for its kind. With one array more, the depth message comes instead. The plain tests
// here do not use the fixture; the parameterised ones run under the prefixed name
// Nesting/DepthTest.
TEST(DepthTest, TopLevelArraysAtLimitGiveKindFailure) {
  EXPECT_TRUE(readMessage(nestedText(10000, Shape::TopLevelArrays, true))
                  .starts_with("json: cannot unmarshal array "));
}

TEST(DepthTest, SiblingsDoNotAddUp) {
  // Two members each 9999 deep: never more than 10000 open at once.
  std::string deep = nestedText(9999, Shape::TopLevelArrays, true);
  // The object and the 9999 arrays of one member make 10000. Closing brackets must lower the count
  // again; if they did not, the first array of the second member would already be over the limit.
  EXPECT_EQ(readMessage("{\"a\":" + deep + ",\"b\":" + deep + "}"), "<ok>");
}

TEST(DepthTest, LimitBeatsEarlierRangeFailure) {
  // The object adds one level to the 10000 arrays, so the last opening bracket is the 10001st
  // container. The number before it is out of range, but such a failure is reported only when the
  // rest of the text reads.
  std::string text = "{\"x\":1e400,\"a\":" + nestedText(10000, Shape::TopLevelArrays, true) + "}";
  EXPECT_EQ(readMessage(text), "invalid character '[' exceeded max depth");
}

}  // namespace
}  // namespace vornelith
