#include <algorithm>
#include <string>
#include <string_view>

#include "document/reader.h"
#include "document/textform.h"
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

// Comments and the form of the text need all of it at once: it is read whole, then parsed.
Failure readWhole(int fd, size_t expectedSize, std::string_view path, Arena& arena, Value& root,
                  const ReadOptions& options) {
  std::string text;
  size_t room = expectedSize > 0 && expectedSize < kReadWindow ? expectedSize + 1 : size_t{65536};
  for (;;) {
    const size_t size = text.size();
    text.resize(size + room);
    const sys::Result<size_t> got = sys::read(fd, text.data() + size, room);
    if (!got.ok()) return systemFailure("read", path, got.error);
    text.resize(size + got.value);
    if (got.value == 0) break;
    room = std::max(room, text.size());
  }
  return parseWhole(std::move(text), arena, root, options);
}

}  // namespace

Failure readDocument(int fd, size_t expectedSize, std::string_view path, Arena& arena, Value& root,
                     const ReadOptions& options) {
  if (options.comments || options.form != nullptr) [[unlikely]]
    return readWhole(fd, expectedSize, path, arena, root, options);
  // A text smaller than the window gets one just large enough to see its end in the first
  // parse; its size is only a hint (a file may grow or shrink meanwhile). Pipes, devices and
  // larger files get the whole window. A source without end (a device, a FIFO whose writer
  // never stops) ends with the first window whose text breaks the grammar or completes the
  // top-level value; one whose text stays a valid beginning is read for as long as it lasts.
  const size_t window = expectedSize > 0 && expectedSize < kReadWindow ? expectedSize + 1 : kReadWindow;
  FileSource source(fd, path);
  return parseText(source, window, arena, root, options);
}

}  // namespace vornelith
