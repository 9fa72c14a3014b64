#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "document/reader.h"
#include "document/value.h"
#include "document/writer.h"
#include "service/mergeservice.h"
#include "service/modes.h"

namespace mergetest {

/// The whole content of a file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Creates or truncates a file and writes `text` into it.
inline void writeFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

/// The written text of a root.
inline std::string textOf(const vornelith::Value& root) {
  std::string text;
  vornelith::buildText(root, text);
  return text;
}

/// A request for mergeMaps in the named mode.
inline vornelith::mergeRequest requestFor(std::string_view modeName) {
  vornelith::mergeRequest request;
  request.modeName = std::string(modeName);
  request.mode = &vornelith::modeFor(modeName);
  return request;
}

}  // namespace mergetest
