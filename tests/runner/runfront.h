#pragma once

// The built vornelith-run, run end to end by the tests of this folder.

#include <chrono>
#include <string>
#include <vector>

#include "support/toolrun.h"

namespace vornelith {

/// Runs vornelith-run (element 0 "vornelith-run") in `dir`, `input` on standard input.
inline testsupport::Outcome runFront(const std::string& dir, const std::vector<std::string>& args,
                                     const std::string& input = "") {
  return testsupport::run(testsupport::Command{.directory = dir,
                                               .args = args,
                                               .program = VORNELITH_RUN_BINARY,
                                               .argv0 = "vornelith-run",
                                               .input = input,
                                               .guard = std::chrono::seconds(60)});
}

}  // namespace vornelith
