#include "system/processor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vornelith {

#if defined(__x86_64__) || defined(__i386__)
namespace {

// The processor's answer to a question (leaf, subleaf); false when it has no such leaf. Each is
// one question to the processor, which a virtual machine may trap to its host: callers ask once,
// and only when they have work for the answer.
struct Cpuid {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  bool ask(unsigned leaf, unsigned subleaf = 0) {
    return __get_cpuid_count(leaf, subleaf, &eax, &ebx, &ecx, &edx) != 0;
  }
};

}  // namespace
#endif

bool processorHasSsse3() {
#if defined(__x86_64__) || defined(__i386__)
  Cpuid id;
  return id.ask(1) && (id.ecx & bit_SSSE3) != 0;
#else
  return false;
#endif
}

bool processorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  Cpuid id;
  if (!id.ask(1)) return false;
  // The system must save the vector registers (OSXSAVE, and both halves enabled in XCR0).
  if ((id.ecx & bit_OSXSAVE) == 0 || (id.ecx & bit_AVX) == 0) return false;
  unsigned low = 0;
  unsigned high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 6) != 6) return false;
  return id.ask(7) && (id.ebx & bit_AVX2) != 0;
#else
  return false;
#endif
}

}  // namespace vornelith
