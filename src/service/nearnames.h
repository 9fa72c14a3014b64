#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/object.h"

namespace vornelith {

/// Finds the likely typo of a name missing from an object: a name of the object that differs
/// from it only by the case of ASCII letters or by surrounding whitespace.
class NearNames {
 public:
  /// Such a name of `object` near `name`, or none. Each object is folded once, the first time a
  /// name is looked for in it: names it gains later are not found.
  std::optional<std::string_view> find(const Object& object, std::string_view name);

 private:
  // Of each object asked about, its names under the hash of their folded form (ASCII lower
  // case, surrounding whitespace gone), sorted.
  std::unordered_map<const Object*, std::vector<std::pair<uint64_t, std::string_view>>> folded_;
};

}  // namespace vornelith
