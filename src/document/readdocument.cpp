#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "document/reader.h"
#include "system/fileio.h"

namespace vornelith {

Failure readDocument(int fd, std::string_view path, Arena& arena, Value& root) {
  // Read to end of file in as few reads as the file allows; the size is only a hint (the file
  // may grow, shrink, or be a pipe).
  struct stat st;
  size_t capacity = size_t{64} * 1024;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    capacity = static_cast<size_t>(st.st_size) + 1;
  char* buffer = static_cast<char*>(arena.allocate(capacity + kParsePadding));
  size_t size = 0;
  for (;;) {
    if (size == capacity) {
      size_t grown = capacity * 2;
      char* bigger = static_cast<char*>(arena.allocate(grown + kParsePadding));
      std::memcpy(bigger, buffer, size);
      buffer = bigger;
      capacity = grown;
    }
    ssize_t n = retryOnInterrupt([&] { return ::read(fd, buffer + size, capacity - size); });
    if (n < 0) return systemFailure("read", path, errno);
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  std::memset(buffer + size, 0, kParsePadding);
  return parseInPlace(buffer, size, arena, root);
}

}  // namespace vornelith
