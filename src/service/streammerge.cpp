#include "service/streammerge.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "document/arena.h"
#include "document/object.h"
#include "document/pieces.h"
#include "document/value.h"
#include "service/merger.h"
#include "service/mergeservice.h"
#include "service/modes.h"
#include "system/memory.h"
#include "system/pathwalk.h"
#include "system/replacingfile.h"
#include "system/sys.h"
#include "system/threads.h"

namespace vornelith {

namespace {

using pieces::Span;

// Sources below this size merge the ordinary way: a small merge starts no thread, and below it
// the streamed run measured no faster, at more processor time (10 MB: 1.1 of the wall time, 1.5
// of the CPU; 20 MB: 0.86 and 1.08).
constexpr size_t kStreamFrom = size_t{64} * 1024 * 1024;
size_t streamFrom = kStreamFrom;  // the test hook's, or kStreamFrom
// Sources above this size merge the ordinary way too: the streamed run holds the source's text
// whole, and a text that turns out broken must not have cost memory of its size first (the
// ordinary read stops at its first broken byte, through a window of its own).
constexpr size_t kStreamUpTo = size_t{1} << 30;
// The input a piece takes, about: large enough that a piece costs far more than handing it on.
constexpr size_t kPieceBytes = size_t{256} * 1024;
// What an entry counts for besides its text, so that a run of tiny ones makes a piece too.
constexpr size_t kEntryCost = 64;
// An untouched value is one entry, never split: splitting reads its text once more on the main
// thread, which every worker waits for.
constexpr size_t kSplitFrom = SIZE_MAX;
// A source object that meets a delta object, or a keyed list that meets a delta list, is planned
// member by member (element by element) from this size; a smaller one is merged whole in one
// entry, by a worker.
constexpr size_t kDescendFrom = size_t{1} * 1024 * 1024;
// Levels deeper than this are merged whole: the plan recurses.
constexpr uint32_t kDeepestLevel = 64;
// More workers gain little: the main thread's writing becomes the limit.
constexpr unsigned kMostWorkers = 8;
// The text handed to the destination at once.
constexpr size_t kWriteChunk = size_t{1} * 1024 * 1024;

// Where a run splits its work.
struct Sizes {
  size_t piece;    // kPieceBytes
  size_t split;    // kSplitFrom
  size_t descend;  // kDescendFrom
};
constexpr Sizes kSizes{kPieceBytes, kSplitFrom, kDescendFrom};
// For tests: every level planned, untouched ones too, a few entries a piece.
constexpr Sizes kFinestSizes{256, 0, 0};

bool forced = false;
unsigned forcedWorkers = 0;
bool forcedFinest = false;
std::atomic<size_t> finishedRuns{0};

// The streamed run cannot go on; the ordinary one takes over.
struct Abandoned {};

// The workers a run may have: as many as the process may keep busy, at most kMostWorkers.
unsigned workersFor();

// Whether the object at `top` starts with many small members (kTinyMembers within its first
// kLookAhead bytes): a top level of a million small members is planned one by one on the main
// thread, which costs more than the ordinary run saves (it is merged the ordinary way).
constexpr size_t kLookAhead = size_t{64} * 1024;
constexpr size_t kTinyMembers = 64;
bool startsWithTinyMembers(std::string_view text, Span top) {
  size_t members = 0;
  size_t depth = 0;
  const size_t end = std::min(top.end, top.begin + kLookAhead);
  for (size_t i = top.begin + 1; i < end; ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < end && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    } else if (c == ',' && depth == 0 && ++members >= kTinyMembers) {
      return true;
    }
  }
  return false;
}

// The same of the object that a text's first bytes `start` open, if they open one.
bool startsWithTinyMembers(std::string_view start) {
  const size_t begin = start.find_first_not_of(" \t\n\r");
  return begin != std::string_view::npos && start[begin] == '{' &&
         startsWithTinyMembers(start, Span{begin, start.size()});
}

// The source's text, read into memory of its own.
class SourceText {
 public:
  SourceText() = default;
  ~SourceText() {
    if (data_ != nullptr) LargeBlocks::release(data_, reserved_);
  }
  SourceText(const SourceText&) = delete;
  SourceText& operator=(const SourceText&) = delete;

