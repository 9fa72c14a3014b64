#include "document/object.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "document/arena.h"
#include "document/scan.h"
#include "system/memory.h"

namespace vornelith {

namespace {

// Seeded once per process, so that crafted member names cannot force collisions.
uint64_t processSeed() {
  static const uint64_t seed = randomBits() | 1;
  return seed;
}

__extension__ typedef unsigned __int128 uint128;

inline uint64_t mix(uint64_t a, uint64_t b) {
  uint128 product = static_cast<uint128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// The last n bytes (1 to 7) before `end` as a word, in memory order from its low byte, zeros
// above them; from loads of the name's own bytes only. `size` is the whole name's.
inline uint64_t lastBytes(const unsigned char* end, size_t n, size_t size) {
  if constexpr (std::endian::native == std::endian::little) {
    if (size >= 8) {
      // The name's last 8 bytes, those before the n shifted out.
      uint64_t w;
      std::memcpy(&w, end - 8, 8);
      return w >> (8 * (8 - n));
    }
  }
  return scan::bytesAsWord(end - n, n);
}

uint64_t hashName(std::string_view name) {
  constexpr uint64_t k1 = 0xa0761d6478bd642full, k2 = 0xe7037ed1a0b428dbull;
  const uint64_t seed = processSeed();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name.data());
  const size_t size = name.size();
  size_t n = size;
  uint64_t h = seed ^ (n * k1);
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix(h ^ w, k2);
    p += 8;
    n -= 8;
  }
  if (n > 0) h = mix(h ^ lastBytes(p + n, n, size) ^ (static_cast<uint64_t>(n) << 59), k1);
  return mix(h, k2 ^ seed);
}

// Member counts are 32 bits wide: more members than that cannot be held, like any other
// allocation that fails.
inline uint32_t checkedCount(size_t n) {
  if (n >= (size_t{1} << 30) - 1) throw std::bad_alloc();
  return static_cast<uint32_t>(n);
}

inline bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Names compared as unsigned bytes, a prefix first.
inline int compareNames(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0])
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]) ? -1 : 1;
  size_t n = std::min(a.size(), b.size());
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

static_assert(sizeof(Object) == 16, "an object header takes 16 bytes");
static_assert(alignof(Arena) > 1, "the low bit of an arena's address is free for a mark");

Object::Object(Arena& arena, Member* members, size_t count, bool mayHaveDuplicates)
    : arenaOrBookkeeping_(reinterpret_cast<uintptr_t>(&arena) | kArenaMark),
      count_(checkedCount(count)),
      capacity_(count_ | (mayHaveDuplicates && count > 1 ? kUnfolded : 0)) {
  if (count > 0 && members != memberArray()) bookkeeping().members = members;
}

Object* Object::make(Arena& arena, std::span<const Member> members, bool mayHaveDuplicates) {
  // The members right after the object, in one allocation: most objects are small.
  static_assert(sizeof(Object) % alignof(Member) == 0);
  void* block = arena.allocate(sizeof(Object) + members.size_bytes());
  Member* copy = nullptr;
  if (!members.empty()) {
    copy = reinterpret_cast<Member*>(static_cast<char*>(block) + sizeof(Object));
    std::memcpy(static_cast<void*>(copy), members.data(), members.size_bytes());
  }
  return new (block) Object(arena, copy, members.size(), mayHaveDuplicates);
}

Object::Object(Arena& arena, Member* growableMembers, size_t count, size_t capacity, bool mayHaveDuplicates)
    : Object(arena, growableMembers, count, mayHaveDuplicates) {
  capacity_ =
      static_cast<uint32_t>(std::min<size_t>(capacity, kCapacityMask)) | kGrowable | (capacity_ & kUnfolded);
}

Object::Bookkeeping& Object::bookkeeping() const {
  if (Bookkeeping* existing = bookkeepingIfAny(); existing != nullptr) return *existing;
  Arena& a = arena();
  Bookkeeping* made = new (a.allocateFromAnyThread(sizeof(Bookkeeping))) Bookkeeping();
  made->arena = &a;
  made->members = memberArray();
  arenaOrBookkeeping_ = reinterpret_cast<uintptr_t>(made);
  return *made;
}

size_t Object::size() const {
  prepare();
  const Bookkeeping* book = bookkeepingIfAny();
  return count_ - (book == nullptr ? 0 : book->removed);
}

