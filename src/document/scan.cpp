#include "document/scan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "system/processor.h"

#if defined(__SSE2__)
#include <tmmintrin.h>
#endif

namespace vornelith::scan {

#if defined(__SSE2__)
namespace ssse3 {
namespace {

// The check of a block of 16 bytes as UTF-8, given the block before it, after the method of
// Keiser and Lemire ("Validating UTF-8 in less than one instruction per byte", 2021): the first
// two bytes of every pair and the high half of the second each look up the ways in which such a
// pair can be wrong, one bit a way; a pair is wrong in a way when all three lookups hold its
// bit. Whether a byte must continue a sequence begun two or three bytes before is known from
// those bytes alone, and must match the bit that says "a continuation after a continuation".
// 11110100 1001____ or 101_____, and leads above 11110100 before either: above U+10FFFF.
constexpr unsigned char kTooLarge = 1 << 3;
constexpr unsigned char kTooShort = 1 << 0;      // 11______ followed by 0_______ or 11______
constexpr unsigned char kTooLong = 1 << 1;       // 0_______ 10______
constexpr unsigned char kOverlong3 = 1 << 2;     // 11100000 100_____
constexpr unsigned char kSurrogate = 1 << 4;     // 11101101 101_____
constexpr unsigned char kOverlong2 = 1 << 5;     // 1100000_ 10______
constexpr unsigned char kTooLarge1000 = 1 << 6;  // 11110101 and above 1000____
constexpr unsigned char kOverlong4 = 1 << 6;     // 11110000 1000____
constexpr unsigned char kTwoConts = 1 << 7;      // 10______ 10______
// The ways that any low half of the first byte allows.
constexpr unsigned char kCarry = kTooShort | kTooLong | kTwoConts;

inline __m128i table(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4,
                     unsigned char b5, unsigned char b6, unsigned char b7, unsigned char b8, unsigned char b9,
                     unsigned char b10, unsigned char b11, unsigned char b12, unsigned char b13,
                     unsigned char b14, unsigned char b15) {
  return _mm_setr_epi8(
      static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
      static_cast<char>(b4), static_cast<char>(b5), static_cast<char>(b6), static_cast<char>(b7),
      static_cast<char>(b8), static_cast<char>(b9), static_cast<char>(b10), static_cast<char>(b11),
      static_cast<char>(b12), static_cast<char>(b13), static_cast<char>(b14), static_cast<char>(b15));
}

// The bytes of a block (after the block before it) that are not well-formed UTF-8, as nonzero
// bytes; with kWrite, also the last byte of each line or paragraph separator (E2 80 A8, E2 80 A9).
template <bool kWrite>
[[gnu::target("ssse3")]] inline __m128i wrongBytes(__m128i block, __m128i before) {
  const __m128i lowHalf = _mm_set1_epi8(0x0F);
  const __m128i prev1 = _mm_alignr_epi8(block, before, 15);
  const __m128i byte1High = _mm_shuffle_epi8(
      table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // 0_______
            kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // 10______
            kTooShort | kOverlong2,                                                          // 1100____
            kTooShort,                                                                       // 1101____
            kTooShort | kOverlong3 | kSurrogate,                                             // 1110____
            kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),                             // 1111____
      _mm_and_si128(_mm_srli_epi16(prev1, 4), lowHalf));
  constexpr unsigned char kLarge = kCarry | kTooLarge | kTooLarge1000;
  const __m128i byte1Low =
      _mm_shuffle_epi8(table(kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
                             kCarry | kOverlong2,                            // ____0001
                             kCarry, kCarry,                                 // ____001_
                             kCarry | kTooLarge,                             // ____0100
                             kLarge, kLarge, kLarge,                         // ____0101, ____011_
                             kLarge, kLarge, kLarge, kLarge, kLarge,         // ____1000 to ____1100
                             kLarge | kSurrogate,                            // ____1101
                             kLarge, kLarge),                                // ____111_
                       _mm_and_si128(prev1, lowHalf));
  constexpr unsigned char kCont = kTooLong | kOverlong2 | kTwoConts;
  const __m128i byte2High =
      _mm_shuffle_epi8(table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                             kTooShort,                                                       // 0_______
                             kCont | kOverlong3 | kTooLarge1000 | kOverlong4,                 // 1000____
                             kCont | kOverlong3 | kTooLarge,                                  // 1001____
                             kCont | kSurrogate | kTooLarge, kCont | kSurrogate | kTooLarge,  // 101_____
                             kTooShort, kTooShort, kTooShort, kTooShort),                     // 11______
                       _mm_and_si128(_mm_srli_epi16(block, 4), lowHalf));
  const __m128i ways = _mm_and_si128(_mm_and_si128(byte1High, byte1Low), byte2High);
  // A third byte of a sequence of three or four, or a fourth of four: a continuation that the
  // pair lookup saw after a continuation, and rightly so.
  const __m128i prev2 = _mm_alignr_epi8(block, before, 14);
  const __m128i prev3 = _mm_alignr_epi8(block, before, 13);
  const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m128i must = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  __m128i wrong = _mm_xor_si128(must, ways);
  if constexpr (kWrite) {
    const __m128i separator = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(prev2, _mm_set1_epi8(static_cast<char>(0xE2))),
                      _mm_cmpeq_epi8(prev1, _mm_set1_epi8(static_cast<char>(0x80)))),
        _mm_cmpeq_epi8(_mm_or_si128(block, _mm_set1_epi8(1)), _mm_set1_epi8(static_cast<char>(0xA9))));
    wrong = _mm_or_si128(wrong, separator);
  }
  return wrong;
}

