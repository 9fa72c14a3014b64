// Any bytes through the functions that read a text a piece at a time, against the reader and
// the writer. Never a crash; topLevel finds no value only where the reader refuses the text; the
// canonical text of the top-level value (at depth 0 and deep down) is exactly what parsing it and
// writing the tree gives, and is refused exactly where that parse fails; the members or elements
// that splitObject and splitArray find are those of the parsed value (of a name held twice, the
// last), each written the same; keyOf finds the key that a lookup in the parsed element finds; and
// where every piece is accepted the whole is too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/object.h"
#include "document/pieces.h"
#include "document/reader.h"
#include "document/writer.h"
#include "fuzz_support.h"

namespace {

using namespace vornelith;

constexpr size_t kMaxInput = 1 << 20;
// As in fuzz_read: deeply nested documents are read but not written.
constexpr size_t kMaxIndentation = 1 << 22;

// The canonical text of a span, or "<refused>", both ways: straight from the text and through
// the tree, which must agree.
std::string canonicalOf(std::string_view text, pieces::Span span, size_t depth, bool write) {
  std::string direct;
  const bool transcoded = write ? pieces::appendCanonical(text, span, depth, direct) : false;
  Arena arena;
  Value value;
  const bool parsed = pieces::parseSpan(text, span, depth, arena, value);
  if (!write) return parsed ? "" : "<refused>";
  FUZZ_CHECK(transcoded == parsed, std::string(text.substr(span.begin, span.size())));
  if (!parsed) return "<refused>";
  std::string written;
  pieces::appendValueText(value, depth, written);
  FUZZ_CHECK(direct == written, direct + "\n----\n" + written);
  return written;
}

void checkKeys(std::string_view text, pieces::Span element, size_t depth) {
  for (std::string_view field : {"name", "id", ""}) {
    Arena arena;
    std::string_view key;
    const pieces::Key found = pieces::keyOf(text, element, field, arena, key);
    Value value;
    // Of an element the reader refuses, keyOf reads only the names and the key: it may find one.
    if (!pieces::parseSpan(text, element, depth, arena, value)) continue;
    const Value* held = value.isObject() ? value.asObject().find(field) : nullptr;
    if (held != nullptr && held->isString()) {
      FUZZ_CHECK(found == pieces::Key::String && key == held->asString(), std::string(text));
    } else {
      FUZZ_CHECK(found == pieces::Key::None, std::string(text));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  Arena arena;
  Value root;
  const Failure read = parseDocument(input, arena, root);
  pieces::Span top;
  if (!pieces::topLevel(input, top)) {
    FUZZ_CHECK(!read.ok(), std::string(input));
    return 0;
  }
  const bool write = !read.ok() || fuzz::shapeOf(root, kMaxIndentation).indentation <= kMaxIndentation;
  const std::string whole = canonicalOf(input, top, 0, write);
  // A value some thousands of containers down: the depth limit counts them. (Written only when
  // small: each of its lines is indented by as many tabs.)
  (void)canonicalOf(input, top, 9990 + size % 16, write && size < 512);
  const char first = input[top.begin];
  if (first == '{' || input.substr(top.begin, 4) == "null") {
    FUZZ_CHECK(read.ok() == (whole != "<refused>"), std::string(input));
    if (read.ok() && write) {
      std::string text;
      buildText(root, text);
      FUZZ_CHECK(text == whole + "\n", text + "\n----\n" + whole);
    }
  }
  if (!write) return 0;

  // One level down.
  bool everyPiece = true;
  std::string joined;
  if (first == '{') {
    Arena names;
    std::vector<pieces::MemberSpan> members;
    if (!pieces::splitObject(input, top, names, members)) {
      FUZZ_CHECK(whole == "<refused>", std::string(input));
      return 0;
    }
    std::stable_sort(
        members.begin(), members.end(),
        [](const pieces::MemberSpan& a, const pieces::MemberSpan& b) { return a.name < b.name; });
    std::vector<pieces::MemberSpan> folded;
    for (const pieces::MemberSpan& m : members) {
      // A value that a later one replaces is read all the same.
      if (canonicalOf(input, m.value, 1, true) == "<refused>") everyPiece = false;
      if (!folded.empty() && folded.back().name == m.name) {
        folded.back() = m;
      } else {
        folded.push_back(m);
      }
    }
    joined = folded.empty() ? "{}" : "{";
    for (size_t i = 0; i < folded.size(); ++i) {
      joined += i == 0 ? "\n\t" : ",\n\t";
      pieces::appendNameText(folded[i].name, joined);
      joined += canonicalOf(input, folded[i].value, 1, true);
    }
    if (!folded.empty()) joined += "\n}";
  } else if (first == '[') {
    std::vector<pieces::Span> elements;
    if (!pieces::splitArray(input, top, elements)) {
      FUZZ_CHECK(whole == "<refused>", std::string(input));
      return 0;
    }
    joined = elements.empty() ? "[]" : "[";
    for (size_t i = 0; i < elements.size(); ++i) {
      const std::string element = canonicalOf(input, elements[i], 1, true);
      if (element == "<refused>") everyPiece = false;
      joined += i == 0 ? "\n\t" : ",\n\t";
      joined += element;
      checkKeys(input, elements[i], 1);
    }
    if (!elements.empty()) joined += "\n]";
  } else {
    return 0;
  }
  if (everyPiece) {
    FUZZ_CHECK(whole == joined, whole + "\n----\n" + joined);
  } else {
    FUZZ_CHECK(whole == "<refused>", std::string(input));
  }
  return 0;
}
