#include "document/locate.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>

#include "system/utf8.h"

namespace vornelith {

namespace {

// The paths asked for, merged into one tree: a node for each step, the offset of the value
// found there once the pass reached it.
struct Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> members;
  // key field -> key value -> node
  std::map<std::string, std::map<std::string, std::unique_ptr<Node>, std::less<>>, std::less<>> elements;
  std::optional<size_t> found;
};

// A cursor over a JSON text that is not trusted to be well formed: every step checks the end,
// and a step that meets something unexpected stops the walk (ok_ false).
class Walk {
 public:
  Walk(std::string_view text, bool comments) : text_(text), comments_(comments) {}

  void visit(Node& node, size_t depth) {
    skipSpace();
    if (!ok_ || at_ >= text_.size()) {
      ok_ = false;
      return;
    }
    node.found = at_;
    const bool wantMembers = !node.members.empty() && depth < kLocateDepth;
    const bool wantElements = !node.elements.empty() && depth < kLocateDepth;
    const char c = text_[at_];
    if (c == '{' && (wantMembers || wantElements)) {
      visitObject(node, depth, wantMembers, wantElements);
    } else if (c == '[' && wantElements) {
      visitArray(node, depth);
    } else {
      skipValue();
    }
  }

  bool ok() const { return ok_; }

 private:
  void visitObject(Node& node, size_t depth, bool wantMembers, bool wantElements) {
    ++at_;                           // '{'
    std::optional<size_t> elements;  // a directive's "value", the last one
    if (!eachMember([&](const std::string& name) {
          if (wantMembers) {
            if (auto child = node.members.find(name); child != node.members.end()) {
              visit(*child->second, depth + 1);
              return;
            }
          }
          skipSpace();
          if (wantElements && name == "value" && at_ < text_.size() && text_[at_] == '[') elements = at_;
          skipValue();
        }))
      return;
    if (elements) {
      const size_t after = at_;
      at_ = *elements;
      visitArray(node, depth);
      at_ = after;
    }
  }

  // An array whose elements are asked for by key: one pass finds where each key value's last
  // element starts, then each element asked for is visited from there.
  void visitArray(Node& node, size_t depth) {
    ++at_;  // '['
    std::vector<std::pair<Node*, size_t>> chosen;
    std::map<Node*, size_t> last;
    if (!eachElement([&] {
          skipSpace();
          const size_t start = at_;
          if (at_ >= text_.size() || text_[at_] != '{') return skipValue();
          ++at_;
          eachMember([&](const std::string& name) {
            skipSpace();
            const auto field = node.elements.find(name);
            if (field == node.elements.end() || at_ >= text_.size() || text_[at_] != '"') return skipValue();
            const std::string key = readString();
            if (auto child = field->second.find(key); child != field->second.end())
              last[child->second.get()] = start;
          });
        }))
      return;
    const size_t after = at_;
    for (const auto& [child, start] : last) {
      at_ = start;
      visit(*child, depth + 1);
      if (!ok_) return;
    }
    at_ = after;
  }

  // Calls `member(name)` with the cursor after each member's colon; `member` moves past the
  // value. At the '{' already passed; ends past the '}'.
  template <typename Member>
  bool eachMember(Member member) {
    return eachItem('}', [&] {
      skipSpace();
      if (at_ >= text_.size() || text_[at_] != '"') return false;
      const std::string name = readString();
      skipSpace();
      if (!ok_ || at_ >= text_.size() || text_[at_] != ':') return false;
      ++at_;
      member(name);
      return true;
    });
  }

  // Calls `element()` at each element; it moves past the element. At the '[' already passed.
  template <typename Element>
  bool eachElement(Element element) {
    return eachItem(']', [&] {
      element();
      return true;
    });
  }

  // The items of a container up to `close`, separated by commas; `item` reads one, or answers
  // false where none starts.
  template <typename Item>
  bool eachItem(char close, Item item) {
    skipSpace();
    if (at_ < text_.size() && text_[at_] == close) {
      ++at_;
      return true;
    }
    while (ok_ && item()) {
      skipSpace();
      if (!ok_ || at_ >= text_.size()) break;
      if (text_[at_] == close) {
        ++at_;
        return true;
      }
      if (text_[at_] != ',') break;
      ++at_;
      // A text with comments may end a container with one comma.
      skipSpace();
      if (comments_ && at_ < text_.size() && text_[at_] == close) {
        ++at_;
        return true;
      }
    }
    ok_ = false;
    return false;
  }

