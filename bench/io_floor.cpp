// What any merge of SOURCE and DELTA into DEST costs the kernel at the least: both inputs read
// through one buffer of 1 MiB used again and again (so no fresh memory beyond it), then BYTES
// bytes (the size of the merged document) written to a new file beside DEST, flushed and
// renamed over it, as the tool replaces a destination. No parsing, no document held: its CPU
// time is the part of a run that no way of merging can spend less on.
//
//   build/bench/bench/io_floor SOURCE DELTA DEST BYTES

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "io_floor: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
  return false;
}

bool drain(const std::string& path, std::vector<char>& buffer) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open", path);
  ssize_t got = 0;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
  }
  close(fd);
  return got == 0 || fail("read", path);
}

bool replace(const std::string& dest, size_t bytes, const std::vector<char>& buffer) {
  const std::string temporary = dest + ".io-floor";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("open", temporary);
  for (size_t written = 0; written < bytes;) {
    const ssize_t put = write(fd, buffer.data(), std::min(buffer.size(), bytes - written));
    if (put <= 0) {
      close(fd);
      return fail("write", temporary);
    }
    written += static_cast<size_t>(put);
  }
  if (fsync(fd) != 0) {
    close(fd);
    return fail("flush", temporary);
  }
  close(fd);
  return rename(temporary.c_str(), dest.c_str()) == 0 || fail("rename", temporary);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: io_floor SOURCE DELTA DEST BYTES\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long long bytes = std::strtoull(argv[4], &end, 10);
  if (end == argv[4] || *end != '\0') {
    std::fprintf(stderr, "io_floor: BYTES must be a number of bytes\n");
    return 2;
  }
  std::vector<char> buffer(size_t{1} << 20, ' ');
  const bool ok = drain(argv[1], buffer) && drain(argv[2], buffer) && replace(argv[3], bytes, buffer);
  return ok ? 0 : 1;
}
