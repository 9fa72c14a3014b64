#include "runner/places.h"

namespace vornelith::runner {

namespace {

// What the two shortest messages of the reader mean.
std::string_view endHint(std::string_view message) {
  if (message == "EOF") return " (no JSON value: the input is empty or only whitespace)";
  if (message == "unexpected EOF") return " (the input ends inside its value)";
  return {};
}

}  // namespace

std::string placePrefix(std::string_view name, const TextPlace& place) {
  if (place.line == 0) return {};
  std::string text(name);
  text.append(":").append(std::to_string(place.line)).append(":").append(std::to_string(place.column));
  return text.append(": ");
}

std::string readFailureText(std::string_view name, const TextPlace& place, const std::string& message) {
  // The hint hangs on a place, so a failure to open or read passes through unchanged even if its
  // message were "EOF".
  return placePrefix(name, place) + message + std::string(place.line > 0 ? endHint(message) : "");
}

}  // namespace vornelith::runner
