#include "system/attributes.h"

#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "system/errors.h"
#include "system/sys.h"

namespace vornelith {

namespace {

// Fetches a list or a value that may grow between asking its size and reading it.
template <typename Fetch>
sys::Result<std::string> fetchSized(Fetch fetch) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    sys::Result<size_t> size = fetch(nullptr, 0);
    if (!size.ok()) return {{}, size.error};
    std::string data(size.value, '\0');
    if (size.value == 0) return {std::move(data), 0};
    sys::Result<size_t> got = fetch(data.data(), data.size());
    if (got.ok()) {
      data.resize(got.value);
      return {std::move(data), 0};
    }
    if (got.error != ERANGE) return {{}, got.error};
  }
  return {{}, ERANGE};
}

// The names of a file's extended attributes; none on a file system without them.
sys::Result<std::vector<std::string>> attributeNames(int fd) {
  sys::Result<std::string> list =
      fetchSized([&](char* data, size_t size) { return sys::flistxattr(fd, data, size); });
  if (list.error == EOPNOTSUPP) return {};
  if (!list.ok()) return {{}, list.error};
  std::vector<std::string> names;
  for (size_t start = 0; start < list.value.size();) {
    const size_t end = list.value.find('\0', start);
    const size_t stop = end == std::string::npos ? list.value.size() : end;
    if (stop > start) names.push_back(list.value.substr(start, stop - start));
    start = stop + 1;
  }
  return {std::move(names), 0};
}

sys::Result<std::string> attributeValue(int fd, const std::string& name) {
  return fetchSized([&](char* data, size_t size) { return sys::fgetxattr(fd, name.c_str(), data, size); });
}

// The inode flags that say how a file is kept and that its owner may set (chattr's s, u, c, S,
// d, A, m, C, t, j and x): the new file takes the old file's. The others are the file system's
// own (extents, inline data, encryption, verity), belong to folders, or forbid opening the file
// for writing in the first place (i and a).
constexpr int kKeptFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                           FS_NOATIME_FL | FS_NOCOMP_FL | FS_NOCOW_FL | FS_NOTAIL_FL | FS_JOURNAL_DATA_FL |
                           FS_DAX_FL;

sys::Result<int> inodeFlags(int fd) {
  int flags = 0;
  sys::Result<int> r = sys::ioctl(fd, FS_IOC_GETFLAGS, &flags);
  return {flags, r.error};
}

}  // namespace

int copyAttributes(int from, const struct stat& want, int to) {
  sys::Result<struct stat> have = sys::fstat(to);
  if (!have.ok()) return have.error;
  if (have.value.st_uid != want.st_uid || have.value.st_gid != want.st_gid) {
    if (sys::Result<int> r = sys::fchown(to, want.st_uid, want.st_gid); !r.ok()) return r.error;
  }
  sys::Result<std::vector<std::string>> wanted = attributeNames(from);
  if (!wanted.ok()) return wanted.error;
  sys::Result<std::vector<std::string>> present = attributeNames(to);
  if (!present.ok()) return present.error;
  // What the new file got from elsewhere (a folder's default access list) goes.
  for (const std::string& name : present.value) {
    if (std::find(wanted.value.begin(), wanted.value.end(), name) != wanted.value.end()) continue;
    if (sys::Result<int> r = sys::fremovexattr(to, name.c_str()); !r.ok() && r.error != ENODATA)
      return r.error;
  }
  for (const std::string& name : wanted.value) {
    sys::Result<std::string> value = attributeValue(from, name);
    if (value.error == ENODATA) continue;  // removed meanwhile
    if (!value.ok()) return value.error;
    sys::Result<std::string> current = attributeValue(to, name);
    if (current.ok() && current.value == value.value) continue;
    sys::Result<int> r = sys::fsetxattr(to, name.c_str(), value.value.data(), value.value.size(), 0);
    if (!r.ok()) return r.error;
  }
  // Last, so that a change of owner cannot take set-user-ID or set-group-ID bits off again.
  if (sys::Result<int> r = sys::fchmod(to, want.st_mode & 07777); !r.ok()) return r.error;
  sys::Result<struct stat> now = sys::fstat(to);
  if (!now.ok()) return now.error;
  if (now.value.st_uid != want.st_uid || now.value.st_gid != want.st_gid ||
      (now.value.st_mode & 07777) != (want.st_mode & 07777))
    return EPERM;
  return 0;
}

int copyFlags(int from, int to) {
  sys::Result<int> want = inodeFlags(from);
  if (!want.ok()) return unsupported(want.error) ? 0 : want.error;
  sys::Result<int> have = inodeFlags(to);
  if (!have.ok()) return (want.value & kKeptFlags) == 0 && unsupported(have.error) ? 0 : have.error;
  if ((have.value & kKeptFlags) == (want.value & kKeptFlags)) return 0;
  int flags = (have.value & ~kKeptFlags) | (want.value & kKeptFlags);
  if (sys::Result<int> r = sys::ioctl(to, FS_IOC_SETFLAGS, &flags); !r.ok()) return r.error;
  sys::Result<int> now = inodeFlags(to);
  if (!now.ok()) return now.error;
  return (now.value & kKeptFlags) == (want.value & kKeptFlags) ? 0 : EPERM;
}

int copyAccessList(int from, int to) {
  sys::Result<std::string> list =
      fetchSized([&](char* data, size_t size) { return sys::fgetxattr(from, kAccessList, data, size); });
  if (list.error == ENODATA || list.error == EOPNOTSUPP) return 0;
  if (!list.ok()) return list.error;
  return sys::fsetxattr(to, kAccessList, list.value.data(), list.value.size(), 0).error;
}

}  // namespace vornelith
