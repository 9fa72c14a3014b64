#include "service/patch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "document/numbers.h"
#include "document/object.h"
#include "service/nearnames.h"

namespace vornelith {

namespace {

constexpr std::string_view kPatch = "$patch";
constexpr std::string_view kDefaultKey = "name";

using KeyFields = std::vector<std::string_view>;

/// What a "$patch" member asks for.
enum class Directive { None, Replace, Delete, Union, Remove };

std::string_view kindWords(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::Number: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "a list";
    case Kind::Object: return "an object";
  }
  return "a value";
}

std::string numberText(double d) {
  char text[kMaxNumberText];
  return std::string(text, formatNumber(d, text));
}

/// A key value as a path shows it: a string as it is, a number in its shortest form.
std::string keyText(const Value& v) {
  return v.isString() ? std::string(v.asString()) : numberText(v.asNumber());
}

bool isKeyValue(const Value* v) { return v != nullptr && (v->isString() || v->kind() == Kind::Number); }

/// Whether `element` is an object holding every field of `key` as a string or a number.
bool holdsKey(const Value& element, const KeyFields& key) {
  if (!element.isObject()) return false;
  const Object& object = element.asObject();
  return std::all_of(key.begin(), key.end(),
                     [&](std::string_view field) { return isKeyValue(object.findByScan(field)); });
}

bool sameKeyValue(const Value& a, const Value& b) {
  if (a.isString()) return b.isString() && a.asString() == b.asString();
  return b.kind() == Kind::Number && a.asNumber() == b.asNumber();
}

/// Both hold `key`: whether every field holds the same value (numbers by value).
bool sameKey(const Object& a, const Object& b, const KeyFields& key) {
  return std::all_of(key.begin(), key.end(), [&](std::string_view field) {
    return sameKeyValue(*a.findByScan(field), *b.findByScan(field));
  });
}

/// The hash of `element`'s key values, or 0 when it does not hold the key (see holdsKey).
uint64_t keyHash(const Value& element, const KeyFields& key) {
  if (!element.isObject()) return 0;
  uint64_t hash = 0;
  for (std::string_view field : key) {
    const Value* held = element.asObject().findByScan(field);
    if (!isKeyValue(held)) return 0;
    const Value& v = *held;
    uint64_t part;
    if (v.isString()) {
      part = std::hash<std::string_view>{}(v.asString());
    } else {
      const double d = v.asNumber() == 0 ? 0.0 : v.asNumber();  // 0 and -0 are one key
      std::memcpy(&part, &d, sizeof part);
      part = ~part;
    }
    hash = (hash ^ part) * 0x9e3779b97f4a7c15;
  }
  return hash | 1;  // never 0, which marks an item without the key
}

/// The text of a directive that is no "$patch" value, for a message.
std::string givenText(const Value& v) {
  if (v.isString()) return std::string(1, '"').append(v.asString()).append(1, '"');
  if (v.kind() == Kind::Number) return numberText(v.asNumber());
  if (v.kind() == Kind::Bool) return v.asBool() ? "true" : "false";
  return std::string(kindWords(v));
}

/// One step of a path: a member, an element of a keyed list (by the overlay element's key), or
/// an element by its position.
struct Step {
  enum class Kind : uint8_t { None, Member, Keyed, Index } kind = Kind::None;
  std::string_view name{};
  const Object* element = nullptr;
  const KeyFields* key = nullptr;
  size_t index = 0;
};

/// The work on one list: the document's elements as they stand (deleted ones marked), and the
/// overlay's elements still to apply.
struct ListWork {
  enum class Mode : uint8_t { Keyed, Values, Union, Remove } mode = Mode::Values;
  const Array* overlay = nullptr;
  size_t next = 0;  // the overlay element to apply next
  KeyFields key;
  std::vector<Value> items;
  std::vector<uint8_t> gone;
  // Keyed, in lists large enough: each item's key hash (0: no key), and an open-addressing
  // table of item positions + 1 by that hash.
  std::vector<uint64_t> hashes;
  std::vector<uint32_t> table;
  // The document elements that the overlay element being applied matched, those done so far,
  // and whether it replaces them.
  std::vector<size_t> matches;
  size_t matchesDone = 0;
  bool replacing = false;
};

/// What the frame below does with the value that the frame on top ends with.
enum class Await : uint8_t { None, SetMember, Append, ReplaceAt, UnionValue, RemoveValue };

struct Frame {
  Step entry;
  Await await = Await::None;
  std::string_view awaitName{};  // SetMember
  size_t awaitAt = 0;            // ReplaceAt
  // An object: the overlay's members go into `target`, those named in `skip` left alone.
  Object* target = nullptr;
  const Object* overlay = nullptr;
  Object::Members::iterator next{};
  const KeyFields* skip = nullptr;
  // A list.
  std::unique_ptr<ListWork> list;
  // What it works on is the document's own, not a value entering it: its changes are told one
  // by one (an observer that wants changes), where those of a value entering are told with it.
  bool inDocument = false;
};

/// A frame that puts the members of `overlay` into `target`.
Frame objectFrame(const Step& entry, Object* target, const Object& overlay, const KeyFields* skip = nullptr) {
  Frame frame;
  frame.entry = entry;
  frame.target = target;
  frame.overlay = &overlay;
  frame.next = overlay.members().begin();
  frame.skip = skip;
  return frame;
}

/// What a place ends up holding.
struct Placed {
  // Store `value`; delete the member; keep what is there; take the value that the frame pushed
  // on top ends with; or nothing to take, the frame on top changing what is there in place.
  enum class Kind : uint8_t { Store, Delete, Keep, Child, InPlace } kind = Kind::Keep;
  Value value{};
};

class Patcher {
 public:
  Patcher(Arena& arena, const std::vector<PatchKey>& keys, IPatchObserver* observer, IMergeObserver* changes)
      : arena_(arena),
        keys_(keys),
        observer_(observer),
        changes_(changes),
        tellsChanges_(changes != nullptr && changes->wantsChanges()) {}

