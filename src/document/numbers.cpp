#include "document/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#ifdef VORNELITH_FMT_DIGITS
#include <fmt/format.h>
#endif

namespace vornelith {

namespace {

// Decimal order of magnitude of a well-formed number with a non-zero digit: the power of ten
// of its first significant digit. Saturates for absurd exponents.
int64_t orderOfMagnitude(std::string_view text) {
  size_t i = 0;
  if (text[i] == '-') ++i;
  int64_t intDigits = 0;  // digits before the point, leading zeros excluded
  int64_t leadingFractionZeros = 0;
  bool seenNonZero = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (text[i] != '0') seenNonZero = true;
    if (seenNonZero) ++intDigits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (!seenNonZero) {
        if (text[i] != '0') {
          seenNonZero = true;
        } else {
          ++leadingFractionZeros;
        }
      }
    }
  }
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    for (; i < text.size(); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  int64_t order = intDigits > 0 ? intDigits - 1 : -(leadingFractionZeros + 1);
  return order + exponent;
}

// Numbers whose digits, the point removed, form an integer below 2^53 and whose power of ten
// is at most 22 in magnitude: both are exact doubles, so one multiplication or division,
// rounded once, gives the correctly rounded result. False when the text is not of that kind.
bool parseExactly(std::string_view text, double& value) {
  const char* p = text.data();
  const char* end = p + text.size();
  bool negative = *p == '-';
  if (negative) ++p;
  uint64_t mantissa = 0;
  int digits = 0;  // digits taken into the mantissa, at most 19 so that it cannot overflow
  int scale = 0;   // power of ten to apply
  for (; p < end && static_cast<unsigned>(*p - '0') <= 9; ++p, ++digits)
    mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  if (p < end && *p == '.') {
    for (++p; p < end && static_cast<unsigned>(*p - '0') <= 9; ++p, ++digits, --scale)
      mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  }
  if (digits > 19 || mantissa >= kExactMantissa) return false;
  if (p < end) {  // the exponent
    ++p;
    bool negativeExponent = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    int exponent = 0;
    for (; p < end; ++p) {
      if (exponent > 1000) return false;
      exponent = exponent * 10 + (*p - '0');
    }
    scale += negativeExponent ? -exponent : exponent;
  }
  if (scale < -kExactScale || scale > kExactScale) return false;
  value = exactDecimal(mantissa, scale, negative);
  return true;
}

}  // namespace

NumberResult parseNumber(std::string_view text) {
  double value = 0;
  if (parseExactly(text, value)) return {value, false};
  return parseNumberInGeneral(text);
}

NumberResult parseNumberInGeneral(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Both ways out of range come back alike: the magnitude tells them apart.
    bool negative = text[0] == '-';
    if (orderOfMagnitude(text) > 0) return {negative ? -HUGE_VAL : HUGE_VAL, true};
    return {negative ? -0.0 : 0.0, false};
  }
  return {value, false};
}

namespace {

// Writes the n significant digits at `digits` (no trailing zero, unless the number is zero),
// whose first has the power of ten `exponent`, in the form formatNumber promises: plain decimal
// while the point falls within 21 digits before and 6 zeros after, else exponent form.
char* placeDigits(char* p, const char* digits, size_t n, int exponent) {
  const int k = static_cast<int>(n);
  const int point = exponent + 1;  // position of the decimal point relative to the digits
  if (point >= k && point <= 21) {
    std::memcpy(p, digits, n);
    p += n;
    for (int i = k; i < point; ++i) *p++ = '0';
  } else if (point > 0 && point <= 21) {
    std::memcpy(p, digits, static_cast<size_t>(point));
    p += point;
    *p++ = '.';
    std::memcpy(p, digits + point, n - static_cast<size_t>(point));
    p += n - static_cast<size_t>(point);
  } else if (point > -6 && point <= 0) {
    *p++ = '0';
    *p++ = '.';
    for (int i = point; i < 0; ++i) *p++ = '0';
    std::memcpy(p, digits, n);
    p += n;
  } else {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, n - 1);
      p += n - 1;
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    p = std::to_chars(p, p + 8, exponent < 0 ? -exponent : exponent).ptr;
  }
  return p;
}

#ifdef VORNELITH_FMT_DIGITS
// Writes the decimal digits of v > 0 to end at `end`; returns where they begin.
char* putDigits(char* end, uint64_t v) {
  static constexpr char kPairs[] =
      "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
      "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
  while (v >= 100) {
    const uint64_t rest = v / 100;
    end -= 2;
    std::memcpy(end, kPairs + 2 * (v - rest * 100), 2);
    v = rest;
  }
  if (v >= 10) {
    end -= 2;
    std::memcpy(end, kPairs + 2 * v, 2);
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}
#endif

}  // namespace