// The index and the name order of a large object are replaced when they grow: large ones are
// blocks of their own, so that the one replaced is given back at once.
uint32_t* Object::newIndexArray(size_t n) const {
  if (n < kGrowableFrom) return static_cast<uint32_t*>(arena().allocateFromAnyThread(n * sizeof(uint32_t)));
  return static_cast<uint32_t*>(arena().allocateGrowableFromAnyThread(n * sizeof(uint32_t)));
}

bool Object::buildIndex(size_t tableSize, bool unlessDuplicates) const {
  Bookkeeping& book = bookkeeping();
  const Member* const members = memberArray();
  if (book.table != nullptr) arena().releaseGrowableFromAnyThread(book.table);  // nothing for a small one
  book.table = newIndexArray(tableSize);
  std::memset(book.table, 0, tableSize * sizeof(uint32_t));
  book.tableBits = static_cast<uint8_t>(__builtin_ctzll(tableSize));
  // Once the object is folded (and set() never adds a name twice) the live slots' names differ:
  // each goes to the first empty entry of its probe sequence, and no name is compared (on a
  // million-member object each comparison is a cache miss). Before folding, a name is compared
  // with those of the entries on its way whose hash bits match its own, and the first that is
  // the same ends the build. The entries of a large table are misses too: a batch's are fetched
  // while the batch before it is placed.
  const uint32_t mask = tableMask();
  constexpr size_t kBatch = 16;
  uint64_t hashes[2][kBatch];
  auto fetch = [&](size_t from, uint64_t* hash) {
    const size_t n = std::min<size_t>(kBatch, count_ - from);
    for (size_t k = 0; k < n; ++k) {
      hash[k] = hashName(members[from + k].name());
      __builtin_prefetch(&book.table[hash[k] & mask], 1);
    }
  };
  if (count_ > 0) fetch(0, hashes[0]);
  for (size_t from = 0, batch = 0; from < count_; from += kBatch, batch ^= 1) {
    if (from + kBatch < count_) fetch(from + kBatch, hashes[batch ^ 1]);
    const uint64_t* hash = hashes[batch];
    const size_t n = std::min<size_t>(kBatch, count_ - from);
    for (size_t k = 0; k < n; ++k) {
      if (members[from + k].value.removed()) continue;
      size_t e = hash[k] & mask;
      const uint32_t tag = entryFor(hash[k], mask, 0);
      for (; book.table[e] != 0; e = (e + 1) & mask) {
        if (unlessDuplicates && (book.table[e] & ~mask) == tag &&
            sameName(members[(book.table[e] & mask) - 1].name(), members[from + k].name())) {
          arena().releaseGrowableFromAnyThread(book.table);  // nothing for a small one
          book.table = nullptr;
          book.tableBits = 0;
          return false;
        }
      }
      book.table[e] = entryFor(hash[k], mask, static_cast<uint32_t>(from + k + 1));
    }
  }
  return true;
}

// The table entry holding `name`, or the empty entry where it would go. An entry may point at a
// deleted slot: the name was there once, and set() reuses the entry.
uint32_t* Object::lookupSlot(std::string_view name, uint64_t hash) const {
  const Member* const members = memberArray();
  const uint32_t mask = tableMask();
  const uint32_t tag = entryFor(hash, mask, 0);
  uint32_t* table = bookkeepingIfAny()->table;
  size_t i = hash & mask;
  for (;;) {
    uint32_t e = table[i];
    // The tag spares the member and its name, each a cache miss in a large object, for all
    // but about one in 2^(32 - tableBits) of the entries that hold another name.
    if (e == 0 || ((e & ~mask) == tag && sameName(members[(e & mask) - 1].name(), name))) return &table[i];
    i = (i + 1) & mask;
  }
}

// At most three quarters full: a million-member object's index then takes 8 MB, not 16.
static size_t tableSizeFor(size_t slots) {
  size_t size = 16;
  while (size * 3 < slots * 4) size *= 2;
  return size;
}

// Sorting large objects by following each member's name through two pointers is dominated by
// cache misses, so they sort keys that carry the first 16 bytes of the name with them; only
// names that share those bytes are compared in full. Zero bytes pad short names, so equal keys
// do not mean equal names. The same name twice (before folding) keeps its slot order.
struct Object::SortKey {
  uint64_t high;
  uint64_t low;
  uint32_t slot;
};