  // Opens the source as every input is opened (walked) and reads it whole into memory of its
  // own: a regular file of at least `least` bytes, else false. Its status by name comes first,
  // one call: a small file, or a FIFO (whose writer's text only the ordinary read may take), is
  // not opened at all. That look only decides whether to try: the file read is the walk's. The text is read,
  // not mapped: a mapped file that another process shortens faults past its new end and ends the run with
  // SIGBUS, where a read only comes back short (the ordinary read then tells what the text has become).
  // `most` is set to the workers the run may have; on one processor the streamed run would only
  // add its plan to the work, and the text is not read.
  bool load(const std::string& path, size_t least, unsigned& most) {
    const sys::Result<struct stat> looked = sys::stat(path);
    if (!looked.ok() || !regular(looked.value, least)) return false;
    most = workersFor();
    if (most < 2 && !forced) return false;
    const size_t readers = std::min(most, 4u);
    const sys::Result<WalkedFile> opened = walkOpen(path, WalkRules{.flags = O_RDONLY | O_NONBLOCK});
    if (!opened.ok() || !regular(opened.value.status(), least)) return false;
    const auto size = static_cast<size_t>(opened.value.status().st_size);
    // In the kind of page that is cheaper to fill here (huge ones, mostly).
    const size_t reserved = (size + kHugePage - 1) & ~(kHugePage - 1);
    data_ = largeBlocks().reserve(reserved);
    if (data_ == nullptr) return false;
    reserved_ = reserved;
    size_ = size;
    const int fd = opened.value.fd();
    char* to = static_cast<char*>(data_);
    // Its start first: a top level of many small members is merged the ordinary way, and the
    // rest of its text is then never read here.
    const size_t first = std::min(size, kLookAhead);
    if (!readPart(fd, to, 0, first)) return false;
    if (!forced && startsWithTinyMembers(std::string_view(to, first))) return false;
    // A large text is read in parts by threads at once: filling its pages is most of the work.
    // (Forced, as the tests do, from two huge pages, so that a test of a few MB reads in parts.)
    const size_t rest = size - first;
    const size_t parts =
        std::min<size_t>(readers, std::max<size_t>(1, rest / (forced ? kHugePage : kReadPart)));
    if (parts <= 1) return readPart(fd, to, first, size);
    const size_t partSize = (rest / parts + kHugePage - 1) & ~(kHugePage - 1);
    std::vector<char> ok(parts, 0);
    {
      const SignalsBlocked blocked;  // only the main thread runs handlers and ends on a signal
      if (!blocked.ok()) return readPart(fd, to, first, size);
      const auto read = [&ok, fd, to, first, size, partSize](size_t k) {
        const size_t from = std::min(size, first + k * partSize);
        ok[k] = readPart(fd, to, from, std::min(size, from + partSize)) ? 1 : 0;
      };
      std::vector<std::thread> threads;
      size_t started = 1;  // parts 1 to started - 1 have a thread of their own
      try {
        threads.reserve(parts - 1);
        for (; started < parts; ++started) threads.emplace_back(read, started);
      } catch (...) {
        // Fewer threads: this one reads the parts that have none.
      }
      read(0);
      for (size_t k = started; k < parts; ++k) read(k);
      for (std::thread& thread : threads) thread.join();
    }
    return std::all_of(ok.begin(), ok.end(), [](char part) { return part != 0; });
  }

  // Reads bytes [from, end) of the file to the same place of `to`; false on a failure or a file
  // that became shorter.
  static bool readPart(int fd, char* to, size_t from, size_t end) {
    for (size_t done = from; done < end;) {
      const sys::Result<size_t> got = sys::pread(fd, to + done, end - done, static_cast<off_t>(done));
      if (!got.ok() || got.value == 0) return false;
      done += got.value;
    }
    return true;
  }

  std::string_view text() const { return {static_cast<const char*>(data_), size_}; }

  static bool regular(const struct stat& status, size_t least) {
    return S_ISREG(status.st_mode) && status.st_size > 0 && static_cast<size_t>(status.st_size) >= least &&
           static_cast<size_t>(status.st_size) <= kStreamUpTo;
  }

