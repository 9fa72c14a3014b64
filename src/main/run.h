#pragma once

namespace vornelith {

/// One run of the tool: opens the run log, logs the command line, dispatches one command.
/// Returns the exit status.
int run(int argc, char** argv);

}  // namespace vornelith
