#pragma once

#include "runner/arguments.h"

namespace vornelith::runner {

/// vornelith-run check: reads each file as a merge reads an input, strictly, and tells on
/// standard error "file:line:column: fault" for each that fails (with --canonical, also for one
/// whose text is not the fixed text form of its document). Writes and logs nothing. Returns 1
/// when any file failed, else 0.
int checkFiles(const Arguments& arguments);

}  // namespace vornelith::runner
