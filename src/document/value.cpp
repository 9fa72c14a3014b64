#include "value.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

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

uint64_t hashName(std::string_view name) {
  constexpr uint64_t k1 = 0xa0761d6478bd642full, k2 = 0xe7037ed1a0b428dbull;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name.data());
  size_t n = name.size();
  uint64_t h = processSeed() ^ (n * k1);
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix(h ^ w, k2);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = mix(h ^ w ^ (static_cast<uint64_t>(n) << 59), k1);
  }
  return mix(h, k2 ^ processSeed());
}

// Member counts are 32 bits wide: more members than that cannot be held, like any other
// allocation that fails.
inline uint32_t checkedCount(size_t n) {
  if (n >= UINT32_MAX / 2) throw std::bad_alloc();
  return static_cast<uint32_t>(n);
}

inline bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

// ---- Object -------------------------------------------------------------------------------

Object::Object(Arena& arena, Member* members, size_t count, bool mayHaveDuplicates)
    : arena_(&arena),
      members_(members),
      count_(checkedCount(count)),
      capacity_(count_),
      live_(count_),
      unfolded_(mayHaveDuplicates && count > 1) {}

Object::Object(Arena& arena, Member* growableMembers, size_t count, size_t capacity, bool mayHaveDuplicates)
    : Object(arena, growableMembers, count, mayHaveDuplicates) {
  capacity_ = static_cast<uint32_t>(std::min<size_t>(capacity, UINT32_MAX / 2 - 1));
  growable_ = true;
}

size_t Object::size() const {
  prepare();
  return live_;
}

void Object::buildIndex(size_t tableSize) const {
  table_ = arena_->allocateArray<uint32_t>(tableSize);
  std::memset(table_, 0, tableSize * sizeof(uint32_t));
  tableMask_ = static_cast<uint32_t>(tableSize - 1);
  for (size_t i = 0; i < count_; ++i) {
    if (members_[i].value.removed()) continue;
    uint32_t* entry = lookupSlot(members_[i].name, hashName(members_[i].name));
    *entry = static_cast<uint32_t>(i + 1);
  }
}

// The table entry holding `name`, or the empty entry where it would go. An entry may point at a
// deleted slot: the name was there once, and set() reuses the entry.
uint32_t* Object::lookupSlot(std::string_view name, uint64_t hash) const {
  size_t i = hash & tableMask_;
  for (;;) {
    uint32_t e = table_[i];
    if (e == 0 || sameName(members_[e - 1].name, name)) return &table_[i];
    i = (i + 1) & tableMask_;
  }
}

static size_t tableSizeFor(size_t slots) {
  size_t size = 16;
  while (size < slots * 2) size *= 2;
  return size;
}

void Object::foldDuplicates() const {
  unfolded_ = false;
  size_t kept = 0;
  if (count_ <= kLinearLimit) {
    for (size_t i = 0; i < count_; ++i) {
      size_t j = 0;
      while (j < kept && !sameName(members_[j].name, members_[i].name)) ++j;
      if (j < kept) {
        members_[j].value = members_[i].value;
      } else {
        members_[kept++] = members_[i];
      }
    }
  } else {
    size_t tableSize = tableSizeFor(count_);
    table_ = arena_->allocateArray<uint32_t>(tableSize);
    std::memset(table_, 0, tableSize * sizeof(uint32_t));
    tableMask_ = static_cast<uint32_t>(tableSize - 1);
    for (size_t i = 0; i < count_; ++i) {
      uint32_t* entry = lookupSlot(members_[i].name, hashName(members_[i].name));
      if (*entry != 0) {
        members_[*entry - 1].value = members_[i].value;
      } else {
        members_[kept] = members_[i];
        *entry = static_cast<uint32_t>(++kept);
      }
    }
  }
  count_ = static_cast<uint32_t>(kept);
  live_ = count_;
}

const Value* Object::find(std::string_view name) const {
  prepare();
  if (table_ == nullptr) {
    if (count_ > kLinearLimit) {
      buildIndex(tableSizeFor(count_));
    } else {
      for (size_t i = 0; i < count_; ++i)
        if (!members_[i].value.removed() && sameName(members_[i].name, name)) return &members_[i].value;
      return nullptr;
    }
  }
  uint32_t e = *lookupSlot(name, hashName(name));
  if (e == 0 || members_[e - 1].value.removed()) return nullptr;
  return &members_[e - 1].value;
}

