#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "document/writer.h"
#include "service/mergeservice.h"
#include "system/fileio.h"

namespace vornelith {

namespace {

// Failures after which writing in place would only destroy the old content as well.
bool isLackOfSpace(int err) { return err == ENOSPC || err == EDQUOT || err == EIO || err == EFBIG; }

// Takes the text for an already opened destination. An existing regular file with a single
// name is never truncated: the text goes to a new file beside it, which then takes its place in
// one rename, so a full disk leaves the old content whole. Everything else (devices, pipes,
// files with several names, directories where no new file may be made for it) is written in
// place once the whole text is there: truncated, then one write.
class DestinationOutput final : public Output {
 public:
  DestinationOutput(const std::string& path, int fd) : path_(path), fd_(fd) {
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) openTemporary(st);
  }
  ~DestinationOutput() override { discardTemporary(); }

  bool append(std::string_view piece) override {
    if (!failure_.ok()) return false;
    if (tempFd_ < 0) {
      text_.append(piece);
      return true;
    }
    if (int err = writeAll(tempFd_, piece); err != 0) {
      failure_ = systemFailure("write", path_, err);
      discardTemporary();
      return false;
    }
    return true;
  }

  Failure finish() override {
    if (!failure_.ok()) return std::move(failure_);
    if (tempFd_ < 0) return writeInPlace();
    // No fsync before the rename: like other text tools we leave flushing to the file system
    // (which orders data before a rename that replaces a file); a full disk or a failed write
    // is what this route guards against, and it has been reported by now.
    if (::rename(temp_.c_str(), target_.c_str()) == 0) {
      closeQuietly(tempFd_);
      tempFd_ = -1;
      return Failure();
    }
    // The rename was refused: the text is complete in the temporary file; write it in place.
    if (!readBack()) {
      Failure f = systemFailure("write", path_, errno);
      discardTemporary();
      return f;
    }
    discardTemporary();
    return writeInPlace();
  }

 private:
  // Makes the new file in the directory of the file the path resolves to (a symbolic link stays
  // a link; its target is replaced), with the destination's owner, group and mode. Leaves no
  // temporary file when the route cannot keep those promises, so the text is written in place.
  void openTemporary(const struct stat& st) {
    char* resolved = realpath(path_.c_str(), nullptr);
    if (resolved == nullptr) return;
    target_ = resolved;
    free(resolved);
    temp_ = target_.substr(0, target_.rfind('/') + 1) + ".vornelith-XXXXXX";
    tempFd_ = retryOnInterrupt([&] { return mkostemp(temp_.data(), O_CLOEXEC); });
    if (tempFd_ < 0) {
      if (isLackOfSpace(errno)) failure_ = systemFailure("write", path_, errno);
      return;
    }
    struct stat tst;
    bool keepsOwner = fstat(tempFd_, &tst) == 0 && ((tst.st_uid == st.st_uid && tst.st_gid == st.st_gid) ||
                                                    fchown(tempFd_, st.st_uid, st.st_gid) == 0);
    if (!keepsOwner || fchmod(tempFd_, st.st_mode & 07777) != 0) discardTemporary();
  }

  void discardTemporary() {
    if (tempFd_ < 0) return;
    closeQuietly(tempFd_);
    tempFd_ = -1;
    (void)unlink(temp_.c_str());
  }

  bool readBack() {
    struct stat st;
    if (fstat(tempFd_, &st) != 0) return false;
    text_.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < text_.size()) {
      ssize_t n = retryOnInterrupt(
          [&] { return pread(tempFd_, text_.data() + done, text_.size() - done, static_cast<off_t>(done)); });
      if (n < 0) return false;
      if (n == 0) {
        errno = EIO;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  Failure writeInPlace() {
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      if (retryOnInterrupt([&] { return ftruncate(fd_, 0); }) != 0)
        return systemFailure("write", path_, errno);
    }
    if (int err = writeAll(fd_, text_); err != 0) return systemFailure("write", path_, err);
    return Failure();
  }

  const std::string& path_;
  int fd_;
  int tempFd_ = -1;
  std::string target_;  // the file the path resolves to
  std::string temp_;    // the new file beside it
  std::string text_;    // the whole text, when written in place
  Failure failure_;
};

}  // namespace

Failure mergeServiceImpl::dumpFile(const std::string& path, const Value& root) const {
  // Opened without truncation: the old content stays until the new text is safely written.
  int fd = openRetrying(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return systemFailure("open", path, errno);
  DestinationOutput output(path, fd);
  Failure result = writeDocument(output, root);
  closeQuietly(fd);
  return result;
}

}  // namespace vornelith
