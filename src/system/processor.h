#pragma once

namespace vornelith {

/// Whether this processor runs SSSE3 instructions. The C library has already asked the
/// processor at start, so this asks it nothing; where the C library cannot tell, false.
bool processorHasSsse3();

}  // namespace vornelith
