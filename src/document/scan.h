#pragma once

// Byte scanning loops of the reader and the writer, sixteen bytes at a time with SSE2 (always
// there on x86-64), each beside its scalar twin in `scalar`: the twin runs on other machines,
// and the tests run both on the same inputs. The reader and the writer call the plain names,
// which are the fastest versions the machine has.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

/// The n bytes at p (n at most 8) in a word, as memcpy into a zeroed word puts them, from
/// loads of those bytes only (two that overlap where n is no power of two): nothing past them is
/// read.
inline uint64_t bytesAsWord(const unsigned char* p, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 4) {
      uint32_t first;
      uint32_t last;
      std::memcpy(&first, p, 4);
      std::memcpy(&last, p + n - 4, 4);
      return first | uint64_t{last} << (8 * (n - 4));
    }
    if (n == 0) return 0;
    return p[0] | uint64_t{p[n / 2]} << (8 * (n / 2)) | uint64_t{p[n - 1]} << (8 * (n - 1));
  } else {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
  }
}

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

/// The first of the 16 bytes at p for which stopsRead holds, as its offset; 16 when there is
/// none. All 16 bytes must be readable. Most strings end within one block, so the reader looks
/// at one before it starts its loop.
inline unsigned readStop16(const unsigned char* p) {
  unsigned i = 0;
  while (i < 16 && !stopsRead(p[i])) ++i;
  return i;
}

/// The bytes of the 16 at p for which stopsWrite holds, as a mask: bit i for p[i]. All 16 bytes
/// must be readable. The writer copies a string 16 bytes at a time and stops where this says.
inline unsigned writeStops(const unsigned char* p) {
  unsigned mask = 0;
  for (unsigned i = 0; i < 16; ++i) mask |= stopsWrite(p[i]) ? 1u << i : 0u;
  return mask;
}

/// writeStops of the 16 bytes that two words hold, `low` first, each in memory order (as
/// memcpy from the bytes gives them).
inline unsigned writeStops(uint64_t low, uint64_t high) {
  unsigned char bytes[16];
  std::memcpy(bytes, &low, 8);
  std::memcpy(bytes + 8, &high, 8);
  return writeStops(bytes);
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

inline unsigned readStop16(const unsigned char* p) {
  __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  unsigned mask =
      static_cast<unsigned>(controlOrHighMask(chunk) | byteMask(chunk, '"') | byteMask(chunk, '\\'));
  return static_cast<unsigned>(__builtin_ctz(mask | 0x10000u));
}

// The comparisons are combined before the one movemask. '<' and '>' differ only in bit 1, '"'
// and '&' only in bit 2: setting that bit finds both with one comparison.
inline unsigned writeStopMask(__m128i chunk) {
  __m128i controlOrHigh = _mm_cmplt_epi8(chunk, _mm_set1_epi8(0x20));
  __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(chunk, _mm_set1_epi8(0x02)), _mm_set1_epi8('>'));
  __m128i quoteOrAmpersand = _mm_cmpeq_epi8(_mm_or_si128(chunk, _mm_set1_epi8(0x04)), _mm_set1_epi8('&'));
  __m128i backslash = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'));
  __m128i stops = _mm_or_si128(_mm_or_si128(controlOrHigh, angle), _mm_or_si128(quoteOrAmpersand, backslash));
  return static_cast<unsigned>(_mm_movemask_epi8(stops));
}

inline unsigned writeStops(const unsigned char* p) {
  return writeStopMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline unsigned writeStops(uint64_t low, uint64_t high) {
  return writeStopMask(_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)));
}

}  // namespace sse2
namespace fastest = sse2;
#else
namespace fastest = scalar;
#endif

using fastest::readStop16;
using fastest::skipRead;
using fastest::skipSpace;
using fastest::writeStops;

// Runs of text that hold bytes of 0x80 and above, checked as UTF-8 sixteen bytes at a time where
// the processor has SSSE3 (its byte shuffle looks the checks up in small tables). Each starts at
// p, a byte of 0x80 or above where the caller's scan stopped, with no sequence open before p,
// and answers how far the run is good: every byte before the answer is one that the caller's
// scan would pass, or belongs to a whole well-formed sequence (utf8Sequence). The answer is p
// when nothing could be vouched for (a byte that is not well-formed UTF-8 right at p, or no
// SSSE3): the caller's byte-by-byte path then judges, as it does after any answer that is not
// at a stop.

/// For the reader: the run goes to the first byte below 0x80 for which stopsRead holds, and the
/// answer is that byte when all before it are good. There must be one, and 15 readable bytes
/// after it (the reader's padding).
const unsigned char* skipUtf8Read(const unsigned char* p);

/// For the writer: the run goes to the first byte below 0x80 for which stopsWrite holds, or to
/// limit, and holds no line or paragraph separator (U+2028, U+2029, which the writer escapes).
/// The answer is that byte or limit when all before it are good, and otherwise never inside a
/// sequence. Reads nothing at or past limit. The bytes before the answer are copied to `out`,
/// which needs room for limit - p + 16 bytes: whole blocks are stored.
const unsigned char* skipUtf8Write(const unsigned char* p, const unsigned char* limit, char* out);

#if defined(__SSE2__)
// The SSSE3 versions, for the tests: they must not be called where the processor lacks SSSE3.
namespace ssse3 {
const unsigned char* skipUtf8Read(const unsigned char* p);
const unsigned char* skipUtf8Write(const unsigned char* p, const unsigned char* limit, char* out);
}  // namespace ssse3
#endif

}  // namespace vornelith::scan
