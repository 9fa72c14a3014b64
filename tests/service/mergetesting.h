#pragma once

#include <string>
#include <string_view>

#include "document/arena.h"
#include "document/object.h"
#include "document/reader.h"
#include "document/value.h"
#include "document/writer.h"
#include "service/mergeservice.h"
#include "service/modes.h"
#include "support/files.h"

namespace vornelith::testsupport {

/// The written text of a root.
inline std::string textOf(const vornelith::Value& root) {
  std::string text;
  vornelith::buildText(root, text);
  return text;
}

/// The text writeDocument hands its output for `root`.
inline std::string writtenText(const vornelith::Value& root) {
  class Collect final : public vornelith::Output {
   public:
    bool append(std::string_view piece) override {
      text.append(piece);
      return true;
    }
    vornelith::Failure finish() override { return vornelith::Failure(); }
    std::string text;
  } output;
  (void)vornelith::writeDocument(output, root);
  return std::move(output.text);
}

/// A request for mergeMaps in the named mode.
inline vornelith::mergeRequest requestFor(std::string_view modeName) {
  vornelith::mergeRequest request;
  request.modeName = std::string(modeName);
  request.mode = &vornelith::modeFor(modeName);
  return request;
}

/// {"l":[{"name":"n","l":[{"name":"n",...innerMembers}]}]}: `pairs` arrays, each holding one
/// element, below a top-level object.
inline std::string nestedArrays(size_t pairs, std::string_view innerMembers) {
  std::string text = "{";
  for (size_t i = 0; i < pairs; ++i) text += "\"l\":[{\"name\":\"n\",";
  text += innerMembers;
  for (size_t i = 0; i < pairs; ++i) text += "}]";
  text += "}";
  return text;
}

}  // namespace vornelith::testsupport
