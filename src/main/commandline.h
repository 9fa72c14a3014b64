#pragma once

#include <string_view>

namespace vornelith {

/// The command line as the process received it: element 0 is the program's name, element 1 the
/// command word, then the command's arguments. The run log shows it as "[", the elements joined
/// by single spaces, "]".
struct CommandLine {
  int count = 0;
  char** elements = nullptr;

  /// Element `index`, or the empty text when the command line is shorter.
  std::string_view at(int index) const {
    if (index < 0 || index >= count || elements == nullptr || elements[index] == nullptr) return {};
    return elements[index];
  }
};

}  // namespace vornelith
