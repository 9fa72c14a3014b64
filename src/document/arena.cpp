#include "document/arena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "system/memory.h"

namespace vornelith {

namespace {
constexpr size_t kFirstBlock = size_t{256} * 1024;
constexpr size_t kMaxBlock = size_t{64} * 1024 * 1024;
// From this size blocks are mappings of their own (see newBlock).
constexpr size_t kMappedBlock = size_t{1024} * 1024;
}  // namespace

Arena::Arena() : nextBlockSize_(kFirstBlock) {}

namespace {
void releaseBlock(char* data, size_t size) {
  if (size >= kMappedBlock) {
    LargeBlocks::release(data, size);
  } else {
    std::free(data);
  }
}
}  // namespace

Arena::~Arena() {
  for (const Block& b : chain_) releaseBlock(b.data, b.size);
  for (const Block& b : blocks_) releaseBlock(b.data, b.size);
  for (const Growable& g : growable_) {
    if (g.mapped) {
      LargeBlocks::release(g.data, g.size);
    } else {
      std::free(g.data);
    }
  }
}

void Arena::reset() {
  for (const Growable& g : growable_) {
    if (g.mapped) {
      LargeBlocks::release(g.data, g.size);
    } else {
      std::free(g.data);
    }
  }
  growable_.clear();
  for (const Block& b : blocks_) releaseBlock(b.data, b.size);
  blocks_.clear();
  if (next_ > 0 && blockEnd_ != nullptr) chain_[next_ - 1].filled = limit_;
  cursor_ = limit_ = blockEnd_ = nullptr;
  next_ = 0;
}

namespace {
// Rounds up to whole huge pages: kHugePage + 1 gives 2 * kHugePage, an exact multiple stays as it
// is. The mask needs kHugePage to be a power of two.
size_t hugePages(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
}  // namespace

void* Arena::allocateGrowable(size_t bytes) {
  growable_.reserve(growable_.size() + 1);
  if (bytes >= kHugePage) {
    void* block = largeBlocks().reserve(hugePages(bytes));
    if (block == nullptr) throw std::bad_alloc();
    growable_.push_back(Growable{block, hugePages(bytes), true});
    return block;
  }
  void* block = std::malloc(bytes);
  if (block == nullptr) throw std::bad_alloc();
  growable_.push_back(Growable{block, bytes, false});
  return block;
}

std::vector<Arena::Growable>::iterator Arena::growableEntry(void* block) {
  return std::find_if(growable_.begin(), growable_.end(),
                      [block](const Growable& g) { return g.data == block; });
}

void* Arena::grow(void* block, size_t bytes) {
  auto entry = growableEntry(block);
  void* grown;
  if (entry->mapped) {
    // Its pages move to the larger mapping; the C library's realloc would copy blocks below its
    // own threshold for mappings, which grows as blocks are freed.
    if (bytes <= entry->size) return block;
    grown = largeBlocks().grow(block, entry->size, hugePages(bytes));
    if (grown == nullptr) throw std::bad_alloc();
    *entry = Growable{grown, hugePages(bytes), true};
  } else if (bytes >= kHugePage) {
    grown = largeBlocks().reserve(hugePages(bytes));
    if (grown == nullptr) throw std::bad_alloc();
    std::memcpy(grown, block, std::min(entry->size, bytes));
    std::free(block);
    *entry = Growable{grown, hugePages(bytes), true};
  } else {
    grown = std::realloc(block, bytes);
    if (grown == nullptr) throw std::bad_alloc();
    *entry = Growable{grown, bytes, false};
  }
  return grown;
}

void Arena::releaseGrowable(void* block) {
  auto entry = growableEntry(block);
  if (entry == growable_.end()) return;
  if (entry->mapped) {
    LargeBlocks::release(entry->data, entry->size);
  } else {
    std::free(entry->data);
  }
  growable_.erase(entry);
}

char* Arena::newBlock(size_t size) {
  char* data;
  if (size >= kMappedBlock) {
    // Large blocks come straight from the kernel, from 2 MiB aligned for transparent huge
    // pages: the first touch of every fresh page is a large part of the cost of building
    // values.
    size = size >= kHugePage ? hugePages(size) : (size + 4095) & ~size_t{4095};
    data = static_cast<char*>(largeBlocks().reserve(size));
    if (data == nullptr) throw std::bad_alloc();
  } else {
    data = static_cast<char*>(std::malloc(size));
    if (data == nullptr) throw std::bad_alloc();
  }
  blocks_.push_back(Block{data, size});
  return data;
}

void* Arena::enterBlock(size_t i, size_t bytes) {
  if (next_ > 0 && blockEnd_ != nullptr) chain_[next_ - 1].filled = limit_;
  const Block& b = chain_[i];
  next_ = i + 1;
  cursor_ = b.data;
  if (b.size >= kMappedBlock) {
    // Filled a piece at a time as it is used: see LargeBlocks.
    blockEnd_ = b.data + b.size;
    limit_ = b.filled;
    if (bytes > static_cast<size_t>(limit_ - cursor_))
      limit_ = largeBlocks().fill(limit_, cursor_ + bytes, blockEnd_);
  } else {
    blockEnd_ = nullptr;
    limit_ = b.data + b.size;
  }
  cursor_ += bytes;
  return b.data;
}

void* Arena::allocateSlow(size_t bytes) {
  if (blockEnd_ != nullptr && bytes <= static_cast<size_t>(blockEnd_ - cursor_)) {
    // The current block has room that is not filled yet.
    limit_ = largeBlocks().fill(limit_, cursor_ + bytes, blockEnd_);
    void* p = cursor_;
    cursor_ += bytes;
    return p;
  }
  if (bytes > nextBlockSize_ / 4) {
    // A large request gets a block of its own, so the current block keeps its free tail.
    return newBlock(bytes);
  }
  // A block kept by reset() comes first (one too small for this request stays unused until the
  // next reset).
  for (size_t i = next_; i < chain_.size(); ++i)
    if (chain_[i].size >= bytes) return enterBlock(i, bytes);
  char* block = newBlock(nextBlockSize_);
  chain_.push_back(blocks_.back());
  blocks_.pop_back();
  chain_.back().filled = block;
  if (nextBlockSize_ < kMaxBlock) nextBlockSize_ *= 2;
  return enterBlock(chain_.size() - 1, bytes);
}

std::string_view Arena::copyString(std::string_view s) {
  if (s.empty()) return {};
  char* p = static_cast<char*>(allocate(s.size()));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

// An empty string still gets a header, so the data pointer alone is enough to make a value of it.
std::string_view Arena::storeText(const void* s, size_t n) {
  char* p = static_cast<char*>(allocate(n + Value::textHeader(n)));
  Value::writeTextHeader(p, n);
  p += Value::textHeader(n);
  if (n > 0) std::memcpy(p, s, n);
  return {p, n};
}

bool Arena::shared_ = false;

namespace {
std::mutex sharedArenas;
}  // namespace

void* Arena::allocateFromAnyThread(size_t bytes) {
  if (!shared_) return allocate(bytes);
  std::lock_guard<std::mutex> hold(sharedArenas);
  return allocate(bytes);
}

void* Arena::allocateGrowableFromAnyThread(size_t bytes) {
  if (!shared_) return allocateGrowable(bytes);
  std::lock_guard<std::mutex> hold(sharedArenas);
  return allocateGrowable(bytes);
}

void Arena::releaseGrowableFromAnyThread(void* block) {
  if (!shared_) return releaseGrowable(block);
  std::lock_guard<std::mutex> hold(sharedArenas);
  releaseGrowable(block);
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
  // The capacity is not passed to the array, so the caller of push has to keep count.
  return new (allocate(sizeof(Array))) Array(items, 0);
}

}  // namespace vornelith
