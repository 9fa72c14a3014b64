#include "document/value.h"

#include <new>
#include <type_traits>

namespace vornelith {

static_assert(sizeof(Value) == 8, "a value takes 8 bytes");
static_assert(sizeof(Member) == 16, "a member takes 16 bytes");
static_assert(std::is_trivially_copyable_v<Member>, "members are copied as bytes");

Member Member::makeLong(std::string_view name, Value value, void* record) {
  auto* held = new (record) LongName{name.data(), name.size()};
  // A record beyond the 48 bits could not be held either: like any allocation that fails.
  if (!fitsAddress(held)) throw std::bad_alloc();
  return Member(wordOf(held, kLong), value);
}

}  // namespace vornelith
