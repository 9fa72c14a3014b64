#include "system/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "system/sys.h"

namespace vornelith::descriptors {

namespace {

// The descriptors the run opened for itself. A run opens very few that stay open.
std::array<int, 8> own = {-1, -1, -1, -1, -1, -1, -1, -1};

bool isOwn(int fd) {
  for (int o : own)
    if (o == fd) return true;
  return false;
}

bool isOpen(int fd) { return sys::fcntl(fd, F_GETFD).ok(); }

// The components of an absolute path, without empty and "." ones; nothing for a relative path.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.empty() || path.front() != '/') return parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// A descriptor number in plain decimal digits, no sign, no leading zero; -1 otherwise.
int number(std::string_view text) {
  if (text.empty() || text.size() > 9 || (text.size() > 1 && text.front() == '0')) return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

void openClosedStandard() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (sys::fcntl(fd, F_GETFD).error != EBADF) continue;
    // The lowest free descriptor is the one just found closed.
    const sys::Result<int> opened = sys::open("/dev/null", O_RDWR);
    if (!opened.ok()) continue;
    if (opened.value != fd) {
      sys::closeQuietly(opened.value);
      continue;
    }
    claim(fd);
  }
}

void claim(int fd) {
  if (fd < 0 || isOwn(fd)) return;
  for (int& o : own) {
    if (o < 0) {
      o = fd;
      return;
    }
  }
}

int namedBy(std::string_view path) {
  const std::vector<std::string_view> parts = components(path);
  if (parts.size() == 2 && parts[0] == "dev") {
    if (parts[1] == "stdin") return 0;
    if (parts[1] == "stdout") return 1;
    if (parts[1] == "stderr") return 2;
  }
  if (parts.size() == 3 && parts[0] == "dev" && parts[1] == "fd") return number(parts[2]);
  if (parts.size() == 4 && parts[0] == "proc" && parts[1] == "self" && parts[2] == "fd")
    return number(parts[3]);
  return -1;
}

bool inherited(int fd) { return fd >= 0 && !isOwn(fd) && isOpen(fd); }

size_t expectedSize(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_size > 0 ? static_cast<size_t>(status.st_size) : 0;
}

size_t expectedSize(int fd) {
  const sys::Result<struct stat> status = sys::fstat(fd);
  return status.ok() ? expectedSize(status.value) : 0;
}

}  // namespace vornelith::descriptors
