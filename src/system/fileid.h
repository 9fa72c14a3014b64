#pragma once

// How the system unit tells files apart and names an open one.

#include <sys/stat.h>

#include <string>

namespace vornelith {

/// Whether two statuses are of the same file (device and inode).
inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// The name under which the kernel shows the open descriptor `fd`: /proc/self/fd/N.
inline std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace vornelith
