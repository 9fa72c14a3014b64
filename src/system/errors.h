#pragma once

#include <string>
#include <string_view>

#include "system/failure.h"

namespace vornelith {

/// The system's description of an error number, first letter lower-cased ("no such file or
/// directory"); "errno N" for a number the system does not describe.
std::string errorReason(int err);

/// "<op> <path>: <reason>", the one form of every file-system failure.
Failure systemFailure(std::string_view op, std::string_view path, int err);

/// Whether `err` says that the file system does not offer a call at all.
bool unsupported(int err);

}  // namespace vornelith
