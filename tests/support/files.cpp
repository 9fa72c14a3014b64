/*
 * Reads, writes and inspects files for tests, and reduces a folder tree to a map of strings that
 * can be compared between two moments. readFile and writeFile throw, while makeDir, makeLink and
 * changeMode record a fatal test failure that returns only from the helper itself, so their caller
 * goes on. Names are examined with lstat, so a symbolic link counts as itself even when its target
 * is gone. snapshot takes file contents through readable, which turns a failed read into text.
 */
#include "files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vornelith::testsupport {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Closing flushes the buffer, so a check made after it also catches an error that shows only
    // when the last bytes go out, such as a full disk.
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  // Opening leaves the mode of an existing file alone, and the umask trims that of a new one, so
  // the mode is set outright afterwards.
  if (chmod(path.c_str(), mode) != 0)
    throw std::runtime_error("cannot change the mode of " + path + ": " + std::strerror(errno));
}

void makeDir(const std::string& path, mode_t mode) {
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path << ": " << std::strerror(errno);
  changeMode(path, mode);
}

void makeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
}

void changeMode(const std::string& path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

bool exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

std::string kindOf(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return "missing";
  if (S_ISREG(status.st_mode)) return "file";
  if (S_ISDIR(status.st_mode)) return "dir";
  if (S_ISLNK(status.st_mode)) return "link";
  return "other";
}

std::vector<std::string> listDirectory(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be opened gives an end iterator, so the result is then empty and nothing
  // is thrown.
  for (const auto& entry : fs::directory_iterator(directory, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// A file's bytes, or a mark that it could not be read: a snapshot shows such a file, it does not
// stop at it.
std::string readable(const std::string& path) {
  try {
    return readFile(path);
  } catch (const std::runtime_error&) {
    return "<cannot read " + path + ">";
  }
}

}  // namespace

std::map<std::string, std::string> snapshot(const std::string& directory) {
  std::map<std::string, std::string> result;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(directory, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = fs::relative(it->path(), directory).string();
    if (relative == "vornelith.log") continue;
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    std::ostringstream entry;
    // Mode 0644 with user 0 and group 0 gives "644 0:0 ". The stream must return to decimal before
    // the ids and the link count.
    entry << std::oct << (st.st_mode & 07777) << std::dec << " " << st.st_uid << ":" << st.st_gid << " ";
    if (S_ISLNK(st.st_mode)) {
      entry << "link -> " << fs::read_symlink(it->path(), error).string();
    } else if (S_ISDIR(st.st_mode)) {
      entry << "directory";
    } else if (S_ISREG(st.st_mode)) {
      entry << "file " << st.st_nlink << " links: " << readable(it->path());
    } else {
      entry << "other";
    }
    result[relative] = entry.str();
  }
  return result;
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

}  // namespace vornelith::testsupport
