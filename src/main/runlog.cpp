#include "main/runlog.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "system/fileio.h"

namespace vornelith {

namespace {

// The run log of this process; -1 until it is opened. It stays open until the process ends.
int runLogFd = -1;

constexpr const char* kRunLogName = "vornelith.log";

std::string_view baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "YYYY/MM/DD HH:MM:SS " in UTC, whole seconds.
std::string timeStamp() {
  timespec now{};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  if (gmtime_r(&now.tv_sec, &utc) == nullptr) std::memset(&utc, 0, sizeof utc);
  char text[96];
  const int length = std::snprintf(text, sizeof text, "%04lld/%02d/%02d %02d:%02d:%02d ",
                                   static_cast<long long>(utc.tm_year) + 1900, utc.tm_mon + 1, utc.tm_mday,
                                   utc.tm_hour, utc.tm_min, utc.tm_sec);
  if (length < 0) return {};
  return std::string(
      text, static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1);
}

}  // namespace

std::string_view CommandLine::at(int index) const {
  if (index < 0 || index >= count || elements == nullptr || elements[index] == nullptr) return {};
  return elements[index];
}

Failure openRunLog() {
  const int fd = openRetrying(kRunLogName, O_RDWR | O_CREAT | O_APPEND | O_SYNC, 0644);
  if (fd < 0) return systemFailure("open", kRunLogName, errno);
  runLogFd = fd;
  return {};
}

namespace runlog {

void appendOperand(std::string& message, std::string_view text) { message.append(text); }

void appendOperand(std::string& message, const CommandLine& commandLine) {
  message.push_back('[');
  for (int i = 0; i < commandLine.count; ++i) {
    if (i > 0) message.push_back(' ');
    message.append(commandLine.at(i));
  }
  message.push_back(']');
}

void appendOperand(std::string& message, const Failure& failure) {
  message.append(failure.ok() ? std::string_view("<nil>") : std::string_view(failure.message()));
}

void writeEntry(const char* sourceFile, unsigned line, std::string message) {
  if (runLogFd < 0) return;
  std::string entry = timeStamp();
  entry.append(baseName(sourceFile != nullptr ? sourceFile : ""));
  entry.push_back(':');
  entry.append(std::to_string(line));
  entry.append(": ");
  entry.append(message);
  if (message.empty() || message.back() != '\n') entry.push_back('\n');
  // One write of the whole entry to a descriptor in append mode: entries of runs that share the
  // log never interleave. A failed write is not reported anywhere.
  (void)retryOnInterrupt([&] { return ::write(runLogFd, entry.data(), entry.size()); });
}

}  // namespace runlog

}  // namespace vornelith
