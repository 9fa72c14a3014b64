#pragma once

#include <string>
#include <string_view>

namespace vornelith {

/// `text` with every character replaced by its simple lower-case form, one character at a time
/// (U+0130 becomes "i", U+212A becomes "k"). Bytes that do not form valid UTF-8 are kept as
/// they are.
std::string lowerCase(std::string_view text);

}  // namespace vornelith
