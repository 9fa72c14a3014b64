#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "document/fileio.h"
#include "document/writer.h"
#include "service/mergeservice.h"

namespace vornelith {

namespace {

// Failures after which writing in place would only destroy the old content as well.
bool isLackOfSpace(int err) { return err == ENOSPC || err == EDQUOT || err == EIO || err == EFBIG; }

// Hands the finished text to an already opened destination. An existing regular file with a
// single name is never truncated: the text goes to a new file beside it, which then takes its
// place in one rename, so a full disk leaves the old content whole. Everything else (devices,
// pipes, files with several names, directories where no new file may be made) is written in
// place, truncated first.
class DestinationOutput final : public Output {
 public:
  DestinationOutput(const std::string& path, int fd) : path_(path), fd_(fd) {}

  Failure write(std::string_view text) override {
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
      bool done = false;
      if (Failure f = replace(text, st, done); !f.ok() || done) return f;
    }
    return writeInPlace(text);
  }

 private:
  // Writes `text` to a new file in the directory of the file the path resolves to (a symbolic
  // link stays a link; its target is replaced) and renames it over that file. Sets `done` when
  // the destination holds the text; leaves it false when the caller should write in place.
  Failure replace(std::string_view text, const struct stat& st, bool& done) {
    char* resolved = realpath(path_.c_str(), nullptr);
    if (resolved == nullptr) return Failure();
    std::string target(resolved);
    free(resolved);
    std::string temp = target.substr(0, target.rfind('/') + 1) + ".vornelith-XXXXXX";

    int tfd = retryOnInterrupt([&] { return mkostemp(temp.data(), O_CLOEXEC); });
    if (tfd < 0) {
      if (isLackOfSpace(errno)) return systemFailure("write", path_, errno);
      return Failure();  // no new file may be made there: write in place
    }
    struct stat tst;
    bool keepsOwner = fstat(tfd, &tst) == 0 &&
                      ((tst.st_uid == st.st_uid && tst.st_gid == st.st_gid) || fchown(tfd, st.st_uid, st.st_gid) == 0);
    if (!keepsOwner || fchmod(tfd, st.st_mode & 07777) != 0) {
      discard(tfd, temp);
      return Failure();
    }
    if (int err = writeAll(tfd, text); err != 0) {
      discard(tfd, temp);
      return systemFailure("write", path_, err);
    }
    // On disk before it takes the old file's place: a crash must find the old text or the new.
    if (retryOnInterrupt([&] { return fsync(tfd); }) != 0) {
      int err = errno;
      discard(tfd, temp);
      return systemFailure("write", path_, err);
    }
    closeQuietly(tfd);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      (void)unlink(temp.c_str());
      return Failure();
    }
    done = true;
    return Failure();
  }

  Failure writeInPlace(std::string_view text) {
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      if (retryOnInterrupt([&] { return ftruncate(fd_, 0); }) != 0) return systemFailure("write", path_, errno);
    }
    if (int err = writeAll(fd_, text); err != 0) return systemFailure("write", path_, err);
    return Failure();
  }

  static void discard(int fd, const std::string& temp) {
    closeQuietly(fd);
    (void)unlink(temp.c_str());
  }

  const std::string& path_;
  int fd_;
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
