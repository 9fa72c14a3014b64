#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "system/failure.h"

namespace vornelith {

/// The system's description of an error number, first letter lower-cased ("no such file or
/// directory"); "errno N" for a number the system does not describe.
std::string errorReason(int err);

/// "<op> <path>: <reason>", the one form of every file-system failure.
Failure systemFailure(std::string_view op, std::string_view path, int err);

/// Calls `fn` again for as long as it fails with EINTR. Never use it for close().
template <typename Fn>
auto retryOnInterrupt(Fn fn) {
  for (;;) {
    auto result = fn();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

/// open(2) with EINTR retried; returns the descriptor or -1 with errno set.
int openRetrying(const std::string& path, int flags, unsigned mode = 0);

/// Closes a descriptor and ignores the result: there is nothing useful to do when it fails.
void closeQuietly(int fd);

/// Writes all of `data`, continuing after short writes; returns 0 or the errno of the failure.
int writeAll(int fd, std::string_view data);

}  // namespace vornelith
