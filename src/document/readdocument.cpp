#include <algorithm>
#include <string_view>

#include "document/reader.h"
#include "system/errors.h"
#include "system/sys.h"

namespace vornelith {

namespace {

class FileSource : public TextSource {
 public:
  FileSource(int fd, std::string_view path) : fd_(fd), path_(path) {}
  Failure read(char* to, size_t room, size_t& n) override {
    sys::Result<size_t> r = sys::read(fd_, to, room);
    if (!r.ok()) return systemFailure("read", path_, r.error);
    n = r.value;
    return Failure();
  }

 private:
  int fd_;
  std::string_view path_;
};

}  // namespace

Failure readDocument(int fd, std::string_view path, Arena& arena, Value& root, const ReadOptions& options) {
  sys::Result<struct stat> st = sys::fstat(fd);
  if (!st.ok()) st.value = {};
  return readDocument(fd, st.value, path, arena, root, options);
}

Failure readDocument(int fd, const struct stat& status, std::string_view path, Arena& arena, Value& root,
                     const ReadOptions& options) {
  // A regular file smaller than the window gets one just large enough to see its end in the
  // first parse; its size is only a hint (it may grow or shrink meanwhile). Pipes, devices and
  // larger files get the whole window. A source without end (a device, a FIFO whose writer
  // never stops) ends with the first window whose text breaks the grammar or completes the
  // top-level value; one whose text stays a valid beginning is read for as long as it lasts.
  size_t window = kReadWindow;
  if (S_ISREG(status.st_mode) && status.st_size > 0)
    window = std::min(static_cast<size_t>(status.st_size) + 1, kReadWindow);
  FileSource source(fd, path);
  return parseText(source, window, arena, root, options);
}

}  // namespace vornelith
