// The second writer: the merged document in the form of its source's text (see SourceForm),
// beside the canonical one of writer.cpp, whose escapes and numbers it shares.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/numbers.h"
#include "document/object.h"
#include "document/textform.h"
#include "document/writer.h"

namespace vornelith {

namespace {

// Indentation as a piece of the source's own (the leading space of a line) and levels after it.
struct Indent {
  std::string_view base;
  size_t levels = 0;
  Indent deeper() const { return Indent{base, levels + 1}; }
};

bool sameScalar(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.asBool() == b.asBool();
    // Bit for bit: -0 is not 0.
    case Kind::Number: return std::bit_cast<uint64_t>(a.asNumber()) == std::bit_cast<uint64_t>(b.asNumber());
    case Kind::String: return a.asString() == b.asString();
    default: return false;
  }
}

bool onlySpace(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

class KeptWriter {
 public:
  KeptWriter(const SourceForm& form, const KeptLayout& layout, std::string& out)
      : form_(form), t_(form.text()), out_(out), override_(!layout.indent.empty()) {
    unit_ = override_ ? std::string_view(layout.indent) : form.unit();
    newline_ = form.newline();
    for (size_t feed = t_.find('\n'); feed != std::string_view::npos; feed = t_.find('\n', feed + 1))
      feeds_.push_back(feed);
  }

  void write(const Value& root) {
    if (!form_.usable()) {
      value(root, nullptr, Indent{}, 0);
      run();
      out_.append(newline_);
      return;
    }
    const SourceForm::Node& top = form_.root();
    out_.append(t_.substr(0, top.begin));
    value(root, &top, Indent{lineIndent(top.begin), 0}, 0);
    run();
    out_.append(t_.substr(top.end));
  }

 private:
  struct Entry {
    const SourceForm::Item* item;  // the source's, or null for one written anew
    std::string_view name;         // of a new member
    Value value;
  };
  struct Frame {
    const SourceForm::Node* node;  // the source's container, or null for a new one
    bool object;
    bool expanded;               // new items go on lines of their own
    bool suffixPending = false;  // the entry before `next` still needs its comma
    size_t depth;
    size_t start, end, next;  // its entries in entries_
    Indent close;             // of the line that the closing bracket stands on
    Indent items;             // of new items' lines
    std::string_view memberSeparator;
    std::string_view firstLead;  // before a new first item on the opening line
    std::string_view separator;  // after the comma, before a new item on that line
  };

  // The leading space of the line that holds the byte at i: found among the line feeds, so that a
  // long line is not read back to its start for each of its containers.
  std::string_view lineIndent(size_t i) const {
    const auto feed = std::lower_bound(feeds_.begin(), feeds_.end(), i);
    const size_t from = feed == feeds_.begin() ? 0 : *(feed - 1) + 1;
    size_t k = from;
    while (k < i && (t_[k] == ' ' || t_[k] == '\t')) ++k;
    return t_.substr(from, k - from);
  }

  void putIndent(const Indent& indent) {
    out_.append(indent.base);
    for (size_t i = 0; i < indent.levels; ++i) out_.append(unit_);
  }
  Indent levels(size_t depth) const { return Indent{{}, depth}; }

  // The source's text between two tokens. With an indentation of its own asked for, each line
  // it begins is indented `level` deep, the last one (before the next token) `lastLevel`.
  void trivia(size_t from, size_t to, size_t level, size_t lastLevel) {
    if (!override_) {
      out_.append(t_.substr(from, to - from));
      return;
    }
    size_t i = from;
    while (i < to) {
      const char c = t_[i];
      if (c == '\n') {
        out_.push_back(c);
        ++i;
        while (i < to && (t_[i] == ' ' || t_[i] == '\t')) ++i;
        if (i < to && (t_[i] == '\n' || t_[i] == '\r')) continue;  // an empty line stays empty
        putIndent(levels(i >= to ? lastLevel : level));
        continue;
      }
      size_t end = i + 1;
      if (c == '/' && i + 1 < to && (t_[i + 1] == '/' || t_[i + 1] == '*')) {
        end = t_[i + 1] == '/' ? t_.find('\n', i) : t_.find("*/", i + 2);
        end = end == std::string_view::npos ? to : std::min(to, t_[i + 1] == '/' ? end : end + 2);
      }
      out_.append(t_.substr(i, end - i));
      i = end;
    }
  }

  // Comments on the line of a bracket or an item: a line comment there ends the line, so
  // whatever the merge puts after it must begin on a line of its own.
  void sameLine(size_t from, size_t to) {
    out_.append(t_.substr(from, to - from));
    bool line = false;
    for (size_t i = from; i < to;) {
      if (t_[i] == '/' && i + 1 < to && (t_[i + 1] == '/' || t_[i + 1] == '*')) {
        line = t_[i + 1] == '/';
        const size_t close = line ? std::string_view::npos : t_.find("*/", i + 2);
        i = close == std::string_view::npos ? to : close + 2;
      } else {
        ++i;
      }
    }
    lineOpen_ = line;
  }

  // Ends the line that a line comment left open, unless `next`, the text that comes next,
  // begins by ending it; true when it did.
  bool breakLine(std::string_view next, const Indent& indent) {
    if (!lineOpen_) return false;
    lineOpen_ = false;
    const size_t k = next.find_first_not_of(" \t\r");
    if (k != std::string_view::npos && next[k] == '\n') return false;
    out_.append(newline_);
    putIndent(indent);
    return true;
  }

  void scalar(const Value& v) {
    switch (v.kind()) {
      case Kind::Null: out_.append("null"); return;
      case Kind::Bool: out_.append(v.asBool() ? "true" : "false"); return;
      case Kind::Number: {
        char digits[kMaxNumberText];
        out_.append(digits, formatNumber(v.asNumber(), digits));
        return;
      }
      default: appendMinimalString(v.asString(), out_); return;
    }
  }

  // Writes `v` where the source had `node` (null: nowhere); a container opens a frame.
  void value(const Value& v, const SourceForm::Node* node, const Indent& line, size_t depth) {
    const bool container = v.isObject() || v.isArray();
    if (node != nullptr) {
      const Value& was = node->value;
      if (!container && sameScalar(v, was)) {
        out_.append(t_.substr(node->begin, node->end - node->begin));
        return;
      }
      if ((v.isObject() && was.isObject() && &v.asObject() == &was.asObject()) ||
          (v.isArray() && was.isArray())) {
        openKept(v, *node, depth);
        return;
      }
    }
    if (container) {
      openNew(v, line, depth);
    } else {
      scalar(v);
    }
  }

  void openKept(const Value& v, const SourceForm::Node& node, size_t depth) {
    Frame f{};
    f.node = &node;
    f.object = v.isObject();
    f.depth = depth;
    f.start = f.next = entries_.size();
    const SourceForm::Item* items = node.count > 0 ? &form_.item(node.items) : nullptr;
    if (f.object) {
      const Object& object = v.asObject();
      std::unordered_set<std::string_view> names;
      for (uint32_t i = 0; i < node.count; ++i) {
        names.insert(items[i].name);
        if (items[i].dropped) continue;
        if (const Value* now = object.find(items[i].name); now != nullptr)
          entries_.push_back({&items[i], {}, *now});
      }
      for (const Member& m : object.members())
        if (!names.contains(m.name())) entries_.push_back({nullptr, m.name(), m.value});
    } else {
      matchElements(v.asArray(), node, items);
    }
    f.end = entries_.size();

    bool expanded = false;
    for (uint32_t i = 0; i < node.count && !expanded; ++i)
      expanded =
          t_.substr(items[i].lead, items[i].start - items[i].lead).find('\n') != std::string_view::npos;
    const size_t endFrom = node.count > 0 ? items[node.count - 1].trail : node.openEnd;
    const std::string_view end = t_.substr(endFrom, node.end - 1 - endFrom);
    if (node.count == 0) expanded = end.find('\n') != std::string_view::npos || !form_.oneLine();
    f.expanded = expanded;
    f.close = override_ ? levels(depth) : Indent{lineIndent(node.begin), 0};
    if (override_) {
      f.items = levels(depth + 1);
    } else if (node.count > 0 && expanded) {
      f.items = Indent{lineIndent(items[node.count - 1].start), 0};
    } else {
      f.items = f.close.deeper();
    }
    f.memberSeparator = form_.memberSeparator();
    if (f.object && node.count > 0) {
      const std::string_view between =
          t_.substr(items[0].nameEnd, form_.node(items[0].node).begin - items[0].nameEnd);
      if (between.find_first_not_of(" \t:") == std::string_view::npos) f.memberSeparator = between;
    }
    const auto leadOf = [&](uint32_t i) { return t_.substr(items[i].lead, items[i].start - items[i].lead); };
    f.firstLead = node.count > 0 && onlySpace(leadOf(0)) ? leadOf(0) : std::string_view{};
    f.separator = node.count > 1 && onlySpace(leadOf(1)) ? leadOf(1) : form_.inlineSeparator();

    out_.push_back(f.object ? '{' : '[');
    sameLine(node.begin + 1, node.openEnd);
    frames_.push_back(f);
  }

  // The elements of `now` against the source's: an array or object element is the source's
  // when it is the very one the source held (merged in place), any other when it equals the
  // source's element at that point or a few after it; the source's elements passed over are
  // gone, with their comments.
  void matchElements(const Array& now, const SourceForm::Node& node, const SourceForm::Item* items) {
    constexpr size_t kLookAhead = 64;
    if (node.count > 0 && &now == &node.value.asArray()) {
      for (uint32_t i = 0; i < node.count; ++i) entries_.push_back({&items[i], {}, now[i]});
      return;
    }
    std::unordered_map<const void*, uint32_t> held;
    for (uint32_t i = 0; i < node.count; ++i) {
      const Value& was = form_.node(items[i].node).value;
      if (was.isObject()) held.emplace(&was.asObject(), i);
      if (was.isArray()) held.emplace(&was.asArray(), i);
    }
    std::vector<bool> used(node.count, false);
    size_t next = 0;
    for (const Value& e : now) {
      size_t found = node.count;
      if (e.isObject() || e.isArray()) {
        const void* p = e.isObject() ? static_cast<const void*>(&e.asObject()) : &e.asArray();
        if (auto it = held.find(p); it != held.end() && !used[it->second]) found = it->second;
      } else {
        for (size_t k = next; k < node.count && k < next + kLookAhead; ++k) {
          if (!used[k] && sameScalar(e, form_.node(items[k].node).value)) {
            found = k;
            break;
          }
        }
      }
      if (found == node.count) {
        entries_.push_back({nullptr, {}, e});
        continue;
      }
      used[found] = true;
      next = std::max(next, found + 1);
      entries_.push_back({&items[found], {}, e});
    }
  }

  void openNew(const Value& v, const Indent& line, size_t depth) {
    Frame f{};
    f.object = v.isObject();
    f.depth = depth;
    f.start = f.next = entries_.size();
    if (f.object) {
      for (const Member& m : v.asObject().members()) entries_.push_back({nullptr, m.name(), m.value});
    } else {
      for (const Value& e : v.asArray()) entries_.push_back({nullptr, {}, e});
    }
    f.end = entries_.size();
    if (f.end == f.start) {
      out_.append(f.object ? "{}" : "[]");
      return;
    }
    f.expanded = !form_.usable() || !form_.oneLine();
    f.close = override_ ? levels(depth) : line;
    f.items = f.close.deeper();
    f.memberSeparator = form_.usable() ? form_.memberSeparator() : ": ";
    f.separator = form_.inlineSeparator();
    out_.push_back(f.object ? '{' : '[');
    frames_.push_back(f);
  }

  void prefix(const Frame& f, const Entry& e, bool first) {
    if (e.item != nullptr) {
      const std::string_view lead = t_.substr(e.item->lead, e.item->start - e.item->lead);
      if (breakLine(lead, f.items) && onlySpace(lead)) {
        // Its own space would stand after the indentation just written.
      } else if (first && e.item->lead != f.node->openEnd && onlySpace(lead)) {
        // The items before it are gone: it takes the first one's place on the opening line.
        out_.append(f.firstLead);
      } else {
        trivia(e.item->lead, e.item->start, f.depth + 1, f.depth + 1);
      }
      out_.append(t_.substr(e.item->start, form_.node(e.item->node).begin - e.item->start));
      return;
    }
    if (f.expanded) {
      lineOpen_ = false;
      out_.append(newline_);
      putIndent(f.items);
    } else if (!breakLine({}, f.items)) {
      out_.append(first ? f.firstLead : f.separator);
    }
    if (f.object) {
      appendMinimalString(e.name, out_);
      out_.append(f.memberSeparator);
    }
  }

  void suffix(const Frame& f, const Entry& e, bool last) {
    const bool comma = !last || (f.node != nullptr && f.node->trailingComma);
    if (e.item == nullptr) {
      if (comma) out_.push_back(',');
      return;
    }
    const SourceForm::Item& item = *e.item;
    const uint32_t valueEnd = form_.node(item.node).end;
    out_.append(t_.substr(valueEnd, item.after - valueEnd));
    if (comma) out_.push_back(',');
    const uint32_t from = item.comma ? item.after + 1 : item.after;
    sameLine(from, item.trail);
  }

  void close(const Frame& f) {
    if (f.node != nullptr) {
      const SourceForm::Node& node = *f.node;
      const size_t from = node.count > 0 ? form_.item(node.items + node.count - 1).trail : node.openEnd;
      const std::string_view end = t_.substr(from, node.end - 1 - from);
      if (node.count == 0 && f.end > f.start && f.expanded && end.find('\n') == std::string_view::npos) {
        out_.append(newline_);
        putIndent(f.close);
      } else if (!(breakLine(end, f.close) && onlySpace(end))) {
        trivia(from, node.end - 1, f.depth + 1, f.depth);
      }
    } else if (f.expanded) {
      out_.append(newline_);
      putIndent(f.close);
    }
    out_.push_back(f.object ? '}' : ']');
  }

  // Writes the open frames' entries, without recursion: a document may nest 10000 levels.
  void run() {
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.suffixPending) {
        f.suffixPending = false;
        suffix(f, entries_[f.next - 1], f.next == f.end);
      }
      if (f.next == f.end) {
        close(f);
        entries_.resize(f.start);
        frames_.pop_back();
        continue;
      }
      const Entry e = entries_[f.next];
      prefix(f, e, f.next == f.start);
      ++f.next;
      f.suffixPending = true;
      const SourceForm::Node* node = e.item != nullptr ? &form_.node(e.item->node) : nullptr;
      const Indent line = f.items;
      const size_t depth = f.depth + 1;
      value(e.value, node, line, depth);  // may open a frame: f is not used after this
    }
  }

  const SourceForm& form_;
  std::string_view t_;
  std::string& out_;
  bool override_;
  std::string_view unit_;
  std::string_view newline_;
  bool lineOpen_ = false;  // the text written so far ends in a line comment
  std::vector<Frame> frames_;
  std::vector<Entry> entries_;
  std::vector<size_t> feeds_;  // where the text's line feeds are, in order
};

}  // namespace

void buildKeptText(const Value& root, const SourceForm& form, const KeptLayout& layout, std::string& out) {
  KeptWriter(form, layout, out).write(root);
}

}  // namespace vornelith
