#pragma once

#include <string>
#include <string_view>

#include "failure.h"
#include "value.h"

namespace vornelith {

/// Where writeDocument hands the finished text: one call with all of it.
class Output {
 public:
  virtual ~Output() = default;
  virtual Failure write(std::string_view text) = 0;
};

/// Appends the canonical text of `root` (an object, or null for an absent root) to `out`:
/// members sorted by name bytes, tab indentation, escapes, shortest numbers, final line feed.
void buildText(const Value& root, std::string& out);

/// Builds the whole text of `root`, then hands it to `output` in one write.
Failure writeDocument(Output& output, const Value& root);

}  // namespace vornelith
