#pragma once
// Reading and writing a document a piece at a time: what a merge needs to stream a large source
// instead of building the whole tree. Every function here is an exact shortcut of the reader and
// the writer: what it produces is what parsing the whole text and writing the tree would give for
// that part. Where it cannot be sure of that (a text the reader would refuse, or a case it does
// not handle), it answers false, and the caller reads the input the ordinary way, which then
// gives the exact result or failure.
//
// Texts are in memory (a mapped or read file). No function reads outside the text it is given,
// and none keeps state between calls: several threads may call them at once on one text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/arena.h"
#include "document/value.h"

namespace vornelith::pieces {

/// A value's text within a larger text: bytes [begin, end), no whitespace around it.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  size_t size() const { return end - begin; }
};

/// A member of an object's text: its name as the reader gives it (escapes decoded) and the span
/// of its value.
struct MemberSpan {
  std::string_view name;
  Span value;
};

/// The top-level value of `text`: whitespace skipped before it, the span up to where the reader
/// would stop (nothing after it is looked at). False when the text does not start a value, or
/// when its brackets and strings do not pair up before the text ends.
bool topLevel(std::string_view text, Span& value);

/// The members of the object whose text is `object` (a span of `text` starting with '{'), in
/// text order, duplicates included, appended to `out`. Names that need decoding are decoded into
/// `names`; the others point into `text`. Checks everything between the values as the reader
/// does (names in full, colons, commas, whitespace); the values themselves only as far as
/// finding where they end. False when any of that fails.
bool splitObject(std::string_view text, Span object, Arena& names, std::vector<MemberSpan>& out);

/// The elements of the array whose text is `array` (starting with '['), in order, appended to
/// `out`; checked as splitObject checks.
bool splitArray(std::string_view text, Span array, std::vector<Span>& out);

/// What keyOf found.
enum class Key : uint8_t {
  /// The element is an object whose member `keyField` holds a string (the last such member, as
  /// a lookup in the parsed object finds it): in `key`, decoded.
  String,
  /// The element is no object, or holds no such member, or it holds no string there.
  None,
  /// The element's text is not what the reader reads.
  Unusable,
};

/// The key of an array element: the string its member `keyField` holds.
Key keyOf(std::string_view text, Span element, std::string_view keyField, Arena& names,
          std::string_view& key);

/// Parses the value whose text is `value` into `arena`, as the reader parses it at `depth`
/// (the number of containers around it: the reader's depth limit counts them). The whole span
/// must be that one value. False on any failure.
bool parseSpan(std::string_view text, Span value, size_t depth, Arena& arena, Value& out);

/// Appends to `out` the canonical text of the value whose text is `value`, as the writer writes
/// that value when it stands at `depth` (its nested lines indented depth + 1 and more, its
/// closing bracket at depth; no separator or indentation before it, no line feed after it).
/// Byte for byte what parseSpan followed by appendValueText gives; false where parseSpan would
/// fail, and `out` is then as it was.
bool appendCanonical(std::string_view text, Span value, size_t depth, std::string& out);

/// Appends to `out` the text of `value` as the writer writes it at `depth` (as appendCanonical).
void appendValueText(const Value& value, size_t depth, std::string& out);

/// Appends a member's name as the writer writes it, quoted and escaped, with ": " after it.
void appendNameText(std::string_view name, std::string& out);

}  // namespace vornelith::pieces
