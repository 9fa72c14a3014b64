#pragma once

namespace vornelith {

/// What every program of the tool does first, before anything is opened: a closed standard
/// descriptor 0, 1 or 2 gets /dev/null (see descriptors::openClosedStandard), so that the run
/// log or a destination never lands on one; and SIGPIPE is ignored, so that a write to a pipe
/// whose reader has gone fails with EPIPE ("broken pipe") where it is made, instead of ending the
/// run without a word.
void setUpProcess();

}  // namespace vornelith
