#include "main/run.h"

namespace vornelith {

int run(int, char**) { return 0; }

}  // namespace vornelith