  // Gives back the pages that lie wholly inside `span`, once nothing reads it again. Read after
  // that, they hold zeros, which no piece accepts: the run would fall back, never go wrong.
  void drop(Span span) const {
    constexpr size_t kPage = 4096;
    const auto base = reinterpret_cast<uintptr_t>(data_);
    const uintptr_t from = (base + span.begin + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = (base + span.end) & ~(kPage - 1);
    if (to > from) (void)sys::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }

 private:
  static constexpr size_t kReadPart = size_t{16} << 20;  // a thread reads no less

  void* data_ = nullptr;
  size_t size_ = 0;
  size_t reserved_ = 0;
};

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The span of a text that is one object with space around it, found without reading what is
// between its first and last bytes: its first byte after space '{', its last before space '}'.
// The plan's split then reads it whole, and checks that the object closes at its last byte (a
// text with more after its top-level value ends in '}' too).
bool objectAround(std::string_view text, Span& top) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  if (end - begin < 2 || text[begin] != '{' || text[end - 1] != '}') return false;
  top = Span{begin, end};
  return true;
}

// One step of the written text, in order: a level opened or closed (written by the main thread),
// or an entry of the level on top, which a worker makes: nothing, or its text (the member's name
// and value, or an element).
enum class Work : uint8_t {
  Open,   // a level begins: an object or array member (or the top level) written entry by entry
  Close,  // the level on top ends
  Copy,   // an untouched value of the source: its canonical text
  Check,  // a value the result leaves out (an earlier duplicate): read only, as the reader would
  Merge,  // the source's value (or none) merged with the delta's
  Part,   // while planning: a top-level member planned apart (its index in span.begin)
};

struct Slot {
  Work work = Work::Copy;
  bool array = false;      // Open: the level is an array
  bool named = false;      // the entry is an object member: its name goes before its value
  bool hasSource = false;  // Merge: the source holds the value at `span` (else it has none)
  bool dropEmpty = false;  // Merge: an element that ends up {} is left out (keyed lists)
  uint32_t depth = 0;      // of the entry's value; Open: of the level
  std::string_view name;   // the member's name; for Merge in a keyed list, the key
  Span span;
  const Value* delta = nullptr;  // Merge
};

Slot of(Work work, uint32_t depth, std::string_view name = {}, Span span = {}) {
  Slot slot;
  slot.work = work;
  slot.depth = depth;
  slot.name = name;
  slot.span = span;
  return slot;
}
Slot checked(uint32_t depth, Span span) { return of(Work::Check, depth, {}, span); }
Slot copied(bool named, uint32_t depth, std::string_view name, Span span) {
  Slot slot = of(Work::Copy, depth, name, span);
  slot.named = named;
  return slot;
}
// A member (named) or a keyed list's element (named by its key, and left out when it ends up
// {}), the source's value at `span` or none merged with the delta's.
Slot merged(bool named, uint32_t depth, std::string_view name, const Span* span, const Value* delta) {
  Slot slot = of(Work::Merge, depth, name, span != nullptr ? *span : Span{});
  slot.named = named;
  slot.dropEmpty = !named;
  slot.hasSource = span != nullptr;
  slot.delta = delta;
  return slot;
}

// The slots of a merge: the source's text and the delta's tree walked together. Where both give
// objects, level by level; where a keyed list meets its delta cleanly, element by element; the
// rest whole.
class Plan {
 public:
  // A member of the top level that both documents hold, large enough to be planned level by
  // level: planned apart, by its own Plan, on a thread of its own.
  struct Part {
    pieces::MemberSpan member;
    const Value* delta;
  };

  // With `parts`, the top level's large members that both hold go there, each a Part slot.
  Plan(std::string_view text, Arena& arena, const Sizes& sizes, std::vector<Part>* parts = nullptr)
      : text_(text), arena_(arena), sizes_(sizes), parts_(parts) {}

  void root(Span object, const Object& delta) {
    open(false, {}, 0);
    mergeObject(object, 0, delta);
    close();
  }

  // A part: a member of the top level.
  void part(const Part& part) { both(part.member, *part.delta, 1); }

  std::vector<Slot>& slots() { return slots_; }

 private:
  // The members of the object at `span` (at `depth`), each name once, in name order, with its
  // last value; the values of earlier ones are only read.
  std::vector<pieces::MemberSpan> membersOf(Span span, uint32_t depth) {
    std::vector<pieces::MemberSpan> members;
    if (!pieces::splitObject(text_, span, arena_, members) || !closesAtEnd(span, members)) throw Abandoned{};
    if (members.size() < 2) return members;
    // Ordered as the writer orders a parsed object: an object of the names, each holding its
    // member's index, folded (the last of a name kept) and put in name order by the object.
    std::vector<Member> held(members.size());
    for (size_t i = 0; i < members.size(); ++i)
      held[i] = arena_.member(members[i].name, Value::number(static_cast<double>(i)));
    std::vector<const Member*> order;
    Object::make(arena_, held, true)->appendInNameOrder(order);
    std::vector<bool> kept(members.size(), false);
    std::vector<pieces::MemberSpan> sorted;
    sorted.reserve(order.size());
    for (const Member* m : order) {
      const auto i = static_cast<size_t>(m->value.asNumber());
      kept[i] = true;
      sorted.push_back(members[i]);
    }
    for (size_t i = 0; i < members.size(); ++i)
      if (!kept[i]) add(checked(depth + 1, members[i].value));
    return sorted;
  }

