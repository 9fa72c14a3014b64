#include "service/modes.h"

namespace vornelith {

const modeAdd modeAdd::instance;
const modeLess modeLess::instance;
const modeSame modeSame::instance;

void modeAdd::SourceHasKey(Object& source, const Object&, std::string_view name, Value deltaValue) const {
  source.set(name, deltaValue);
}
void modeAdd::SourceNotHasKey(Object& source, const Object&, std::string_view name, Value deltaValue) const {
  source.set(name, deltaValue);
}

void modeLess::SourceHasKey(Object& source, const Object&, std::string_view name, Value) const {
  source.remove(name);
}
// With nothing to delete, the delta value is dropped.
void modeLess::SourceNotHasKey(Object&, const Object&, std::string_view, Value) const {}

void modeSame::SourceHasKey(Object& source, const Object&, std::string_view name, Value deltaValue) const {
  source.set(name, deltaValue);
}
void modeSame::SourceNotHasKey(Object&, const Object&, std::string_view, Value) const {}

const ModeRow& modeOfOperator(std::string_view mergeOperator) {
  for (const ModeRow& row : kModes)
    if (row.mergeOperator == mergeOperator) return row;
  return kModes[2];  // equal
}

const IMergeMode& modeFor(std::string_view modeName) {
  for (const ModeRow& row : kModes)
    if (row.name == modeName) return *row.mode;
  return *kModes[0].mode;  // add
}

}  // namespace vornelith
