#include "document/structure.h"

#include <atomic>
#include <cstdint>

#include "system/processor.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vornelith::structure {

namespace {

// The walk of a container's text a byte at a time, as every version takes it up: which brackets
// are open, whether the walk is inside a string, and whether the next byte is escaped. A
// backslash escapes the byte after it wherever it stands: outside strings the reader refuses it
// anyway, and so every version can find the escaped bytes before it knows where strings are.
struct ContainerWalk {
  enum Result { Going, Closed, Broken };

  std::string& open;
  bool inString = false;
  bool escaped = false;

  // A bracket outside strings: Closed when it closes the outermost one, Broken when it closes
  // another kind than the one open.
  Result bracket(unsigned char c) {
    if (c == '{' || c == '[') {
      open.push_back(static_cast<char>(c + 2));  // '}' and ']' follow their opening brackets by 2
      return Going;
    }
    if (open.empty() || static_cast<unsigned char>(open.back()) != c) return Broken;
    open.pop_back();
    return open.empty() ? Closed : Going;
  }

  // The bytes from p to q; on Closed, p is at the closing bracket.
  Result bytes(const unsigned char*& p, const unsigned char* q) {
    for (; p < q; ++p) {
      const unsigned char c = *p;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = !inString;
      } else if (!inString && isBracket(c)) {
        if (Result r = bracket(c); r != Going) return r;
      }
    }
    return Going;
  }
};

// The bytes of a block that a backslash escapes, from its backslashes and whether its first
// byte is escaped (by the block before); `carry` is set to whether the byte after the block is.
inline uint64_t escapedBytes(uint64_t backslashes, bool& carry) {
  uint64_t escaped = 0;
  if (carry) {
    escaped = 1;
    backslashes &= ~uint64_t{1};
  }
  carry = false;
  while (backslashes != 0) {
    const int at = __builtin_ctzll(backslashes);
    if (at == 63) {
      carry = true;
      break;
    }
    escaped |= uint64_t{1} << (at + 1);
    backslashes &= ~(uint64_t{3} << at);  // an escaped backslash escapes nothing
  }
  return escaped;
}

// Bit i set where the bits up to i hold an odd number of ones.
inline uint64_t runningParity(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

}  // namespace

namespace scalar {

size_t stringEnd(const unsigned char* t, size_t i, size_t end) {
  for (++i; i < end; ++i) {
    if (t[i] == '"') return i + 1;
    if (t[i] == '\\') ++i;
  }
  return kNone;
}

size_t containerEnd(const unsigned char* t, size_t i, size_t end, std::string& open) {
  open.clear();
  ContainerWalk walk{open};
  const unsigned char* p = t + i;
  if (walk.bytes(p, t + end) == ContainerWalk::Closed) return static_cast<size_t>(p - t) + 1;
  return kNone;
}

const unsigned char* skipSpace(const unsigned char* p, const unsigned char* end) {
  while (p < end && scan::isSpace(*p)) ++p;
  return p;
}

const unsigned char* toWriteStop(const unsigned char* p, const unsigned char* end) {
  while (p < end && !scan::stopsWrite(*p)) ++p;
  return p;
}

}  // namespace scalar

#if defined(__SSE2__)

namespace sse2 {
namespace {

constexpr size_t kWidth = 16;
using Block = __m128i;

inline Block load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline unsigned maskOf(Block b) { return static_cast<unsigned>(_mm_movemask_epi8(b)); }
inline Block is(Block b, char c) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(c)); }

inline unsigned quoteOrBackslash(Block b) { return maskOf(_mm_or_si128(is(b, '"'), is(b, '\\'))); }
// '[' and '{', ']' and '}' differ only in bit 5.
inline unsigned quoteOrBracket(Block b) {
  const Block folded = _mm_or_si128(b, _mm_set1_epi8(0x20));
  return maskOf(_mm_or_si128(is(b, '"'), _mm_or_si128(is(folded, '{'), is(folded, '}'))));
}
inline unsigned notSpace(Block b) {
  const Block space =
      _mm_or_si128(_mm_or_si128(is(b, ' '), is(b, '\n')), _mm_or_si128(is(b, '\t'), is(b, '\r')));
  return ~maskOf(space) & 0xFFFFu;
}
inline unsigned writeStops(Block b) { return scan::sse2::writeStopMask(b); }
inline unsigned quote(Block b) { return maskOf(is(b, '"')); }
inline unsigned backslash(Block b) { return maskOf(is(b, '\\')); }
inline unsigned bracket(Block b) {
  const Block folded = _mm_or_si128(b, _mm_set1_epi8(0x20));
  return maskOf(_mm_or_si128(is(folded, '{'), is(folded, '}')));
}

}  // namespace

