#include "service/merger.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <string>

#include "service/mergeservice.h"

namespace vornelith {

namespace {

/// The key field of a directive that is not well formed: its elements are matched by the
/// member of empty name.
constexpr std::string_view kMalformedDirectiveKey{};

/// The key field of a plain delta array.
constexpr std::string_view kNameKey = "name";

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

    prefetchLookups(frame);
    const Member* member = &*frame.next++;
    Object& target = *frame.source;
    Value* existing = target.find(member->name());
    if (existing == nullptr) {
      if (observer_ != nullptr && frame.holder == nullptr) lookForNearName(frame, member->name());
      decide(frame, member->name(), member->value, false);
      continue;
    }
    if ((existing->isObject() || existing->isArray()) && member->value.isNull() && mode_.RetiresOnNull()) {
      // A whole section or list retired by null (remove), at any depth, in elements too.
      const Value retired = *existing;
      target.remove(member->name());
      if (changes_) tellChange(frame, member->name(), &retired, nullptr);
      continue;
    }
    switch (existing->kind()) {
      case Kind::Object:
        if (!member->value.isObject())
          return unwind(Failure(std::string(kTypeMismatch).append(member->name())), member->name(),
                        MergeFailureKind::TypeMismatch, *existing, member->value);
        if (observer_ != nullptr && mode_.RetiresOnNull() && member->value.asObject().empty())
          observer_->emptyObjectRetiresNothing(pathTo(member->name()));
        frames_.push_back(Frame{&existing->asObject(), &member->value.asObject(),
                                member->value.asObject().members().begin(), member->name(), nullptr});
        break;
      case Kind::Array: {
        MergeFailureKind kind = MergeFailureKind::DeltaNotAList;
        if (Failure f = beginArray(frame, member->name(), existing->asArray(), member->value, kind); !f.ok())
          return unwind(std::move(f), member->name(), kind, *existing, member->value);
        break;
      }
      default:
        // Strings, numbers, booleans and null: the mode decides, whatever the delta holds.
        decide(frame, member->name(), member->value, true);
        break;
    }
  }
  return Failure();
}

void Merger::prefetchLookups(const Frame& frame) {
  // In a large source object each lookup is three cache misses in a row (its index entry, the
  // member that the entry points at, that member's name), and a fourth follows when the merge
  // descends into the object the member holds. The names of the delta members a few ahead are
  // taken through those steps one at a time, so that the misses of several lookups overlap
  // instead of each waiting for the one before.
  constexpr size_t kAhead = 16;
  const size_t deltaSize = frame.delta->size();
  if (deltaSize <= kAhead) return;
  for (int step = 0; step < 3; ++step) {
    const size_t at = frame.next.slot() + (kAhead >> step);
    if (at < deltaSize) frame.source->prefetchFind(frame.delta->slot(static_cast<uint32_t>(at)).name(), step);
  }
}

void Merger::lookForNearName(const Frame& frame, std::string_view name) {
  if (const std::optional<std::string_view> near = nearNames_.find(*frame.source, name))
    observer_->nameDiffersOnlyInCase(pathTo(name), *near);
}

Failure Merger::unwind(Failure failure, std::string_view member, MergeFailureKind kind,
                       const Value& sourceValue, const Value& deltaValue) {
  if (observer_ != nullptr) observer_->failedAt(pathTo(member), kind, sourceValue, deltaValue);
  while (frames_.size() > 1) {
    const Frame& left = frames_.back();
    if (left.holder == nullptr) failure = std::move(failure).within(left.entryName);
    frames_.pop_back();
  }
  frames_.clear();
  keyFields_.clear();
  return failure;
}

void Merger::decide(const Frame& frame, std::string_view name, const Value& deltaValue, bool has) {
  Object& target = *frame.source;
  const auto apply = [&] {
    if (has) {
      mode_.SourceHasKey(target, *frame.delta, name, deltaValue);
    } else {
      mode_.SourceNotHasKey(target, *frame.delta, name, deltaValue);
    }
  };
  if (!changes_) return apply();
  const Value* found = target.find(name);
  const std::optional<Value> before = found != nullptr ? std::optional<Value>(*found) : std::nullopt;
  apply();
  tellChange(frame, name, before ? &*before : nullptr, target.find(name));
}

void Merger::tellChange(const Frame& frame, std::string_view name, const Value* before, const Value* after) {
  if (before == nullptr && after == nullptr) return;
  if (before != nullptr && after != nullptr && equalValues(*before, *after, NumberEquality::ByBits)) return;
  observer_->changed(pathTo(name, frame.holder != nullptr), before, after);
}

