/*
 * Sets process-wide state: fills closed standard descriptors, then ignores SIGPIPE.
 */
#include "system/process.h"

#include <signal.h>

#include "system/descriptors.h"
#include "system/sys.h"

namespace vornelith {

void setUpProcess() {
  descriptors::openClosedStandard();
  struct sigaction ignore {};
  // Unlike a handler, SIG_IGN survives execve, so programs started from here inherit it.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)sys::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace vornelith
