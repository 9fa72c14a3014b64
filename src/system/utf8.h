#pragma once

#include <cstddef>
#include <string>

namespace vornelith {

/// Length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong forms, no encoded
/// surrogates, nothing above U+10FFFF), or 0 when the byte at p starts none. `end` bounds the
/// sequence.
inline size_t utf8Sequence(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  size_t avail = static_cast<size_t>(end - p);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return (avail >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 3 || (p[2] & 0xC0) != 0x80) return 0;
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return (p[1] >= lo && p[1] <= hi) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 4 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return (p[1] >= lo && p[1] <= hi) ? 4 : 0;
  }
  return 0;
}

/// Decodes the well-formed UTF-8 sequence at p into `codePoint` and returns its length, or
/// returns 0 (leaving `codePoint` alone) when the byte at p starts none, as utf8Sequence judges.
inline size_t utf8Decode(const unsigned char* p, const unsigned char* end, char32_t& codePoint) {
  size_t n = utf8Sequence(p, end);
  switch (n) {
    case 1: codePoint = p[0]; break;
    case 2: codePoint = static_cast<char32_t>((p[0] & 0x1F) << 6 | (p[1] & 0x3F)); break;
    case 3:
      codePoint = static_cast<char32_t>((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
      break;
    case 4:
      codePoint = static_cast<char32_t>((p[0] & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 |
                                        (p[3] & 0x3F));
      break;
    default: break;
  }
  return n;
}

/// Longest UTF-8 encoding of one code point.
inline constexpr size_t kMaxUtf8 = 4;

/// Writes the UTF-8 encoding of `codePoint` (at most U+10FFFF) to `out`; returns its length.
inline size_t utf8Encode(char32_t codePoint, char* out) {
  if (codePoint < 0x80) {
    out[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
  out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 4;
}

/// Appends the UTF-8 encoding of `codePoint` to `out`.
inline void utf8Append(std::string& out, char32_t codePoint) {
  char bytes[kMaxUtf8];
  out.append(bytes, utf8Encode(codePoint, bytes));
}

}  // namespace vornelith
