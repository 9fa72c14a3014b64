#pragma once

// Scans of a text's structure for reading it in pieces: where strings and containers end, where
// whitespace stops, where a string stops being copyable. Unlike the reader's scans (scan.h) these
// read a text in memory as it is, with no padding after it: none reads at or past `end`.
//
// Each comes in three versions with the same contract: `scalar` (a byte at a time, for other
// machines and as the reference), `sse2` (16 bytes at a time, always there on x86-64) and `avx2`
// (32 at a time, only where the processor has AVX2). The plain names are the fastest version the
// processor has, asked for once, the first time one is used; the tests run every version on the
// same inputs.

#include <cstddef>
#include <string>

#include "document/scan.h"

namespace vornelith::structure {

/// What a scan answers where its text holds no end for it.
inline constexpr size_t kNone = static_cast<size_t>(-1);

/// A byte that begins a container or ends one.
inline bool isBracket(unsigned char c) { return (c | 0x20) == '{' || (c | 0x20) == '}'; }

/// The end of the string whose opening quote is t[i]: past its closing quote (a backslash skips
/// the byte after it), found without judging what it holds; kNone when it does not close before
/// `end`.
size_t stringEnd(const unsigned char* t, size_t i, size_t end);
/// The end of the container that opens at t[i] ('{' or '['): past its closing bracket, brackets
/// paired by kind and strings skipped as stringEnd skips them; kNone when it does not close
/// before `end`. `open` is scratch space for the brackets open.
size_t containerEnd(const unsigned char* t, size_t i, size_t end, std::string& open);
/// The first byte from p on that is no whitespace, or end.
const unsigned char* skipSpace(const unsigned char* p, const unsigned char* end);
/// The first byte from p on for which scan::stopsWrite holds, or end.
const unsigned char* toWriteStop(const unsigned char* p, const unsigned char* end);

// The same, each version by itself.
namespace scalar {
size_t stringEnd(const unsigned char* t, size_t i, size_t end);
size_t containerEnd(const unsigned char* t, size_t i, size_t end, std::string& open);
const unsigned char* skipSpace(const unsigned char* p, const unsigned char* end);
const unsigned char* toWriteStop(const unsigned char* p, const unsigned char* end);
}  // namespace scalar

#if defined(__SSE2__)
namespace sse2 {
size_t stringEnd(const unsigned char* t, size_t i, size_t end);
size_t containerEnd(const unsigned char* t, size_t i, size_t end, std::string& open);
const unsigned char* skipSpace(const unsigned char* p, const unsigned char* end);
const unsigned char* toWriteStop(const unsigned char* p, const unsigned char* end);
}  // namespace sse2

/// These must not be called where the processor lacks AVX2 (hasAvx2).
namespace avx2 {
size_t stringEnd(const unsigned char* t, size_t i, size_t end);
size_t containerEnd(const unsigned char* t, size_t i, size_t end, std::string& open);
const unsigned char* skipSpace(const unsigned char* p, const unsigned char* end);
const unsigned char* toWriteStop(const unsigned char* p, const unsigned char* end);
}  // namespace avx2
#endif

/// Whether the avx2 versions may run here.
bool hasAvx2();

/// For tests: the versions the plain names run.
enum class Version { Fastest, Scalar, Sse2, Avx2 };
void forceVersion(Version version);

}  // namespace vornelith::structure
