#include "document/textform.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "document/object.h"

namespace vornelith {

namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the comment that begins at i ends: a line comment before its line feed, a block comment
// after its "*/" (the end of the text when it has none).
size_t commentEnd(std::string_view t, size_t i) {
  if (t[i + 1] == '/') {
    const size_t feed = t.find('\n', i + 2);
    return feed == std::string_view::npos ? t.size() : feed;
  }
  const size_t close = t.find("*/", i + 2);
  return close == std::string_view::npos ? t.size() : close + 2;
}

bool startsComment(std::string_view t, size_t i) {
  return t[i] == '/' && i + 1 < t.size() && (t[i + 1] == '/' || t[i + 1] == '*');
}

// The first byte from i on that is neither whitespace nor in a comment.
size_t skipTrivia(std::string_view t, size_t i) {
  while (i < t.size()) {
    if (isSpace(t[i])) {
      ++i;
    } else if (startsComment(t, i)) {
      i = commentEnd(t, i);
    } else {
      break;
    }
  }
  return i;
}

// From i, just after an opening bracket, a comma or a value, the end of the comments that begin
// on the same line: i itself when none does.
size_t sameLineEnd(std::string_view t, size_t i) {
  size_t end = i;
  while (i < t.size()) {
    const char c = t[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (startsComment(t, i)) {
      i = end = commentEnd(t, i);
    } else {
      break;
    }
  }
  return end;
}

// The end of the string whose opening quote is at i (after its closing quote), or kNone.
size_t stringEnd(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return kNone;
}

// The end of a number or literal that begins at i.
size_t wordEnd(std::string_view t, size_t i) {
  while (i < t.size()) {
    const char c = t[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E'))
      break;
    ++i;
  }
  return i;
}

bool kindFits(char first, const Value& v) {
  switch (first) {
    case '{': return v.isObject();
    case '[': return v.isArray();
    case '"': return v.isString();
    case 't':
    case 'f': return v.kind() == Kind::Bool;
    case 'n': return v.isNull();
    default: return v.kind() == Kind::Number;
  }
}

}  // namespace

CommentsFound blankComments(std::string& text) {
  CommentsFound found;
  enum class Before : uint8_t { Nothing, Open, Comma, Colon, Name, Value };
  Before before = Before::Nothing;
  std::vector<char> open;  // the brackets of the containers open at i
  size_t comma = kNone;    // a comma after a value, until what follows it is known
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (isSpace(c)) {
      ++i;
      continue;
    }
    if (c == '/') {
      if (!startsComment(text, i)) return found;  // the reader refuses it: nothing after matters
      const size_t end = commentEnd(text, i);
      if (text[i + 1] == '*' && (end < i + 4 || text.compare(end - 2, 2, "*/") != 0)) {
        found.unclosed = true;
        found.unclosedAt = i;
      }
      found.any = found.comments = true;
      for (size_t k = i; k < end; ++k)
        if (text[k] != '\n') text[k] = ' ';
      i = end;
      continue;
    }
    switch (c) {
      case '"': {
        const size_t end = stringEnd(text, i);
        if (end == kNone) return found;
        const bool name =
            !open.empty() && open.back() == '{' && (before == Before::Open || before == Before::Comma);
        before = name ? Before::Name : Before::Value;
        comma = kNone;
        i = end;
        continue;
      }
      case ',':
        comma = before == Before::Value ? i : kNone;
        before = Before::Comma;
        break;
      case '{':
      case '[':
        open.push_back(c);
        before = Before::Open;
        comma = kNone;
        break;
      case '}':
      case ']':
        if (!open.empty() && open.back() == (c == '}' ? '{' : '[')) {
          if (comma != kNone) {
            text[comma] = ' ';
            found.any = true;
          }
          open.pop_back();
        }
        before = Before::Value;
        comma = kNone;
        break;
      case ':':
        before = Before::Colon;
        comma = kNone;
        break;
      default:
        before = Before::Value;
        comma = kNone;
        break;
    }
    ++i;
  }
  return found;
}

Failure parseWhole(std::string text, Arena& arena, Value& root, const ReadOptions& options) {
  ReadOptions plain = options;
  plain.comments = false;
  plain.sawComments = nullptr;
  plain.form = nullptr;
  std::string blanked;
  CommentsFound found;
  if (options.comments) {
    blanked = text;
    found = blankComments(blanked);
  }
  if (options.sawComments != nullptr) *options.sawComments = found.comments;
  Failure f = parseDocument(found.any ? blanked : text, arena, root, plain);
  // A comment that runs to the end of the input leaves the value unfinished, or stands after it
  // where the whole input is examined.
  const bool endsInComment =
      found.unclosed &&
      (f.ok() ? options.strictEnd : f.message() == "EOF" || f.message() == "unexpected EOF");
  if (endsInComment) {
    if (options.failedAt != nullptr) {
      const std::string_view before = std::string_view(text).substr(0, found.unclosedAt);
      const size_t feed = before.rfind('\n');
      const size_t lineStart = feed == std::string_view::npos ? 0 : feed + 1;
      *options.failedAt =
          TextPlace{found.unclosedAt, 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n')),
                    found.unclosedAt - lineStart + 1};
    }
    return Failure("unexpected EOF");
  }
  if (f.ok() && options.form != nullptr) options.form->adopt(std::move(text), root);
  return f;
}

void SourceForm::adopt(std::string text, const Value& root) {
  text_ = std::move(text);
  nodes_.clear();
  items_.clear();
  repeats_ = false;
  usable_ = text_.size() < std::numeric_limits<uint32_t>::max() && build() && bind(root);
  if (usable_) detectStyle();
}

// Records every value of the text, which the reader has accepted up to the end of its top-level
// value, without recursion. False where the text is not as the reader accepted it.
bool SourceForm::build() {
  const std::string_view t = text_;
  struct Open {
    uint32_t node;
    size_t firstItem;  // in `pending`
  };
  std::vector<Open> open;
  std::vector<Item> pending;  // the items of the open containers, innermost last
  const auto at = [](size_t i) { return static_cast<uint32_t>(i); };
  size_t p = skipTrivia(t, 0);

  // Begins the item that starts at p in the innermost container (a member's name, or an
  // element's value); p ends where its value begins.
  const auto beginItem = [&](uint32_t lead) -> bool {
    Item item;
    item.lead = lead;
    item.start = at(p);
    if (t[nodes_[open.back().node].begin] == '{') {
      const size_t nameEnd = p < t.size() && t[p] == '"' ? stringEnd(t, p) : kNone;
      if (nameEnd == kNone) return false;
      item.nameEnd = at(nameEnd);
      p = skipTrivia(t, nameEnd);
      if (p >= t.size() || t[p] != ':') return false;
      p = skipTrivia(t, p + 1);
    } else {
      item.nameEnd = at(p);
    }
    item.node = at(nodes_.size());
    pending.push_back(item);
    return true;
  };

  for (;;) {
    // A value begins at p.
    if (p >= t.size()) return false;
    Node node;
    node.begin = at(p);
    const char c = t[p];
    if (c == '{' || c == '[') {
      node.openEnd = at(sameLineEnd(t, p + 1));
      open.push_back(Open{at(nodes_.size()), pending.size()});
      nodes_.push_back(node);
      p = skipTrivia(t, p + 1);
      if (p >= t.size()) return false;
      if (t[p] != '}' && t[p] != ']') {
        if (!beginItem(node.openEnd)) return false;
        continue;
      }
    } else {
      const size_t end = c == '"' ? stringEnd(t, p) : wordEnd(t, p);
      if (end == kNone || end == p) return false;
      node.end = at(end);
      nodes_.push_back(node);
      p = end;
    }
    // After a value: its item goes on to a comma, or its container closes.
    for (;;) {
      if (open.empty()) return true;
      Node& container = nodes_[open.back().node];
      const bool closesHere = pending.size() == open.back().firstItem;  // no item: p is at the bracket
      if (!closesHere) {
        Item& item = pending.back();
        const size_t valueEnd = p;
        const size_t q = skipTrivia(t, p);
        if (q >= t.size()) return false;
        if (t[q] == ',') {
          item.after = at(q);
          item.comma = true;
          item.trail = at(sameLineEnd(t, q + 1));
          p = skipTrivia(t, q + 1);
          if (p >= t.size()) return false;
          if (t[p] != '}' && t[p] != ']') {
            if (!beginItem(item.trail)) return false;
            break;  // to the value of the next item
          }
          container.trailingComma = true;
        } else {
          item.after = at(valueEnd);
          item.trail = at(sameLineEnd(t, valueEnd));
          p = q;
        }
      }
      if (t[p] != (t[container.begin] == '{' ? '}' : ']')) return false;
      container.end = at(p + 1);
      container.items = at(items_.size());
      container.count = at(pending.size() - open.back().firstItem);
      items_.insert(items_.end(), pending.begin() + static_cast<std::ptrdiff_t>(open.back().firstItem),
                    pending.end());
      pending.resize(open.back().firstItem);
      open.pop_back();
      ++p;
    }
  }
}

// Gives each node the value that the reader made of it, and marks the members whose name a
// later member of their object holds again (the object keeps the last one's value).
bool SourceForm::bind(const Value& root) {
  if (!kindFits(text_[nodes_[0].begin], root)) return false;
  std::vector<std::pair<uint32_t, Value>> todo{{0, root}};
  std::unordered_map<std::string_view, uint32_t> seen;
  while (!todo.empty()) {
    const auto [index, value] = todo.back();
    todo.pop_back();
    Node& node = nodes_[index];
    node.value = value;
    if (value.isObject()) {
      const Object& object = value.asObject();
      if (object.slotCount() != node.count) return false;
      seen.clear();
      for (uint32_t i = 0; i < node.count; ++i) {
        Item& item = items_[node.items + i];
        const Member& member = object.slot(i);
        item.name = member.name();
        if (node.count > 1) {
          auto [it, fresh] = seen.emplace(item.name, i);
          if (!fresh) {
            items_[node.items + it->second].dropped = true;
            repeats_ = true;
            it->second = i;
          }
        }
        if (!kindFits(text_[nodes_[item.node].begin], member.value)) return false;
        todo.emplace_back(item.node, member.value);
      }
    } else if (value.isArray()) {
      const Array& array = value.asArray();
      if (array.size() != node.count) return false;
      for (uint32_t i = 0; i < node.count; ++i) {
        const Item& item = items_[node.items + i];
        if (!kindFits(text_[nodes_[item.node].begin], array[i])) return false;
        todo.emplace_back(item.node, array[i]);
      }
    }
  }
  return true;
}

void SourceForm::detectStyle() {
  const std::string_view t = text_;
  const Node& top = nodes_[0];
  if (const size_t feed = t.find('\n'); feed != std::string_view::npos && feed > 0 && t[feed - 1] == '\r')
    newline_ = "\r\n";
  const std::string_view value = t.substr(top.begin, top.end - top.begin);
  // A document that is null takes the layout of an object written anew: lines of its own.
  oneLine_ = (t[top.begin] == '{' || t[top.begin] == '[') && value.find('\n') == std::string_view::npos;
  for (size_t feed = value.find('\n'); feed != std::string_view::npos; feed = value.find('\n', feed + 1)) {
    size_t k = feed + 1;
    while (k < value.size() && (value[k] == ' ' || value[k] == '\t')) ++k;
    if (k == feed + 1 || k >= value.size() || value[k] == '\n' || value[k] == '\r') continue;
    if (value[feed + 1] == '\t') {
      unit_ = "\t";
    } else {
      size_t spaces = 0;
      while (value[feed + 1 + spaces] == ' ') ++spaces;
      unit_ = value.substr(feed + 1, spaces);
    }
    break;
  }
  bool member = false;
  bool separator = false;
  for (const Item& item : items_) {
    if (!member && item.nameEnd > item.start) {
      const std::string_view between = t.substr(item.nameEnd, nodes_[item.node].begin - item.nameEnd);
      if (between.find_first_not_of(" \t:") == std::string_view::npos) memberSeparator_ = between;
      member = true;
    }
    if (!separator && item.comma) {
      inlineSeparator_ = item.after + 1 < t.size() && t[item.after + 1] == ' ' ? " " : "";
      separator = true;
    }
  }
  if (!separator) inlineSeparator_ = memberSeparator_.ends_with(' ') ? " " : "";
}

void reindentCanonical(std::string& text, std::string_view unit) {
  if (unit == "\t") return;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // At the start of a line: its tabs are its indentation (a written string holds none).
    while (i < text.size() && text[i] == '\t') {
      out.append(unit);
      ++i;
    }
    const size_t feed = text.find('\n', i);
    const size_t end = feed == std::string::npos ? text.size() : feed + 1;
    out.append(text, i, end - i);
    i = end;
  }
  text = std::move(out);
}

}  // namespace vornelith
