// Number text to double and back.

#include "document/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "document_test_util.h"

namespace vornelith {
namespace {

using testsupport::CaseId;

// Checks the conversion between decimal text and double in both directions, by bit pattern where
// the sign of a zero or the last bit matters. The reading half runs parseNumber over a table of
// texts, then over exact halfway points built with the string arithmetic of multiply and power,
// then over random texts judged by parseNumberInGeneral and strtod. The writing half runs format
// over a table and over random and extreme doubles; checkRoundTrip sends a written text through
// layoutProblem and then back through parseNumber, which must return the same bits. The random
// generators have fixed seeds, so a failure can be repeated.
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();
// For a floating type min() is the smallest positive normal value, 2^-1022, not the most negative
// one; denorm_min() above is far smaller, 2^-1074.
constexpr double kMinNormal = std::numeric_limits<double>::min();

// Comparing with == would let -0.0 pass for 0.0; the bit patterns differ, so a lost sign shows.
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

std::string format(double d) {
  char buffer[kMaxNumberText];
  // The string is built from the returned length, so nothing here relies on a terminating zero.
  size_t length = formatNumber(d, buffer);
  return std::string(buffer, length);
}

// ---------------------------------------------------------------------------------------------
// Reading.

struct ParseCase {
  // Becomes part of the test's name through CaseId, so it must be unique within the table and hold
  // only characters that GoogleTest accepts in a name.
  const char* id;
  std::string_view text;
  double value;  // not looked at when overflow is expected
  // Set only for results too large for a double. Underflow is no overflow: "1e-400" is expected to
  // give 0 with this false, and "-1e-400" to give -0.
  bool overflow;
};

// The ties show the rounding rule: 9007199254740993 is 2^53 + 1, halfway between 2^53 and 2^53 +
// 2, and goes down to the even 2^53, while 9007199254740995 goes up to 2^53 + 4. At the top,
// 1.7976931348623158e308 is still below the halfway point to 2^1024 and gives kMax, while
// ...159e308 is above it and overflows. A zero mantissa wins over any exponent, so
// "0e99999999999999999999" is 0 and not an overflow.
const ParseCase kParseCases[] = {
    {"Zero", "0", 0.0, false},
    {"NegativeZero", "-0", -0.0, false},
    {"NegativeZeroWithFraction", "-0.0", -0.0, false},
    {"NegativeZeroWithExponent", "-0e5", -0.0, false},
    {"Five", "5", 5.0, false},
    {"OneTenth", "0.1", 0.1, false},
    {"FractionWithExponent", "0.1e1", 1.0, false},
    {"TenMillionth", "1e-7", 1e-7, false},
    {"IntegerWithNegativeExponent", "123e-9", 1.23e-7, false},
    {"TwentyDigits", "12345678901234567890", 12345678901234567890.0, false},
    {"TieRoundsDownToEven", "9007199254740993", 9007199254740992.0, false},
    {"TieRoundsUpToEven", "9007199254740995", 9007199254740996.0, false},
    {"TenToTwentyThree", "1e23", 1e23, false},
    {"SmallestSubnormal", "5e-324", kTiny, false},
    {"SmallestSubnormalLong", "4.9406564584124654e-324", kTiny, false},
    {"HalfSubnormalBelowTie", "2.4703282292062327e-324", 0.0, false},
    {"HalfSubnormalAboveTie", "2.4703282292062328e-324", kTiny, false},
    {"LargestSubnormal", "2.2250738585072011e-308", std::nextafter(kMinNormal, 0.0), false},
    {"SmallestNormal", "2.2250738585072012e-308", kMinNormal, false},
    {"Largest", "1.7976931348623157e308", kMax, false},
    {"RoundsDownToLargest", "1.7976931348623158e308", kMax, false},
    {"NegativeLargest", "-1.7976931348623157e308", -kMax, false},
    {"JustAboveLargest", "1.7976931348623159e308", 0.0, true},
    {"Overflow", "1e309", 0.0, true},
    {"NegativeOverflow", "-1e400", 0.0, true},
    {"Underflow", "1e-400", 0.0, false},
    {"NegativeUnderflow", "-1e-400", -0.0, false},
    {"HugeExponent", "1e99999999999999999999", 0.0, true},
    {"NegativeHugeExponent", "-1e99999999999999999999", 0.0, true},
    {"HugeNegativeExponent", "1e-99999999999999999999", 0.0, false},
    {"NegativeHugeNegativeExponent", "-1e-99999999999999999999", -0.0, false},
    {"ZeroWithLargeExponent", "0e999999", 0.0, false},
    {"ZeroWithHugeExponent", "0e99999999999999999999", 0.0, false},
    {"NegativeZeroWithHugeExponent", "-0e99999999999999999999", -0.0, false},
    {"ZeroFractionWithLargeExponent", "0.000e400", 0.0, false},
    {"ExactTieBelowOne", "1.00000000000000011102230246251565404236316680908203125", 1.0, false},
    {"JustAboveTieBelowOne", "1.00000000000000011102230246251565404236316680908203126",
     std::nextafter(1.0, 2.0), false},
    {"JustBelowTieBelowOne", "1.00000000000000011102230246251565404236316680908203124", 1.0, false},
    {"CapitalExponentWithSign", "-12.5E+1", -125.0, false},
    {"NineteenNines", "9999999999999999999", 1e19, false},
    {"LargestUnsigned64", "18446744073709551615", 18446744073709551615.0, false},
    {"BeyondUnsigned64", "18446744073709551616", 18446744073709551616.0, false},
    {"SmallestSigned64", "-9223372036854775808", -9223372036854775808.0, false},
    {"ManyDigitsSmallExponent", "123456789012345678901234567890e-20", 1234567890.1234567, false},
    {"LeadingZerosLargeExponent", "0.0000000001e10", 1.0, false},
    // Exponents that wrap around in a narrow integer must not come back small.
    {"ExponentTwoToThirtyTwo", "1e4294967296", 0.0, true},
    {"NegativeExponentTwoToThirtyTwo", "1e-4294967296", 0.0, false},
    {"ExponentTwoToSixtyThree", "1e9223372036854775808", 0.0, true},
    {"ExponentTwoToSixtyFour", "1e18446744073709551616", 0.0, true},
    {"NegativeExponentTwoToSixtyFour", "1e-18446744073709551617", 0.0, false},
    {"ExponentTwoToThirtyOne", "1e2147483648", 0.0, true},
    {"NegativeExponentTwoToThirtyOne", "1e-2147483649", 0.0, false},
};

// Empty, since it only carries the parameter. The plain TESTs below that share its name don't use
// it: the parameterised suite is registered as Text/ParseNumberTest, so the two don't clash.
class ParseNumberTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseNumberTest, RoundsCorrectly) {
  const ParseCase& c = GetParam();
  NumberResult result = parseNumber(c.text);
  EXPECT_EQ(result.overflow, c.overflow);
  if (!c.overflow) {
    // The values are streamed as well because the compared bits would print as bare integers.
    EXPECT_EQ(bits(result.value), bits(c.value)) << result.value << " vs " << c.value;
  }
}

INSTANTIATE_TEST_SUITE_P(Text, ParseNumberTest, ::testing::ValuesIn(kParseCases), CaseId());

/// Decimal digits of the product of a decimal integer and a small factor.
std::string multiply(const std::string& digits, unsigned factor) {
  // Long multiplication from the last digit, in a string as long as the input; a longer product
  // grows at the front afterwards. For "625" times 5: 25 leaves 5 and carries 2, 12 leaves 2 and
  // carries 1, 31 leaves 1 and carries 3, and the leftover 3 makes "3125".
  std::string out(digits.size(), '0');
  unsigned carry = 0;
  // The index is unsigned, so the test comes before the decrement: the body still runs for index 0
  // and the loop then ends instead of wrapping round.
  for (size_t i = digits.size(); i-- > 0;) {
    unsigned v = static_cast<unsigned>(digits[i] - '0') * factor + carry;
    out[i] = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  // A loop rather than a single insert, because a factor above 10 can leave a carry of more than
  // one digit. The lowest digit goes in first and is pushed right by the next.
  while (carry > 0) {
    out.insert(out.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
  return out;
}

// Gives start * base^exponent exactly, with as many digits as it takes; an exponent of 0 returns
// `start` unchanged. A start other than "1" builds numbers such as (2^54 - 1) * 2^970, which is
// 2^1024 - 2^970.
std::string power(unsigned base, int exponent, std::string start = "1") {
  for (int i = 0; i < exponent; ++i) start = multiply(start, base);
  return start;
}

TEST(ParseNumberTest, LongMantissas) {
  // 2^-1075, halfway between zero and the smallest subnormal: ties to even give zero.
  const std::string half = power(5, 1075);
  // 5^1075 * 10^-1075 is exactly 2^-1075, so the text states the tie without any rounding of its
  // own, in 752 digits.
  EXPECT_EQ(bits(parseNumber(half + "e-1075").value), bits(0.0));
  EXPECT_EQ(bits(parseNumber("-" + half + "e-1075").value), bits(-0.0));
  // One more digit after those 752, with the exponent lowered to match, puts the number just above
  // the tie, so it must round up. A reader that dropped late digits would see the tie and give
  // zero.
  EXPECT_EQ(parseNumber(half + "1e-1076").value, kTiny);
  // 3 * 2^-1075, halfway between one and two subnormal steps: ties to even give two.
  EXPECT_EQ(parseNumber(multiply(half, 3) + "e-1075").value, 2 * kTiny);

  // 2^1024 - 2^970, halfway between the largest double and 2^1024: ties to even overflow.
  std::string limit = power(2, 970, "18014398509481983");
  EXPECT_TRUE(parseNumber(limit).overflow);
  // No borrow is needed: `limit` is a power of two times a number ending in 3, so it has no factor
  // 5 and its last digit is not 0. One unit less, in a number of over 300 digits, must already
  // turn the overflow into kMax.
  limit.back() = static_cast<char>(limit.back() - 1);
  NumberResult below = parseNumber(limit);
  EXPECT_FALSE(below.overflow);
  EXPECT_EQ(below.value, kMax);

  // head, then n zeros, then tail.
  auto padded = [](std::string_view head, size_t n, std::string_view tail) {
    return std::string(head).append(n, '0').append(tail);
  };
  // Here neither the run of digits nor the exponent may decide alone: 10^400 would overflow and
  // e-400 would underflow, yet together they give 1. The next line is the mirror image, 10^-401
  // times 10^401.
  EXPECT_EQ(parseNumber(padded("1", 400, "e-400")).value, 1.0);
  EXPECT_EQ(parseNumber(padded("0.", 400, "1e401")).value, 1.0);
  EXPECT_EQ(bits(parseNumber(padded("0.", 400, "1")).value), bits(0.0));
  EXPECT_EQ(parseNumber(padded("1", 308, "")).value, 1e308);
  // 10^309 written out in full, so the overflow has to be found from the digit count, without an
  // exponent.
  EXPECT_TRUE(parseNumber(padded("1", 309, "")).overflow);
  EXPECT_TRUE(parseNumber(padded("-1", 309, "")).overflow);
}

/// Correctly rounded reference conversion from the C library.
double reference(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Numbers at the borders of the exact conversion (2^53, 10^22, 19 digits), signed zeros and
// the ends of the double's range: both conversion tests start from them.
const char* const kBorderNumbers[] = {"0",
                                      "-0",
                                      "-0.0",
                                      "0e5",
                                      "0.0e-30",
                                      "1e22",
                                      "1e23",
                                      "1e-22",
                                      "1e-23",
                                      "9007199254740991",
                                      "1234567890123456789",
                                      "12345678901234567890",
                                      "4.35",
                                      "1.7976931348623157e308",
                                      "2.2250738585072014e-308"};

// Short numbers take a fast path (one exact multiplication or division); it must give the very
// bits of the general conversion, on its own cases and at their borders (2^53, 10^22, 19 digits).
TEST(ParseNumberTest, FastPathAgreesWithGeneralConversion) {
  std::mt19937_64 random(20261216);
  std::vector<std::string> texts(std::begin(kBorderNumbers), std::end(kBorderNumbers));
  texts.insert(texts.end(), {"9007199254740993", "0.1", "0.3"});
  // Leading zeros, which JSON text never has, change nothing for either conversion.
  for (int i = 0; i < 200000; ++i) {
    std::string mantissa;
    size_t length = 1 + random() % 19;
    for (size_t j = 0; j < length; ++j) mantissa.push_back(static_cast<char>('0' + random() % 10));
    std::string text = random() % 2 ? "-" : "";
    size_t point = random() % (length + 1);
    if (point == 0) {
      text.append("0.").append(mantissa);
    } else {
      text.append(mantissa.substr(0, point));
      if (point < length) text.append(".").append(mantissa, point);
    }
    if (random() % 2)
      text += testsupport::numbered(random() % 2 ? "e" : "E", static_cast<int>(random() % 60) - 30);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    NumberResult fast = parseNumber(text);
    NumberResult general = parseNumberInGeneral(text);
    ASSERT_EQ(fast.overflow, general.overflow) << text;
    ASSERT_EQ(bits(fast.value), bits(general.value)) << text;
    ASSERT_EQ(bits(fast.value), bits(reference(text))) << text;
  }
}

// The reader converts most numbers itself while it checks their bytes, and leaves the rest to
// parseNumber: a number in a document must come out with the very bits of the general
// conversion, whichever way it went, at the borders of the reader's own conversion (19 digits,
// 2^53, 10^22, exponents of over 1000 digits' worth), and when a window cuts it anywhere.
TEST(ParseNumberTest, NumbersInDocumentsAgreeWithGeneralConversion) {
  std::mt19937_64 random(20270102);
  std::vector<std::string> texts(std::begin(kBorderNumbers), std::end(kBorderNumbers));
  texts.insert(texts.end(), {"0E+5",
                             "-0e-5",
                             "7",
                             "-7",
                             "1E22",
                             "10e21",
                             "0.1e23",
                             "9007199254740992",
                             "-9007199254740993",
                             "900719925474099.3",
                             "1.234567890123456789",
                             "0.0000000000000000000001",
                             "0.00000000000000000000001",
                             "1e1000",
                             "1e1001",
                             "0e1001",
                             "0e99999999999",
                             "1e-99999999999",
                             "1e400",
                             "-1e400",
                             "123456789012345678901234567890",
                             "0.1234567890123456789012345"});
  for (int i = 0; i < 20000; ++i) {
    std::string text = random() % 2 ? "-" : "";
    const size_t length = 1 + random() % 21;
    std::string digits;
    for (size_t j = 0; j < length; ++j) digits.push_back(static_cast<char>('0' + random() % 10));
    const size_t point = 1 + random() % length;  // digits before the point
    std::string whole = digits.substr(0, point);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));  // no leading zeros
    text += whole;
    if (point < length) text.append(".").append(digits, point);
    if (random() % 2) {
      const int exponent = static_cast<int>(random() % 60) - 30;
      text += testsupport::numbered(exponent < 0 ? "e" : random() % 2 ? "E+" : "e", exponent);
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const NumberResult general = parseNumberInGeneral(text);
    const std::string document = "{\"a\":" + text + ",\"b\":[" + text + "]}";
    const size_t fullWindow = document.size() + 1;
    // Windows that end the text right after the number, inside it, and not at all.
    for (size_t window : {fullWindow, size_t{1}, size_t{3}, text.size() + 5, text.size() + 6}) {
      Arena arena;
      Value root;
      Failure failure = parseDocument(document, arena, root, window);
      if (general.overflow) {
        ASSERT_FALSE(failure.ok()) << text;
        ASSERT_NE(failure.message().find("beyond the range"), std::string::npos) << text;
        continue;
      }
      ASSERT_TRUE(failure.ok()) << text << ": " << failure.message();
      ASSERT_EQ(bits(root.asObject().find("a")->asNumber()), bits(general.value))
          << text << " window " << window;
      ASSERT_EQ(bits(root.asObject().find("b")->asArray()[0].asNumber()), bits(general.value)) << text;
    }
  }
}

TEST(ParseNumberTest, AgreesWithCorrectlyRoundedReference) {
  std::mt19937_64 random(20240611);
  auto digits = [&random](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + random() % 10));
    if (s[0] == '0') s[0] = '1';
    return s;
  };
  for (int i = 0; i < 50000; ++i) {
    std::string text = random() % 2 ? "-" : "";
    size_t length = 1 + random() % (i % 10 == 0 ? 800 : 25);
    std::string mantissa = digits(length);
    size_t point = random() % (length + 1);  // digits before the decimal point
    if (point == 0) {
      text.append("0.").append(mantissa);
    } else {
      text += mantissa.substr(0, point);
      if (point < length) text.append(".").append(mantissa, point);
    }
    // Magnitudes from far below the smallest subnormal to far above the largest double.
    int exponent = static_cast<int>(random() % 1400) - 700 - static_cast<int>(point);
    text += testsupport::numbered("e", exponent);

    double expected = reference(text);
    NumberResult result = parseNumber(text);
    ASSERT_EQ(result.overflow, std::isinf(expected)) << text;
    if (!result.overflow) {
      ASSERT_EQ(bits(result.value), bits(expected)) << text;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Writing.

struct FormatCase {
  const char* id;
  double value;
  std::string_view text;
};

// The edges of the plain form are 1e-6, still written out, and 1e21, the first with an exponent;
// their lower neighbours fall on the other side. Large plain integers show only the digits needed
// to identify the double, then zeros: 12345678901234567890 becomes 12345678901234567000.
const FormatCase kFormatCases[] = {
    {"Zero", 0.0, "0"},
    {"NegativeZero", -0.0, "-0"},
    {"Five", 5.0, "5"},
    {"OneAndAHalf", 1.5, "1.5"},
    {"Hundred", 100.0, "100"},
    {"NegativeHalf", -0.5, "-0.5"},
    {"OneTenth", 0.1, "0.1"},
    {"SumOfTenths", 0.1 + 0.2, "0.30000000000000004"},
    {"Third", 1.0 / 3.0, "0.3333333333333333"},
    {"NextAfterOne", std::nextafter(1.0, 2.0), "1.0000000000000002"},
    {"Millionth", 1e-6, "0.000001"},
    {"JustBelowMillionth", std::nextafter(1e-6, 0.0), "9.999999999999997e-7"},
    {"TenMillionth", 1e-7, "1e-7"},
    {"NegativeTenMillionth", -1e-7, "-1e-7"},
    {"SmallWithDigits", 1.23e-7, "1.23e-7"},
    {"SmallNegativeWithDigits", -2.5e-8, "-2.5e-8"},
    {"SmallPlain", 0.000123, "0.000123"},
    {"Fraction", 123456.789, "123456.789"},
    {"TenToFifteen", 1e15, "1000000000000000"},
    {"TenToTwenty", 1e20, "100000000000000000000"},
    {"JustBelowTenToTwentyOne", std::nextafter(1e21, 0.0), "999999999999999900000"},
    {"TenToTwentyOne", 1e21, "1e+21"},
    {"TwelveTimesTenToTwenty", 1.2e21, "1.2e+21"},
    {"TenToTwentyTwo", 1e22, "1e+22"},
    {"TenToHundred", 1e100, "1e+100"},
    {"NegativeLarge", -1.5e300, "-1.5e+300"},
    {"TwentyDigits", 12345678901234567890.0, "12345678901234567000"},
    {"TwoToSixtyThree", 9223372036854775808.0, "9223372036854776000"},
    {"TwoToFiftyThree", 9007199254740992.0, "9007199254740992"},
    {"Largest", kMax, "1.7976931348623157e+308"},
    {"NegativeLargest", -kMax, "-1.7976931348623157e+308"},
    {"SmallestNormal", kMinNormal, "2.2250738585072014e-308"},
    {"SmallestSubnormal", kTiny, "5e-324"},
    {"TwoSubnormalSteps", 2 * kTiny, "1e-323"},
    {"FiveSubnormalSteps", 5 * kTiny, "2.5e-323"},
};

class FormatNumberTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatNumberTest, WritesShortestForm) { EXPECT_EQ(format(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Value, FormatNumberTest, ::testing::ValuesIn(kFormatCases), CaseId());

// An empty string is refused, so a point or an exponent sign with nothing after it fails, and
// callers may use back() after a true result.
bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

/// Empty when `text` is laid out as a written number must be for `d` (plain decimal for
/// 1e-6 <= |d| < 1e21, exponent form otherwise, no superfluous zeros or signs), else what is
/// wrong. Also checks that the significant digits are the shortest and nearest ones.
std::string layoutProblem(double d, std::string_view text) {
  // Zero has no significant digits and would otherwise land in the exponent branch, as it is below
  // 1e-6. The comparison holds for both zeros, so signbit tells them apart.
  if (d == 0) return text == (std::signbit(d) ? "-0" : "0") ? "" : "zero";
  std::string_view body = text;
  if (std::signbit(d) != body.starts_with('-')) return "sign";
  if (body.starts_with('-')) body.remove_prefix(1);
  double magnitude = std::fabs(d);
  std::string significant;  // the significant digits as written
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    size_t point = body.find('.');
    // Without a point, `point` is npos and the whole body is taken.
    std::string_view whole = body.substr(0, point);
    if (!allDigits(whole) || (whole.size() > 1 && whole[0] == '0')) return "integer part";
    // A lone "0" stands before the point exactly when the magnitude is below 1.
    if ((magnitude < 1) != (whole == "0")) return "integer part";
    std::string_view fraction;
    if (point != std::string_view::npos) {
      fraction = body.substr(point + 1);
      if (!allDigits(fraction) || fraction.back() == '0') return "fraction";
    }
    significant = std::string(whole == "0" ? "" : whole) + std::string(fraction);
    // Zeros that only place the decimal point are not significant: 0.000123 leaves "123" and 100
    // leaves "1". Should a nonzero number be written as "0", nothing is left, both erases still
    // work on the empty string, and the comparison at the end reports it.
    significant.erase(0, significant.find_first_not_of('0'));
    significant.erase(significant.find_last_not_of('0') + 1);
  } else {
    size_t e = body.find('e');
    // After the 'e' there must be room for a sign and at least one digit: "1e+5" passes, "1e5"
    // does not.
    if (e == std::string_view::npos || e + 2 >= body.size()) return "exponent";
    std::string_view mantissa = body.substr(0, e);
    std::string_view exponent = body.substr(e + 1);
    if (exponent[0] != '+' && exponent[0] != '-') return "exponent sign";
    exponent.remove_prefix(1);
    if (!allDigits(exponent) || (exponent.size() > 1 && exponent[0] == '0')) return "exponent digits";
    if (mantissa.empty() || mantissa[0] < '1' || mantissa[0] > '9') return "first digit";
    if (mantissa.size() > 1) {
      // A mantissa longer than one digit needs at least three characters, as in "1.5", and must
      // not end in a zero.
      if (mantissa.size() < 3 || mantissa[1] != '.' || !allDigits(mantissa.substr(2)) ||
          mantissa.back() == '0')
        return "mantissa";
    }
    // Leaves out the point at index 1. For a one-digit mantissa the second part starts at its end
    // and is empty.
    significant =
        std::string(mantissa.substr(0, 1)) + std::string(mantissa.substr(mantissa.size() > 1 ? 2 : 1));
  }
  // The C++ library's shortest form picks the same digits: shortest, then nearest.
  char reference[64];
  // Without a precision argument to_chars gives the shortest digits that read back to the same
  // double. The magnitude is passed so that no sign has to be removed: 1.5e+300 is cut to "1.5"
  // and then to "15".
  auto end =
      std::to_chars(reference, reference + sizeof reference, magnitude, std::chars_format::scientific).ptr;
  std::string shortest(reference, static_cast<size_t>(end - reference));
  shortest = shortest.substr(0, shortest.find('e'));
  std::erase(shortest, '.');
  if (significant != shortest) return "digits " + significant + ", shortest " + shortest;
  return "";
}

// A failed ASSERT returns from this function only, so the loops that call it go on to their next
// value. `d` must be finite, which callers with random bits or powers of ten check first.
void checkRoundTrip(double d) {
  std::string text = format(d);
  ASSERT_LE(text.size(), kMaxNumberText);
  ASSERT_EQ(layoutProblem(d, text), "") << text;
  NumberResult back = parseNumber(text);
  ASSERT_FALSE(back.overflow) << text;
  ASSERT_EQ(bits(back.value), bits(d)) << text;
}

TEST(FormatNumberTest, TableRowsHaveTheLayout) {
  for (const FormatCase& c : kFormatCases) checkRoundTrip(c.value);
}

TEST(FormatNumberTest, RandomBitPatternsReadBack) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) {
    // Random bits spread over all exponents, where random values from a range would crowd near its
    // top. About one pattern in 2048 is an infinity or a NaN and is skipped.
    double d = std::bit_cast<double>(random());
    if (!std::isfinite(d)) continue;
    checkRoundTrip(d);
  }
}

TEST(FormatNumberTest, RandomPlainRangeNumbersReadBack) {
  std::mt19937_64 random(11);
  // The powers run from 1e-7 to 1e22, a little past both ends of the plain range, so both layouts
  // are met near their borders.
  std::uniform_real_distribution<double> exponent(-7.0, 22.0);
  for (int i = 0; i < 200000; ++i) {
    double d = std::pow(10.0, exponent(random));
    // Rounding brings in integers, and zeros for values below one half; the next line then makes
    // some of those zeros negative.
    if (i % 3 == 0) d = std::round(d);
    if (i % 2 == 0) d = -d;
    checkRoundTrip(d);
  }
}

// formatNumber finds its digits by its own path (the fmt library's, where the build has it);
// the general form takes the C++ library's. They must agree on every double.
TEST(FormatNumberTest, DirectPathsAgreeWithGeneralForm) {
  // Integers and other numbers of the plain range, the edges of the direct paths, the rest;
  // then the doubles whose lower neighbour is nearer than the upper one (a power of two: the
  // shortest digits are sought in an uneven interval), their neighbours, subnormals, and powers
  // of ten.
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> exponent(-8.0, 17.0);
  std::vector<double> values = {
      0.0,  -0.0,  1e-6,  -1e-6, 9007199254740992.0, 9007199254740991.0, 9007199254740990.5, 0.5,
      1e21, 1e300, kTiny, kMax};
  values.push_back(std::nextafter(1e-6, 0.0));
  values.push_back(std::nextafter(9007199254740992.0, 0.0));
  for (int i = 0; i < 300000; ++i) {
    double d = std::pow(10.0, exponent(random));
    if (i % 4 == 0) d = std::round(d);
    if (i % 4 == 1) d = std::bit_cast<double>(random());
    if (i % 2 == 0) d = -d;
    if (std::isfinite(d)) values.push_back(d);
  }
  for (int e = -1074; e <= 1023; ++e) {
    const double power = std::ldexp(1.0, e);
    values.insert(values.end(), {power, std::nextafter(power, 0.0), std::nextafter(power, kMax), -power});
  }
  for (uint64_t b = 1; b < 3000; ++b) values.push_back(std::bit_cast<double>(b));
  // Powers of ten and their multiples: a single significant digit, no trailing zero to leave.
  for (int e = -323; e <= 308; ++e) {
    for (double m : {1.0, 2.0, 5.0, 9.0}) {
      const double d = m * std::pow(10.0, e);
      if (std::isfinite(d)) values.push_back(d);
    }
  }
  for (int i = 0; i < 300000; ++i) {
    double d = std::bit_cast<double>(random());
    if (std::isfinite(d)) values.push_back(d);
  }
  for (double d : values) {
    char general[kMaxNumberText];
    std::string expected(general, formatNumberInGeneral(d, general));
    ASSERT_EQ(format(d), expected) << bits(d);
  }
}

TEST(FormatNumberTest, SubnormalsAndEdgesReadBack) {
  // The patterns 1 to 4999 are the smallest subnormals, that many steps of 2^-1074.
  for (uint64_t b = 1; b < 5000; ++b) checkRoundTrip(std::bit_cast<double>(b));
  // Positive doubles are ordered like their bit patterns, so subtracting b walks down from kMax
  // one neighbour at a time.
  for (uint64_t b = 0; b < 5000; ++b) checkRoundTrip(std::bit_cast<double>(bits(kMax) - b));
  // The range goes past both ends of double: the lowest powers come out as 0, which is checked
  // too, and those above 1e308 as infinity, which is skipped.
  for (int e = -330; e <= 310; ++e) {
    double d = std::pow(10.0, e);
    if (!std::isfinite(d)) continue;
    checkRoundTrip(d);
    checkRoundTrip(std::nextafter(d, 0.0));
    // Steps towards kMax rather than infinity, so the neighbour stays finite; from 0 it is kTiny.
    checkRoundTrip(std::nextafter(d, kMax));
  }
}

}  // namespace
}  // namespace vornelith
