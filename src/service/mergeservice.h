#pragma once

#include <string>

#include "document/arena.h"
#include "document/object.h"
#include "document/value.h"
#include "service/mergerequest.h"
#include "system/failure.h"

namespace vornelith {

/// Carries out merges. Holds no state: one instance serves any number of calls.
class mergeServiceImpl {
 public:
  /// Reads the source and the delta, merges, writes the destination; the first failure wins.
  Failure Merge(mergeRequest& request) const;

  /// Reads the JSON file at `path` into `root` (an object, or null for a top-level null).
  Failure parseFile(const std::string& path, Arena& arena, Value& root) const;

  /// Writes `root` to `path` in the canonical text form. An existing single-link regular file
  /// is replaced only once the whole text is safely written beside it (see ReplacingFile).
  Failure dumpFile(const std::string& path, const Value& root) const;

  /// Merges `delta` into `source` in place under request.mode. `source` may be null (an
  /// absent document): it becomes an object only when the mode puts a delta member into it,
  /// as add does with a delta that has members.
  Failure mergeMaps(Value& source, const Value& delta, const mergeRequest& request, Arena& arena) const;

  /// A new array of the index's members that are not empty objects, in index order: the
  /// keyed array merge's rebuild (Merger::rebuiltArray), which the merger calls on its own.
  static Array* arrayOf(Object& index, Arena& arena);
};

}  // namespace vornelith
