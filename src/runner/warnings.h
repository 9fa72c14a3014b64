#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/locate.h"
#include "document/reader.h"
#include "document/value.h"
#include "service/mergeobserver.h"
#include "service/patch.h"

namespace vornelith::runner {

/// A path as vornelith-run shows it: outermost first, members joined by ".", the element of a
/// keyed list as [field=value] after the list's name (containers[name=app].env), one keyed by
/// several fields as [field=value,field=value], a number key as its number. A name that
/// would read as something else (empty, or holding space, quotes, ".", "[", "]" or "=") is
/// quoted as a JSON string.
std::string pathText(std::span<const PathStep> path);

/// The same path as a step list for locatePaths, as far as the text can be searched for it: up
/// to an element keyed by a number or by several fields, which is placed at its list.
LocatePath locatePathOf(std::span<const PathStep> path);

/// A path whose names it holds itself, so that it outlives the merge that told it.
class OwnedPath {
 public:
  OwnedPath() = default;
  explicit OwnedPath(std::span<const PathStep> path);
  /// The steps, naming the held texts.
  std::vector<PathStep> steps() const;

 private:
  struct Step {
    std::string name;
    bool elementKey;
    std::string keyField;
    bool numberKey;
    bool sameElement;
  };
  std::vector<Step> steps_;
};

/// "a number", "an object", ...: what a value is, in words.
std::string kindWords(const Value& value);

/// Collects what a merge drops or likely did not mean, each with the file it is charged to, and
/// where and why a merge failed.
class Warnings final : public IMergeObserver, public IPatchObserver {
 public:
  /// The source's name and the name of the delta about to be merged into it: the files that the
  /// warnings to come are about.
  void mergingInto(std::string_view source, std::string_view delta) {
    source_ = source;
    delta_ = delta;
  }

  /// The numbers of input `name` that the document cannot hold exactly.
  void numbersNotHeld(std::string_view name, const NumberLosses& losses);

  void elementsCollapsed(std::span<const PathStep> path, std::string_view keyField, bool inDelta,
                         size_t dropped) override;
  void elementsWithoutKey(std::span<const PathStep> path, std::string_view keyField, size_t count,
                          size_t total) override;
  void failedAt(std::span<const PathStep> path, MergeFailureKind kind, const Value& sourceValue,
                const Value& deltaValue) override;
  void emptyObjectRetiresNothing(std::span<const PathStep> path) override;
  void nameDiffersOnlyInCase(std::span<const PathStep> path, std::string_view sourceName) override;
  void sharedKey(std::string_view path, size_t count) override;
  void failedAt(std::span<const PathStep> path) override { patchFailure_ = OwnedPath(path); }

  /// "<file>: <what>", one per warning, in the order they arose.
  const std::vector<std::string>& all() const { return warnings_; }

  /// The last failure: where, why, and the kinds of the two values that met there.
  struct FailureSeen {
    OwnedPath path;
    MergeFailureKind kind = MergeFailureKind::TypeMismatch;
    std::string sourceKind;
    std::string deltaKind;
    std::string keyField;  // the delta's key field (a list or directive): "name", a prop, or none
    bool directive = false;
    bool keyed = true;  // the directive names its key field with a string "prop"
  };
  const FailureSeen& failure() const { return failure_; }
  /// Where in its overlay the last patch failed.
  const OwnedPath& patchFailure() const { return patchFailure_; }

 private:
  std::string source_;
  std::string delta_;
  std::vector<std::string> warnings_;
  FailureSeen failure_;
  OwnedPath patchFailure_;
};

}  // namespace vornelith::runner