inline uint64_t bigEndianWord(std::string_view name, size_t offset) {
  if (name.size() >= offset + 8) {
    uint64_t w;
    std::memcpy(&w, name.data() + offset, 8);
    return __builtin_bswap64(w);
  }
  uint64_t w = 0;
  for (size_t i = 0; i < 8; ++i) {
    w <<= 8;
    if (offset + i < name.size()) w |= static_cast<unsigned char>(name[offset + i]);
  }
  return w;
}

// Sorts the n slot indices at `slots` by name, with keys holding the 16 bytes from `offset`
// (the bytes before it being the same in every name given). `keys` is scratch space. When
// `ties` is given, the positions (from `at`) whose key equals the one before are added to it:
// only there can a name equal the one before, and folding need look at no other name.
void Object::sortByKeys(uint32_t* slots, size_t n, size_t offset, std::vector<SortKey>& keys,
                        std::vector<uint32_t>* ties, uint32_t at) const {
  const Member* const members = memberArray();
  keys.clear();
  // The slots of a large object's bucket lie far apart, and so do their names: each is a miss
  // that the next few keys need not wait for. The member is fetched a while ahead, its name
  // (once the member is there) a little later.
  constexpr size_t kMemberAhead = 40;
  constexpr size_t kNameAhead = 20;
  for (size_t j = 0; j < n; ++j) {
    if (j + kMemberAhead < n) __builtin_prefetch(&members[slots[j + kMemberAhead]]);
    if (j + kNameAhead < n) __builtin_prefetch(members[slots[j + kNameAhead]].name().data());
    std::string_view name = members[slots[j]].name();
    keys.push_back(SortKey{bigEndianWord(name, offset), bigEndianWord(name, offset + 8), slots[j]});
  }
  auto before = [members](const SortKey& a, const SortKey& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    int c = compareNames(members[a.slot].name(), members[b.slot].name());
    return c != 0 ? c < 0 : a.slot < b.slot;
  };
  if (n < kRadixFrom) {
    std::sort(keys.begin(), keys.end(), before);
  } else {
    // Many keys: a stable radix sort on the keys' 16 bytes, a byte at a time from the last
    // (bytes that all keys share are skipped), then each run of equal keys sorted in full. The
    // order is the one the comparison alone gives: it ends every tie with the slot.
    // The second half of `keys` is the other buffer of each pass, kept from bucket to bucket.
    keys.resize(2 * n);
    SortKey* from = keys.data();
    SortKey* to = keys.data() + n;
    for (int pass = 0; pass < 16; ++pass) {
      const int shift = (pass % 8) * 8;
      auto digit = [pass, shift](const SortKey& k) { return ((pass < 8 ? k.low : k.high) >> shift) & 0xff; };
      size_t starts[257] = {};
      for (size_t j = 0; j < n; ++j) ++starts[digit(from[j]) + 1];
      if (starts[digit(from[0]) + 1] == n) continue;
      for (size_t b = 0; b < 256; ++b) starts[b + 1] += starts[b];
      for (size_t j = 0; j < n; ++j) to[starts[digit(from[j])]++] = from[j];
      std::swap(from, to);
    }
    if (from != keys.data()) std::copy(from, from + n, keys.data());
    keys.resize(n);
    for (size_t run = 0; run < n;) {
      size_t end = run + 1;
      while (end < n && keys[end].high == keys[run].high && keys[end].low == keys[run].low) ++end;
      if (end - run > 1)
        std::sort(keys.begin() + static_cast<std::ptrdiff_t>(run),
                  keys.begin() + static_cast<std::ptrdiff_t>(end), before);
      run = end;
    }
  }
  for (size_t j = 0; j < n; ++j) {
    slots[j] = keys[j].slot;
    if (ties != nullptr && j > 0 && keys[j].high == keys[j - 1].high && keys[j].low == keys[j - 1].low)
      ties->push_back(static_cast<uint32_t>(at + j));
  }
}

