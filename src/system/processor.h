#pragma once

namespace vornelith {

/// Whether this processor runs SSSE3 instructions (false on other kinds of processor). Asks the
/// processor at each call.
bool processorHasSsse3();

}  // namespace vornelith
