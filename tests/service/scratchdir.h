#pragma once

// A scratch directory per test, and the built tool run in it, where its run log lands.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mergetesting.h"

namespace mergetest {

namespace fs = std::filesystem;

/// The message of a run-log line that starts an entry ("2024/03/05 07:08:09 run.cpp:57: "
/// stripped), or nothing when the line has no such header.
inline std::optional<std::string> stripHeader(const std::string& line) {
  auto digits = [&](size_t from, size_t n) {
    if (from + n > line.size()) return false;
    for (size_t i = from; i < from + n; ++i)
      if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
    return true;
  };
  size_t year = 0;
  while (year < line.size() && std::isdigit(static_cast<unsigned char>(line[year]))) ++year;
  if (year < 4) return std::nullopt;
  const std::string_view rest = std::string_view(line).substr(year);
  if (rest.size() < 16 || rest[0] != '/' || rest[3] != '/' || rest[6] != ' ' || rest[9] != ':' ||
      rest[12] != ':' || rest[15] != ' ')
    return std::nullopt;
  if (!digits(year + 1, 2) || !digits(year + 4, 2) || !digits(year + 7, 2) || !digits(year + 10, 2) ||
      !digits(year + 13, 2))
    return std::nullopt;
  // The position: a file name without spaces or slashes, ":", a line number, ": ".
  const size_t position = year + 16;
  const size_t end = line.find(": ", position);
  if (end == std::string::npos) return std::nullopt;
  const size_t colon = line.rfind(':', end - 1);
  if (colon == std::string::npos || colon <= position || colon + 1 == end ||
      !digits(colon + 1, end - colon - 1))
    return std::nullopt;
  if (line.find_first_of(" /", position) < colon) return std::nullopt;
  return line.substr(end + 2);
}

/// A fresh directory per test, removed afterwards unless the test failed.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vornelith-merge-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "Note: test data left in " << dir_ << "\n";
    } else {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, std::string_view text) const { writeFile(path(name), text); }
  std::string read(const std::string& name) const { return readFile(path(name)); }
  bool exists(const std::string& name) const { return fs::exists(dir_ / name); }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }

  /// Runs the tool in the scratch directory with argv[0] "vornelith"; returns its exit status.
  /// A FIFO named by `fifo` is opened for writing when the run hangs, so that a tool blocked
  /// on opening it can finish; `hung_` tells that this happened.
  int runTool(const std::vector<std::string>& args, const std::string& fifo = "") {
    std::vector<std::string> argv = {"vornelith"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      execv(VORNELITH_BINARY, cargv.data());
      _exit(127);
    }
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      return -1;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        hung_ = true;
        int fd = fifo.empty() ? -1 : open(path(fifo).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          close(fd);
        } else {
          kill(pid, SIGKILL);
        }
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  /// The messages of the run log, each without its date, time and position header.
  std::vector<std::string> logMessages() const {
    std::vector<std::string> messages;
    std::string log = read("vornelith.log");
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      start = end + 1;
      if (std::optional<std::string> message = stripHeader(line)) {
        messages.push_back(*message);
      } else if (!messages.empty()) {
        messages.back() += "\n" + line;
      } else {
        messages.push_back("(no header) " + line);
      }
    }
    return messages;
  }

  fs::path dir_;
  bool hung_ = false;
};

}  // namespace mergetest