// Writes the indices of slots [from, count_) to out, in name order.
void Object::sortSlots(uint32_t from, uint32_t* out, std::vector<uint32_t>* ties) const {
  const size_t n = count_ - from;
  std::vector<SortKey> keys;
  if (n < kBucketSortFrom) {
    for (size_t j = 0; j < n; ++j) out[j] = static_cast<uint32_t>(from + j);
    keys.reserve(n < kRadixFrom ? n : 2 * n);  // the radix sort's second buffer too
    sortByKeys(out, n, 0, keys, ties, 0);
    return;
  }
  // Many members: one radix pass on the first two bytes of the names puts the slots into
  // buckets, in slot order within each; then each bucket is sorted on the next 16 bytes. The
  // keys are then only as many as the largest bucket (a million-member object's keys would
  // take 24 MB), and the sorts are of parts that fit the cache.
  constexpr size_t kBuckets = size_t{1} << 16;
  auto bucketOf = [members = memberArray()](uint32_t slot) {
    return static_cast<size_t>(bigEndianWord(members[slot].name(), 0) >> 48);
  };
  std::vector<uint32_t> bucketEnd(kBuckets + 1, 0);
  for (uint32_t i = from; i < count_; ++i) ++bucketEnd[bucketOf(i) + 1];
  for (size_t b = 0; b < kBuckets; ++b) bucketEnd[b + 1] += bucketEnd[b];      // now where each bucket starts
  for (uint32_t i = from; i < count_; ++i) out[bucketEnd[bucketOf(i)]++] = i;  // now where each ends
  // Room for the largest bucket's keys and the radix sort's second buffer, taken once: grown
  // bucket by bucket, the keys would be copied and given fresh pages again and again.
  size_t largest = 0;
  for (size_t b = 0; b < kBuckets; ++b)
    largest = std::max<size_t>(largest, bucketEnd[b] - (b == 0 ? 0 : bucketEnd[b - 1]));
  keys.reserve(2 * largest);
  uint32_t start = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    uint32_t end = bucketEnd[b];
    // Names in different buckets differ in their first two bytes (short ones padded alike).
    if (end - start > 1) sortByKeys(out + start, end - start, 2, keys, ties, start);
    start = end;
  }
}

void Object::foldDuplicates(bool forOrder) const {
  capacity_ &= ~kUnfolded;
  Member* const members = memberArray();
  size_t kept = 0;
  if (count_ <= kLinearLimit) {
    for (size_t i = 0; i < count_; ++i) {
      size_t j = 0;
      while (j < kept && !sameName(members[j].name(), members[i].name())) ++j;
      if (j < kept) {
        members[j].value = members[i].value;
      } else {
        members[kept++] = members[i];
      }
    }
    count_ = static_cast<uint32_t>(kept);
    return;
  }
  // A large object that is looked up or walked needs no name order: its index, which a lookup
  // needs anyway, tells whether any name is there twice, at about half the cost of the sort.
  // Most objects hold every name once, and the index then stands. Objects walked in name order
  // (written), and those that hold a name twice, fold by their sort, which makes that order too.
  if (!forOrder && buildIndex(tableSizeFor(count_), true)) return;
  // The sort puts the same name's slots side by side in slot order; the first keeps its place
  // and takes the last one's value. The order is kept.
  uint32_t* order = newIndexArray(size_t{count_} + 1);
  uint32_t* sorted = order + 1;
  std::vector<uint32_t> ties;  // ascending positions in `sorted` whose sort key equals the one before
  sortSlots(0, sorted, &ties);
  std::vector<uint32_t> newSlot;  // only when there are duplicates: where each kept slot moves
  size_t out = 0;
  size_t t = 0;
  for (size_t i = 0; i < count_;) {
    size_t j = i + 1;
    for (; j < count_; ++j) {
      while (t < ties.size() && ties[t] < j) ++t;
      if (t == ties.size() || ties[t] != j) break;  // another key: another name
      if (!sameName(members[sorted[i]].name(), members[sorted[j]].name())) break;
    }
    if (j > i + 1) {
      if (newSlot.empty()) newSlot.assign(count_, 0);
      members[sorted[i]].value = members[sorted[j - 1]].value;
      for (size_t k = i + 1; k < j; ++k) newSlot[sorted[k]] = UINT32_MAX;  // folded away
    }
    sorted[out++] = sorted[i];
    i = j;
  }
  if (!newSlot.empty()) {
    for (size_t i = 0; i < count_; ++i) {
      if (newSlot[i] == UINT32_MAX) continue;
      newSlot[i] = static_cast<uint32_t>(kept);
      members[kept++] = members[i];
    }
    for (size_t i = 0; i < out; ++i) sorted[i] = newSlot[sorted[i]];
    count_ = static_cast<uint32_t>(kept);
  }
  order[0] = count_;
  bookkeeping().order = order;
}

