#include "system/processor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vornelith {

bool processorHasSsse3() {
#if defined(__x86_64__) || defined(__i386__)
  // One question to the processor, which a virtual machine may trap to its host: callers ask
  // once, and only when they have work for the answer.
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & bit_SSSE3) != 0;
#else
  return false;
#endif
}

}  // namespace vornelith
