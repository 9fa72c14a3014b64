#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vornelith {

/// One step of a path into the source document, outermost first: a member name, or the key value
/// of an element of the array that the step before it names.
struct PathStep {
  std::string_view name;
  bool elementKey = false;
};

/// What made a merge fail.
enum class MergeFailureKind {
  TypeMismatch,  // an object in the source met a delta value that is no object
  ArrayFormat,   // an array in the source met a delta value, or held elements, that no keyed merge takes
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
  /// After the keyed merge of the array at `path`, `count` of its elements hold no key field.
  virtual void elementsWithoutKey(std::span<const PathStep> path, std::string_view keyField,
                                  size_t count) = 0;
  /// The merge failed at `path` (the member or array that the failure is about, last), for the
  /// reason `kind`.
  virtual void failedAt(std::span<const PathStep> path, MergeFailureKind kind) = 0;
};

}  // namespace vornelith
