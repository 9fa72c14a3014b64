// Texts that the reader accepts, and the canonical text written for them.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document_test_util.h"

namespace vornelith {
namespace {

using namespace std::literals;
using testsupport::CaseId;
using testsupport::roundTrip;
using testsupport::writtenValue;

// One row of a table: the JSON text given to the reader and the exact bytes the writer must give
// back. The tables for single values run through writtenValue, which places the value inside a
// root object. The document table runs through roundTrip, so its expected texts also carry the
// final newline. The views point at string literals, which live for the whole program, so copies
// of a row stay valid.
struct TextCase {
  // Kept to letters and digits and distinct within each table, because googletest requires that of
  // the names of parameterized tests.
  const char* id;
  // A view carries its own length, so a text can hold a NUL byte. Such rows need the sv suffix: a
  // plain literal would be measured up to its first NUL and the byte under test would be lost.
  std::string_view input;
  // Compared byte for byte, so tabs, newlines and the case of hex digits in escapes all count.
  std::string_view written;
};

// ---------------------------------------------------------------------------------------------
// Single values, written as the member "a" of the root (see writtenValue).

constexpr TextCase kStrings[] = {
    {"EscapedE", R"("caf\u00e9")", "\"caf\xc3\xa9\""},
    {"EscapedSlash", R"("a\/b")", R"("a/b")"},
    {"HtmlCharacters", R"("<b>&")", R"("\u003cb\u003e\u0026")"},
    {"EscapedHtmlCharacters", R"("\u003c\u003E\u0026")", R"("\u003c\u003e\u0026")"},
    {"EscapedLetter", R"("\u0041")", R"("A")"},
    {"EscapedVerticalTab", R"("\u000b")", R"("\u000b")"},
    {"EscapedDelete", R"("\u007f")", "\"\x7f\""},
    {"RawDelete", "\"\x7f\"", "\"\x7f\""},
    {"EscapedLineSeparator", R"("\u2028")", R"("\u2028")"},
    {"EscapedParagraphSeparator", R"("\u2029")", R"("\u2029")"},
    {"RawLineSeparator", "\"\xe2\x80\xa8\"", R"("\u2028")"},
    {"RawParagraphSeparator", "\"\xe2\x80\xa9\"", R"("\u2029")"},
    {"ShortEscapes", R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
    {"EscapedNul", R"("\u0000")", R"("\u0000")"},
    {"EscapedUnitSeparator", R"("\u001F")", R"("\u001f")"},
    {"EscapedControlsWithShortForms", R"("\u0008\u0009\u000a\u000C\u000d")", R"("\b\t\n\f\r")"},
    {"UpperAndLowerCaseHex", R"("\u00E9\u00e9")", "\"\xc3\xa9\xc3\xa9\""},
    {"EscapedSoftHyphen", R"("\u00ad")", "\"\xc2\xad\""},
    {"RawNonAscii", "\"caf\xc3\xa9 \xe2\x82\xac\"", "\"caf\xc3\xa9 \xe2\x82\xac\""},
    {"EscapedReplacementCharacter", R"("\ufffd")", "\"\xef\xbf\xbd\""},
    {"EscapedNonCharacter", R"("\uffff")", "\"\xef\xbf\xbf\""},
    {"Apostrophe", R"("it's")", R"("it's")"},
    {"Empty", R"("")", R"("")"},
    // Surrogates.
    {"SurrogatePair", R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
    {"LowestSurrogatePair", R"("\uD800\uDC00")", "\"\xf0\x90\x80\x80\""},
    {"HighestSurrogatePair", R"("\uDBFF\uDFFF")", "\"\xf4\x8f\xbf\xbf\""},
    {"HighSurrogateThenLetter", R"("\ud800x")", "\"\xef\xbf\xbdx\""},
    {"LoneHighSurrogate", R"("\ud83d")", "\"\xef\xbf\xbd\""},
    {"LoneLowSurrogate", R"("\ude00")", "\"\xef\xbf\xbd\""},
    {"InvertedSurrogates", R"("\ude00\ud83d")", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
    {"TwoHighSurrogates", R"("\ud800\ud800")", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
    {"HighSurrogateThenEscapedLetter", R"("\ud83d\u0041")",
     "\"\xef\xbf\xbd"
     "A\""},
    {"HighSurrogateThenPair", R"("\ud83d\ud83d\ude00")", "\"\xef\xbf\xbd\xf0\x9f\x98\x80\""},
    {"HighSurrogateThenShortEscape", R"("\ud83d\n")", "\"\xef\xbf\xbd\\n\""},
    {"HighSurrogateThenEscapedHtml", R"("\ud83d\u003c")", "\"\xef\xbf\xbd\\u003c\""},
    {"HighSurrogateThenRawLow", "\"\\ud83d\xed\xb8\x80\"",
     "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    // Bytes outside well-formed UTF-8: one replacement character each.
    {"RawByteFF", "\"\xff\"", "\"\xef\xbf\xbd\""},
    {"RawByteFE", "\"\xfe\"", "\"\xef\xbf\xbd\""},
    {"LoneContinuation", "\"\x80\"", "\"\xef\xbf\xbd\""},
    {"ContinuationBetweenLetters",
     "\"a\xbf"
     "b\"",
     "\"a\xef\xbf\xbd"
     "b\""},
    {"Latin1", "\"caf\xe9\"", "\"caf\xef\xbf\xbd\""},
    {"OverlongSlash", "\"\xc0\xaf\"", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
    {"OverlongTwoBytes", "\"\xc1\xbf\"", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
    {"OverlongThreeBytes", "\"\xe0\x80\xaf\"", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    {"OverlongFourBytes", "\"\xf0\x80\x80\xaf\"", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    {"EncodedHighSurrogate", "\"\xed\xa0\x80\"", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    {"EncodedLowSurrogate", "\"\xed\xbf\xbf\"", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    {"AboveLargestCodePoint", "\"\xf4\x90\x80\x80\"", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    {"LeadByteF5", "\"\xf5\x80\x80\x80\"", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    {"FiveByteForm", "\"\xf8\x88\x80\x80\x80\"",
     "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    {"TruncatedBeforeLetter", "\"\xe2\x82x\"", "\"\xef\xbf\xbd\xef\xbf\xbdx\""},
    {"TruncatedBeforeQuote", "\"\xf0\x9f\x98\"", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    {"LeadByteThenAscii", "\"a\xc3(b\"", "\"a\xef\xbf\xbd(b\""},
    {"TruncatedThenWellFormed", "\"\xe2\x82\xe2\x82\xac\"", "\"\xef\xbf\xbd\xef\xbf\xbd\xe2\x82\xac\""},
    // Well-formed sequences at the edges stay as they are.
    {"LowestTwoByte", "\"\xc2\x80\"", "\"\xc2\x80\""},
    {"HighestTwoByte", "\"\xdf\xbf\"", "\"\xdf\xbf\""},
    {"LowestThreeByte", "\"\xe0\xa0\x80\"", "\"\xe0\xa0\x80\""},
    {"BelowSurrogates", "\"\xed\x9f\xbf\"", "\"\xed\x9f\xbf\""},
    {"AboveSurrogates", "\"\xee\x80\x80\"", "\"\xee\x80\x80\""},
    {"LowestFourByte", "\"\xf0\x90\x80\x80\"", "\"\xf0\x90\x80\x80\""},
    {"HighestFourByte", "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x8f\xbf\xbf\""},
};

// The expected form is the shortest run of digits that reads back as the same double, so
// 12345678901234567890 keeps 17 digits and is padded with zeros to 12345678901234567000. Plain
// notation holds from 0.000001 up to below 1e21; outside that range an exponent appears, as in
// 1e-7 and 1e+21. 9007199254740993 lies halfway between two doubles and goes to the even one,
// ending in 992. The two HalfSubnormal rows sit just below and just above half of the smallest
// subnormal, so one becomes 0 and the other 5e-324. A negative number that underflows keeps its
// sign as -0.
constexpr TextCase kNumbers[] = {
    {"Five", "5", "5"},
    {"TrailingZero", "1.50", "1.5"},
    {"CapitalExponent", "1E2", "100"},
    {"NegativeZeroWithPoint", "-0.0", "-0"},
    {"Millionth", "0.000001", "0.000001"},
    {"TenMillionth", "0.0000001", "1e-7"},
    {"SmallWithExponent", "123e-9", "1.23e-7"},
    {"TenToTwenty", "1e20", "100000000000000000000"},
    {"TenToTwentyOne", "1e21", "1e+21"},
    {"TwentyDigits", "12345678901234567890", "12345678901234567000"},
    {"TwoToFiftyThreePlusOne", "9007199254740993", "9007199254740992"},
    {"Underflow", "1e-400", "0"},
    {"NegativeUnderflow", "-1e-400", "-0"},
    {"SmallestSubnormal", "5e-324", "5e-324"},
    {"Largest", "1.7976931348623157e308", "1.7976931348623157e+308"},
    {"RoundsDownToLargest", "1.7976931348623158e308", "1.7976931348623157e+308"},
    {"Zero", "0", "0"},
    {"NegativeZero", "-0", "-0"},
    {"ZeroWithHugeExponent", "0e999999", "0"},
    {"OnePointZero", "1.0", "1"},
    {"NegativeSmall", "-1.5E-7", "-1.5e-7"},
    {"HalfSubnormalRoundsDown", "2.4703282292062327e-324", "0"},
    {"HalfSubnormalRoundsUp", "2.4703282292062328e-324", "5e-324"},
    {"HundredHundredths", "100e-2", "1"},
    {"PlusExponent", "-12.5e+1", "-125"},
    {"ZeroExponent", "1e+0", "1"},
    {"OneTenth", "0.1", "0.1"},
};

// Elements are indented by two tabs and the closing bracket by one, because the value is itself a
// member of the root object, one level down. An empty array or object stays on one line, whatever
// whitespace the input had between its brackets.
constexpr TextCase kContainers[] = {
    {"EmptyArray", "[]", "[]"},
    {"EmptyArrayWithWhitespace", "[ \n ]", "[]"},
    {"EmptyObject", "{}", "{}"},
    {"EmptyObjectWithWhitespace", "{\t}", "{}"},
    {"Array", "[1,2]", "[\n\t\t1,\n\t\t2\n\t]"},
    {"ArrayInArray", "[[]]", "[\n\t\t[]\n\t]"},
    {"ObjectInArray", "[{}]", "[\n\t\t{}\n\t]"},
    {"Object", R"({"b":{}})", "{\n\t\t\"b\": {}\n\t}"},
    {"True", "true", "true"},
    {"False", "false", "false"},
    {"Null", "null", "null"},
};

// Holds no state of its own; it lets the string, number and container tables share one test body.
class ValueTextTest : public ::testing::TestWithParam<TextCase> {};

// Both sides are compared with their lengths, so a NUL or a stray trailing byte in the result
// would show as a difference.
TEST_P(ValueTextTest, IsWrittenCanonically) { EXPECT_EQ(writtenValue(GetParam().input), GetParam().written); }

// The prefix becomes part of the full test name and must differ between the instantiations of one
// fixture. A new table of single values needs only another such line with its own prefix.
INSTANTIATE_TEST_SUITE_P(String, ValueTextTest, ::testing::ValuesIn(kStrings), CaseId());
INSTANTIATE_TEST_SUITE_P(Number, ValueTextTest, ::testing::ValuesIn(kNumbers), CaseId());
INSTANTIATE_TEST_SUITE_P(Container, ValueTextTest, ::testing::ValuesIn(kContainers), CaseId());

// ---------------------------------------------------------------------------------------------
// Whole documents.

constexpr TextCase kDocuments[] = {
    // Layout.
    {"EmptyObject", "{}", "{}\n"},
    {"EmptyObjectWithWhitespace", " { \r\n\t } ", "{}\n"},
    {"TopLevelNull", "null", "null\n"},
    {"TopLevelNullWithWhitespace", " \n\tnull\r\n", "null\n"},
    {"TopLevelNullThenText", "null}{x", "null\n"},
    {"EmptyMembers", R"({"a":{},"b":[]})", "{\n\t\"a\": {},\n\t\"b\": []\n}\n"},
    {"NestedLayout", R"({"a":[1,[2,{}],{"b":[[]]}]})",
     "{\n\t\"a\": [\n\t\t1,\n\t\t[\n\t\t\t2,\n\t\t\t{}\n\t\t],\n\t\t{\n\t\t\t\"b\": [\n\t\t\t\t[]\n"
     "\t\t\t]\n\t\t}\n\t]\n}\n"},
    {"ObjectsInArray", R"({"a":[{"y":1,"x":2},{}]})",
     "{\n\t\"a\": [\n\t\t{\n\t\t\t\"x\": 2,\n\t\t\t\"y\": 1\n\t\t},\n\t\t{}\n\t]\n}\n"},
    {"Literals", R"({"t":true,"f":false,"n":null,"l":[true,false,null]})",
     "{\n\t\"f\": false,\n\t\"l\": [\n\t\ttrue,\n\t\tfalse,\n\t\tnull\n\t],\n\t\"n\": null,\n\t\"t\": "
     "true\n}\n"},
    {"WhitespaceEverywhere", " \r\n{ \"a\" :\t1 ,\n\"b\"\r:\n[ 1 , \"x\" ] , \"c\" : { } }\n",
     "{\n\t\"a\": 1,\n\t\"b\": [\n\t\t1,\n\t\t\"x\"\n\t],\n\t\"c\": {}\n}\n"},
    {"RunsAfterColons",
     "{\"a\":1,\"b\": 2,\"c\":  3,\"d\":\t\r\n 4,\"e\": \n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t5}",
     "{\n\t\"a\": 1,\n\t\"b\": 2,\n\t\"c\": 3,\n\t\"d\": 4,\n\t\"e\": 5\n}\n"},
    // Duplicate names: the last one wins.
    {"DuplicateLastWins", R"({"a":1,"a":2})", "{\n\t\"a\": 2\n}\n"},
    {"DuplicateAfterDecoding", R"({"a":1,"\u0061":2})", "{\n\t\"a\": 2\n}\n"},
    {"DuplicateEscapedFirst", R"({"\u0061":1,"a":2})", "{\n\t\"a\": 2\n}\n"},
    {"DuplicateOfOtherKind", R"({"a":{"x":1},"a":[2]})", "{\n\t\"a\": [\n\t\t2\n\t]\n}\n"},
    {"DuplicateBecomesEmpty", R"({"a":[1],"a":[]})", "{\n\t\"a\": []\n}\n"},
    {"DuplicatesInterleaved", R"({"a":1,"b":2,"a":3,"b":4,"a":5})", "{\n\t\"a\": 5,\n\t\"b\": 4\n}\n"},
    {"DuplicatesInNestedObjects", R"({"o":{"k":1,"k":2},"p":[{"k":3,"k":4}]})",
     "{\n\t\"o\": {\n\t\t\"k\": 2\n\t},\n\t\"p\": [\n\t\t{\n\t\t\t\"k\": 4\n\t\t}\n\t]\n}\n"},
    {"DuplicateThroughSurrogatePair", "{\"\\ud83d\\ude00\":1,\"\xf0\x9f\x98\x80\":2}",
     "{\n\t\"\xf0\x9f\x98\x80\": 2\n}\n"},
    {"DuplicateThroughReplacement", "{\"\\ud800\":1,\"\xff\":2}", "{\n\t\"\xef\xbf\xbd\": 2\n}\n"},
    // Text after the top-level object is never examined.
    {"FollowedByObject", R"({"a":1}{"b":2})", "{\n\t\"a\": 1\n}\n"},
    {"FollowedByGarbage", R"({"a":1} garbage ][)", "{\n\t\"a\": 1\n}\n"},
    {"FollowedByClosingBrace", R"({"a":1}})", "{\n\t\"a\": 1\n}\n"},
    {"FollowedByNonUtf8", "{\"a\":1}\xff\xfe\x80", "{\n\t\"a\": 1\n}\n"},
    {"FollowedByNul", "{\"a\":1}\0"sv, "{\n\t\"a\": 1\n}\n"},
    {"NullFollowedByNul", "null\0"sv, "null\n"},
    {"FollowedByUnclosedString", "{\"a\":1}\"", "{\n\t\"a\": 1\n}\n"},
    // Members sorted by the bytes of their names, before escaping.
    {"SortedByBytes", R"({"ab":1,"a b":2,"a":3,"B":4,"":5})",
     "{\n\t\"\": 5,\n\t\"B\": 4,\n\t\"a\": 3,\n\t\"a b\": 2,\n\t\"ab\": 1\n}\n"},
    {"SortedBeforeEscaping", R"({"=":1,"<":2})", "{\n\t\"\\u003c\": 2,\n\t\"=\": 1\n}\n"},
    {"EscapedNamesAmongOthers", R"({">":1,"=":2,"<":3,"?":4,"&":5,"'":6,"%":7})",
     "{\n\t\"%\": 7,\n\t\"\\u0026\": 5,\n\t\"'\": 6,\n\t\"\\u003c\": 3,\n\t\"=\": 2,\n\t\"\\u003e\": "
     "1,\n\t\"?\": 4\n}\n"},
    {"NonAsciiAfterAscii", "{\"\xc3\xa9\":1,\"z\":2,\"\\u007f\":3}",
     "{\n\t\"z\": 2,\n\t\"\x7f\": 3,\n\t\"\xc3\xa9\": 1\n}\n"},
    {"MultiByteNamesByBytes", R"({"\ud83d\ude00":1,"\uffff":2,"\u0100":3,"\u00e9":4})",
     "{\n\t\"\xc3\xa9\": 4,\n\t\"\xc4\x80\": 3,\n\t\"\xef\xbf\xbf\": 2,\n\t\"\xf0\x9f\x98\x80\": 1\n}\n"},
    {"NulAndControlInNames", R"({"a\u0000":1,"a":2,"a\u0001":3," ":4})",
     "{\n\t\" \": 4,\n\t\"a\": 2,\n\t\"a\\u0000\": 1,\n\t\"a\\u0001\": 3\n}\n"},
    {"ShortEscapedNames", R"({"\n":1,"\t":2})", "{\n\t\"\\t\": 2,\n\t\"\\n\": 1\n}\n"},
    {"NulInNameAndValue", R"({"a\u0000b":"x\u0000y"})", "{\n\t\"a\\u0000b\": \"x\\u0000y\"\n}\n"},
    {"NamesDifferingAfterNul", R"({"a\u0000b":1,"a\u0000c":2})",
     "{\n\t\"a\\u0000b\": 1,\n\t\"a\\u0000c\": 2\n}\n"},
    {"NameDecodedBeforeSorting", R"({"\u0062":1,"a":2})", "{\n\t\"a\": 2,\n\t\"b\": 1\n}\n"},
};

// Used as a fixture by the table test alone. The plain TESTs below share its name but derive from
// testing::Test, so GetParam is not available in them. The two do not clash, since googletest
// registers the parameterized suite with its prefix, as Document/DocumentTextTest.
class DocumentTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(DocumentTextTest, IsWrittenCanonically) {
  // Kept in a variable because the second pass reads the actual output, not the expected text. The
  // first check does not stop the test, so both results are reported when the first one is wrong.
  std::string written = roundTrip(GetParam().input);
  EXPECT_EQ(written, GetParam().written);
  // The written form is canonical: reading and writing it again changes nothing.
  EXPECT_EQ(roundTrip(written), written);
}

INSTANTIATE_TEST_SUITE_P(Document, DocumentTextTest, ::testing::ValuesIn(kDocuments), CaseId());

TEST(DocumentTextTest, RootKind) {
  Arena arena;
  Value root;
  ASSERT_TRUE(parseDocument(" null ", arena, root).ok());
  EXPECT_TRUE(root.isNull());
  // The same arena and root are used again on purpose: the root still holds null from the first
  // parse, and the second must replace it with the object.
  ASSERT_TRUE(parseDocument(R"({"a":1})", arena, root).ok());
  // Stops the test here if the kind is wrong, so that asObject is reached only with an object.
  ASSERT_TRUE(root.isObject());
  EXPECT_EQ(root.asObject().size(), 1u);
}

// None of the 20000 brackets is closed either, so a reader that went on past the object would also
// run into the end of the text. Getting the object's text back shows that it stopped at the
// closing brace.
TEST(DocumentTextTest, TextAfterObjectIsNeverExamined) {
  // Far too deep to read, but it comes after the object.
  EXPECT_EQ(roundTrip(R"({"a":1})" + std::string(20000, '[')), "{\n\t\"a\": 1\n}\n");
}

// Writes 100 names twice, then one of them a third time, and expects 100 members holding the last
// values. For example, m3 is first 3 and then 1003, while m7 goes from 7 to 1007 to "last".
TEST(DocumentTextTest, ManyDuplicateNames) {
  // Enough members that name lookups go beyond a short linear scan.
  std::string text = "{";
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) {
    names.push_back(testsupport::numbered("m", i));
    text += "\"" + names.back() + "\":" + std::to_string(i) + ",";
  }
  for (int i = 99; i >= 0; --i)
    text += testsupport::numbered("\"\\u006d", i) + "\":" + std::to_string(1000 + i) + ",";
  // This last member has no comma after it, which makes the commas left by both loops valid
  // separators.
  text += "\"m7\":\"last\"}";

  // The writer orders members by the bytes of their names, not by number: m10 comes before m2.
  // Comparing std::string values gives the same order for these ASCII names.
  std::sort(names.begin(), names.end());
  std::string expected = "{\n";
  for (const std::string& name : names) {
    // The value is worked out from the digits after the m, since sorting has moved the names away
    // from their indexes: m12 gives 1012.
    std::string value = name == "m7" ? "\"last\"" : std::to_string(1000 + std::stoi(name.substr(1)));
    // The names are distinct, so equality with the last one picks out exactly the final member,
    // which takes no comma.
    expected += "\t\"" + name + "\": " + value + (name == names.back() ? "\n" : ",\n");
  }
  expected += "}\n";
  EXPECT_EQ(roundTrip(text), expected);
}

// Bytes that need care, placed at every offset of strings of many lengths, so that no
// word-at-a-time or block scan misses one near a boundary.
struct Special {
  std::string_view read;     // as it stands in the text
  std::string_view written;  // as it is written
};

constexpr Special kSpecials[] = {
    {"\xff", "\xef\xbf\xbd"},
    {"<", "\\u003c"},
    {"\\n", "\\n"},
    {"\\\"", "\\\""},
    {"\\u00e9", "\xc3\xa9"},
    {"\xe2\x80\xa8", "\\u2028"},
    {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
};

// Different filler letters on the two sides show where a byte was lost or moved. The middle part
// goes in unescaped, so it must already be in JSON form: two before, "<" and one after give "xx<y"
// with its quotes.
std::string quoted(size_t before, std::string_view middle, size_t after) {
  return std::string("\"").append(before, 'x').append(middle).append(after, 'y').append("\"");
}

TEST(StringScanTest, SpecialBytesAtEveryOffset) {
  // One array per length, holding the string with the special bytes at each offset.
  for (const Special& special : kSpecials) {
    // The length counts only the filler. Zero leaves the special bytes alone between the quotes,
    // and the upper lengths carry the string past 64 bytes.
    for (size_t length = 0; length < 72; ++length) {
      std::string input = "[";
      std::string expected = "[";
      // Runs up to and including length, so the special bytes also stand directly before the
      // closing quote. For "<" and length 1 the input becomes ["<y","x<"].
      for (size_t before = 0; before <= length; ++before) {
        input += quoted(before, special.read, length - before) + ",";
        expected += "\n\t\t" + quoted(before, special.written, length - before) + ",";
      }
      // The loop runs at least once, even for length 0, so the last character is always a comma
      // that can be overwritten by the bracket.
      input.back() = ']';
      // Likewise turns the last comma into the line break before the closing bracket, which stands
      // at one tab as in the container table.
      expected.back() = '\n';
      expected += "\t]";
      // Stops at the first mismatch and prints the input; going on would repeat much the same
      // failure for the lengths that follow.
      ASSERT_EQ(writtenValue(input), expected) << input;
    }
  }
}

TEST(StringScanTest, LongStringsAcrossBufferSizes) {
  // Strings around 64 KiB and 1 MiB, with the special bytes straddling those sizes.
  for (size_t size : {size_t{1} << 16, size_t{1} << 20}) {
    for (const Special& special : kSpecials) {
      // Counted from the opening quote, the special bytes start between size - 4 and size + 2. The
      // longest of them, six bytes, therefore already crosses the boundary at the first position,
      // and the last positions lie wholly beyond it.
      for (size_t before = size - 5; before <= size + 1; ++before) {
        std::string expected = quoted(before, special.written, 5);
        std::string written = writtenValue(quoted(before, special.read, 5));
        // Compares inside ASSERT_TRUE so that a failure does not print two strings of up to a
        // mebibyte. The excerpt begins with the last five filler letters before the special bytes;
        // before is at least 65531, so the subtraction cannot wrap.
        ASSERT_TRUE(written == expected) << "at " << before << ": ..." << written.substr(before - 4, 40);
      }
    }
  }
}

// Reads in binary mode, so line ends arrive unchanged on every platform. A file that cannot be
// opened gives an empty string, not an error, which leaves the check to the caller.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DocumentTextTest, WorkedExample) {
  // VORNELITH_TEST_DATA has to be a macro that expands to a string literal, because it is joined
  // to the next literal at compile time.
  const std::string dir = VORNELITH_TEST_DATA "/document/worked_example/";
  std::string source = fileText(dir + "source.json");
  std::string expected = fileText(dir + "written.json");
  // An empty text here means a missing or empty data file, and stopping now keeps that apart from
  // a wrong result of the round trip.
  ASSERT_FALSE(source.empty());
  ASSERT_FALSE(expected.empty());
  // The comparison includes tabs and the final newline, so written.json must keep its exact bytes;
  // an editor or checkout that converts line ends would make this fail.
  EXPECT_EQ(roundTrip(source), expected);
}

}  // namespace
}  // namespace vornelith
