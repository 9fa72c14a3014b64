#include "system/processor.h"

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define VORNELITH_CPU_FEATURES 1
#endif

namespace vornelith {

bool processorHasSsse3() {
#if defined(VORNELITH_CPU_FEATURES)
  // What the C library found when the process started (and the kernel lets it use); asking
  // the processor again would cost a trap to the host on some virtual machines.
  return CPU_FEATURE_ACTIVE(SSSE3);
#else
  return false;
#endif
}

}  // namespace vornelith
