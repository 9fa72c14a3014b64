/*
 * Holds descriptor helpers that report errors through errno values, and the functions that turn
 * such a value into a failure message.
 */
#include "system/fileio.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace vornelith {

std::string errorReason(int err) {
  // Two descriptions differ from what the C library gives today; scripts compare these texts.
  if (err == 73) return "RFS specific error";
  if (err == 116) return "stale NFS file handle";
  const char* description = strerrordesc_np(err);
  // A number without a description still yields a usable reason, such as "errno 9999".
  if (description == nullptr) return "errno " + std::to_string(err);
  std::string reason(description);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

Failure systemFailure(std::string_view op, std::string_view path, int err) {
  std::string message;
  message.reserve(op.size() + path.size() + 40);
  message.append(op).append(" ").append(path).append(": ").append(errorReason(err));
  return Failure(std::move(message));
}

// The mode matters only when the flags can create a file.
int openRetrying(const std::string& path, int flags, unsigned mode) {
  return retryOnInterrupt([&] { return ::open(path.c_str(), flags, mode); });
}

void closeQuietly(int fd) {
  if (fd >= 0) (void)::close(fd);  // never retried: the descriptor is gone either way
}

// Returns 0 or an errno value. One write may take only part of the data: if 4 of 10 bytes go out,
// the next call starts at the fifth with 6 left.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = retryOnInterrupt([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return errno;
    // Without this, a write that makes no progress would loop forever.
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace vornelith
