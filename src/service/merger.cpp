#include "service/merger.h"

#include <algorithm>
#include <new>
#include <string>

#include "service/mergeservice.h"

namespace vornelith {

namespace {

/// The key field of a directive that is not well formed: its elements are matched by the
/// member of empty name.
constexpr std::string_view kMalformedDirectiveKey{};

bool holdsObject(const Array& array) {
  return std::any_of(array.begin(), array.end(), [](const Value& v) { return v.isObject(); });
}

}  // namespace

Failure Merger::run(Object& source, const Object& delta) {
  frames_.push_back(Frame{&source, &delta, delta.members().begin(), {}, nullptr});

  while (!frames_.empty()) {
    Frame& frame = frames_.back();

    if (frame.next == frame.delta->members().end()) {
      Frame done = frame;
      frames_.pop_back();
      if (done.holder != nullptr) finishArray(done);
      continue;
    }

    const Member* member = &*frame.next++;
    Object& target = *frame.source;
    Value* existing = target.find(member->name());
    if (existing == nullptr) {
      mode_.SourceNotHasKey(target, *frame.delta, member->name(), member->value);
      continue;
    }
    switch (existing->kind()) {
      case Kind::Object:
        if (!member->value.isObject())
          return unwind(Failure(std::string(kTypeMismatch).append(member->name())), member->name());
        frames_.push_back(Frame{&existing->asObject(), &member->value.asObject(),
                                member->value.asObject().members().begin(), member->name(), nullptr});
        break;
      case Kind::Array:
        if (Failure f = beginArray(target, *frame.delta, member->name(), existing->asArray(), member->value);
            !f.ok())
          return unwind(std::move(f), member->name());
        break;
      default:
        // Strings, numbers, booleans and null: the mode decides, whatever the delta holds.
        mode_.SourceHasKey(target, *frame.delta, member->name(), member->value);
        break;
    }
  }
  return Failure();
}

Failure Merger::unwind(Failure failure, std::string_view member) {
  if (observer_ != nullptr) observer_->failedAt(pathTo(member));
  while (frames_.size() > 1) {
    const Frame& left = frames_.back();
    if (left.holder == nullptr) failure = std::move(failure).within(left.entryName);
    frames_.pop_back();
  }
  frames_.clear();
  keyFields_.clear();
  return failure;
}

std::vector<PathStep> Merger::pathTo(std::string_view last) const {
  std::vector<PathStep> path;
  for (size_t i = 1; i < frames_.size(); ++i) {
    // A level entered from an index merge is a matched element, entered by its key value.
    path.push_back(
        PathStep{frames_[i].entryName, frames_[i].holder == nullptr && frames_[i - 1].holder != nullptr});
  }
  if (!last.empty()) path.push_back(PathStep{last, false});
  return path;
}

std::optional<Merger::ArrayDelta> Merger::arrayDeltaOf(const Value& deltaValue) {
  if (deltaValue.isArray()) return ArrayDelta{&deltaValue.asArray(), "name"};
  if (!deltaValue.isObject()) return std::nullopt;
  const Object& directive = deltaValue.asObject();
  const Value* elements = directive.find("value");
  if (elements == nullptr || !elements->isArray()) return std::nullopt;
  const Value* prop = directive.find("prop");
  if (prop == nullptr || !prop->isString()) return ArrayDelta{&elements->asArray(), std::nullopt};
  return ArrayDelta{&elements->asArray(), prop->asString()};
}

Failure Merger::beginArray(Object& holder, const Object& delta, std::string_view name,
                           const Array& sourceArray, const Value& deltaValue) {
  const std::optional<ArrayDelta> given = arrayDeltaOf(deltaValue);
  if (!given) return Failure(std::string(kBadDeltaFormat));

  // Two lists of plain values, not both empty, are one value each: the mode decides the pair
  // as it decides a string. A directive always asks for the keyed merge.
  if (deltaValue.isArray() && sourceArray.size() + given->elements->size() > 0 && !holdsObject(sourceArray) &&
      !holdsObject(*given->elements)) {
    mode_.SourceHasKey(holder, delta, name, deltaValue);
    return Failure();
  }

  const std::string_view keyField = given->keyField.value_or(kMalformedDirectiveKey);
  Object* sourceIndex = nullptr;
  Object* deltaIndex = nullptr;
  if (Failure f = buildIndex(sourceArray, keyField, kBadSourceFormat, sourceIndex); !f.ok()) return f;
  if (Failure f = buildIndex(*given->elements, keyField, kBadDeltaFormat, deltaIndex); !f.ok()) return f;
  if (observer_ != nullptr) {
    const std::vector<PathStep> path = pathTo(name);
    if (sourceIndex->size() < sourceArray.size())
      observer_->elementsCollapsed(path, keyField, false, sourceArray.size() - sourceIndex->size());
    if (deltaIndex->size() < given->elements->size())
      observer_->elementsCollapsed(path, keyField, true, given->elements->size() - deltaIndex->size());
    keyFields_.push_back(keyField);
  }
  frames_.push_back(Frame{sourceIndex, deltaIndex, deltaIndex->members().begin(), name, &holder});
  return Failure();
}

Failure Merger::buildIndex(const Array& array, std::string_view keyField, std::string_view badFormat,
                           Object*& index) {
  Member* members = arena_.allocateArray<Member>(array.size());
  size_t count = 0;
  for (const Value& element : array) {
    if (!element.isObject()) return Failure(std::string(badFormat));
    const Value* key = element.asObject().find(keyField);
    if (key == nullptr || !key->isString()) return Failure(std::string(badFormat));
    members[count++] = Member::make(key->asString(), element, arena_);
  }
  // Elements sharing a key value fold into the first one's place, holding the last element.
  index = new (arena_.allocate(sizeof(Object))) Object(arena_, members, count, true);
  return Failure();
}

void Merger::finishArray(const Frame& frame) {
  Array* rebuilt = mergeServiceImpl::arrayOf(*frame.source, arena_);
  frame.holder->set(frame.entryName, Value::array(rebuilt));
  if (observer_ != nullptr) {
    const std::string_view keyField = keyFields_.back();
    keyFields_.pop_back();
    const auto keyless = std::count_if(rebuilt->begin(), rebuilt->end(), [&](const Value& element) {
      return element.asObject().find(keyField) == nullptr;
    });
    if (keyless > 0)
      observer_->elementsWithoutKey(pathTo(frame.entryName), keyField, static_cast<size_t>(keyless));
  }
}

}  // namespace vornelith