// The ASCII bytes of a block that end the run, as a mask: bit i for byte i. The SSE2 scans'
// stops, less the bytes of 0x80 and above.
template <bool kWrite>
[[gnu::target("ssse3")]] inline unsigned asciiStops(__m128i block) {
  const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
  if constexpr (kWrite) return sse2::writeStopMask(block) & ~high;
  return static_cast<unsigned>(sse2::controlOrHighMask(block) | sse2::byteMask(block, '"') |
                               sse2::byteMask(block, '\\')) &
         ~high;
}

[[gnu::target("ssse3")]] inline bool allZero(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

// Where the good run [p, q) ends once the bytes from q on are not vouched for: at q, or before
// the sequence that q cuts (its lead is at most three bytes back; all before q is well formed).
inline const unsigned char* beforeCutSequence(const unsigned char* p, const unsigned char* q) {
  for (std::ptrdiff_t back = 1; back <= 3 && q - back >= p; ++back) {
    const unsigned char c = q[-back];
    if (c < 0x80) return q;
    if (c >= 0xC0) {
      const std::ptrdiff_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      return length > back ? q - back : q;
    }
  }
  return q;
}

// Zero from byte i + 1 on: bytes past the stop must not count against the run.
alignas(16) constexpr unsigned char kKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The 1 to 15 bytes at q in a block, zeros after them, from loads of those bytes only, so that
// nothing past them is read.
inline __m128i loadLast(const unsigned char* q, size_t left) {
  const size_t lowCount = left < 8 ? left : 8;
  const uint64_t low = bytesAsWord(q, lowCount);
  const uint64_t high = bytesAsWord(q + lowCount, left - lowCount);
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// With kWrite, each block is also stored to `out`, at the run's offset.
template <bool kWrite>
[[gnu::target("ssse3")]] const unsigned char* skipUtf8(const unsigned char* p, const unsigned char* limit,
                                                       char* out) {
  const unsigned char* q = p;
  __m128i before = _mm_setzero_si128();  // no sequence is open before p
  for (;;) {
    __m128i block;
    unsigned stops;
    if (!kWrite || limit - q >= 16) {
      block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      stops = asciiStops<kWrite>(block);
    } else {
      // The last bytes before limit: the zeros after them stop the run.
      const auto left = static_cast<size_t>(limit - q);
      if (left == 0) return beforeCutSequence(p, q);
      block = loadLast(q, left);
      stops = asciiStops<kWrite>(block);
    }
    if constexpr (kWrite) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (q - p)), block);
    if (stops != 0) {
      const auto stop = static_cast<unsigned>(__builtin_ctz(stops));
      block = _mm_and_si128(block, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 15 - stop)));
      if (!allZero(wrongBytes<kWrite>(block, before))) return beforeCutSequence(p, q);
      return q + stop;
    }
    if (!allZero(wrongBytes<kWrite>(block, before))) return beforeCutSequence(p, q);
    before = block;
    q += 16;
  }
}

}  // namespace

const unsigned char* skipUtf8Read(const unsigned char* p) { return skipUtf8<false>(p, nullptr, nullptr); }

const unsigned char* skipUtf8Write(const unsigned char* p, const unsigned char* limit, char* out) {
  return skipUtf8<true>(p, limit, out);
}

}  // namespace ssse3

namespace {
// Asked once, at the first run of text with a byte of 0x80 or above.
bool hasSsse3() {
  static const bool has = processorHasSsse3();
  return has;
}
}  // namespace

const unsigned char* skipUtf8Read(const unsigned char* p) { return hasSsse3() ? ssse3::skipUtf8Read(p) : p; }

const unsigned char* skipUtf8Write(const unsigned char* p, const unsigned char* limit, char* out) {
  return hasSsse3() ? ssse3::skipUtf8Write(p, limit, out) : p;
}

#else

const unsigned char* skipUtf8Read(const unsigned char* p) { return p; }
const unsigned char* skipUtf8Write(const unsigned char* p, const unsigned char*, char*) { return p; }

#endif

}  // namespace vornelith::scan
