// The number path on its own.
//
// The first 8 bytes are a double: when finite, formatNumber must lay it out by the rules (plain
// decimal for 1e-6 <= |x| < 1e21, exponent form otherwise, -0 for negative zero, no trailing
// zero or point) with the shortest digits that read back, the nearest of them when several do,
// and reading the text back (with parseNumber and through the reader) gives the same double bit
// for bit. Any bytes after the first 8 are taken as number text: when it is a well-formed JSON
// number, parseNumber must round it exactly as the C library's strtod does, and report an
// overflow exactly when strtod gives an infinity.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "document/numbers.h"
#include "document/reader.h"
#include "fuzz_support.h"

namespace {

using vornelith::fuzz::fail;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The JSON number grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool isJsonNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size() || !isDigit(s[i])) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  return i == s.size();
}

// Checks the layout of `text` for the non-zero finite `x`; returns its significant digits.
std::string checkLayout(double x, std::string_view text) {
  std::string_view body = text;
  FUZZ_CHECK((x < 0) == (!body.empty() && body[0] == '-'), text);
  if (x < 0) body.remove_prefix(1);
  const double magnitude = std::fabs(x);
  std::string digits;
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    // Plain decimal: 0 or no leading zero before the point, fraction digits only when there
    // are any, never a trailing zero after the point.
    FUZZ_CHECK(body.find_first_not_of("0123456789.") == std::string_view::npos, text);
    size_t point = body.find('.');
    std::string_view whole = body.substr(0, point);
    FUZZ_CHECK(!whole.empty() && (whole == "0" || whole[0] != '0'), text);
    FUZZ_CHECK((magnitude < 1) == (whole == "0"), text);
    if (point != std::string_view::npos) {
      std::string_view fraction = body.substr(point + 1);
      FUZZ_CHECK(!fraction.empty() && fraction.find('.') == std::string_view::npos && fraction.back() != '0',
                 text);
      digits = std::string(whole == "0" ? std::string_view() : whole) + std::string(fraction);
    } else {
      digits = std::string(whole);
    }
    digits.erase(0, digits.find_first_not_of('0'));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  } else {
    // Exponent form: d[.ddd]e±n, no trailing zero in the digits, no leading zero in n.
    size_t e = body.find('e');
    FUZZ_CHECK(e != std::string_view::npos && e + 2 < body.size(), text);
    std::string_view mantissa = body.substr(0, e);
    std::string_view exponent = body.substr(e + 1);
    FUZZ_CHECK(mantissa[0] >= '1' && mantissa[0] <= '9', text);
    if (mantissa.size() > 1) {
      FUZZ_CHECK(mantissa.size() > 2 && mantissa[1] == '.' && mantissa.back() != '0', text);
      FUZZ_CHECK(mantissa.substr(2).find_first_not_of("0123456789") == std::string_view::npos, text);
    }
    FUZZ_CHECK(exponent[0] == (magnitude >= 1e21 ? '+' : '-'), text);
    FUZZ_CHECK(
        exponent[1] != '0' && exponent.substr(1).find_first_not_of("0123456789") == std::string_view::npos,
        text);
    digits.push_back(mantissa[0]);
    if (mantissa.size() > 2) digits.append(mantissa.substr(2));
  }
  return digits;
}

// Significant digits of x correctly rounded to n digits, by the C library.
std::string roundedDigits(double x, int n, double& readBack) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*e", n - 1, x);
  readBack = std::strtod(buffer, nullptr);
  std::string digits;
  for (const char* p = buffer; *p != '\0' && *p != 'e'; ++p)
    if (isDigit(*p)) digits.push_back(*p);
  return digits;
}

void checkDouble(double x) {
  char out[vornelith::kMaxNumberText + 1];
  const size_t length = vornelith::formatNumber(x, out);
  FUZZ_CHECK(length > 0 && length <= vornelith::kMaxNumberText, std::string_view());
  const std::string_view text(out, length);

  if (x == 0) {
    FUZZ_CHECK(text == (std::signbit(x) ? "-0" : "0"), text);
  } else {
    const std::string digits = checkLayout(x, text);
    const int n = static_cast<int>(digits.size());
    FUZZ_CHECK(n >= 1 && n <= 17, text);
    // Shortest: the nearest decimal of one digit less does not read back as x.
    double back = 0;
    if (n > 1) {
      roundedDigits(x, n - 1, back);
      FUZZ_CHECK(!sameBits(back, x), text);
    }
    // Nearest: when the nearest decimal of n digits reads back as x, those are the digits.
    std::string nearest = roundedDigits(x, n, back);
    while (nearest.size() > 1 && nearest.back() == '0') nearest.pop_back();
    if (sameBits(back, x)) FUZZ_CHECK(nearest == digits, text);
  }

  FUZZ_CHECK(isJsonNumber(text), text);
  const vornelith::NumberResult parsed = vornelith::parseNumber(text);
  FUZZ_CHECK(!parsed.overflow && sameBits(parsed.value, x), text);
  FUZZ_CHECK(sameBits(std::strtod(std::string(text).c_str(), nullptr), x), text);

  vornelith::Arena arena;
  vornelith::Value root;
  const std::string document = "{\"n\":" + std::string(text) + "}";
  FUZZ_CHECK(vornelith::parseDocument(document, arena, root).ok(), document);
  const vornelith::Value* member = root.asObject().find("n");
  FUZZ_CHECK(
      member != nullptr && member->kind() == vornelith::Kind::Number && sameBits(member->asNumber(), x),
      document);
}

void checkText(std::string_view text) {
  if (text.size() > 4096 || !isJsonNumber(text)) return;
  const std::string copy(text);
  errno = 0;
  const double expected = std::strtod(copy.c_str(), nullptr);
  const vornelith::NumberResult parsed = vornelith::parseNumber(text);
  if (std::isinf(expected)) {
    FUZZ_CHECK(parsed.overflow, text);
  } else {
    FUZZ_CHECK(!parsed.overflow && sameBits(parsed.value, expected), text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(double)) return 0;
  double x;
  std::memcpy(&x, data, sizeof x);
  if (std::isfinite(x)) checkDouble(x);
  checkText(std::string_view(reinterpret_cast<const char*>(data) + sizeof x, size - sizeof x));
  return 0;
}
