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

/// One merge mode under every name it goes by: the operator on the command line, the mode
/// name a mergeRequest carries, the mode object, and the run-log entry that tells it.
struct ModeRow {
  std::string_view mergeOperator;
  std::string_view name;
  const IMergeMode* mode;
  std::string_view logText;
};

/// Every lookup of a mode reads this table. Each of the two lookups has a fallback of its own,
/// and the two differ on purpose; each is what the tool promises at its step:
///   - an operator that is neither "+" nor "-" selects equal (modeOfOperator; pinned by
///     tests/main/merge_test.cpp);
///   - a mode name that is neither "remove" nor "equal" selects add (modeFor: names are matched
///     byte for byte, so "Add", "add " and "" give add as well; pinned by
///     tests/service/mergecommand_test.cpp).
/// The dispatcher hands over only the table's names, so the second fallback is met only by a
/// mergeRequest filled elsewhere.
inline constexpr ModeRow kModes[] = {
    {"+", "add", &modeAdd::instance, "Inside Add"},
    {"-", "remove", &modeLess::instance, "Inside Remove"},
    {"=", "equal", &modeSame::instance, "Inside equal"},
};

/// The row of an operator: "+" add, "-" remove, any other operator equal.
const ModeRow& modeOfOperator(std::string_view mergeOperator);

/// The mode a name selects: "remove" and "equal" (exact bytes), any other name add.
const IMergeMode& modeFor(std::string_view modeName);

}  // namespace vornelith
