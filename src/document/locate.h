#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/reader.h"

namespace vornelith {

/// One step of a path to locate in a text: a member of an object, or, with a key field, the
/// element of an array whose key field holds the string `name` (of several, the last, as a
/// keyed merge keeps it). An array given as a directive, an object whose "value" member holds
/// the elements, is stepped into the same way.
struct LocateStep {
  std::string name;
  std::optional<std::string> keyField;
};

using LocatePath = std::vector<LocateStep>;

/// Steps past this depth are not followed: the place of a deeper path is the one of its step at
/// this depth.
inline constexpr size_t kLocateDepth = 256;

/// Where each path's value starts in `text`, a JSON text, in one pass over the text for all of
/// them: the first byte of the value at the end of the path, or, where the text holds only part
/// of the path, of the value at the deepest step it holds (the top-level value for none); line 0
/// for a text that holds no value at all. A text that is not well formed (one that changed since
/// it was read) is read as far as it goes. `comments`: // and /* */ comments count as whitespace,
/// and a container may end with one comma (as the reader takes such a text).
std::vector<TextPlace> locatePaths(std::string_view text, const std::vector<LocatePath>& paths,
                                   bool comments = false);

/// The place of the byte at `offset` of `text` (its end for an offset past it).
TextPlace placeInText(std::string_view text, size_t offset);

}  // namespace vornelith
