#include "runner/warnings.h"

namespace vornelith::runner {

namespace {

std::string elements(size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }

std::string arrayAt(std::span<const PathStep> path) {
  return "array " + toolPath(path) + pathWords(path.first(path.size() - 1), false);
}

}  // namespace

std::string toolPath(std::span<const PathStep> path) {
  std::string text;
  for (size_t i = path.size(); i-- > 0;) {
    // An array entered through one of its elements: the element's key stands for it.
    if (i + 1 < path.size() && path[i + 1].elementKey) continue;
    if (!text.empty()) text.push_back(':');
    text.append(path[i].name);
  }
  return text;
}

std::string pathWords(std::span<const PathStep> path, bool array) {
  std::string words;
  const auto add = [&](const std::string& piece) {
    words.append(words.empty() ? " (" : "; ");
    words.append(piece);
  };
  if (array && !path.empty()) add("array " + std::string(path.back().name));
  for (size_t i = path.size(); i-- > 1;) {
    if (path[i].elementKey)
      add(std::string(path[i].name) + ": element of array " + std::string(path[i - 1].name));
  }
  if (!words.empty()) words.push_back(')');
  return words;
}

void Warnings::elementsCollapsed(std::span<const PathStep> path, std::string_view keyField, bool inDelta,
                                 size_t dropped) {
  warnings_.push_back((inDelta ? delta_ : source_) + ": " + arrayAt(path) + ": " + elements(dropped) +
                      " dropped, sharing a value of key field \"" + std::string(keyField) +
                      "\" with a later element");
}

void Warnings::elementsWithoutKey(std::span<const PathStep> path, std::string_view keyField, size_t count) {
  warnings_.push_back(delta_ + ": " + arrayAt(path) + ": " + elements(count) + " left without key field \"" +
                      std::string(keyField) + "\"");
}

void Warnings::sharedKey(std::string_view path, size_t count) {
  warnings_.push_back(delta_ + ": " + std::string(path) + ": patched " + elements(count) +
                      " of the document that share this key");
}

void Warnings::failedAt(std::span<const PathStep> path, MergeFailureKind kind) {
  failureKind_ = kind;
  failureNames_.clear();
  failureKeys_.clear();
  for (const PathStep& step : path) {
    failureNames_.emplace_back(step.name);
    failureKeys_.push_back(step.elementKey);
  }
}

std::vector<PathStep> Warnings::failurePath() const {
  std::vector<PathStep> path;
  for (size_t i = 0; i < failureNames_.size(); ++i)
    path.push_back(PathStep{failureNames_[i], failureKeys_[i]});
  return path;
}

}  // namespace vornelith::runner
