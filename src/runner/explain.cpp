#include "runner/explain.h"

#include <algorithm>

#include "document/locate.h"
#include "document/numbers.h"
#include "document/object.h"
#include "runner/mergefailure.h"

namespace vornelith::runner {

namespace {

// Appends `text` as a JSON string to `out` until `out` holds `limit` bytes; false once it does.
bool appendQuoted(std::string_view text, std::string& out, size_t limit) {
  out.push_back('"');
  for (const char c : text) {
    if (out.size() >= limit) return false;
    if (c == '"' || c == '\\') out.push_back('\\');
    if (static_cast<unsigned char>(c) < 0x20) {
      out += "\\u00";
      out.push_back("0123456789abcdef"[(c >> 4) & 0xF]);
      out.push_back("0123456789abcdef"[c & 0xF]);
      continue;
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out.size() < limit;
}

// Appends the text of `value` to `out` until `out` holds `limit` bytes; false once it does.
bool appendShort(const Value& value, std::string& out, size_t limit) {
  if (out.size() >= limit) return false;
  switch (value.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += value.asBool() ? "true" : "false"; break;
    case Kind::Number: {
      char digits[kMaxNumberText];
      out.append(digits, formatNumber(value.asNumber(), digits));
      break;
    }
    case Kind::String:
      if (!appendQuoted(value.asString(), out, limit)) return false;
      break;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& element : value.asArray()) {
        if (!first) out.push_back(',');
        first = false;
        if (!appendShort(element, out, limit)) return false;
      }
      out.push_back(']');
      break;
    }
    case Kind::Object: {
      out.push_back('{');
      std::vector<const Member*> members;
      value.asObject().appendInNameOrder(members);
      bool first = true;
      for (const Member* m : members) {
        if (!first) out.push_back(',');
        first = false;
        if (!appendQuoted(m->name(), out, limit)) return false;
        out.push_back(':');
        if (!appendShort(m->value, out, limit)) return false;
      }
      out.push_back('}');
      break;
    }
  }
  return out.size() < limit;
}

}  // namespace

std::string shortText(const Value& value, size_t limit) {
  std::string text;
  if (appendShort(value, text, limit + 1) && text.size() <= limit) return text;
  // Cut where no UTF-8 sequence is split.
  size_t cut = std::min(text.size(), limit - 3);
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

void Explanation::changed(std::span<const PathStep> path, const Value* before, const Value* after) {
  auto [entry, fresh] = changes_.try_emplace(pathText(path));
  Change& change = entry->second;
  if (fresh) {
    change.path = OwnedPath(path);
    if (before != nullptr) {
      change.before = *before;
      change.beforeText = shortText(*before);
    }
  }
  change.after = after != nullptr ? std::optional<Value>(*after) : std::nullopt;
  change.input = input_;
  change.sequence = ++sequence_;
}

void Explanation::settle() {
  for (auto& [text, change] : changes_) {
    if (change.after) change.afterText = shortText(*change.after);
    change.same =
        change.before && change.after && equalValues(*change.before, *change.after, NumberEquality::ByBits);
  }
}

std::vector<std::string> Explanation::lines(const std::vector<MergeInput>& inputs, bool comments) const {
  // A change inside a member that a later delta set or deleted whole is no longer in the
  // result: only the later one is told.
  std::vector<const std::pair<const std::string, Change>*> told;
  for (const auto& entry : changes_) {
    if (entry.second.same) continue;
    // The paths that hold it, looked up one by one: no pass over all changes for each.
    const std::vector<PathStep> steps = entry.second.path.steps();
    bool covered = false;
    for (size_t n = 1; n < steps.size() && !covered; ++n) {
      const auto outer = changes_.find(pathText(std::span<const PathStep>(steps).first(n)));
      covered = outer != changes_.end() && outer->second.sequence > entry.second.sequence;
    }
    if (!covered) told.push_back(&entry);
  }
  // The places, one pass over each delta's text for all the paths it set.
  std::map<size_t, std::vector<size_t>> byInput;
  for (size_t k = 0; k < told.size(); ++k) byInput[told[k]->second.input].push_back(k);
  std::vector<std::string> places(told.size());
  for (const auto& [input, indexes] : byInput) {
    std::vector<std::vector<PathStep>> paths;
    for (size_t k : indexes) paths.push_back(told[k]->second.path.steps());
    const std::vector<std::string> found = placesOfPaths(inputs[input], paths, comments);
    for (size_t i = 0; i < indexes.size(); ++i) places[indexes[i]] = found[i];
  }
  std::vector<std::string> lines;
  for (size_t k = 0; k < told.size(); ++k) {
    const Change& change = told[k]->second;
    lines.push_back(places[k] + told[k]->first + ": " + change.beforeText.value_or("(none)") + " -> " +
                    change.afterText.value_or("(deleted)"));
  }
  return lines;
}

}  // namespace vornelith::runner
