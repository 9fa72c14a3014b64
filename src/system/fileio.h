#pragma once

// The helpers that came before the system-call seam (system/sys.h), kept as thin forms over it
// for the file code that still calls them. New code uses sys:: and system/errors.h directly.

#include <cerrno>
#include <string>
#include <string_view>

#include "system/errors.h"
#include "system/sys.h"

namespace vornelith {

/// Calls `fn` again for as long as it fails with EINTR. Never use it for close().
template <typename Fn>
auto retryOnInterrupt(Fn fn) {
  for (;;) {
    auto result = fn();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

/// sys::open; returns the descriptor or -1 with errno set.
inline int openRetrying(const std::string& path, int flags, unsigned mode = 0) {
  const sys::Result<int> opened = sys::open(path, flags, static_cast<mode_t>(mode));
  if (opened.ok()) return opened.value;
  errno = opened.error;
  return -1;
}

/// sys::closeQuietly.
inline void closeQuietly(int fd) { sys::closeQuietly(fd); }

/// sys::writeAll; returns 0 or the errno of the failure.
inline int writeAll(int fd, std::string_view data) { return sys::writeAll(fd, data).error; }

}  // namespace vornelith
