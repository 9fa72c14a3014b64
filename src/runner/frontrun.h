#pragma once

namespace vornelith::runner {

/// One run of vornelith-run: checks the command line, runs one command through the tool's own
/// service and file commands, logs as the tool does and tells the outcome on standard error.
/// Returns the exit status: 0 success, 1 the command failed, 2 a usage error or a run that could
/// not start (nothing read, written or logged).
int frontRun(int argc, char** argv);

}  // namespace vornelith::runner
