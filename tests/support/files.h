#pragma once

// Reading and writing whole files in tests. Both throw std::runtime_error on failure, which a
// test reports as its own failure.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vornelith::testsupport {

/// The whole content of a file.
std::string readFile(const std::string& path);

/// Creates or truncates a file, writes `bytes` into it and gives it `mode`.
void writeFile(const std::string& path, std::string_view bytes, mode_t mode = 0644);

}  // namespace vornelith::testsupport