  // Whether the object at `span` closes at its last byte: after its last member (or its
  // opening bracket) nothing but space before it.
  bool closesAtEnd(Span span, const std::vector<pieces::MemberSpan>& members) const {
    size_t at = members.empty() ? span.begin + 1 : members.back().value.end;
    while (at < span.end && isSpace(text_[at])) ++at;
    return at + 1 == span.end && text_[at] == '}';
  }

  void mergeObject(Span span, uint32_t depth, const Object& delta) {
    const std::vector<pieces::MemberSpan> members = membersOf(span, depth);
    std::vector<const Member*> changes;
    delta.appendInNameOrder(changes);
    // Room for this level's slots at once: a million members would copy the plan a dozen times.
    const size_t need = slots_.size() + members.size() + changes.size() + 2;
    if (need > slots_.capacity()) slots_.reserve(std::max(need, 2 * slots_.capacity()));
    size_t i = 0;
    size_t j = 0;
    while (i < members.size() || j < changes.size()) {
      if (j == changes.size() || (i < members.size() && members[i].name < changes[j]->name())) {
        untouched(members[i].name, true, members[i].value, depth + 1);
        ++i;
      } else if (i == members.size() || changes[j]->name() < members[i].name) {
        add(merged(true, depth + 1, changes[j]->name(), nullptr, &changes[j]->value));
        ++j;
      } else {
        both(members[i], changes[j]->value, depth + 1);
        ++i;
        ++j;
      }
    }
  }

  // A value the delta leaves as it is.
  void untouched(std::string_view name, bool named, Span span, uint32_t depth) {
    if (span.size() >= sizes_.split && depth < kDeepestLevel) {
      if (text_[span.begin] == '{') {
        open(false, name, depth, named);
        for (const pieces::MemberSpan& m : membersOf(span, depth))
          untouched(m.name, true, m.value, depth + 1);
        close();
        return;
      }
      if (text_[span.begin] == '[') {
        std::vector<Span> elements;
        if (!pieces::splitArray(text_, span, elements)) throw Abandoned{};
        open(true, name, depth, named);
        for (const Span& element : elements) untouched({}, false, element, depth + 1);
        close();
        return;
      }
    }
    add(copied(named, depth, name, span));
  }

  // A member both hold.
  void both(const pieces::MemberSpan& member, const Value& delta, uint32_t depth) {
    if (member.value.size() >= sizes_.descend && depth < kDeepestLevel) {
      if (parts_ != nullptr && depth == 1 &&
          (text_[member.value.begin] == '{' || text_[member.value.begin] == '[')) {
        add(of(Work::Part, depth, member.name, Span{parts_->size(), 0}));
        parts_->push_back(Part{member, &delta});
        return;
      }
      if (text_[member.value.begin] == '{' && delta.isObject()) {
        open(false, member.name, depth);
        mergeObject(member.value, depth, delta.asObject());
        close();
        return;
      }
      if (text_[member.value.begin] == '[' && keyedList(member, delta, depth)) return;
    }
    add(merged(true, depth, member.name, &member.value, &delta));
  }