#include "document/structure_scans.inc"  // NOLINT(readability-duplicate-include): once a version

}  // namespace sse2

// The AVX2 version: every function from here to the end of the namespace is compiled for AVX2.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace avx2 {
namespace {

constexpr size_t kWidth = 32;
using Block = __m256i;

inline Block load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline unsigned maskOf(Block b) { return static_cast<unsigned>(_mm256_movemask_epi8(b)); }
inline Block is(Block b, char c) { return _mm256_cmpeq_epi8(b, _mm256_set1_epi8(c)); }

inline unsigned quoteOrBackslash(Block b) { return maskOf(_mm256_or_si256(is(b, '"'), is(b, '\\'))); }
inline unsigned quoteOrBracket(Block b) {
  const Block folded = _mm256_or_si256(b, _mm256_set1_epi8(0x20));
  return maskOf(_mm256_or_si256(is(b, '"'), _mm256_or_si256(is(folded, '{'), is(folded, '}'))));
}
inline unsigned notSpace(Block b) {
  const Block space =
      _mm256_or_si256(_mm256_or_si256(is(b, ' '), is(b, '\n')), _mm256_or_si256(is(b, '\t'), is(b, '\r')));
  return ~maskOf(space);
}
// As the SSE2 mask: below 0x20 or from 0x80 (signed, below 0x20), '<' or '>' (bit 1 set),
// '"' or '&' (bit 2 set), '\'.
inline unsigned writeStops(Block b) {
  const Block controlOrHigh = _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), b);
  const Block angle = is(_mm256_or_si256(b, _mm256_set1_epi8(0x02)), '>');
  const Block quoteOrAmpersand = is(_mm256_or_si256(b, _mm256_set1_epi8(0x04)), '&');
  return maskOf(
      _mm256_or_si256(_mm256_or_si256(controlOrHigh, angle), _mm256_or_si256(quoteOrAmpersand, is(b, '\\'))));
}
inline unsigned quote(Block b) { return maskOf(is(b, '"')); }
inline unsigned backslash(Block b) { return maskOf(is(b, '\\')); }
inline unsigned bracket(Block b) {
  const Block folded = _mm256_or_si256(b, _mm256_set1_epi8(0x20));
  return maskOf(_mm256_or_si256(is(folded, '{'), is(folded, '}')));
}

}  // namespace

#include "document/structure_scans.inc"  // NOLINT(readability-duplicate-include): once a version

}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // __SSE2__

bool hasAvx2() {
  static const bool has = processorHasAvx2();
  return has;
}

namespace {

struct Scans {
  size_t (*stringEnd)(const unsigned char*, size_t, size_t);
  size_t (*containerEnd)(const unsigned char*, size_t, size_t, std::string&);
  const unsigned char* (*skipSpace)(const unsigned char*, const unsigned char*);
  const unsigned char* (*toWriteStop)(const unsigned char*, const unsigned char*);
};

constexpr Scans kScalar{scalar::stringEnd, scalar::containerEnd, scalar::skipSpace, scalar::toWriteStop};
#if defined(__SSE2__)
constexpr Scans kSse2{sse2::stringEnd, sse2::containerEnd, sse2::skipSpace, sse2::toWriteStop};
constexpr Scans kAvx2{avx2::stringEnd, avx2::containerEnd, avx2::skipSpace, avx2::toWriteStop};
#endif

const Scans& fastest() {
#if defined(__SSE2__)
  // The processor is asked once, the first time a scan runs: a small merge never asks.
  static const Scans& chosen = hasAvx2() ? kAvx2 : kSse2;
  return chosen;
#else
  return kScalar;
#endif
}

std::atomic<const Scans*> forced{nullptr};

const Scans& scans() {
  const Scans* f = forced.load(std::memory_order_relaxed);
  return f != nullptr ? *f : fastest();
}

}  // namespace

void forceVersion(Version version) {
  switch (version) {
    case Version::Fastest: forced = nullptr; return;
    case Version::Scalar: forced = &kScalar; return;
#if defined(__SSE2__)
    case Version::Sse2: forced = &kSse2; return;
    case Version::Avx2: forced = &kAvx2; return;
#else
    default: forced = &kScalar; return;
#endif
  }
}

size_t stringEnd(const unsigned char* t, size_t i, size_t end) { return scans().stringEnd(t, i, end); }
size_t containerEnd(const unsigned char* t, size_t i, size_t end, std::string& open) {
  return scans().containerEnd(t, i, end, open);
}
const unsigned char* skipSpace(const unsigned char* p, const unsigned char* end) {
  return scans().skipSpace(p, end);
}
const unsigned char* toWriteStop(const unsigned char* p, const unsigned char* end) {
  return scans().toWriteStop(p, end);
}

}  // namespace vornelith::structure
