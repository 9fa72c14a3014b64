#include "main/runlog.h"

#include <fcntl.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "main/commandline.h"
#include "system/errors.h"
#include "system/pathwalk.h"
#include "system/sys.h"

namespace vornelith {

namespace {

// The run log of this process; -1 until it is opened. It stays open until the process ends.
int runLogFd = -1;
// Told of every entry, when set.
void (*entryListener)(std::string_view) = nullptr;

constexpr const char* kRunLogName = "vornelith.log";

std::string_view baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "YYYY/MM/DD HH:MM:SS " in UTC, whole seconds.
std::string timeStamp() {
  const timespec now = sys::clockGettime(CLOCK_REALTIME).value;  // the epoch, should the clock fail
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

Failure openRunLog() { return openRunLog(kRunLogName); }

Failure openRunLog(const std::string& path) {
  // Walked like every path the tool writes: a link, a FIFO or a hard link that another user
  // planted in a folder others may write is refused, not followed; a FIFO without a reader
  // fails at once instead of holding the run.
  WalkRules rules;
  rules.flags = O_RDWR | O_CREAT | O_APPEND | O_SYNC;
  rules.mode = 0644;
  rules.guardWritten = true;
  rules.fifoWithoutWaiting = true;
  sys::Result<WalkedFile> opened = walkOpen(path, rules);
  if (!opened.ok()) return systemFailure("open", path, opened.error);
  sys::closeQuietly(runLogFd);
  runLogFd = opened.value.releaseFd();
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

void setListener(void (*listener)(std::string_view message)) { entryListener = listener; }

void writeEntry(const char* sourceFile, int line, std::string message) {
  if (entryListener != nullptr) entryListener(message);
  if (runLogFd < 0) return;
  std::string text = timeStamp();
  text.append(baseName(sourceFile != nullptr ? sourceFile : ""));
  text.push_back(':');
  text.append(std::to_string(line));
  text.append(": ");
  text.append(message);
  if (message.empty() || message.back() != '\n') text.push_back('\n');
  // One write of the whole entry to a descriptor in append mode: entries of runs that share the
  // log never interleave. A failed write is not reported anywhere.
  (void)sys::write(runLogFd, text.data(), text.size());
}

}  // namespace runlog

int runLogDescriptor() { return runLogFd; }

}  // namespace vornelith
