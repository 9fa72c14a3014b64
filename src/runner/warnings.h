#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/mergeobserver.h"
#include "service/patch.h"

namespace vornelith::runner {

/// A path as the tool writes it in its failures: innermost first, joined by ":"; where an array
/// element is entered, its key value stands in the place of the array's own name.
std::string toolPath(std::span<const PathStep> path);

/// In words, what toolPath leaves out: the array that each element key belongs to, and with
/// `array` the array that the last step names, as " (array tol; a: element of array items)";
/// empty when nothing is left out.
std::string pathWords(std::span<const PathStep> path, bool array);

/// Collects what a merge drops, each with the file it is charged to, and where a merge failed.
class Warnings final : public IMergeObserver, public IPatchObserver {
 public:
  /// The source's name and the name of the delta about to be merged into it: the files that the
  /// warnings to come are about.
  void mergingInto(std::string_view source, std::string_view delta) {
    source_ = source;
    delta_ = delta;
  }

  void elementsCollapsed(std::span<const PathStep> path, std::string_view keyField, bool inDelta,
                         size_t dropped) override;
  void elementsWithoutKey(std::span<const PathStep> path, std::string_view keyField, size_t count) override;
  void failedAt(std::span<const PathStep> path, MergeFailureKind kind) override;
  void sharedKey(std::string_view path, size_t count) override;

  /// "<file>: <what>", one per warning, in the order they arose.
  const std::vector<std::string>& all() const { return warnings_; }
  /// Where the last failure arose (its steps' names are copies this object holds).
  std::vector<PathStep> failurePath() const;
  /// Whether the last failure was about an array that no keyed merge takes.
  bool failedOnArray() const { return failureKind_ == MergeFailureKind::ArrayFormat; }

 private:
  std::string source_;
  std::string delta_;
  std::vector<std::string> warnings_;
  std::vector<std::string> failureNames_;
  std::vector<bool> failureKeys_;
  MergeFailureKind failureKind_ = MergeFailureKind::TypeMismatch;
};

}  // namespace vornelith::runner
