#pragma once

#include <string>

namespace vornelith {

class IMergeMode;

/// What the dispatcher asks of one merge.
struct mergeRequest {
  std::string sourceFile;
  std::string deltaFile;
  std::string destinationFile;       // empty when the command line gives none
  std::string modeName;              // "add", "remove" or "equal" (see modeFor for any other)
  const IMergeMode* mode = nullptr;  // set by Merge from modeName; not owned
};

}  // namespace vornelith