  Failure run(Value& document, const Object& overlay);

 private:
  Failure walk();
  Failure stepObject(Frame& frame);
  Failure stepList(Frame& frame);
  Failure stepKeyed(Frame& frame, ListWork& work);
  void finish(Value result);
  /// Ends the list on top: the elements that stayed, in order.
  void finishList(const ListWork& work);
  /// Hands `frame` the value `result` that the frame it awaited, entered by `entry`, ended with;
  /// `toldWithin`: that frame told its changes itself. `entry` is needed (not null) only where
  /// changes are told.
  void deliver(Frame& frame, Value result, const Step* entry, bool toldWithin);
  /// Tells the observer of the overlay member at `step` that the object of `frame` lacks, when
  /// the object holds a name that differs from it only by case or surrounding whitespace.
  void lookForNearName(const Frame& frame, const Step& step);
  /// Whether the frame on top, before a frame is pushed on it, works in the document.
  bool inDocument() const { return !frames_.empty() && frames_.back().inDocument; }

  /// The overlay value `given` meets `existing` (null: nothing there) at the place `step`; a
  /// member's place when `member`, else a list element that enters.
  Failure place(const Value* existing, const Value& given, bool member, const Step& step, Placed& out);
  Failure placeObject(const Value* existing, const Object& given, bool member, const Step& step, Placed& out);
  /// A list directive: the document's list `existing`, or nothing.
  Failure placeDirective(const Value* existing, const Object& given, Directive directive, const Step& step,
                         Placed& out);
  /// Starts the work on a list of `base`'s elements (none when null) under `overlay`'s.
  Failure beginList(const Array* base, const Array& overlay, KeyFields key, ListWork::Mode mode,
                    const Step& step, Placed& out);
  /// A new object holding `given`'s members as they enter where nothing is, `start`'s first.
  void beginObject(Object* target, const Object& given, const Step& step, const KeyFields* skip, Placed* out);

  Failure directiveOf(const Object& given, const Step& step, Directive& directive);
  /// The key field of the lists at `step`: a --key given for its path, else "name".
  KeyFields keyAt(const Step& step) const;

  /// The live items that `given` (an object holding the key) matches, into work.matches.
  void lookUp(ListWork& work, const Value& given);
  void addItem(ListWork& work, Value item);

  /// Tells the observer that wants changes that the value at the path of the frames, then
  /// `last`, went from `before` to `after` (null: none), unless the two are the same.
  void tellChange(const Step& last, const Value* before, const Value* after);
  /// The members of the document that replacing `before` (null: none) by `after` changed.
  void tellReplaced(const Value* before, const Object& after);
  /// The path of the frames, then `last`, for an observer; number texts kept in `texts`.
  std::vector<PathStep> changePath(const Step& last, std::deque<std::string>& texts) const;