// Merges `added` (slots in name order) into the `covered` slots in name order at `old`, to `out`.
// An added name is among the others only as a deleted slot's, and goes after it. A large object gains few
// members at a time, and each comparison reads a member and its name that lie anywhere in memory: each added
// slot finds its place by a search that doubles its step from the last place (about twice the logarithm of
// the gap comparisons), and the slots in between are copied without being looked at.
static void mergeIntoOrder(const Member* members, const uint32_t* old, size_t covered,
                           std::span<const uint32_t> added, uint32_t* out) {
  const uint32_t* const oldEnd = old + covered;
  for (uint32_t slot : added) {
    const std::string_view name = members[slot].name();
    auto after = [&](uint32_t other) { return compareNames(name, members[other].name()) < 0; };
    const auto left = static_cast<size_t>(oldEnd - old);
    size_t bound = 1;  // old[bound / 2 - 1] comes before the name
    while (bound <= left && !after(old[bound - 1])) bound *= 2;
    const uint32_t* place = std::partition_point(old + bound / 2, old + std::min(bound, left),
                                                 [&](uint32_t o) { return !after(o); });
    out = std::copy(old, place, out);
    *out++ = slot;
    old = place;
  }
  std::copy(old, oldEnd, out);
}

// Makes the name order cover every slot: sorts the slots it lacks and merges them in.
void Object::extendOrder() const {
  const uint32_t* old = order();
  uint32_t covered = old == nullptr ? 0 : old[0];
  if (covered == count_) return;
  uint32_t* order = newIndexArray(size_t{count_} + 1);
  uint32_t* sorted = order + 1;
  if (covered == 0) {
    sortSlots(0, sorted);
  } else {
    std::vector<uint32_t> added(count_ - covered);
    sortSlots(covered, added.data());
    mergeIntoOrder(memberArray(), old + 1, covered, added, sorted);
  }
  order[0] = count_;
  if (old != nullptr)
    arena().releaseGrowableFromAnyThread(const_cast<uint32_t*>(old));  // nothing for a small one
  bookkeeping().order = order;
}

void Object::appendInNameOrder(std::vector<const Member*>& out) const {
  const Member* const members = memberArray();
  if (count_ <= kLinearLimit) {
    // One insertion sort, which also meets a name that an object not folded yet holds twice:
    // the later member then takes the earlier one's place in the order, its value being the
    // one that folding keeps. So writing the object needs no folding pass of its own.
    const Member* sorted[kLinearLimit];
    size_t n = 0;
    for (size_t i = 0; i < count_; ++i) {
      const Member* m = &members[i];
      if (m->value.removed()) continue;
      size_t j = n;
      int c = 1;
      while (j > 0 && (c = compareNames(sorted[j - 1]->name(), m->name())) > 0) {
        sorted[j] = sorted[j - 1];
        --j;
      }
      if (j > 0 && c == 0) {
        sorted[j - 1] = m;
        for (size_t k = j; k < n; ++k) sorted[k] = sorted[k + 1];  // back where they were
        continue;
      }
      sorted[j] = m;
      ++n;
    }
    out.insert(out.end(), sorted, sorted + n);
    return;
  }
  prepareForOrder();
  extendOrder();
  const uint32_t* sorted = bookkeepingIfAny()->order;
  for (uint32_t i = 1; i <= count_; ++i) {
    const Member& m = members[sorted[i]];
    if (!m.value.removed()) out.push_back(&m);
  }
}

std::span<const uint32_t> Object::slotsInNameOrder() const {
  if (count_ <= kLinearLimit) return {};  // folding never makes an object larger
  prepareForOrder();
  if (count_ <= kLinearLimit) return {};
  extendOrder();
  return {bookkeepingIfAny()->order + 1, count_};
}

void Object::prefetchFind(std::string_view name, int step) const {
  const uint32_t* index = table();
  if (index == nullptr) return;
  const uint32_t mask = tableMask();
  const uint64_t hash = hashName(name);
  const uint32_t* entry = &index[hash & mask];
  if (step == 0) {
    __builtin_prefetch(entry);
    return;
  }
  const uint32_t e = *entry;
  if (e == 0 || (e & ~mask) != entryFor(hash, mask, 0)) return;
  const Member& m = memberArray()[(e & mask) - 1];
  if (step == 1) {
    __builtin_prefetch(&m);
  } else {
    __builtin_prefetch(m.name().data());
    // The merge goes on into an object or array that the member holds.
    if (m.value.isObject()) __builtin_prefetch(&m.value.asObject());
    if (m.value.isArray()) __builtin_prefetch(&m.value.asArray());
  }
}

