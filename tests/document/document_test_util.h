#pragma once

#include <string>
#include <string_view>

#include "document/arena.h"
#include "document/object.h"
#include "document/reader.h"
#include "document/value.h"
#include "document/writer.h"

namespace vornelith::testsupport {

/// The read failure of `text`, or "<ok>" when it reads.
inline std::string readMessage(std::string_view text) {
  Arena arena;
  Value root;
  Failure failure = parseDocument(text, arena, root);
  return failure.ok() ? std::string("<ok>") : failure.message();
}

/// The canonical text of `root`.
inline std::string writeText(const Value& root) {
  std::string out;
  buildText(root, out);
  return out;
}

/// The text written for what `text` reads as, or "<failed: message>".
inline std::string roundTrip(std::string_view text) {
  Arena arena;
  Value root;
  Failure failure = parseDocument(text, arena, root);
  if (!failure.ok()) return "<failed: " + failure.message() + ">";
  return writeText(root);
}

/// How the value text `value` is written as the only member of an object: the round trip of
/// {"a":value} without the surrounding "{\n\t\"a\": " and "\n}\n". Anything else (a failure,
/// a different frame) comes back whole so that the mismatch shows.
inline std::string writtenValue(std::string_view value) {
  std::string text = "{\"a\":";
  text.append(value);
  text.push_back('}');
  std::string written = roundTrip(text);
  constexpr std::string_view head = "{\n\t\"a\": ";
  constexpr std::string_view tail = "\n}\n";
  std::string_view w = written;
  if (w.size() >= head.size() + tail.size() && w.starts_with(head) && w.ends_with(tail))
    return std::string(w.substr(head.size(), w.size() - head.size() - tail.size()));
  return written;
}

/// `prefix` followed by the decimal digits of `n`, as generated names and values are made.
inline std::string numbered(std::string_view prefix, long long n) {
  std::string text(prefix);
  text.append(std::to_string(n));
  return text;
}

/// Names a parameterised case after its `id` member.
struct CaseId {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return std::string(info.param.id);
  }
};

}  // namespace vornelith::testsupport
