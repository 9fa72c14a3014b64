// Where a merged document goes out: a destination file, replaced whole (dumpFile, dumpText), or
// a descriptor, written as it stands (dumpOpened, dumpOpenedText); and whether a destination could be written
// (probeDestination).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "document/writer.h"
#include "service/mergeservice.h"
#include "system/errors.h"
#include "system/pathwalk.h"
#include "system/replacingfile.h"
#include "system/sys.h"

namespace vornelith {

namespace {

// Hands the pieces of the text to the file that replaces the destination (or to the
// destination itself, where no replacement can be made); see ReplacingFile.
class ReplacingOutput final : public Output {
 public:
  explicit ReplacingOutput(ReplacingFile& file) : file_(file) {}

  bool append(std::string_view piece) override {
    failure_ = file_.write(piece);
    return failure_.ok();
  }
  Failure finish() override {
    if (!failure_.ok()) return std::move(failure_);
    return file_.commit();
  }

 private:
  ReplacingFile& file_;
  Failure failure_;
};

// Hands the pieces straight to a descriptor, as they come.
class DescriptorOutput final : public Output {
 public:
  DescriptorOutput(int fd, std::string_view name) : fd_(fd), name_(name) {}

  bool append(std::string_view piece) override {
    const sys::Result<size_t> written = sys::writeAll(fd_, piece);
    if (!written.ok()) failure_ = systemFailure("write", name_, written.error);
    return written.ok();
  }
  Failure finish() override { return std::move(failure_); }

 private:
  int fd_;
  std::string_view name_;
  Failure failure_;
};

// Opens the file that replaces the destination: over `opened` when it holds a descriptor.
// Without truncation: the old content stays until the new text is safely written. A walk that
// ended in the folder of a name still missing opened nothing: the file is made there.
Failure openReplacing(ReplacingFile& file, WalkedFile& opened) {
  const bool walked = opened.fd() >= 0 || opened.folder() >= 0;
  return walked ? file.open(std::move(opened), 0666) : file.open(0666);
}

// A text made already, handed over as one piece.
Failure writeText(Output& output, std::string_view text) {
  if (!text.empty()) (void)output.append(text);
  return output.finish();
}

}  // namespace

Failure mergeServiceImpl::dumpOpenedText(int fd, std::string_view name, std::string_view text) const {
  DescriptorOutput output(fd, name);
  return writeText(output, text);
}

Failure mergeServiceImpl::dumpText(const std::string& path, std::string_view text, WalkedFile& opened) const {
  ReplacingFile file(path);
  if (Failure f = openReplacing(file, opened); !f.ok()) return f;
  ReplacingOutput output(file);
  return writeText(output, text);
}

Failure mergeServiceImpl::dumpOpened(int fd, std::string_view name, const Value& root) const {
  DescriptorOutput output(fd, name);
  return writeDocument(output, root);
}

Failure mergeServiceImpl::dumpFile(const std::string& path, const Value& root) const {
  WalkedFile none;
  return dumpFile(path, root, none);
}

Failure mergeServiceImpl::dumpFile(const std::string& path, const Value& root, WalkedFile& opened) const {
  ReplacingFile file(path);
  if (Failure f = openReplacing(file, opened); !f.ok()) return f;
  ReplacingOutput output(file);
  return writeDocument(output, root);
}

Failure mergeServiceImpl::probeDestination(const std::string& path) const {
  // Opened as dumpFile opens it, but never created: nothing is emptied, replaced or made.
  WalkRules rules;
  rules.flags = O_WRONLY;
  rules.guardWritten = true;
  rules.fifoWithoutWaiting = true;
  const sys::Result<WalkedFile> opened = walkOpen(path, rules);
  if (opened.ok()) return Failure();
  if (opened.error != ENOENT) return systemFailure("open", path, opened.error);
  // A missing file would be made in its folder, which must exist and take a new name.
  const sys::Result<WalkedParent> parent = walkParent(path);
  if (!parent.ok()) return systemFailure("open", path, parent.error);
  if (const sys::Result<int> may = sys::faccessat(parent.value.folder(), ".", W_OK | X_OK); !may.ok())
    return systemFailure("open", path, may.error);
  return Failure();
}

}  // namespace vornelith