  void skipSpace() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++at_;
      } else if (comments_ && c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '/') {
        const size_t end = text_.find('\n', at_);
        at_ = end == std::string_view::npos ? text_.size() : end;
      } else if (comments_ && c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '*') {
        const size_t end = text_.find("*/", at_ + 2);
        at_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  // Any value, containers by counting their brackets (no recursion), strings by their quotes.
  void skipValue() {
    size_t open = 0;
    do {
      skipSpace();
      if (at_ >= text_.size()) {
        ok_ = false;
        return;
      }
      const char c = text_[at_];
      if (c == '"') {
        skipString();
      } else if (c == '{' || c == '[') {
        ++open;
        ++at_;
      } else if (c == '}' || c == ']') {
        if (open == 0) return;  // the end of the container this value is in
        --open;
        ++at_;
      } else if (c == ',' || c == ':') {
        if (open == 0) return;
        ++at_;
      } else {
        // A number or literal: up to the next delimiter; a byte that starts none stops the walk.
        const size_t start = at_;
        while (at_ < text_.size() &&
               std::string_view(",:]} \t\r\n/\"{[").find(text_[at_]) == std::string_view::npos)
          ++at_;
        if (at_ == start) {
          ok_ = false;
          return;
        }
      }
    } while (ok_ && open > 0);
  }

  void skipString() {
    for (++at_; at_ < text_.size(); ++at_) {
      if (text_[at_] == '\\') {
        ++at_;
      } else if (text_[at_] == '"') {
        ++at_;
        return;
      }
    }
    ok_ = false;
  }

  // A string at the cursor, decoded as the reader decodes it (a lone surrogate as U+FFFD).
  std::string readString() {
    std::string out;
    for (++at_; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return out;
      }
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (++at_ >= text_.size()) break;
      switch (text_[at_]) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t unit = hexUnit();
          if (unit >= 0xD800 && unit < 0xDC00 && at_ + 2 < text_.size() && text_[at_ + 1] == '\\' &&
              text_[at_ + 2] == 'u') {
            const size_t back = at_;
            at_ += 2;
            const char32_t low = hexUnit();
            if (low >= 0xDC00 && low < 0xE000) {
              unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else {
              at_ = back;
            }
          }
          if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
          utf8Append(out, unit);
          break;
        }
        default: out.push_back(text_[at_]); break;
      }
    }
    ok_ = false;
    return out;
  }

  // The four hex digits after "\u", the cursor left on the last.
  char32_t hexUnit() {
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (++at_ >= text_.size()) return 0xFFFD;
      const char c = text_[at_];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return 0xFFFD;
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
  }

  std::string_view text_;
  bool comments_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

TextPlace placeInText(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const auto lines = static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t feed = before.rfind('\n');
  const size_t lineStart = feed == std::string_view::npos ? 0 : feed + 1;
  return TextPlace{offset, lines + 1, offset - lineStart + 1};
}

std::vector<TextPlace> locatePaths(std::string_view text, const std::vector<LocatePath>& paths,
                                   bool comments) {
  Node root;
  for (const LocatePath& path : paths) {
    Node* node = &root;
    for (size_t i = 0; i < path.size() && i < kLocateDepth; ++i) {
      const LocateStep& step = path[i];
      std::unique_ptr<Node>& child =
          step.keyField ? node->elements[*step.keyField][step.name] : node->members[step.name];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  Walk walk(text, comments);
  walk.visit(root, 0);

  // Each path's deepest node that the pass reached; the offsets in text order give the lines in
  // one pass over the text.
  std::vector<size_t> offsets(paths.size(), SIZE_MAX);
  for (size_t k = 0; k < paths.size(); ++k) {
    const Node* node = &root;
    if (node->found) offsets[k] = *node->found;
    for (size_t i = 0; i < paths[k].size() && i < kLocateDepth; ++i) {
      const LocateStep& step = paths[k][i];
      const Node* child = nullptr;
      if (step.keyField) {
        child = node->elements.find(*step.keyField)->second.find(step.name)->second.get();
      } else {
        child = node->members.find(step.name)->second.get();
      }
      if (!child->found) break;
      node = child;
      offsets[k] = *node->found;
    }
  }
  std::vector<size_t> order(paths.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return offsets[a] < offsets[b]; });
  std::vector<TextPlace> places(paths.size());
  size_t line = 1, lineStart = 0, scanned = 0;
  for (size_t k : order) {
    if (offsets[k] == SIZE_MAX) continue;
    for (; scanned < offsets[k]; ++scanned) {
      if (text[scanned] == '\n') {
        ++line;
        lineStart = scanned + 1;
      }
    }
    places[k] = TextPlace{offsets[k], line, offsets[k] - lineStart + 1};
  }
  return places;
}

}  // namespace vornelith
