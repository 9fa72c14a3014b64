#pragma once

// Byte scanning loops of the reader and the writer, sixteen bytes at a time with SSE2 (always
// there on x86-64), each beside its scalar twin in `scalar`: the twin runs on other machines,
// and the tests run both on the same inputs. The reader and the writer call the plain names,
// which are the fastest versions the machine has.

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vornelith::scan {

/// A byte that ends a plain run of a string being read: below 0x20, '"', '\' or 0x80 and above.
inline bool stopsRead(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

/// A byte that a written string cannot copy as it is: the read stops, plus '<', '>' and '&'.
inline bool stopsWrite(unsigned char c) { return stopsRead(c) || c == '<' || c == '>' || c == '&'; }

/// JSON whitespace: space, tab, line feed, carriage return.
inline bool isSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// What each scan does; the SSE2 versions have the same names and contracts.
namespace scalar {

/// The first byte from p on that is no whitespace. There must be one, and 15 readable bytes
/// after it (the reader's padding).
inline const unsigned char* skipSpace(const unsigned char* p) {
  while (isSpace(*p)) ++p;
  return p;
}

/// The first byte from p on for which stopsRead holds. There must be one, and 15 readable bytes
/// after it (the reader's padding).
inline const unsigned char* skipRead(const unsigned char* p) {
  while (!stopsRead(*p)) ++p;
  return p;
}

/// The first byte in [p, end) for which stopsWrite holds, or end.
inline const unsigned char* skipWrite(const unsigned char* p, const unsigned char* end) {
  while (p < end && !stopsWrite(*p)) ++p;
  return p;
}

/// The number of bytes at the start of [p, p + n) for which stopsWrite does not hold. The SSE2
/// version reads whole 16-byte blocks: the memory up to p + n rounded up to 16 must be readable.
inline size_t plainPrefix(const unsigned char* p, size_t n) {
  return static_cast<size_t>(skipWrite(p, p + n) - p);
}

}  // namespace scalar

#if defined(__SSE2__)
namespace sse2 {

// A mask of the bytes of `chunk` below 0x20 or of 0x80 and above: as signed bytes both are
// below 0x20, so one signed comparison finds them.
inline int controlOrHighMask(__m128i chunk) {
  return _mm_movemask_epi8(_mm_cmplt_epi8(chunk, _mm_set1_epi8(0x20)));
}

inline int byteMask(__m128i chunk, char c) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(c)));
}

inline int writeStopMask(__m128i chunk) {
  return controlOrHighMask(chunk) | byteMask(chunk, '"') | byteMask(chunk, '\\') | byteMask(chunk, '<') |
         byteMask(chunk, '>') | byteMask(chunk, '&');
}

inline const unsigned char* skipSpace(const unsigned char* p) {
  for (;;) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int space = byteMask(chunk, ' ') | byteMask(chunk, '\n') | byteMask(chunk, '\t') | byteMask(chunk, '\r');
    if (space != 0xFFFF) return p + __builtin_ctz(~static_cast<unsigned>(space));
    p += 16;
  }
}

inline const unsigned char* skipRead(const unsigned char* p) {
  for (;;) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int mask = controlOrHighMask(chunk) | byteMask(chunk, '"') | byteMask(chunk, '\\');
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
}

inline const unsigned char* skipWrite(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int mask = writeStopMask(chunk);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
  return scalar::skipWrite(p, end);
}

inline size_t plainPrefix(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; i += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    auto mask = static_cast<unsigned>(writeStopMask(chunk));
    if (n - i < 16) mask &= (1u << (n - i)) - 1;  // bytes past the end are not the string's
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  return n;
}

}  // namespace sse2
namespace fastest = sse2;
#else
namespace fastest = scalar;
#endif

using fastest::plainPrefix;
using fastest::skipRead;
using fastest::skipSpace;
using fastest::skipWrite;

}  // namespace vornelith::scan
