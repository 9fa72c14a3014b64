/*
 * Puts merge paths into words and gathers what a merge reports. The observer methods turn the
 * paths and values they are handed into strings of their own at once, so what is stored does not
 * depend on the merged documents. Most warnings are charged to the names set by mergingInto, which
 * therefore has to come before the merge they arise in. Failures are kept as parts instead of
 * finished text, for the message to be worded later with a place found through OwnedPath::steps
 * and locatePathOf.
 */
#include "runner/warnings.h"

#include "document/numbers.h"
#include "document/object.h"

namespace vornelith::runner {

namespace {

std::string elements(size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }

std::string arrayAt(std::span<const PathStep> path) { return "array " + pathText(path); }

// A name as it stands in a path, quoted where it would read as something else.
std::string shownName(std::string_view name) {
  if (!name.empty() && name.find_first_of(" \t\r\n\".[]=") == std::string_view::npos)
    return std::string(name);
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

}  // namespace

std::string pathText(std::span<const PathStep> path) {
  std::string text;
  for (const PathStep& step : path) {
    if (step.elementKey) {
      // One more field of a key of several goes into the same brackets.
      if (step.sameElement && !text.empty() && text.back() == ']') {
        // Turns "ports[port=80]" into "ports[port=80,", to which the next field adds
        // "protocol=TCP]". A trailing "]" can only be the end of an element, since a name holding
        // one is quoted and ends in a quote.
        text.back() = ',';
      } else {
        text.push_back('[');
      }
      text.append(shownName(step.keyField)).append("=");
      // A number key goes in bare: shownName would quote 1.5 for its dot and make it look like a
      // string.
      text.append(step.numberKey ? std::string(step.name) : shownName(step.name)).push_back(']');
      continue;
    }
    // The dot goes before a member and not before an element, which gives containers[name=app].env
    // and no leading dot.
    if (!text.empty()) text.push_back('.');
    text += shownName(step.name);
  }
  return text;
}

LocatePath locatePathOf(std::span<const PathStep> path) {
  LocatePath steps;
  for (size_t i = 0; i < path.size(); ++i) {
    const PathStep& step = path[i];
    // The text is searched for string keys of one field: an element keyed otherwise is placed
    // at its list.
    const bool severalFields = i + 1 < path.size() && path[i + 1].sameElement;
    // Stops instead of skipping the step, as later steps would otherwise be searched for in the
    // wrong value. For ports[port=80,protocol=TCP].name, the look at the next step stops it at the
    // first key field already, leaving just "ports".
    if (step.elementKey && (step.numberKey || step.sameElement || severalFields)) break;
    steps.push_back(step.elementKey ? LocateStep{std::string(step.name), std::string(step.keyField)}
                                    : LocateStep{std::string(step.name), std::nullopt});
  }
  return steps;
}

OwnedPath::OwnedPath(std::span<const PathStep> path) {
  for (const PathStep& step : path)
    steps_.push_back(Step{std::string(step.name), step.elementKey, std::string(step.keyField), step.numberKey,
                          step.sameElement});
}

// The returned steps refer to the strings in steps_, so they are usable only while this object
// lives and is not assigned anew.
std::vector<PathStep> OwnedPath::steps() const {
  std::vector<PathStep> steps;
  for (const Step& step : steps_)
    steps.push_back(PathStep{step.name, step.elementKey, step.keyField, step.numberKey, step.sameElement});
  return steps;
}

std::string kindWords(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return "null";
    // A boolean is told by its value, unlike numbers and strings, which are told by kind alone.
    case Kind::Bool: return value.asBool() ? "true" : "false";
    case Kind::Number: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "a list";
    case Kind::Object: return "an object";
  }
  return "a value";
}

void Warnings::numbersNotHeld(std::string_view name, const NumberLosses& losses) {
  for (const NumberLoss& loss : losses.first) {
    char written[kMaxNumberText];
    const size_t n = formatNumber(loss.value, written);
    warnings_.push_back(std::string(name) + ":" + std::to_string(loss.place.line) + ":" +
                        std::to_string(loss.place.column) + ": the number " + loss.text +
                        " cannot be held exactly and is written as " + std::string(written, n));
  }
  // The count covers all losses, while the list may hold just the first of them: with 12 counted
  // and 10 listed, this line reports 2 more.
  if (losses.count > losses.first.size())
    warnings_.push_back(std::string(name) + ": " + std::to_string(losses.count - losses.first.size()) +
                        " more numbers cannot be held exactly");
}

void Warnings::elementsCollapsed(std::span<const PathStep> path, std::string_view keyField, bool inDelta,
                                 size_t dropped) {
  warnings_.push_back((inDelta ? delta_ : source_) + ": " + arrayAt(path) + ": " + elements(dropped) +
                      " dropped, sharing a value of key field \"" + std::string(keyField) +
                      "\" with a later element");
}

void Warnings::elementsWithoutKey(std::span<const PathStep> path, std::string_view keyField, size_t count,
                                  size_t total) {
  // When no element kept its key, one message on the consequence replaces the count.
  if (count == total) {
    warnings_.push_back(delta_ + ": " + arrayAt(path) + ": every element lost key field \"" +
                        std::string(keyField) +
                        "\" under remove: the list can no longer be merged by key (to drop an element, "
                        "name every member it has)");
    return;
  }
  warnings_.push_back(delta_ + ": " + arrayAt(path) + ": " + elements(count) + " left without key field \"" +
                      std::string(keyField) + "\"");
}

void Warnings::sharedKey(std::string_view path, size_t count) {
  warnings_.push_back(delta_ + ": " + std::string(path) + ": patched " + elements(count) +
                      " of the document that share this key");
}

void Warnings::failedAt(std::span<const PathStep> path, MergeFailureKind kind, const Value& sourceValue,
                        const Value& deltaValue) {
  // Starts from what holds for a delta that is no object: key field "name", no directive. Both
  // kinds are stored as words, and a later failure replaces an earlier one.
  failure_ =
      FailureSeen{OwnedPath(path), kind, kindWords(sourceValue), kindWords(deltaValue), "name", false, true};
  if (deltaValue.isObject()) {
    // Any object counts as a directive here, even one without "value"; a TypeMismatch message does
    // not look at the flag. {"prop":"id"} gives key field "id", while {"prop":5} gives keyed false
    // and an empty key field.
    failure_.directive = true;
    const Value* prop = deltaValue.asObject().find("prop");
    failure_.keyed = prop != nullptr && prop->isString();
    failure_.keyField = failure_.keyed ? std::string(prop->asString()) : std::string();
  }
}

void Warnings::emptyObjectRetiresNothing(std::span<const PathStep> path) {
  warnings_.push_back(delta_ + ": " + pathText(path) +
                      ": {} retires nothing under remove (null retires the whole " + "object)");
}

void Warnings::nameDiffersOnlyInCase(std::span<const PathStep> path, std::string_view sourceName) {
  std::string quoted = shownName(sourceName);
  // shownName quotes only where a path needs it, so a plain Name gets its quotes here, while "name
  // " with its trailing space comes quoted already. The result is never empty, so front() has a
  // character to look at.
  if (quoted.front() != '"') quoted = "\"" + quoted + "\"";
  warnings_.push_back(delta_ + ": " + pathText(path) +
                      ": the source has no member of this name, but one named " + quoted +
                      " (only case or surrounding spaces differ)");
}

}  // namespace vornelith::runner