  Failure fail(const Step& last, std::string_view reason) const;
  /// Tells the observer the path of the overlay that `fail` names.
  void tellFailure(const Step& last) const;
  std::string pathText(const Step* last) const;

  Arena& arena_;
  const std::vector<PatchKey>& keys_;
  IPatchObserver* observer_;
  IMergeObserver* changes_;
  const bool tellsChanges_;
  NearNames nearNames_;
  std::deque<Frame> frames_;  // a deque: a frame stays where it is while others are pushed
  Value result_;
};

/// Lists from this size on are matched through a hash table, below it by a scan.
constexpr size_t kIndexFrom = 16;

bool isDirectiveShape(const Object& given) {
  const Value* value = given.find("value");
  if (value == nullptr || !value->isArray()) return false;
  bool marked = false;
  for (const Member& m : given.members()) {
    if (m.name() == kPatch || m.name() == "prop") {
      marked = true;
    } else if (m.name() != "value") {
      return false;
    }
  }
  return marked;
}

Failure Patcher::run(Value& document, const Object& overlay) {
  const Step top{};
  Directive directive = Directive::None;
  if (Failure f = directiveOf(overlay, top, directive); !f.ok()) return f;
  if (directive != Directive::None && directive != Directive::Replace)
    return fail(top, "\"$patch\": \"" + std::string(overlay.find(kPatch)->asString()) +
                         "\" has no meaning at the top level, which holds an object");
  const bool replace = directive == Directive::Replace;
  Object* target = document.isObject() && !replace ? &document.asObject() : Object::make(arena_, {}, false);
  frames_.push_back(objectFrame(top, target, overlay));
  frames_.back().inDocument = !replace;
  if (Failure f = walk(); !f.ok()) return f;
  if (replace && tellsChanges_) tellReplaced(document.isObject() ? &document : nullptr, *target);
  // An absent document becomes an object once something was put into it.
  if (replace || document.isObject() || !target->empty()) document = Value::object(target);
  return Failure();
}

Failure Patcher::walk() {
  while (!frames_.empty()) {
    Frame& frame = frames_.back();
    Failure f = frame.list ? stepList(frame) : stepObject(frame);
    if (!f.ok()) {
      frames_.clear();
      return f;
    }
  }
  return Failure();
}

void Patcher::finish(Value result) {
  if (!tellsChanges_) {
    frames_.pop_back();
    if (!frames_.empty()) deliver(frames_.back(), result, nullptr, false);
    return;
  }
  const Step entry = frames_.back().entry;
  const bool toldWithin = frames_.back().inDocument;
  frames_.pop_back();
  if (!frames_.empty()) deliver(frames_.back(), result, &entry, toldWithin);
}

void Patcher::finishList(const ListWork& work) {
  Array* array = arena_.newArray(work.items.size());
  for (size_t i = 0; i < work.items.size(); ++i)
    if (work.gone[i] == 0) array->push(work.items[i]);
  finish(Value::array(array));
}

void Patcher::deliver(Frame& frame, Value result, const Step* entry, bool toldWithin) {
  const Await await = frame.await;
  frame.await = Await::None;
  const bool tell = tellsChanges_ && frame.inDocument && !toldWithin;
  switch (await) {
    case Await::None: break;
    case Await::SetMember: {
      const Value* held = tell ? frame.target->find(frame.awaitName) : nullptr;
      const std::optional<Value> before = held != nullptr ? std::optional<Value>(*held) : std::nullopt;
      frame.target->set(frame.awaitName, result);
      if (tell) tellChange(*entry, before ? &*before : nullptr, &result);
      break;
    }
    case Await::Append:
      addItem(*frame.list, result);
      if (tell) tellChange(*entry, nullptr, &result);
      break;
    case Await::ReplaceAt: {
      const Value before = frame.list->items[frame.awaitAt];
      frame.list->items[frame.awaitAt] = result;
      if (tell) tellChange(*entry, &before, &result);
      break;
    }
    case Await::UnionValue: {
      ListWork& work = *frame.list;
      bool present = false;
      for (size_t i = 0; i < work.items.size() && !present; ++i)
        present = work.gone[i] == 0 && equalValues(work.items[i], result);
      if (!present) addItem(work, result);
      break;
    }
    case Await::RemoveValue: {
      ListWork& work = *frame.list;
      for (size_t i = 0; i < work.items.size(); ++i)
        if (work.gone[i] == 0 && equalValues(work.items[i], result)) work.gone[i] = 1;
      break;
    }
  }
}

Failure Patcher::stepObject(Frame& frame) {
  if (frame.next == Object::Members::iterator()) {
    finish(Value::object(frame.target));
    return Failure();
  }
  const Member& member = *frame.next++;
  const std::string_view name = member.name();
  if (name == kPatch) return Failure();  // read where the object was met
  if (frame.skip != nullptr && std::find(frame.skip->begin(), frame.skip->end(), name) != frame.skip->end())
    return Failure();  // a matched element's key stays as it is
  const Step step{.kind = Step::Kind::Member, .name = name};
  Value* existing = frame.target->find(name);
  if (existing == nullptr && changes_ != nullptr && frame.inDocument) lookForNearName(frame, step);
  // Told after the store or delete, which the value held before would not outlive.
  const bool tell = tellsChanges_ && frame.inDocument;
  const std::optional<Value> before =
      tell && existing != nullptr ? std::optional<Value>(*existing) : std::nullopt;
  Placed placed;
  if (Failure f = place(existing, member.value, true, step, placed); !f.ok()) return f;
  switch (placed.kind) {
    case Placed::Kind::Store:
      frame.target->set(name, placed.value);
      if (tell) tellChange(step, before ? &*before : nullptr, &placed.value);
      break;
    case Placed::Kind::Delete:
      frame.target->remove(name);
      if (tell) tellChange(step, &*before, nullptr);
      break;
    case Placed::Kind::Keep:
    case Placed::Kind::InPlace: break;
    case Placed::Kind::Child:
      frame.await = Await::SetMember;
      frame.awaitName = name;
      break;
  }
  return Failure();
}

void Patcher::lookForNearName(const Frame& frame, const Step& step) {
  if (const std::optional<std::string_view> near = nearNames_.find(*frame.target, step.name)) {
    std::deque<std::string> texts;
    changes_->nameDiffersOnlyInCase(changePath(step, texts), *near);
  }
}

Failure Patcher::place(const Value* existing, const Value& given, bool member, const Step& step,
                       Placed& out) {
  switch (given.kind()) {
    case Kind::Null:
      out.kind = !member               ? Placed::Kind::Store
                 : existing != nullptr ? Placed::Kind::Delete
                                       : Placed::Kind::Keep;
      return Failure();
    case Kind::Array:
      if (existing != nullptr && existing->isObject())
        return fail(
            step, std::string(kPatchTypeMismatch) + "the document holds an object here, the overlay a list");
      return beginList(existing != nullptr && existing->isArray() ? &existing->asArray() : nullptr,
                       given.asArray(), keyAt(step), ListWork::Mode::Keyed, step, out);
    case Kind::Object: return placeObject(existing, given.asObject(), member, step, out);
    default:
      if (existing != nullptr && (existing->isObject() || existing->isArray()))
        return fail(step, std::string(kPatchTypeMismatch) + "the document holds " +
                              std::string(kindWords(*existing)) + " here, the overlay " +
                              std::string(kindWords(given)));
      out.kind = Placed::Kind::Store;
      out.value = given;
      return Failure();
  }
}

Failure Patcher::directiveOf(const Object& given, const Step& step, Directive& directive) {
  const Value* value = given.find(kPatch);
  directive = Directive::None;
  if (value == nullptr) return Failure();
  if (value->isString()) {
    const std::string_view word = value->asString();
    if (word == "replace") directive = Directive::Replace;
    if (word == "delete") directive = Directive::Delete;
    if (word == "union") directive = Directive::Union;
    if (word == "remove") directive = Directive::Remove;
    if (directive != Directive::None) return Failure();
  }
  return fail(step,
              "\"$patch\" is \"replace\", \"delete\", \"union\" or \"remove\", not " + givenText(*value));
}

Failure Patcher::placeObject(const Value* existing, const Object& given, bool member, const Step& step,
                             Placed& out) {
  Directive directive = Directive::None;
  if (Failure f = directiveOf(given, step, directive); !f.ok()) return f;
  const std::string word =
      directive == Directive::None ? std::string() : std::string(given.find(kPatch)->asString());
  const auto noMeaning = [&](std::string_view why) {
    return fail(step, "\"$patch\": \"" + word + "\" has no meaning here (" + std::string(why) + ")");
  };
  if (directive == Directive::Delete) return noMeaning("it deletes an element of a keyed list");
  const bool shape = isDirectiveShape(given);
  const auto malformed = [&] {
    return fail(step, "a list directive holds \"value\", a list, and beside it only \"$patch\" and \"prop\"");
  };

  if (!member) {
    // An element entering a list: an object, whatever its members are called.
    if (directive == Directive::Union || directive == Directive::Remove)
      return noMeaning("union and remove act on a list, and this is an element");
    beginObject(Object::make(arena_, {}, false), given, step, nullptr, &out);
    return Failure();
  }

  const Kind held = existing == nullptr ? Kind::Null : existing->kind();
  if (held == Kind::Object) {
    if (directive == Directive::Union || directive == Directive::Remove)
      return noMeaning("the document holds an object here, not a list");
    if (directive == Directive::Replace) {
      beginObject(Object::make(arena_, {}, false), given, step, nullptr, &out);
      return Failure();
    }
    // Merged member by member, in place: nothing to store afterwards.
    const bool within = inDocument();
    frames_.push_back(objectFrame(step, &const_cast<Value*>(existing)->asObject(), given));
    frames_.back().inDocument = within;
    out.kind = Placed::Kind::InPlace;
    return Failure();
  }
  if (shape) {
    if (held == Kind::Array || held == Kind::Null || directive == Directive::Replace)
      return placeDirective(held == Kind::Array ? existing : nullptr, given, directive, step, out);
    return fail(step, "a list directive has no meaning here (the document holds " +
                          std::string(kindWords(*existing)) + ", not a list)");
  }
  if (directive == Directive::Union || directive == Directive::Remove || given.find("prop") != nullptr) {
    if (held == Kind::Array || directive != Directive::None) return malformed();
  }
  if (held == Kind::Array && directive != Directive::Replace)
    return fail(step, std::string(kPatchTypeMismatch) +
                          "the document holds a list here, the overlay an object that is no list directive");
  // Replacing a list, a string, a number, a boolean or null, or entering where nothing is.
  beginObject(Object::make(arena_, {}, false), given, step, nullptr, &out);
  return Failure();
}

Failure Patcher::placeDirective(const Value* existing, const Object& given, Directive directive,
                                const Step& step, Placed& out) {
  const Array& values = given.find("value")->asArray();
  KeyFields key;
  if (const Value* prop = given.find("prop")) {
    if (directive == Directive::Union || directive == Directive::Remove)
      return fail(step, "\"prop\" goes with a keyed patch or with \"replace\", not with \"" +
                            std::string(given.find(kPatch)->asString()) + "\"");
    const auto badProp = [&] { return fail(step, "\"prop\" names a key field, or a list of key fields"); };
    if (prop->isString()) {
      key.push_back(prop->asString());
    } else if (prop->isArray() && prop->asArray().size() > 0) {
      for (const Value& field : prop->asArray()) {
        if (!field.isString()) return badProp();
        key.push_back(field.asString());
      }
    } else {
      return badProp();
    }
  } else {
    key = keyAt(step);
  }
  const Array* base = existing != nullptr ? &existing->asArray() : nullptr;
  switch (directive) {
    case Directive::Union: return beginList(base, values, std::move(key), ListWork::Mode::Union, step, out);
    case Directive::Remove:
      // Nothing to remove from where the document holds no list: nothing is stored there.
      if (base == nullptr) return Failure();
      return beginList(base, values, std::move(key), ListWork::Mode::Remove, step, out);
    case Directive::Replace:
      return beginList(nullptr, values, std::move(key), ListWork::Mode::Keyed, step, out);
    default: return beginList(base, values, std::move(key), ListWork::Mode::Keyed, step, out);
  }
}

void Patcher::beginObject(Object* target, const Object& given, const Step& step, const KeyFields* skip,
                          Placed* out) {
  frames_.push_back(objectFrame(step, target, given, skip));
  if (out != nullptr) out->kind = Placed::Kind::Child;
}

Failure Patcher::beginList(const Array* base, const Array& overlay, KeyFields key, ListWork::Mode mode,
                           const Step& step, Placed& out) {
  auto work = std::make_unique<ListWork>();
  work->overlay = &overlay;
  work->key = std::move(key);
  const KeyFields& fields = work->key;
  const auto baseKeyed = [&] {
    return base != nullptr &&
           std::any_of(base->begin(), base->end(), [&](const Value& e) { return holdsKey(e, fields); });
  };
  if (mode == ListWork::Mode::Keyed) {
    const bool overlayKeyed =
        std::all_of(overlay.begin(), overlay.end(), [&](const Value& e) { return holdsKey(e, fields); });
    const bool keyed = overlayKeyed && (base == nullptr || base->size() == 0 || baseKeyed());
    if (!keyed) {
      // The overlay's list is a value: it replaces the document's, its elements entering anew.
      std::string keyWords;
      for (std::string_view field : fields)
        keyWords += (keyWords.empty() ? "\"" : ", \"") + std::string(field) + "\"";
      bool anyKeyed = false;
      size_t firstUnkeyed = overlay.size();
      for (size_t i = 0; i < overlay.size(); ++i) {
        const Value& e = overlay[i];
        if (!e.isObject()) continue;
        const Value* directive = e.asObject().find(kPatch);
        if (directive != nullptr && directive->isString() && directive->asString() == "delete")
          return fail(step, "element " + std::to_string(i) + " deletes, but the list is not keyed by " +
                                keyWords + ": its elements and the document's do not all hold that key");
        if (holdsKey(e, fields)) {
          anyKeyed = true;
        } else if (firstUnkeyed == overlay.size()) {
          firstUnkeyed = i;
        }
      }
      if (anyKeyed && firstUnkeyed < overlay.size() && baseKeyed())
        return fail(step,
                    "element " + std::to_string(firstUnkeyed) + " lacks the key " + keyWords +
                        " that other elements hold (a slip in its key?): the list is neither patched by "
                        "key nor replaced");
      mode = ListWork::Mode::Values;
      base = nullptr;
    }
  }
  work->mode = mode;
  if (base != nullptr) {
    work->items.assign(base->begin(), base->end());
    work->gone.assign(base->size(), 0);
    if (mode == ListWork::Mode::Keyed && base->size() >= kIndexFrom && overlay.size() > 1) {
      work->hashes.reserve(base->size() + overlay.size());
      for (const Value& e : work->items) work->hashes.push_back(keyHash(e, fields));
      size_t size = 64;
      while (size < 2 * (base->size() + overlay.size())) size *= 2;
      work->table.assign(size, 0);
      for (size_t i = 0; i < work->items.size(); ++i) {
        if (work->hashes[i] == 0) continue;
        size_t at = work->hashes[i] & (size - 1);
        while (work->table[at] != 0) at = (at + 1) & (size - 1);
        work->table[at] = static_cast<uint32_t>(i + 1);
      }
    }
  }
  Frame frame;
  frame.entry = step;
  // A keyed patch of the document's list tells each element it changes; any other list is told
  // as one value.
  frame.inDocument = inDocument() && mode == ListWork::Mode::Keyed && base != nullptr;
  frame.list = std::move(work);
  frames_.push_back(std::move(frame));
  out.kind = Placed::Kind::Child;
  return Failure();
}

void Patcher::addItem(ListWork& work, Value item) {
  work.items.push_back(item);
  work.gone.push_back(0);
  if (work.table.empty()) return;
  const uint64_t hash = keyHash(item, work.key);
  work.hashes.push_back(hash);
  if (hash == 0) return;
  if (work.items.size() * 2 > work.table.size()) {
    // Half full: twice the room, every item placed again.
    work.table.assign(work.table.size() * 2, 0);
    for (size_t i = 0; i < work.items.size(); ++i) {
      if (work.hashes[i] == 0) continue;
      size_t at = work.hashes[i] & (work.table.size() - 1);
      while (work.table[at] != 0) at = (at + 1) & (work.table.size() - 1);
      work.table[at] = static_cast<uint32_t>(i + 1);
    }
    return;
  }
  size_t at = hash & (work.table.size() - 1);
  while (work.table[at] != 0) at = (at + 1) & (work.table.size() - 1);
  work.table[at] = static_cast<uint32_t>(work.items.size());
}

void Patcher::lookUp(ListWork& work, const Value& given) {
  const Object& element = given.asObject();
  work.matches.clear();
  work.matchesDone = 0;
  if (work.table.empty()) {
    for (size_t i = 0; i < work.items.size(); ++i) {
      const Value& item = work.items[i];
      if (work.gone[i] == 0 && holdsKey(item, work.key) && sameKey(item.asObject(), element, work.key))
        work.matches.push_back(i);
    }
    return;
  }
  const uint64_t hash = keyHash(given, work.key);
  const size_t mask = work.table.size() - 1;
  for (size_t at = hash & mask; work.table[at] != 0; at = (at + 1) & mask) {
    const size_t i = work.table[at] - 1;
    // An item in the table holds the key.
    if (work.hashes[i] == hash && work.gone[i] == 0 && sameKey(work.items[i].asObject(), element, work.key))
      work.matches.push_back(i);
  }
  // The table gives them in no order; each is patched in turn, in the list's order.
  std::sort(work.matches.begin(), work.matches.end());
}

Failure Patcher::stepList(Frame& frame) {
  ListWork& work = *frame.list;
  if (work.mode == ListWork::Mode::Keyed) return stepKeyed(frame, work);
  if (work.next == work.overlay->size()) {
    finishList(work);
    return Failure();
  }
  const size_t i = work.next++;
  const Step step{.kind = Step::Kind::Index, .index = i};
  Placed placed;
  if (Failure f = place(nullptr, (*work.overlay)[i], false, step, placed); !f.ok()) return f;
  frame.await = work.mode == ListWork::Mode::Values  ? Await::Append
                : work.mode == ListWork::Mode::Union ? Await::UnionValue
                                                     : Await::RemoveValue;
  // A value entering is stored at once, or built in the frame now on top.
  if (placed.kind == Placed::Kind::Store) deliver(frame, placed.value, &step, false);
  return Failure();
}

Failure Patcher::stepKeyed(Frame& frame, ListWork& work) {
  // Patches the remaining matches of the overlay element being applied, one at a time.
  if (work.matchesDone < work.matches.size()) {
    const size_t at = work.matches[work.matchesDone++];
    const Object& given = (*work.overlay)[work.next - 1].asObject();
    const Step step{.kind = Step::Kind::Keyed, .element = &given, .key = &work.key};
    Object& matched = work.items[at].asObject();
    if (work.replacing) {
      // The element is replaced whole, its key members kept as they were.
      std::vector<Member> keyMembers;
      for (std::string_view field : work.key)
        keyMembers.push_back(arena_.member(arena_.copyString(field), *matched.find(field)));
      beginObject(Object::make(arena_, keyMembers, false), given, step, &work.key, nullptr);
      frame.await = Await::ReplaceAt;
      frame.awaitAt = at;
    } else {
      beginObject(&matched, given, step, &work.key, nullptr);
      frames_.back().inDocument = frame.inDocument;
    }
    return Failure();
  }
  if (work.next == work.overlay->size()) {
    finishList(work);
    return Failure();
  }
  const Object& given = (*work.overlay)[work.next++].asObject();
  const Step step{.kind = Step::Kind::Keyed, .element = &given, .key = &work.key};
  Directive directive = Directive::None;
  if (Failure f = directiveOf(given, step, directive); !f.ok()) return f;
  lookUp(work, (*work.overlay)[work.next - 1]);
  work.replacing = directive == Directive::Replace;
  switch (directive) {
    case Directive::Delete:
      for (const Member& m : given.members()) {
        if (m.name() != kPatch && std::find(work.key.begin(), work.key.end(), m.name()) == work.key.end())
          return fail(step, "an element that deletes holds its key and \"$patch\" only, not \"" +
                                std::string(m.name()) + "\"");
      }
      for (size_t at : work.matches) {
        work.gone[at] = 1;
        if (tellsChanges_ && frame.inDocument) tellChange(step, &work.items[at], nullptr);
      }
      work.matches.clear();
      return Failure();
    case Directive::Union:
    case Directive::Remove:
      return fail(step,
                  "\"$patch\": \"" + std::string(given.find(kPatch)->asString()) +
                      "\" has no meaning here (union and remove act on a list, and this is an element)");
    default: break;
  }
  if (work.matches.size() > 1 && observer_ != nullptr)
    observer_->sharedKey(pathText(&step), work.matches.size());
  if (work.matches.empty()) {
    // Appended: the element enters where nothing is.
    beginObject(Object::make(arena_, {}, false), given, step, nullptr, nullptr);
    frame.await = Await::Append;
  }
  return Failure();
}

KeyFields Patcher::keyAt(const Step& step) const {
  if (!keys_.empty()) {
    std::string path;
    for (const Frame& frame : frames_) {
      if (frame.entry.kind != Step::Kind::Member) continue;
      if (!path.empty()) path.push_back('.');
      path.append(frame.entry.name);
    }
    if (step.kind == Step::Kind::Member) {
      if (!path.empty()) path.push_back('.');
      path.append(step.name);
    }
    for (auto k = keys_.rbegin(); k != keys_.rend(); ++k) {
      if (k->path != path) continue;
      return KeyFields(k->fields.begin(), k->fields.end());
    }
  }
  return KeyFields{kDefaultKey};
}

std::string Patcher::pathText(const Step* last) const {
  std::string text;
  const auto add = [&](const Step& step) {
    switch (step.kind) {
      case Step::Kind::None: break;
      case Step::Kind::Member:
        if (!text.empty()) text.push_back('.');
        text.append(step.name);
        break;
      case Step::Kind::Keyed: {
        text.push_back('[');
        bool first = true;
        for (std::string_view field : *step.key) {
          if (!first) text.push_back(',');
          first = false;
          text.append(field).push_back('=');
          text.append(keyText(*step.element->findByScan(field)));
        }
        text.push_back(']');
        break;
      }
      case Step::Kind::Index: text.append(1, '[').append(std::to_string(step.index)).append(1, ']'); break;
    }
  };
  for (const Frame& frame : frames_) add(frame.entry);
  if (last != nullptr) add(*last);
  return text;
}

void Patcher::tellFailure(const Step& last) const {
  if (observer_ == nullptr) return;
  std::vector<PathStep> path;
  const auto add = [&](const Step& step) {
    if (step.kind == Step::Kind::Member) {
      path.push_back(PathStep{step.name});
      return true;
    }
    if (step.kind != Step::Kind::Keyed) return step.kind == Step::Kind::None;
    if (step.key->size() != 1) return false;
    const Value* value = step.element->findByScan(step.key->front());
    if (value == nullptr || value->kind() != Kind::String) return false;
    path.push_back(PathStep{value->asString(), true, step.key->front()});
    return true;
  };
  bool whole = true;
  for (const Frame& frame : frames_)
    if (whole) whole = add(frame.entry);
  if (whole) add(last);
  observer_->failedAt(path);
}

std::vector<PathStep> Patcher::changePath(const Step& last, std::deque<std::string>& texts) const {
  std::vector<PathStep> path;
  const auto add = [&](const Step& step) {
    switch (step.kind) {
      case Step::Kind::Member: path.push_back(PathStep{step.name}); break;
      case Step::Kind::Keyed:
        for (size_t i = 0; i < step.key->size(); ++i) {
          const std::string_view field = (*step.key)[i];
          const Value& value = *step.element->findByScan(field);
          if (value.isString()) {
            path.push_back(PathStep{value.asString(), true, field, false, i > 0});
          } else {
            texts.push_back(numberText(value.asNumber()));
            path.push_back(PathStep{texts.back(), true, field, true, i > 0});
          }
        }
        break;
      // Elements by their position are in lists told as one value only.
      case Step::Kind::Index:
      case Step::Kind::None: break;
    }
  };
  for (const Frame& frame : frames_) add(frame.entry);
  add(last);
  return path;
}

void Patcher::tellChange(const Step& last, const Value* before, const Value* after) {
  if (before == nullptr && after == nullptr) return;
  if (before != nullptr && after != nullptr && equalValues(*before, *after, NumberEquality::ByBits)) return;
  std::deque<std::string> texts;
  changes_->changed(changePath(last, texts), before, after);
}

void Patcher::tellReplaced(const Value* before, const Object& after) {
  // The frames are gone: each member is a path of its own.
  const auto tellMember = [&](std::string_view name, const Value* was, const Value* is) {
    tellChange(Step{.kind = Step::Kind::Member, .name = name}, was, is);
  };
  if (before != nullptr) {
    for (const Member& m : before->asObject().members()) tellMember(m.name(), &m.value, after.find(m.name()));
  }
  for (const Member& m : after.members())
    if (before == nullptr || before->asObject().find(m.name()) == nullptr)
      tellMember(m.name(), nullptr, &m.value);
}

Failure Patcher::fail(const Step& last, std::string_view reason) const {
  tellFailure(last);
  std::string path = pathText(&last);
  if (path.empty()) return Failure(std::string(reason));
  return Failure(path.append(": ").append(reason));
}

}  // namespace

Failure patchDocument(Value& document, const Value& overlay, Arena& arena, const std::vector<PatchKey>& keys,
                      IPatchObserver* observer, IMergeObserver* changes) {
  if (!overlay.isObject()) return Failure();  // an absent overlay has no members
  return Patcher(arena, keys, observer, changes).run(document, overlay.asObject());
}

}  // namespace vornelith
