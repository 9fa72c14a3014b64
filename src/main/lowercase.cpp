#include "main/lowercase.h"

#include <locale.h>
#include <wctype.h>

#include "system/utf8.h"

namespace vornelith {

namespace {

bool isScalarValue(char32_t codePoint) {
  return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

char32_t lowerCodePoint(char32_t codePoint) {
  // ASCII needs no tables, and most command words are ASCII: they never set up the locale.
  if (codePoint < 0x80) return codePoint >= U'A' && codePoint <= U'Z' ? codePoint - U'A' + U'a' : codePoint;
  // The C library's UTF-8 locale carries the Unicode case tables, whatever locale the process
  // was started in. Where that locale is missing, fall back to the letters that can turn into
  // the ASCII letters of a command word.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (unicode != locale_t{}) {
    const char32_t lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(codePoint), unicode));
    return isScalarValue(lower) ? lower : codePoint;
  }
  if (codePoint == 0x130) return U'i';   // capital I with dot above
  if (codePoint == 0x212A) return U'k';  // Kelvin sign
  return codePoint;
}

}  // namespace

std::string lowerCase(std::string_view text) {
  std::string lower;
  lower.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    char32_t codePoint = 0;
    const size_t length = utf8Decode(p, end, codePoint);
    if (length == 0) {
      lower.push_back(static_cast<char>(*p++));
      continue;
    }
    utf8Append(lower, lowerCodePoint(codePoint));
    p += length;
  }
  return lower;
}

}  // namespace vornelith
