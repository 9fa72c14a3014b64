#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "document/value.h"
#include "service/mergeservice.h"
#include "service/modes.h"
#include "system/failure.h"

namespace vornelith {

/// Walks a delta object into a source object: members by the mode, objects by descending,
/// arrays by their keyed merge. The walk keeps its own stack instead of recursing, so the
/// depth of a document never reaches the depth of the call stack.
class Merger {
 public:
  Merger(const mergeServiceImpl& service, const IMergeMode& mode, Arena& arena)
      : service_(service), mode_(mode), arena_(arena) {}

  /// Merges `delta` into `source`; the first failure, with the names of the enclosing levels.
  Failure run(Object& source, const Object& delta);

 private:
  struct Frame {
    Object* source;
    const Object* delta;
    Object::Members::iterator next;  // next delta member to visit
    std::string_view entryName;      // the member under which the enclosing level entered this one
    Object* holder;                  // for an element-index merge: the object holding the array
  };

  /// Starts the keyed merge of the array `name` of `holder`: pushes the index merge, or fails.
  Failure beginArray(Object& holder, std::string_view name, const Array& sourceArray,
                     const Value& deltaValue);
  /// Builds an element index; `badFormat` is the failure for an element that has no key.
  Failure buildIndex(const Array& array, std::string_view keyField, std::string_view badFormat,
                     Object*& index);
  /// Ends an index merge, however it went: the rebuilt array replaces the old one.
  void finishArray(const Frame& frame);

  const mergeServiceImpl& service_;
  const IMergeMode& mode_;
  Arena& arena_;
  std::vector<Frame> frames_;
};

}  // namespace vornelith