  // A source array whose delta is a keyed list, element by element where that is clean: every
  // source element keyed, no key twice, every delta element keyed. The result is the keyed
  // merge's: the source's elements in order, each matched one merged with its delta element, then
  // the delta's others in the order of its index; elements that end up {} left out. False, with
  // nothing planned, for anything else (merged whole then).
  bool keyedList(const pieces::MemberSpan& member, const Value& delta, uint32_t depth) {
    const Array* given = nullptr;
    std::string_view keyField = "name";
    if (delta.isArray()) {
      given = &delta.asArray();
    } else if (delta.isObject()) {
      const Value* elements = delta.asObject().find("value");
      const Value* prop = delta.asObject().find("prop");
      if (elements == nullptr || !elements->isArray() || prop == nullptr || !prop->isString()) return false;
      given = &elements->asArray();
      keyField = prop->asString();
    } else {
      return false;
    }
    std::vector<Span> elements;
    if (!pieces::splitArray(text_, member.value, elements)) throw Abandoned{};
    if (elements.empty()) return false;
    std::vector<std::string_view> keys(elements.size());
    std::unordered_set<std::string_view> sourceKeys;
    sourceKeys.reserve(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      if (pieces::keyOf(text_, elements[i], keyField, arena_, keys[i]) != pieces::Key::String) return false;
      if (!sourceKeys.insert(keys[i]).second) return false;
    }
    // The delta's index as the keyed merge makes it: of elements sharing a key, the first one's
    // place and the last one's value.
    Member* indexed = arena_.allocateArray<Member>(given->size());
    size_t count = 0;
    for (const Value& element : *given) {
      const Value* key = element.isObject() ? element.asObject().findByScan(keyField) : nullptr;
      if (key == nullptr || !key->isString()) return false;
      indexed[count++] = arena_.member(key->asString(), element);
    }
    const Object* index = new (arena_.allocate(sizeof(Object))) Object(arena_, indexed, count, true);
    open(true, member.name, depth);
    for (size_t i = 0; i < elements.size(); ++i) {
      if (const Value* change = index->find(keys[i]); change != nullptr) {
        add(merged(false, depth + 1, keys[i], &elements[i], change));
      } else {
        untouched({}, false, elements[i], depth + 1);
      }
    }
    for (const Member& m : index->members())
      if (!sourceKeys.contains(m.name())) add(merged(false, depth + 1, m.name(), nullptr, &m.value));
    close();
    return true;
  }

  void open(bool array, std::string_view name, uint32_t depth, bool named = true) {
    Slot slot = of(Work::Open, depth, name);
    slot.array = array;
    slot.named = named && depth > 0;
    add(slot);
  }
  void close() { add(of(Work::Close, 0)); }
  void add(const Slot& slot) { slots_.push_back(slot); }

  std::string_view text_;
  Arena& arena_;
  const Sizes& sizes_;
  std::vector<Part>* parts_;
  std::vector<Slot> slots_;
};

// A run of consecutive slots that one worker makes at once.
struct Piece {
  size_t from;
  size_t to;
};

std::vector<Piece> cut(const std::vector<Slot>& slots, size_t pieceBytes) {
  std::vector<Piece> cuts;
  size_t from = 0;
  size_t cost = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    cost += kEntryCost + slots[i].span.size();
    if (cost >= pieceBytes) {
      cuts.push_back(Piece{from, i + 1});
      from = i + 1;
      cost = 0;
    }
  }
  if (from < slots.size()) cuts.push_back(Piece{from, slots.size()});
  return cuts;
}

// What a worker made of a piece: the entries' texts one after the other, and where each slot's
// ends (an entry left out, and every Open and Close, has none).
struct PieceText {
  std::string text;
  std::vector<size_t> ends;
};

// Makes pieces, one after the other, in memory of its own that each piece reuses.
class Worker {
 public:
  Worker(const SourceText& source, const IMergeMode& mode)
      : source_(source), text_(source.text()), mode_(mode) {}

  // False when anything of the piece fails.
  bool make(const Slot* slots, size_t count, PieceText& out) {
    out.text.clear();
    out.ends.clear();
    arena_.reset();
    for (size_t i = 0; i < count; ++i) {
      if (!entry(slots[i], out.text)) return false;
      out.ends.push_back(out.text.size());
      if (slots[i].span.size() >= kDropFrom) source_.drop(slots[i].span);
    }
    return true;
  }

 private:
  static constexpr size_t kDropFrom = size_t{64} * 1024;

  bool entry(const Slot& slot, std::string& out) {
    switch (slot.work) {
      case Work::Open:
      case Work::Close:
      case Work::Part: return true;
      case Work::Copy:
        // Through a text of its own: appending to the piece's long one costs as much as it holds.
        scratch_.clear();
        if (!pieces::appendCanonical(text_, slot.span, slot.depth, scratch_)) return false;
        if (slot.named) pieces::appendNameText(slot.name, out);
        out.append(scratch_);
        return true;
      case Work::Check:
        scratch_.clear();
        return pieces::appendCanonical(text_, slot.span, slot.depth, scratch_);
      case Work::Merge: return merge(slot, out);
    }
    return false;
  }

