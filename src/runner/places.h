#pragma once

#include <string>
#include <string_view>

#include "document/reader.h"

namespace vornelith::runner {

/// "name:line:column: " for a place in the text of `name`; empty for no place (line 0).
std::string placePrefix(std::string_view name, const TextPlace& place);

/// A read failure as vornelith-run tells it: a failure of the text after its place, with a few
/// words on what the two shortest messages mean; one of opening or reading as it stands, as it
/// names the path already.
std::string readFailureText(std::string_view name, const TextPlace& place, const std::string& message);

}  // namespace vornelith::runner
