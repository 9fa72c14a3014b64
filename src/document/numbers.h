#pragma once

#include <cstddef>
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

/// parseNumber without its fast path for short numbers: the reference that the fast path is
/// tested against.
NumberResult parseNumberInGeneral(std::string_view text);

/// Longest text formatNumber writes.
inline constexpr size_t kMaxNumberText = 32;

/// Writes `d` (finite) in the shortest form that reads back as the same double: plain decimal
/// for 1e-6 <= |d| < 1e21, exponent form otherwise, "-0" for negative zero. Returns the length.
size_t formatNumber(double d, char* out);

/// formatNumber without its direct paths for the plain range: the shortest digits placed by
/// hand, the reference that the direct paths are tested against.
size_t formatNumberInGeneral(double d, char* out);

}  // namespace vornelith
