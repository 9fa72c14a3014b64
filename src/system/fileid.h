#pragma once

// How the system unit tells files apart and names an open one.

#include <sys/stat.h>

#include <string>

namespace vornelith {

/// Whether two statuses are of the same file (device and inode).
inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Whether `now` is the file of `then` with nothing changed since: its size, content time and
/// status time (which every write, cut, rename over it, link and change of mode or owner moves
/// on) are as they were.
inline bool unchangedSince(const struct stat& then, const struct stat& now) {
  return sameFile(then, now) && then.st_size == now.st_size && then.st_mtim.tv_sec == now.st_mtim.tv_sec &&
         then.st_mtim.tv_nsec == now.st_mtim.tv_nsec && then.st_ctim.tv_sec == now.st_ctim.tv_sec &&
         then.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

/// The name under which the kernel shows the open descriptor `fd`: /proc/self/fd/N.
inline std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace vornelith
