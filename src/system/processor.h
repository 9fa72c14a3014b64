#pragma once

namespace vornelith {

/// Whether this processor runs SSSE3 instructions (false on other kinds of processor). Asks the
/// processor at each call.
bool processorHasSsse3();

/// Whether this processor runs AVX2 instructions and the system keeps their registers (false on
/// other kinds of processor). Asks the processor at each call.
bool processorHasAvx2();

}  // namespace vornelith
