#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/arena.h"
#include "document/reader.h"
#include "document/value.h"
#include "system/failure.h"

namespace vornelith {

/// What blankComments found in a text.
struct CommentsFound {
  bool any = false;       // a comment or a trailing comma
  bool comments = false;  // a comment
  bool unclosed = false;  // a block comment that the text ends inside
  size_t unclosedAt = 0;  // where that comment begins
};

/// Turns the `//` and `/* */` comments of `text` (not nested; none inside strings) and each comma
/// that stands after a value and right before the `}` or `]` that closes its container into
/// spaces, line feeds kept, so that the strict reader reads the rest as it is: every byte keeps
/// its offset, line and column. Anything else, a second trailing comma or a lone slash included,
/// is left for the reader to refuse.
CommentsFound blankComments(std::string& text);

/// Parses `text`, the whole input, as readDocument does with these options (comments, the form
/// of the source): the reader's one path for both.
Failure parseWhole(std::string text, Arena& arena, Value& root, const ReadOptions& options);

/// How the kept-form writer lays out what it writes anew.
struct KeptLayout {
  /// Replaces the source's indentation, on every line it writes (empty: the source's own).
  std::string indent;
};

/// A source document's text as written, and where each value that the reader made of it stands
/// in it: what writeKeptText needs to write the document again in that form. Made only when
/// asked for (ReadOptions::form).
class SourceForm {
 public:
  SourceForm() = default;
  SourceForm(const SourceForm&) = delete;  // its layout refers into its own text
  SourceForm& operator=(const SourceForm&) = delete;

  /// Takes the text that the reader read into `root` (already checked: the reader accepted it)
  /// and records the place of each value. Must be called before anything looks into `root`'s
  /// objects.
  void adopt(std::string text, const Value& root);
  bool usable() const { return usable_; }
  /// Whether an object of the text names a member twice (the document keeps one of them).
  bool repeatsNames() const { return repeats_; }

  /// One value of the text: its bytes (brackets included), what the reader made of it and, for
  /// an array or object, its items.
  struct Node {
    uint32_t begin = 0;
    uint32_t end = 0;
    uint32_t items = 0;    // the first of its items in items_
    uint32_t count = 0;    // how many
    uint32_t openEnd = 0;  // after the opening bracket and the comments on its line
    bool trailingComma = false;
    Value value;
  };
  /// A member or element: [lead, start) the comments and space before it, [start, nameEnd) the
  /// member's name, then up to the value's node the colon, [value end, after) what stands before
  /// its comma, the comma (when `comma`), and up to `trail` the comments on its line.
  struct Item {
    uint32_t lead = 0;
    uint32_t start = 0;
    uint32_t nameEnd = 0;
    uint32_t after = 0;
    uint32_t trail = 0;
    uint32_t node = 0;
    bool comma = false;
    bool dropped = false;  // a member whose name a later member of its object holds again
    std::string_view name;
  };

  const std::string& text() const { return text_; }
  const Node& root() const { return nodes_[0]; }
  const Node& node(uint32_t i) const { return nodes_[i]; }
  const Item& item(uint32_t i) const { return items_[i]; }

  /// The form's line ending ("\n" or "\r\n"), the unit of indentation it uses most at its first
  /// indented line (a tab, or spaces), the text between a member's name and its value, the space
  /// after a comma of a container on one line, and whether the whole value is on one line.
  std::string_view newline() const { return newline_; }
  std::string_view unit() const { return unit_; }
  std::string_view memberSeparator() const { return memberSeparator_; }
  std::string_view inlineSeparator() const { return inlineSeparator_; }
  bool oneLine() const { return oneLine_; }

 private:
  bool build();
  bool bind(const Value& root);
  void detectStyle();

  std::string text_;
  std::vector<Node> nodes_;
  std::vector<Item> items_;
  bool usable_ = false;
  bool repeats_ = false;
  // Pieces of text_ or fixed texts.
  std::string_view newline_ = "\n";
  std::string_view unit_ = "\t";
  std::string_view memberSeparator_ = ": ";
  std::string_view inlineSeparator_ = " ";
  bool oneLine_ = false;
};

/// The text of `root`, the merged document whose source `form` was read from: members in the
/// source's order, members added since after them in the order of the object, and everything
/// the merge left as it was (names, values, comments, spacing, trailing commas) with the source's
/// own text; new values with the form's layout, strings escaped only where JSON requires it and
/// numbers in their shortest form. A form that is not usable leaves only the layout.
void buildKeptText(const Value& root, const SourceForm& form, const KeptLayout& layout, std::string& out);

/// The canonical text (buildText) with each level of indentation as `unit` instead of a tab.
void reindentCanonical(std::string& text, std::string_view unit);

}  // namespace vornelith