size_t formatNumber(double d, char* out) {
  double magnitude = std::fabs(d);
  if (magnitude < 9007199254740992.0) {
    // Integers below 2^53 are their own shortest form.
    auto v = static_cast<int64_t>(d);
    if (static_cast<double>(v) == d) {
      if (v == 0 && std::signbit(d)) {
        std::memcpy(out, "-0", 2);
        return 2;
      }
      return static_cast<size_t>(std::to_chars(out, out + kMaxNumberText, v).ptr - out);
    }
  }
#ifdef VORNELITH_FMT_DIGITS
  // The shortest digits that read back as the same double, the nearest to it of those (ties to
  // an even last digit): the digits of the C++ library's shortest conversion, found in about
  // half its time, without trailing zeros. Zero and the integers are done above.
  char* p = out;
  if (std::signbit(d)) *p++ = '-';
  const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
  char digits[24];
  char* const end = digits + sizeof digits;
  const char* first = putDigits(end, decimal.significand);
  const auto n = static_cast<size_t>(end - first);
  return static_cast<size_t>(placeDigits(p, first, n, decimal.exponent + static_cast<int>(n) - 1) - out);
#else
  // Other numbers of the plain range: below 2^53 every double that is no integer has the
  // fixed notation of its shortest digits, which is the library's shortest fixed form.
  if (magnitude < 9007199254740992.0 && magnitude >= 1e-6) {
    auto r = std::to_chars(out, out + kMaxNumberText, d, std::chars_format::fixed);
    return static_cast<size_t>(r.ptr - out);
  }
  return formatNumberInGeneral(d, out);
#endif
}

size_t formatNumberInGeneral(double d, char* out) {
  char* p = out;
  if (d == 0) {
    if (std::signbit(d)) *p++ = '-';
    *p++ = '0';
    return static_cast<size_t>(p - out);
  }
  // Integers below 2^53 are their own shortest form.
  if (std::fabs(d) < 9007199254740992.0 && d == std::trunc(d)) {
    int64_t v = static_cast<int64_t>(d);
    auto r = std::to_chars(p, p + kMaxNumberText, v);
    return static_cast<size_t>(r.ptr - out);
  }
  char sci[kMaxNumberText];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const char* s = sci;
  const char* e = r.ptr;
  if (*s == '-') {
    *p++ = '-';
    ++s;
  }
  // sci is "D[.DDD]e±XX": collect the digits and the exponent of the first one.
  char digits[24];
  size_t n = 0;
  const char* q = s;
  for (; q < e && *q != 'e'; ++q)
    if (*q != '.') digits[n++] = *q;
  ++q;  // 'e'
  bool negativeExponent = *q == '-';
  ++q;
  int exponent = 0;
  for (; q < e; ++q) exponent = exponent * 10 + (*q - '0');
  if (negativeExponent) exponent = -exponent;
  while (n > 1 && digits[n - 1] == '0') --n;
  return static_cast<size_t>(placeDigits(p, digits, n, exponent) - out);
}

namespace {

// A decimal number as its sign, its significant digits (no leading or trailing zero; none for
// zero) and the power of ten of the first of them.
struct Decimal {
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;
  bool operator==(const Decimal&) const = default;
};

Decimal decimalOf(std::string_view text) {
  Decimal d;
  size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    d.negative = true;
    ++i;
  }
  int64_t point = 0;  // digits before the point, leading zeros left out
  bool seenPoint = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      seenPoint = true;
      continue;
    }
    if (d.digits.empty() && text[i] == '0') {
      if (seenPoint) --point;  // a zero after the point, before any significant digit
      continue;
    }
    d.digits.push_back(text[i]);
    if (!seenPoint) ++point;
  }
  int64_t exponent = 0;
  if (i < text.size()) {
    ++i;
    const bool negativeExponent = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    for (; i < text.size(); ++i)
      exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), int64_t{1} << 40);
    if (negativeExponent) exponent = -exponent;
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  d.exponent = d.digits.empty() ? 0 : point - 1 + exponent;
  return d;
}

}  // namespace

bool numberTextLost(std::string_view text, double value) {
  // What can be lost, told first from the text alone: an integer holds up to 15 digits exactly
  // (2^53 has 16), and a number with a fraction or an exponent up to 17 significant digits.
  const bool integer = text.find_first_of(".eE") == std::string_view::npos;
  size_t significant = 0;
  bool nonzero = false;
  for (const char c : text.substr(0, text.find_first_of("eE"))) {
    if (c < '0' || c > '9') continue;
    nonzero = nonzero || c != '0';
    if (nonzero) ++significant;
  }
  if (value == 0) return nonzero;
  if (significant <= (integer ? 15U : 17U)) return false;
  char written[kMaxNumberText];
  const size_t n = formatNumber(value, written);
  return decimalOf(text) != decimalOf(std::string_view(written, n));
}

}  // namespace vornelith