std::vector<PathStep> Merger::pathTo(std::string_view last, bool element) const {
  std::vector<PathStep> path;
  size_t indexes = 0;  // index merges below level i, whose key fields keyFields_ holds in order
  for (size_t i = 1; i < frames_.size(); ++i) {
    if (frames_[i - 1].holder != nullptr) ++indexes;
    // A level entered from an index merge is a matched element, entered by its key value.
    const bool entered = frames_[i].holder == nullptr && frames_[i - 1].holder != nullptr;
    path.push_back(
        PathStep{frames_[i].entryName, entered, entered ? keyFields_[indexes - 1] : std::string_view()});
  }
  if (element) {
    path.push_back(PathStep{last, true, keyFields_.back()});
  } else if (!last.empty()) {
    path.push_back(PathStep{last, false});
  }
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

Failure Merger::beginArray(const Frame& frame, std::string_view name, const Array& sourceArray,
                           const Value& deltaValue, MergeFailureKind& kind) {
  Object& holder = *frame.source;
  const std::optional<ArrayDelta> given = arrayDeltaOf(deltaValue);
  kind = MergeFailureKind::DeltaNotAList;
  if (!given) return Failure(std::string(kBadDeltaFormat));
  const std::string_view keyField = given->keyField.value_or(kMalformedDirectiveKey);
  const Array& deltaArray = *given->elements;

  const Keys sourceKeys = keysOf(sourceArray, keyField);
  const bool sourceKeyed = sourceKeys.count == sourceArray.size();  // an empty array is keyed
  if (deltaValue.isArray()) {
    // A plain delta array is a keyed merge by "name" only where both lists can be keyed; a list
    // that cannot be keyed is one value, which the mode decides as it decides a string. The
    // delta decides when it cannot be keyed, the source when the delta can:
    //   source keyed, not empty + delta not keyed: the delta is at fault (most likely a slip;
    //     taking it as a value would drop a keyed list silently);
    //   source partly keyed + delta keyed: the source is at fault (typically elements that lost
    //     their key under an earlier remove), never replaced silently.
    if (sourceKeys.count == 0 && sourceArray.size() > 0) return asValue(frame, name, deltaValue);
    const Keys deltaKeys = keysOf(deltaArray, kNameKey);
    if (deltaKeys.count < deltaArray.size()) {
      kind = MergeFailureKind::DeltaListNotKeyed;
      if (sourceKeyed && sourceArray.size() > 0) return Failure(std::string(kBadDeltaFormat));
      return asValue(frame, name, deltaValue);
    }
    kind = MergeFailureKind::SourceListNotKeyed;
    if (!sourceKeyed) return Failure(std::string(kBadSourceFormat));
    pushIndexMerge(holder, name, kNameKey, sourceKeys, deltaKeys);
    return Failure();
  }

  // A directive always asks for the keyed merge by its key field; the source is checked first.
  kind = MergeFailureKind::SourceListNotKeyed;
  if (!sourceKeyed) return Failure(std::string(kBadSourceFormat));
  const Keys deltaKeys = keysOf(deltaArray, keyField);
  kind = MergeFailureKind::DeltaListNotKeyed;
  if (deltaKeys.count < deltaArray.size()) return Failure(std::string(kBadDeltaFormat));
  pushIndexMerge(holder, name, keyField, sourceKeys, deltaKeys);
  return Failure();
}

Failure Merger::asValue(const Frame& frame, std::string_view name, const Value& deltaValue) {
  decide(frame, name, deltaValue, true);
  return Failure();
}

Merger::Keys Merger::keysOf(const Array& array, std::string_view keyField) {
  Keys keys{nullptr, 0};
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < array.size(); ++i) {
    // The elements lie where the reader made them, one after another with what they hold in
    // between: each a miss without this.
    if (i + kAhead < array.size() && array[i + kAhead].isObject()) {
      const auto* ahead = reinterpret_cast<const char*>(&array[i + kAhead].asObject());
      for (std::ptrdiff_t line = 0; line < 4; ++line) __builtin_prefetch(ahead + 64 * line);
    }
    const Value& element = array[i];
    if (!element.isObject()) continue;
    const Value* key = element.asObject().findByScan(keyField);
    if (key == nullptr || !key->isString()) continue;
    // Room for every element, taken at the first keyed one: a list with no keyed element,
    // which merges as a value, takes none.
    if (keys.members == nullptr) keys.members = arena_.allocateArray<Member>(array.size());
    keys.members[keys.count++] = arena_.member(key->asString(), element);
  }
  return keys;
}

void Merger::pushIndexMerge(Object& holder, std::string_view name, std::string_view keyField,
                            const Keys& source, const Keys& delta) {
  // Elements sharing a key value fold into the first one's place, holding the last element.
  auto index = [this](const Keys& keys) {
    return new (arena_.allocate(sizeof(Object))) Object(arena_, keys.members, keys.count, true);
  };
  Object* sourceIndex = index(source);
  Object* deltaIndex = index(delta);
  if (observer_ != nullptr) {
    const std::vector<PathStep> path = pathTo(name);
    if (sourceIndex->size() < source.count)
      observer_->elementsCollapsed(path, keyField, false, source.count - sourceIndex->size());
    if (deltaIndex->size() < delta.count)
      observer_->elementsCollapsed(path, keyField, true, delta.count - deltaIndex->size());
    keyFields_.push_back(keyField);
  }
  frames_.push_back(Frame{sourceIndex, deltaIndex, deltaIndex->members().begin(), name, &holder});
}

void Merger::finishArray(const Frame& frame) {
  Array* rebuilt = mergeServiceImpl::arrayOf(*frame.source, arena_);
  frame.holder->set(frame.entryName, Value::array(rebuilt));
  if (observer_ != nullptr) {
    const std::string_view keyField = keyFields_.back();
    keyFields_.pop_back();
    const auto keyless = std::count_if(rebuilt->begin(), rebuilt->end(), [&](const Value& element) {
      const Value* key = element.asObject().find(keyField);
      return key == nullptr || !key->isString();
    });
    if (keyless > 0)
      observer_->elementsWithoutKey(pathTo(frame.entryName), keyField, static_cast<size_t>(keyless),
                                    rebuilt->size());
  }
}

}  // namespace vornelith
