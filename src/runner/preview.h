#pragma once

#include <string>
#include <string_view>

#include "system/failure.h"

namespace vornelith::runner {

/// Writes to standard output a unified diff from `oldText` to `newText`, both labelled `label`,
/// made by the system's diff program. Either text is handed over in an unnamed file in memory,
/// so no file or folder is made for it. Success whether or not the texts differ.
Failure showDiff(std::string_view label, std::string_view oldText, std::string_view newText);

}  // namespace vornelith::runner
