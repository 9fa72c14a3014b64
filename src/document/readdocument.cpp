#include <cstring>
#include <optional>
#include <string_view>

#include "document/reader.h"
#include "system/errors.h"
#include "system/sys.h"

namespace vornelith {

namespace {

constexpr size_t kFirstBuffer = size_t{64} * 1024;

// Parses the text read so far, which more text may follow. The first failure of a text never
// depends on what comes after it, nor does a complete top-level value: either settles the read.
// Nothing settles it while the text is a valid beginning (or only whitespace so far). `text`
// has room for the padding after `size`.
std::optional<Failure> settledSoFar(char* text, size_t size) {
  std::memset(text + size, 0, kParsePadding);
  Arena scratch;  // the values are thrown away; only the outcome counts
  Value root;
  Failure f = parsePrefixInPlace(text, size, scratch, root);
  if (!f.ok() && (f.message() == "EOF" || f.message() == "unexpected EOF")) return std::nullopt;
  return f;
}

}  // namespace

Failure readDocument(int fd, std::string_view path, Arena& arena, Value& root) {
  // A regular file is read whole in as few reads as it allows; its size is only a hint (it may
  // grow or shrink meanwhile).
  size_t capacity = kFirstBuffer;
  if (sys::Result<struct stat> st = sys::fstat(fd);
      st.ok() && S_ISREG(st.value.st_mode) && st.value.st_size > 0)
    capacity = static_cast<size_t>(st.value.st_size) + 1;
  char* buffer = static_cast<char*>(arena.allocate(capacity + kParsePadding));
  size_t size = 0;
  size_t nextCheck = capacity;
  for (;;) {
    if (size == capacity) {
      // More text than the first buffer holds: a pipe, a device, a growing file, possibly one
      // without end. The grammar of what arrived is checked when the buffer is full, then each
      // time the text has grown fourfold, so /dev/zero or a binary ends within the first buffer
      // with the message a whole read would give, and all checks together cost less than a
      // third more than the one parse of the whole text. A source whose text is valid and
      // endless (a FIFO whose writer never stops) is still read for as long as it lasts.
      if (size >= nextCheck) {
        if (std::optional<Failure> settled = settledSoFar(buffer, size)) {
          if (!settled->ok()) return std::move(*settled);
          break;  // a complete top-level value: the rest is never examined
        }
        nextCheck = size * 4;
      }
      size_t grown = capacity * 2;
      char* bigger = static_cast<char*>(arena.allocate(grown + kParsePadding));
      std::memcpy(bigger, buffer, size);
      buffer = bigger;
      capacity = grown;
    }
    sys::Result<size_t> n = sys::read(fd, buffer + size, capacity - size);
    if (!n.ok()) return systemFailure("read", path, n.error);
    if (n.value == 0) break;
    size += n.value;
  }
  std::memset(buffer + size, 0, kParsePadding);
  return parseInPlace(buffer, size, arena, root);
}

}  // namespace vornelith