  // The merge of one member (or element) on its own: a source object that holds it (or nothing)
  // and a delta object that holds the delta's value, merged as the whole document would be.
  bool merge(const Slot& slot, std::string& out) {
    Arena& arena = arena_;
    Member held;
    if (slot.hasSource) {
      Value value;
      if (!pieces::parseSpan(text_, slot.span, slot.depth, arena, value)) return false;
      held = arena.member(slot.name, value);
    }
    Object* source = Object::make(arena, std::span<const Member>(&held, slot.hasSource ? 1 : 0), false);
    const Member change = arena.member(slot.name, *slot.delta);
    const Object* delta = Object::make(arena, std::span<const Member>(&change, 1), false);
    Merger merger(mode_, arena);
    if (!merger.run(*source, *delta).ok()) return false;
    const Value* result = source->find(slot.name);
    if (result == nullptr) return true;
    if (slot.dropEmpty && result->isObject() && result->asObject().empty()) return true;
    if (slot.named) pieces::appendNameText(slot.name, out);
    pieces::appendValueText(*result, slot.depth, out);
    return true;
  }

  const SourceText& source_;
  std::string_view text_;
  const IMergeMode& mode_;
  Arena arena_;  // what a piece parses and merges, emptied for the next one
  std::string scratch_;
};

// Puts the pieces' entries together with the separators, indentation and brackets of their
// levels, as the writer writes a whole document.
class Assembler {
 public:
  void take(const Slot* slots, size_t count, const PieceText& piece) {
    size_t from = 0;
    for (size_t i = 0; i < count; ++i) {
      const Slot& slot = slots[i];
      const size_t to = piece.ends[i];
      switch (slot.work) {
        case Work::Open:
          if (!levels_.empty()) {
            entry();
            if (slot.named) pieces::appendNameText(slot.name, text_);
          }
          levels_.push_back(Level{slot.array, slot.depth, 0});
          break;
        case Work::Close: {
          const Level level = levels_.back();
          levels_.pop_back();
          if (level.entries == 0) {
            text_.append(level.array ? "[]" : "{}");
          } else {
            text_.push_back('\n');
            text_.append(level.depth, '\t');
            text_.push_back(level.array ? ']' : '}');
          }
          if (levels_.empty()) text_.push_back('\n');
          break;
        }
        default:
          if (to > from) {
            entry();
            text_.append(piece.text, from, to - from);
          }
          break;
      }
      from = to;
    }
  }

  std::string& text() { return text_; }

 private:
  struct Level {
    bool array;
    uint32_t depth;
    size_t entries;
  };

  // The separator and indentation before an entry of the level on top (its bracket before the
  // first).
  void entry() {
    Level& level = levels_.back();
    text_.push_back(level.entries++ == 0 ? (level.array ? '[' : '{') : ',');
    text_.push_back('\n');
    text_.append(level.depth + 1, '\t');
  }

  std::vector<Level> levels_;
  std::string text_;
};

// Makes every piece on `workers` threads (1: on this one) and hands each to `take` in order, on
// this thread. False when a piece failed or `take` answered false.
template <typename Take>
bool makePieces(const std::vector<Slot>& slots, const std::vector<Piece>& cuts, const SourceText& source,
                const IMergeMode& mode, unsigned workers, Take take) {
  if (workers <= 1) {
    Worker worker(source, mode);
    PieceText text;
    for (const Piece& piece : cuts) {
      if (!worker.make(&slots[piece.from], piece.to - piece.from, text)) return false;
      if (!take(&slots[piece.from], piece.to - piece.from, text)) return false;
    }
    return true;
  }

  // A ring of texts: piece i is made into texts[i % ring] once piece i - ring was handed on.
  const size_t ring = size_t{2} * workers;
  std::vector<PieceText> texts(ring);
  std::vector<size_t> ready(ring, 0);  // of each text, 1 + the piece made into it, 0 while none
  std::mutex lock;
  std::condition_variable wanted;
  std::condition_variable made;
  size_t next = 0;
  size_t handed = 0;
  bool stop = false;
  bool failed = false;

  auto work = [&] {
    Worker worker(source, mode);
    for (;;) {
      size_t i = 0;
      {
        std::unique_lock<std::mutex> hold(lock);
        wanted.wait(hold, [&] { return stop || (next < cuts.size() && next < handed + ring); });
        if (stop) return;
        i = next++;
      }
      bool ok = false;
      try {
        ok = worker.make(&slots[cuts[i].from], cuts[i].to - cuts[i].from, texts[i % ring]);
      } catch (...) {
        ok = false;  // memory: the ordinary run reports it
      }
      {
        const std::lock_guard<std::mutex> hold(lock);
        if (!ok) failed = true;
        ready[i % ring] = i + 1;
      }
      made.notify_all();
    }
  };

  std::vector<std::thread> threads;
  {
    const SignalsBlocked blocked;  // only the main thread runs handlers and ends on a signal
    if (blocked.ok()) {
      try {
        for (unsigned k = 0; k < workers; ++k) threads.emplace_back(work);
      } catch (...) {
        // Fewer threads than asked for: those that started do the work.
      }
    }
  }
  bool ok = !threads.empty();
  try {
    for (size_t i = 0; ok && i < cuts.size(); ++i) {
      {
        std::unique_lock<std::mutex> hold(lock);
        made.wait(hold, [&] { return failed || ready[i % ring] == i + 1; });
        if (failed) {
          ok = false;
          break;
        }
      }
      ok = take(&slots[cuts[i].from], cuts[i].to - cuts[i].from, texts[i % ring]);
      {
        const std::lock_guard<std::mutex> hold(lock);
        ready[i % ring] = 0;
        handed = i + 1;
      }
      wanted.notify_all();
    }
  } catch (...) {
    ok = false;
  }
  {
    const std::lock_guard<std::mutex> hold(lock);
    stop = true;
  }
  wanted.notify_all();
  for (std::thread& thread : threads) thread.join();
  return ok;
}

