#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/arena.h"
#include "document/object.h"
#include "document/value.h"
#include "service/mergeobserver.h"
#include "service/modes.h"
#include "service/nearnames.h"
#include "system/failure.h"

namespace vornelith {

/// Failure texts of the merge.
inline constexpr std::string_view kTypeMismatch = "TypeMismatch: ";
inline constexpr std::string_view kBadDeltaFormat = "Not supported format for delta file";
inline constexpr std::string_view kBadSourceFormat = "Not supported format for source file";

/// Walks a delta object into a source object: members by the mode, objects by descending,
/// arrays by their keyed merge. The walk keeps its own stack instead of recursing, so the
/// depth of a document never reaches the depth of the call stack.
class Merger {
 public:
  Merger(const IMergeMode& mode, Arena& arena) : mode_(mode), arena_(arena) {}

  /// Merges `delta` into `source`; the first failure, with the names of the enclosing levels.
  Failure run(Object& source, const Object& delta);

  /// Tells `observer` (when not null) what the merge drops and where it fails.
  void observe(IMergeObserver* observer) {
    observer_ = observer;
    changes_ = observer != nullptr && observer->wantsChanges();
  }

 private:
  struct Frame {
    Object* source;
    const Object* delta;
    Object::Members::iterator next;  // next delta member to visit
    std::string_view entryName;      // the member under which the enclosing level entered this one
    Object* holder;                  // for an element-index merge: the object holding the array
  };

  /// What the delta gives where the source holds an array: the elements to merge, and the
  /// key field to match them by.
  struct ArrayDelta {
    const Array* elements;
    std::optional<std::string_view> keyField;  // none for a directive that is not well formed
  };

  /// The array and key field of a delta value: an array, or a directive's "value"; none when
  /// the delta value gives no array.
  static std::optional<ArrayDelta> arrayDeltaOf(const Value& deltaValue);

  /// The elements of one array that hold a string under the key field, under their key
  /// values: the makings of its element index. `members` is null when `count` is 0.
  struct Keys {
    Member* members;
    size_t count;
  };

  /// The delta member `name` meets the source array `sourceArray` of `holder`: merges the two
  /// as values, or starts their keyed merge by pushing the index merge, or fails.
  Failure beginArray(const Frame& frame, std::string_view name, const Array& sourceArray,
                     const Value& deltaValue, MergeFailureKind& kind);
  /// The pair merges as one value: the mode decides, as for a string.
  Failure asValue(const Frame& frame, std::string_view name, const Value& deltaValue);
  /// The keyed elements of `array`, in array order.
  Keys keysOf(const Array& array, std::string_view keyField);
  /// Builds both element indexes and pushes the merge of the delta's index into the source's.
  /// The elements are matched by `keyField`; an observer hears of elements that shared a key.
  void pushIndexMerge(Object& holder, std::string_view name, std::string_view keyField, const Keys& source,
                      const Keys& delta);
  /// Ends an index merge that went through: the rebuilt array replaces the old one.
  void finishArray(const Frame& frame);
  /// Ends the walk with a failure that arose at the level on top. Each level it leaves adds ":"
  /// and the name under which that level was entered: a member name, or a matched element's key
  /// value. Leaving an index merge adds nothing: the array's own name is not part of the path.
  /// `member` is the member of that level that the failure is about; an observer is told it
  /// and the failure's `kind`.
  Failure unwind(Failure failure, std::string_view member, MergeFailureKind kind, const Value& sourceValue,
                 const Value& deltaValue);
  /// Tells the observer of a delta member `name` that the source of the level on top lacks, when
  /// the source holds a name that differs from it only by case or surrounding whitespace.
  void lookForNearName(const Frame& frame, std::string_view name);

  /// Fetches ahead what looking up the delta's next names in the source will read.
  static void prefetchLookups(const Frame& frame);

  /// The path of the level on top, then `last` when not empty: a member name, or with
  /// `element` a key value of the index merge on top.
  std::vector<PathStep> pathTo(std::string_view last, bool element = false) const;

  /// Hands the member `name` of the level on top to the mode (`has`: SourceHasKey), and tells
  /// the observer what that changed when it asked for changes.
  void decide(const Frame& frame, std::string_view name, const Value& deltaValue, bool has);
  /// Tells the observer that the member `name` of the level on top went from `before` to
  /// `after` (null: none), unless the two are the same.
  void tellChange(const Frame& frame, std::string_view name, const Value* before, const Value* after);

  const IMergeMode& mode_;
  Arena& arena_;
  std::vector<Frame> frames_;
  IMergeObserver* observer_ = nullptr;
  bool changes_ = false;                     // the observer hears of every change
  std::vector<std::string_view> keyFields_;  // of the open index merges, while observed
  NearNames nearNames_;                      // while observed
};

}  // namespace vornelith
