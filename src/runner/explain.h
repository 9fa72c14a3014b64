#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "document/value.h"
#include "runner/warnings.h"
#include "service/mergejob.h"

namespace vornelith::runner {

/// The text of `value` on one line, cut to about `limit` bytes ("..." where it was cut).
std::string shortText(const Value& value, size_t limit = 40);

/// What --explain tells: each path of the result that the merge changed, its value before the
/// first delta touched it and after the last, and the delta that last set or deleted it.
class Explanation {
 public:
  /// The delta `input` is about to be merged.
  void merging(size_t input) { input_ = input; }
  /// The merge changed the value at `path` (see IMergeObserver::changed).
  void changed(std::span<const PathStep> path, const Value* before, const Value* after);
  /// Every delta went in: the new values are taken while the documents still exist.
  void settle();

  /// One line a changed path, in path order: "delta:line:column: path: old -> new", the place
  /// of the member in the delta that last set or deleted it (the deltas' texts read again).
  /// `comments`: the deltas were read with comments.
  std::vector<std::string> lines(const std::vector<MergeInput>& inputs, bool comments) const;

 private:
  struct Change {
    OwnedPath path;
    std::optional<Value> before;  // none: the path was not there
    std::optional<std::string> beforeText;
    std::optional<Value> after;  // none: deleted
    std::optional<std::string> afterText;
    size_t input = 0;     // the delta that last changed it
    size_t sequence = 0;  // when it last changed
    bool same = false;    // settle found it back where it was
  };
  std::map<std::string, Change> changes_;  // by path text
  size_t input_ = 0;
  size_t sequence_ = 0;
};

}  // namespace vornelith::runner
