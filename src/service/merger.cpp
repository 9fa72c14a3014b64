#include "service/merger.h"

#include <new>

namespace vornelith {

Failure Merger::run(Object& source, const Object& delta) {
  frames_.push_back(Frame{&source, &delta, delta.members().begin(), {}, nullptr});
  std::string failure;  // the message of a failure travelling outward
  bool failing = false;

  while (!frames_.empty()) {
    Frame& frame = frames_.back();

    if (failing) {
      // The level on top failed: an index merge drops the failure and still rebuilds its
      // array; any other level passes it outward with its own name appended.
      Frame done = frame;
      frames_.pop_back();
      if (done.holder != nullptr) {
        failing = false;
        finishArray(done);
        continue;
      }
      if (frames_.empty()) return Failure(std::move(failure));
      failure.push_back(':');
      failure.append(done.entryName);
      continue;
    }

    if (frame.next == frame.delta->members().end()) {
      Frame done = frame;
      frames_.pop_back();
      if (done.holder != nullptr) finishArray(done);
      continue;
    }

    const Member* member = &*frame.next++;
    Object& target = *frame.source;
    Value* existing = target.find(member->name);
    if (existing == nullptr) {
      mode_.SourceNotHasKey(target, *frame.delta, member->name, member->value);
      continue;
    }
    switch (existing->kind()) {
      case Kind::Object:
        if (member->value.isObject()) {
          frames_.push_back(Frame{&existing->asObject(), &member->value.asObject(),
                                  member->value.asObject().members().begin(), member->name, nullptr});
        } else {
          failing = true;
          failure.assign(kTypeMismatch).append(member->name);
        }
        break;
      case Kind::Array:
        if (Failure f = beginArray(target, member->name, existing->asArray(), member->value); !f.ok()) {
          failing = true;
          failure = f.message();
        }
        break;
      default:
        // Strings, numbers, booleans and null: the mode decides, whatever the delta holds.
        mode_.SourceHasKey(target, *frame.delta, member->name, member->value);
        break;
    }
  }
  return Failure();
}

Failure Merger::beginArray(Object& holder, std::string_view name, const Array& sourceArray,
                           const Value& deltaValue) {
  // The key field and the delta array, from what the delta gives.
  std::string_view keyField;
  const Value* deltaArray = nullptr;
  if (deltaValue.isArray()) {
    keyField = "name";
    deltaArray = &deltaValue;
  } else if (deltaValue.isObject()) {
    const Object& directive = deltaValue.asObject();
    const Value* prop = directive.find("prop");
    deltaArray = directive.find("value");
    if (prop != nullptr && prop->isString() && deltaArray != nullptr && deltaArray->isArray())
      keyField = prop->asString();
    if (deltaArray == nullptr || !deltaArray->isArray()) return Failure(std::string(kBadDeltaFormat));
  } else {
    return Failure(std::string(kBadDeltaFormat));
  }

  Object* sourceIndex = nullptr;
  Object* deltaIndex = nullptr;
  if (Failure f = buildIndex(sourceArray, keyField, kBadSourceFormat, sourceIndex); !f.ok()) return f;
  if (Failure f = buildIndex(deltaArray->asArray(), keyField, kBadDeltaFormat, deltaIndex); !f.ok()) return f;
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
    members[count++] = Member{key->asString(), element};
  }
  // Elements sharing a key value fold into the first one's place, holding the last element.
  index = new (arena_.allocate(sizeof(Object))) Object(arena_, members, count, true);
  return Failure();
}

void Merger::finishArray(const Frame& frame) {
  Array* rebuilt = service_.arrayOf(*frame.source, arena_);
  frame.holder->set(frame.entryName, Value::array(rebuilt));
}

}  // namespace vornelith
