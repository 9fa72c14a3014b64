#include "main/lowercase.h"

#include <locale.h>
#include <wctype.h>

namespace vornelith {

namespace {

// Length of the valid UTF-8 sequence at the start of `text` and its code point; 0 when the
// first byte does not start one (overlong forms, surrogates and values above U+10FFFF
// included).
size_t decode(std::string_view text, char32_t& codePoint) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  return length;
}

void encode(char32_t codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

bool isScalarValue(char32_t codePoint) {
  return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

char32_t lowerCodePoint(char32_t codePoint) {
  // The C library's UTF-8 locale carries the Unicode case tables, whatever locale the process
  // was started in. Where that locale is missing, fall back to the letters that can turn into
  // the ASCII letters of a command word.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (unicode != locale_t{}) {
    const char32_t lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(codePoint), unicode));
    return isScalarValue(lower) ? lower : codePoint;
  }
  if (codePoint >= U'A' && codePoint <= U'Z') return codePoint - U'A' + U'a';
  if (codePoint == 0x130) return U'i';   // capital I with dot above
  if (codePoint == 0x212A) return U'k';  // Kelvin sign
  return codePoint;
}

}  // namespace

std::string lowerCase(std::string_view text) {
  std::string lower;
  lower.reserve(text.size());
  while (!text.empty()) {
    char32_t codePoint = 0;
    const size_t length = decode(text, codePoint);
    if (length == 0) {
      lower.push_back(text.front());
      text.remove_prefix(1);
      continue;
    }
    encode(lowerCodePoint(codePoint), lower);
    text.remove_prefix(length);
  }
  return lower;
}

}  // namespace vornelith