// Makes here what reading the delta's objects may still make in them (the fold of names held
// twice, the name order of a large one, its index), so that the workers, each of which reads its
// own part of the delta, change nothing in them and take nothing from the delta's arena.
void settle(const Value& delta) {
  std::vector<const Object*> objects;
  std::vector<const Array*> arrays;
  if (delta.isObject()) objects.push_back(&delta.asObject());
  const auto hold = [&](const Value& v) {
    if (v.isObject()) objects.push_back(&v.asObject());
    if (v.isArray()) arrays.push_back(&v.asArray());
  };
  while (!objects.empty() || !arrays.empty()) {
    if (!arrays.empty()) {
      const Array* array = arrays.back();
      arrays.pop_back();
      for (const Value& element : *array) hold(element);
      continue;
    }
    const Object* object = objects.back();
    objects.pop_back();
    (void)object->slotsInNameOrder();
    (void)object->find("value");  // a keyed list's directive is looked into
    for (const Member& m : object->members()) hold(m.value);
  }
}

// Plans the parts of `top` (a plan of the top level) on up to `workers` threads, each part into
// an arena of `arenas`, and puts their slots in the places of the Part slots.
std::vector<Slot> planParts(std::string_view text, const Sizes& sizes, const std::vector<Plan::Part>& parts,
                            const std::vector<Slot>& top, unsigned workers,
                            std::vector<std::unique_ptr<Arena>>& arenas) {
  std::vector<std::vector<Slot>> planned(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) arenas.push_back(std::make_unique<Arena>());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    for (size_t i = 0; !failed && (i = next.fetch_add(1)) < parts.size();) {
      try {
        Plan plan(text, *arenas[i], sizes);
        plan.part(parts[i]);
        planned[i] = std::move(plan.slots());
      } catch (...) {
        failed = true;  // a text it cannot split, or memory: the ordinary run follows
      }
    }
  };
  std::vector<std::thread> threads;
  {
    const SignalsBlocked blocked;
    if (blocked.ok()) {
      try {
        for (size_t k = 1; k < std::min<size_t>(workers, parts.size()); ++k) threads.emplace_back(work);
      } catch (...) {
        // Fewer threads: this one and those that started plan every part.
      }
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
  if (failed) throw Abandoned{};
  std::vector<Slot> slots;
  size_t count = top.size();
  for (const std::vector<Slot>& part : planned) count += part.size();
  slots.reserve(count);
  for (const Slot& slot : top) {
    if (slot.work != Work::Part) {
      slots.push_back(slot);
    } else {
      const std::vector<Slot>& part = planned[slot.span.begin];
      slots.insert(slots.end(), part.begin(), part.end());
    }
  }
  return slots;
}

unsigned workersFor() {
  if (forced) return std::max(1U, forcedWorkers);
  return std::min(usableProcessors(), kMostWorkers);
}

// A second hold on a walked destination (the same open file, so the lock stays with both), for
// the replacement to take over while the lock keeps its own.
bool copyOf(const WalkedFile& file, WalkedFile& copy) {
  int fd = -1;
  int folder = -1;
  if (file.fd() >= 0) {
    const sys::Result<int> made = sys::dup(file.fd());
    if (!made.ok()) return false;
    fd = made.value;
  }
  if (file.folder() >= 0) {
    const sys::Result<int> made = sys::dup(file.folder());
    if (!made.ok()) {
      sys::closeQuietly(fd);
      return false;
    }
    folder = made.value;
  }
  copy = WalkedFile(fd, folder, file.name(), file.status());
  if (file.contended()) copy.setContended();
  return true;
}

bool defaultRead(const ReadOptions& read) {
  return !read.strictEnd && read.failedAt == nullptr && read.numberLosses == nullptr && !read.comments &&
         read.sawComments == nullptr && read.form == nullptr;
}

}  // namespace

