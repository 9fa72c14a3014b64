#pragma once

// Files in tests: whole-file reading and writing (both throw std::runtime_error on failure,
// which a test reports as its own failure), folders, links and modes (each fails the test on
// error), and what a folder holds.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vornelith::testsupport {

/// The whole content of a file.
std::string readFile(const std::string& path);

/// Creates or truncates a file, writes `bytes` into it and gives it `mode`.
void writeFile(const std::string& path, std::string_view bytes, mode_t mode = 0644);

void makeDir(const std::string& path, mode_t mode = 0755);
void makeLink(const std::string& target, const std::string& path);
void changeMode(const std::string& path, mode_t mode);

/// Whether a name exists, a final symbolic link not followed.
bool exists(const std::string& path);

/// "missing", "file", "dir", "link" or "other", a final symbolic link not followed.
std::string kindOf(const std::string& path);

/// Names in a folder, "." and ".." left out, sorted.
std::vector<std::string> listDirectory(const std::string& directory);

/// Everything under `directory` but its run log: relative path -> mode, owner, kind and, for a
/// regular file, its links and bytes (a symbolic link: its target). Compared before and after a
/// run, it shows anything that the run changed, created or left behind.
std::map<std::string, std::string> snapshot(const std::string& directory);

/// `s` written `n` times over.
std::string repeat(std::string_view s, size_t n);

}  // namespace vornelith::testsupport
