#pragma once

namespace vornelith {

/// One run of the tool: opens the run log, logs the command line, dispatches one command.
/// Returns the exit status: 0 once the run log is open, whatever the command reported; 2 when
/// the run log cannot be opened (the reason then goes to standard error).
int run(int argc, char** argv);

}  // namespace vornelith