bool streamable(const MergeJob& job) {
  const bool knownMode = std::any_of(std::begin(kModes), std::end(kModes),
                                     [&job](const ModeRow& row) { return row.mode == job.mode; });
  return knownMode && job.inputs.size() == 2 && job.step == nullptr && job.observer == nullptr &&
         !job.makeText && job.sourceForm == nullptr && job.output == MergeOutput::File &&
         defaultRead(job.read) &&
         std::all_of(job.inputs.begin(), job.inputs.end(),
                     [](const MergeInput& input) { return input.fd < 0 && input.kept == nullptr; });
}

StreamedRun streamMerge(const MergeJob& job, DestinationLock& lock) {
  StreamedRun run;
  try {
    SourceText source;
    unsigned most = 0;
    if (!source.load(job.inputs[0].path, forced ? 1 : streamFrom, most)) return run;
    const std::string_view text = source.text();
    Span top;
    if (!(objectAround(text, top) || pieces::topLevel(text, top)) || text[top.begin] != '{') return run;

    Arena arena;  // the delta and what the plan makes
    Value delta;
    if (!mergeServiceImpl().parseFile(job.inputs[1].path, arena, delta, job.read).ok() || !delta.isObject())
      return run;
    const Sizes& sizes = forced && forcedFinest ? kFinestSizes : kSizes;
    if (most > 1) settle(delta);
    // The top level on this thread; its large members that the delta reaches, each on a thread.
    std::vector<Plan::Part> parts;
    Plan plan(text, arena, sizes, &parts);
    plan.root(top, delta.asObject());
    std::vector<std::unique_ptr<Arena>> partArenas;  // what the parts' plans decode and index
    const std::vector<Slot> slots = parts.empty()
                                        ? std::move(plan.slots())
                                        : planParts(text, sizes, parts, plan.slots(), most, partArenas);
    const std::vector<Piece> cuts = cut(slots, sizes.piece);

    // The destination, as the ordinary run takes it once the merge went through; the lock keeps
    // its hold, for the ordinary run when this one stops.
    if (lock.missing()) {
      run.created = true;
      run.creating = lock.takeCreating(job.destination, 0666);
    }
    std::optional<ReplacingFile> file;
    if (run.creating.ok()) {
      WalkedFile opened;
      if (!copyOf(lock.file(), opened)) return run;
      file.emplace(job.destination);
      const bool walked = opened.fd() >= 0 || opened.folder() >= 0;
      if (!(walked ? file->open(std::move(opened), 0666) : file->open(0666)).ok()) return run;
    }

    Assembler assembler;
    const auto hand = [&](bool last) {
      std::string& written = assembler.text();
      if (!last && written.size() < kWriteChunk) return true;
      const bool ok = !file || file->write(written).ok();
      written.clear();
      return ok;
    };
    const auto workers = static_cast<unsigned>(std::min<size_t>(most, cuts.size()));
    const bool made = makePieces(slots, cuts, source, *job.mode, workers,
                                 [&](const Slot* from, size_t count, const PieceText& piece) {
                                   assembler.take(from, count, piece);
                                   return hand(false);
                                 });
    if (!made || !hand(true)) return run;
    run.written = file ? file->commit() : std::move(run.creating);
    run.done = true;
    finishedRuns.fetch_add(1, std::memory_order_relaxed);
  } catch (const Abandoned&) {
    run.done = false;
  } catch (const std::bad_alloc&) {
    run.done = false;  // the ordinary run meets it too, and reports it
  }
  return run;
}

void forceStreaming(bool on, unsigned threads, bool finest) {
  forced = on;
  forcedWorkers = threads;
  forcedFinest = finest;
}

size_t streamedJobs() { return finishedRuns.load(std::memory_order_relaxed); }

void streamingFrom(size_t bytes) { streamFrom = bytes == 0 ? kStreamFrom : bytes; }

}  // namespace vornelith
