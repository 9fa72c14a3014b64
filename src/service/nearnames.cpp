#include "service/nearnames.h"

#include <algorithm>

namespace vornelith {

namespace {

/// A name without its surrounding whitespace.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// The hash of a name trimmed and with its ASCII letters in lower case: what two names share
/// that differ only by such a slip.
uint64_t foldedHash(std::string_view name) {
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : trimmed(name))
    hash = (hash ^ static_cast<unsigned char>(lowered(c))) * 1099511628211ULL;
  return hash;
}

bool sameFolded(std::string_view a, std::string_view b) {
  a = trimmed(a);
  b = trimmed(b);
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowered(x) == lowered(y); });
}

}  // namespace

std::optional<std::string_view> NearNames::find(const Object& object, std::string_view name) {
  // Folded once, sorted, so that a lookup allocates nothing.
  auto [names, fresh] = folded_.try_emplace(&object);
  if (fresh) {
    names->second.reserve(object.size());
    for (const Member& m : object.members()) names->second.emplace_back(foldedHash(m.name()), m.name());
    std::sort(names->second.begin(), names->second.end());
  }
  if (trimmed(name).empty()) return std::nullopt;
  const uint64_t hash = foldedHash(name);
  auto near =
      std::lower_bound(names->second.begin(), names->second.end(), std::make_pair(hash, std::string_view()));
  for (; near != names->second.end() && near->first == hash; ++near)
    if (sameFolded(near->second, name)) return near->second;
  return std::nullopt;
}

}  // namespace vornelith