void Object::append(std::string_view name, Value value) {
  if (count_ == capacity_) {
    uint32_t capacity = checkedCount(capacity_ < 4 ? 4 : size_t{capacity_} * 2);
    if (growable_) {
      members_ = static_cast<Member*>(arena_->grow(members_, capacity * sizeof(Member)));
    } else {
      Member* grown = capacity >= kGrowableFrom
                          ? static_cast<Member*>(arena_->allocateGrowable(capacity * sizeof(Member)))
                          : arena_->allocateArray<Member>(capacity);
      if (count_ > 0) std::memcpy(static_cast<void*>(grown), members_, count_ * sizeof(Member));
      members_ = grown;
      growable_ = capacity >= kGrowableFrom;
    }
    capacity_ = capacity;
  }
  members_[count_++] = Member{name, value};
  ++live_;
}

void Object::set(std::string_view name, Value value) {
  if (Value* existing = find(name)) {
    *existing = value;
    return;
  }
  if (table_ == nullptr) {
    append(name, value);
    return;
  }
  if ((count_ + 1) * 2 > tableMask_ + 1) {
    append(name, value);
    buildIndex(tableSizeFor(count_));
    return;
  }
  uint32_t* entry = lookupSlot(name, hashName(name));
  append(name, value);
  *entry = count_;
}

bool Object::remove(std::string_view name) {
  Value* existing = find(name);
  if (existing == nullptr) return false;
  existing->meta_ = Value::kRemoved;
  --live_;
  return true;
}

// ---- Arena --------------------------------------------------------------------------------

namespace {
constexpr size_t kFirstBlock = size_t{256} * 1024;
constexpr size_t kMaxBlock = size_t{64} * 1024 * 1024;
}  // namespace

Arena::Arena() : nextBlockSize_(kFirstBlock) {}

Arena::~Arena() {
  for (const Block& b : blocks_) {
    if (b.size >= kHugePage) {
      releaseHugePages(b.data, b.size);
    } else {
      std::free(b.data);
    }
  }
  for (void* block : growable_) std::free(block);
}

void* Arena::allocateGrowable(size_t bytes) {
  growable_.reserve(growable_.size() + 1);
  void* block = std::malloc(bytes);
  if (block == nullptr) throw std::bad_alloc();
  if (bytes >= kHugePage) adviseHugePages(block, bytes);
  growable_.push_back(block);
  return block;
}

void* Arena::grow(void* block, size_t bytes) {
  auto entry = std::find(growable_.begin(), growable_.end(), block);
  void* grown = std::realloc(block, bytes);
  if (grown == nullptr) throw std::bad_alloc();
  if (bytes >= kHugePage) adviseHugePages(grown, bytes);
  *entry = grown;
  return grown;
}

void Arena::releaseGrowable(void* block) {
  auto entry = std::find(growable_.begin(), growable_.end(), block);
  if (entry == growable_.end()) return;
  std::free(block);
  growable_.erase(entry);
}

char* Arena::newBlock(size_t size) {
  char* data;
  if (size >= kHugePage) {
    // Large blocks come straight from the kernel, aligned for transparent huge pages: the
    // first touch of every fresh 4 KiB page is a large part of the cost of building values.
    size = (size + kHugePage - 1) & ~(kHugePage - 1);
    data = static_cast<char*>(reserveHugePages(size));
    if (data == nullptr) throw std::bad_alloc();
  } else {
    data = static_cast<char*>(std::malloc(size));
    if (data == nullptr) throw std::bad_alloc();
  }
  blocks_.push_back(Block{data, size});
  return data;
}

void* Arena::allocateSlow(size_t bytes) {
  if (bytes > nextBlockSize_ / 4) {
    // A large request gets a block of its own, so the current block keeps its free tail.
    return newBlock(bytes);
  }
  char* block = newBlock(nextBlockSize_);
  cursor_ = block + bytes;
  limit_ = block + blocks_.back().size;
  if (nextBlockSize_ < kMaxBlock) nextBlockSize_ *= 2;
  return block;
}

std::string_view Arena::copyString(std::string_view s) {
  if (s.empty()) return {};
  char* p = static_cast<char*>(allocate(s.size()));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

Object* Arena::newObject(std::span<const Member> members, bool mayHaveDuplicates) {
  Member* copy = nullptr;
  if (!members.empty()) {
    copy = allocateArray<Member>(members.size());
    std::memcpy(static_cast<void*>(copy), members.data(), members.size_bytes());
  }
  return new (allocate(sizeof(Object))) Object(*this, copy, members.size(), mayHaveDuplicates);
}

Array* Arena::newArray(std::span<const Value> items) {
  Value* copy = nullptr;
  if (!items.empty()) {
    copy = allocateArray<Value>(items.size());
    std::memcpy(static_cast<void*>(copy), items.data(), items.size_bytes());
  }
  return new (allocate(sizeof(Array))) Array(copy, items.size());
}

Array* Arena::newArray(size_t capacity) {
  Value* items = capacity > 0 ? allocateArray<Value>(capacity) : nullptr;
  return new (allocate(sizeof(Array))) Array(items, 0);
}

}  // namespace vornelith
