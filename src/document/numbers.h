#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vornelith {

/// Result of converting the text of a JSON number that is already known to be well formed.
struct NumberResult {
  double value;
  bool overflow;  // the magnitude rounds beyond the largest finite double
};

/// Converts well-formed JSON number text, correctly rounded (ties to even); a magnitude that
/// rounds to zero gives a zero with the number's sign.
NumberResult parseNumber(std::string_view text);

/// The conversion parseNumber tries first, for a number whose digits, the point removed, are at
/// most 19 and form an integer below 2^53 (kExactMantissa), times 10^scale with |scale| at most
/// 22: both factors are exact doubles, so one multiplication or division, rounded once, gives
/// the correctly rounded result. The reader, which meets the digits as it checks a number, calls
/// this itself when they fit.
inline constexpr uint64_t kExactMantissa = uint64_t{1} << 53;
inline constexpr int kExactScale = 22;
inline double exactDecimal(uint64_t mantissa, int scale, bool negative) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  double d = static_cast<double>(mantissa);
  d = scale < 0 ? d / kPowers[-scale] : d * kPowers[scale];
  return negative ? -d : d;
}

/// parseNumber without its fast path for short numbers: the reference that the fast path is
/// tested against.
NumberResult parseNumberInGeneral(std::string_view text);

/// Whether reading the well-formed JSON number `text` as `value` lost what the text says: an
/// integer beyond what a double holds exactly ("9007199254740993" read as 2^53), a number that
/// is not zero read as zero, or more than 17 significant digits that the written form of `value`
/// does not keep. A text of at most 17 significant digits with a fraction or an exponent is as
/// precise as a double, whatever its last digit: nothing is lost.
bool numberTextLost(std::string_view text, double value);

/// Longest text formatNumber writes.
inline constexpr size_t kMaxNumberText = 32;

/// Writes `d` (finite) in the shortest form that reads back as the same double: plain decimal
/// for 1e-6 <= |d| < 1e21, exponent form otherwise, "-0" for negative zero. Returns the length.
size_t formatNumber(double d, char* out);

/// formatNumber from the C++ library's shortest digits, placed by hand: the reference that
/// formatNumber's own paths are tested against.
size_t formatNumberInGeneral(double d, char* out);

}  // namespace vornelith
