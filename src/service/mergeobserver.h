#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "document/value.h"

namespace vornelith {

/// One step of a path into the source document, outermost first: a member name, or the key value
/// of an element of the array that the step before it names.
struct PathStep {
  std::string_view name;
  bool elementKey = false;
  std::string_view keyField{};  // for an element: the field its key value is under
  bool numberKey = false;       // for an element: the key value is a number, `name` its shortest text
  /// For an element matched by several key fields: this step names one more field and value of
  /// the element that the step before it names.
  bool sameElement = false;
};

/// What made a merge fail.
enum class MergeFailureKind {
  TypeMismatch,        // an object in the source met a delta value that is no object
  DeltaNotAList,       // an array in the source met a delta value that is neither an array nor a directive
  DeltaListNotKeyed,   // a keyed source array met a delta list not all of whose elements hold the key
  SourceListNotKeyed,  // a delta list to merge by key met a source array not all of whose elements hold it
};

/// What a merge loses without failing, and where it failed, for a front end that tells its user.
/// Optional: a merge without an observer does none of this work.
class IMergeObserver {
 public:
  virtual ~IMergeObserver() = default;
  /// The element index of the array at `path` kept one element per key value and dropped
  /// `dropped` others; `inDelta` when the array is the delta's (a directive's "value" included).
  virtual void elementsCollapsed(std::span<const PathStep> path, std::string_view keyField, bool inDelta,
                                 size_t dropped) = 0;
  /// After the keyed merge of the array at `path`, `count` of its `total` elements hold no key field.
  virtual void elementsWithoutKey(std::span<const PathStep> path, std::string_view keyField, size_t count,
                                  size_t total) = 0;
  /// The merge failed at `path` (the member or array that the failure is about, last), for the
  /// reason `kind`, where the source holds `sourceValue` and the delta gives `deltaValue`.
  virtual void failedAt(std::span<const PathStep> path, MergeFailureKind kind, const Value& sourceValue,
                        const Value& deltaValue) = 0;
  /// Under a mode where null retires a section (remove), the delta gave `{}` to the object at
  /// `path`: it retires nothing.
  virtual void emptyObjectRetiresNothing(std::span<const PathStep> /*path*/) {}
  /// The delta member at `path` (its name last) is not in the source, which holds `sourceName`, a
  /// name that differs from it only by the case of ASCII letters or by surrounding whitespace.
  virtual void nameDiffersOnlyInCase(std::span<const PathStep> /*path*/, std::string_view /*sourceName*/) {}
  /// Whether the merge is to tell of every change it makes (changed); asked once per merge.
  virtual bool wantsChanges() const { return false; }
  /// The merge changed the value at `path` from `before` to `after`; null for none (added,
  /// deleted). Both stay valid while the merge's arena lives; `after` may change again later.
  virtual void changed(std::span<const PathStep> /*path*/, const Value* /*before*/, const Value* /*after*/) {}
};

}  // namespace vornelith
