#pragma once

#include <string_view>

#include "document/object.h"
#include "document/value.h"

namespace vornelith {

/// What a merge mode decides: the fate of a delta member whose source value is a string,
/// number, boolean or null, and of a delta member that the source lacks.
class IMergeMode {
 public:
  virtual ~IMergeMode() = default;
  /// The source holds a string, number, boolean or null under `name`.
  virtual void SourceHasKey(Object& source, const Object& delta, std::string_view name,
                            Value deltaValue) const = 0;
  /// The source has no member `name`.
  virtual void SourceNotHasKey(Object& source, const Object& delta, std::string_view name,
                               Value deltaValue) const = 0;
  /// Whether a delta null deletes a source member that holds an object or an array; where it
  /// does not, null there fails the merge.
  virtual bool RetiresOnNull() const { return false; }
};

/// Every delta member ends up in the source.
class modeAdd final : public IMergeMode {
 public:
  void SourceHasKey(Object& source, const Object& delta, std::string_view name,
                    Value deltaValue) const override;
  void SourceNotHasKey(Object& source, const Object& delta, std::string_view name,
                       Value deltaValue) const override;
  static const modeAdd instance;
};

/// Source members that the delta names are deleted; a delta null deletes any member.
class modeLess final : public IMergeMode {
 public:
  void SourceHasKey(Object& source, const Object& delta, std::string_view name,
                    Value deltaValue) const override;
  void SourceNotHasKey(Object& source, const Object& delta, std::string_view name,
                       Value deltaValue) const override;
  bool RetiresOnNull() const override { return true; }
  static const modeLess instance;
};

/// Only members that the source already has are overwritten.
class modeSame final : public IMergeMode {
 public:
  void SourceHasKey(Object& source, const Object& delta, std::string_view name,
                    Value deltaValue) const override;
  void SourceNotHasKey(Object& source, const Object& delta, std::string_view name,
                       Value deltaValue) const override;
  static const modeSame instance;
};

/// The mode a name selects: "equal" and "remove" (exact bytes), anything else add.
///
/// A merge's mode is chosen in two steps, each with a fallback of its own, and the two
/// fallbacks differ on purpose; each is what the tool promises at its step:
///
///   operator (command line) | mode name (dispatcher, run.cpp) | mode (modeFor, here)
///   "+"                     | "add"                           | modeAdd
///   "-"                     | "remove"                        | modeLess
///   anything else           | "equal"                         | modeSame
///   -                       | any other name                  | modeAdd
///
/// The dispatcher hands over only the first three names, so the fallback to add is met only
/// by a mergeRequest filled elsewhere. Making either fallback match the other breaks a
/// promise: tests/main/merge_test.cpp pins the first step, tests/service/mergecommand_test.cpp
/// the second.
const IMergeMode& modeFor(std::string_view modeName);

}  // namespace vornelith