const Value* Object::find(std::string_view name) const {
  prepare();
  const Member* const members = memberArray();
  if (table() == nullptr) {
    if (count_ > kLinearLimit) {
      buildIndex(tableSizeFor(count_));
    } else {
      for (size_t i = 0; i < count_; ++i)
        if (!members[i].value.removed() && sameName(members[i].name(), name)) return &members[i].value;
      return nullptr;
    }
  }
  const uint32_t e = *lookupSlot(name, hashName(name)) & tableMask();
  if (e == 0 || members[e - 1].value.removed()) return nullptr;
  return &members[e - 1].value;
}

const Value* Object::findByScan(std::string_view name) const {
  if (count_ <= kLinearLimit || table() != nullptr) return find(name);
  // From the last slot: of a name held twice, folding keeps the last value.
  const Member* const members = memberArray();
  for (size_t i = count_; i-- > 0;)
    if (!members[i].value.removed() && sameName(members[i].name(), name)) return &members[i].value;
  return nullptr;
}

bool Object::empty() const {
  const Bookkeeping* book = bookkeepingIfAny();
  return count_ == (book == nullptr ? 0 : book->removed);
}

void Object::append(std::string_view name, Value value) {
  if (count_ == capacity()) {
    uint32_t capacity = checkedCount(count_ < 4 ? 4 : size_t{count_} * 2);
    if (growable()) {
      Member* grown = static_cast<Member*>(arena().grow(memberArray(), capacity * sizeof(Member)));
      bookkeeping().members = grown;
    } else {
      Member* grown = capacity >= kGrowableFrom
                          ? static_cast<Member*>(arena().allocateGrowable(capacity * sizeof(Member)))
                          : arena().allocateArray<Member>(capacity);
      if (count_ > 0) std::memcpy(static_cast<void*>(grown), memberArray(), count_ * sizeof(Member));
      bookkeeping().members = grown;
      if (capacity >= kGrowableFrom) capacity_ |= kGrowable;
    }
    capacity_ = (capacity_ & ~kCapacityMask) | capacity;
  }
  memberArray()[count_++] = arena().member(name, value);
}

void Object::set(std::string_view name, Value value) {
  if (Value* existing = find(name)) {
    *existing = value;
    return;
  }
  if (table() == nullptr) {
    append(name, value);
    return;
  }
  if ((size_t{count_} + 1) * 4 > (size_t{tableMask()} + 1) * 3) {
    append(name, value);
    buildIndex(tableSizeFor(count_));
    return;
  }
  const uint64_t hash = hashName(name);
  uint32_t* entry = lookupSlot(name, hash);
  append(name, value);
  *entry = entryFor(hash, tableMask(), count_);
}

bool Object::remove(std::string_view name) {
  Value* existing = find(name);
  if (existing == nullptr) return false;
  existing->markRemoved();
  ++bookkeeping().removed;
  return true;
}

bool equalValues(const Value& first, const Value& second, NumberEquality numbers) {
  std::vector<std::pair<Value, Value>> work{{first, second}};
  while (!work.empty()) {
    const auto [a, b] = work.back();
    work.pop_back();
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
      case Kind::Null: break;
      case Kind::Bool:
        if (a.asBool() != b.asBool()) return false;
        break;
      case Kind::Number: {
        const double x = a.asNumber(), y = b.asNumber();
        if (numbers == NumberEquality::ByBits ? std::bit_cast<uint64_t>(x) != std::bit_cast<uint64_t>(y)
                                              : x != y)
          return false;
        break;
      }
      case Kind::String:
        if (a.asString() != b.asString()) return false;
        break;
      case Kind::Array: {
        const Array& x = a.asArray();
        const Array& y = b.asArray();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) work.emplace_back(x[i], y[i]);
        break;
      }
      case Kind::Object: {
        const Object& x = a.asObject();
        const Object& y = b.asObject();
        if (x.size() != y.size()) return false;
        for (const Member& m : x.members()) {
          const Value* other = y.find(m.name());
          if (other == nullptr) return false;
          work.emplace_back(m.value, *other);
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace vornelith
