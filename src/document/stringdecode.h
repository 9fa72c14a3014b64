#pragma once
// The decoding of a JSON string's escapes and of bytes that are no well-formed UTF-8: one
// definition for the reader and for the readers of a text in pieces, so that both decode and
// refuse exactly the same strings.

#include <cstddef>
#include <cstdint>
#include <string>

#include "document/scan.h"
#include "system/utf8.h"

namespace vornelith::strings {

inline int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline constexpr char32_t kReplacement = 0xFFFD;

// A byte that may begin a well-formed UTF-8 sequence that the bytes from p to end, fewer than
// it needs, start correctly: the sequence is cut by the end of the window, not broken.
inline bool cutSequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const size_t avail = static_cast<size_t>(end - p);
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  if (avail >= need) return false;
  if (avail >= 2 && (p[1] < lo || p[1] > hi)) return false;
  for (size_t i = 2; i < avail; ++i)
    if ((p[i] & 0xC0) != 0x80) return false;
  return true;
}

// Whether the bytes from p to end begin, without ending, the escape of a low surrogate (a
// backslash, u, then DC00 to DFFF in hexadecimal digits of either case).
inline bool cutLowSurrogate(const unsigned char* p, const unsigned char* end) {
  const size_t avail = static_cast<size_t>(end - p);
  if (avail >= 1 && p[0] != '\\') return false;
  if (avail >= 2 && p[1] != 'u') return false;
  if (avail >= 3 && p[2] != 'd' && p[2] != 'D') return false;
  if (avail >= 4 && !((p[3] >= 'c' && p[3] <= 'f') || (p[3] >= 'C' && p[3] <= 'F'))) return false;
  for (size_t i = 4; i < avail; ++i)
    if (!((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'a' && p[i] <= 'f') || (p[i] >= 'A' && p[i] <= 'F')))
      return false;
  return true;
}

/// Where decodeRest stopped.
enum class Stop : uint8_t {
  Closed,    // past the closing quote: the string is decoded
  InString,  // a control byte at p, or the text ended (p at end)
  InEscape,  // a byte that begins no escape at p, or the text ended
  InHex,     // a byte that is no hexadecimal digit at p, or the text ended
  Cut,       // the window ended inside the string, more text follows: p is where to go on
};

/// Decodes a string from p, inside it (after its opening quote or a part already decoded into
/// `out`), to its closing quote, appending to `out`: escapes decoded, a surrogate pair joined, a
/// lone surrogate and every byte that begins no well-formed UTF-8 sequence replaced by U+FFFD.
/// `last` when no text follows `end`; otherwise a window's end inside an escape or a sequence
/// stops it at Stop::Cut. `Padded`: the bytes from `end` on are NUL bytes, at least 16 (the
/// reader's window), so plain runs are scanned without a bound.
template <bool Padded>
inline Stop decodeRest(const unsigned char*& p, const unsigned char* end, bool last, std::string& out) {
  for (;;) {
    // Where a cut of the window takes the string up again: the start of an escape or sequence.
    const unsigned char* const unit = p;
    if (p >= end) {
      if (last) return Stop::InString;
      p = unit;
      return Stop::Cut;
    }
    unsigned char c = *p;
    if (c == '"') {
      ++p;
      return Stop::Closed;
    }
    if (c < 0x20) return Stop::InString;
    if (c >= 0x80) {
      size_t n = utf8Sequence(p, end);
      if (n == 0 && !last && cutSequence(p, end)) {
        p = unit;
        return Stop::Cut;
      }
      if (n == 0) {
        utf8Append(out, kReplacement);
        ++p;
      } else {
        out.append(reinterpret_cast<const char*>(p), n);
        p += n;
      }
      continue;
    }
    if (c != '\\') {
      const unsigned char* run = p;
      if constexpr (Padded) {
        p = scan::skipRead(p);
      } else {
        while (p < end && !scan::stopsRead(*p)) ++p;
      }
      out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
      continue;
    }
    ++p;
    if (p >= end) {
      if (last) return Stop::InEscape;
      p = unit;
      return Stop::Cut;
    }
    switch (*p) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        char32_t cp = 0;
        for (int i = 0; i < 4; ++i) {
          ++p;
          if (p >= end) {
            if (last) return Stop::InHex;
            p = unit;
            return Stop::Cut;
          }
          int h = hexValue(*p);
          if (h < 0) return Stop::InHex;
          cp = cp << 4 | static_cast<char32_t>(h);
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A low surrogate's escape may follow; one that the window cuts is waited for.
          if (end - p <= 6 && !last && cutLowSurrogate(p + 1, end)) {
            p = unit;
            return Stop::Cut;
          }
          if (end - p > 6 && p[1] == '\\' && p[2] == 'u') {
            int h0 = hexValue(p[3]), h1 = hexValue(p[4]), h2 = hexValue(p[5]), h3 = hexValue(p[6]);
            if (h0 >= 0 && h1 >= 0 && h2 >= 0 && h3 >= 0) {
              char32_t low = static_cast<char32_t>(h0 << 12 | h1 << 8 | h2 << 4 | h3);
              if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                p += 6;
              }
            }
          }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
        utf8Append(out, cp);
        break;
      }
      default: return Stop::InEscape;
    }
    ++p;
  }
}

}  // namespace vornelith::strings
