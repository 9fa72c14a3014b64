#include "main/runlog.h"

#include <fcntl.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "main/commandline.h"
#include "system/descriptors.h"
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

// "YYYY/MM/DD HH:MM:SS " in UTC, whole seconds, by the C library: for times outside the years
// 0 to 9999.
std::string timeStampByLibrary(time_t seconds) {
  tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) std::memset(&utc, 0, sizeof utc);
  char text[96];
  const int length = std::snprintf(text, sizeof text, "%04lld/%02d/%02d %02d:%02d:%02d ",
                                   static_cast<long long>(utc.tm_year) + 1900, utc.tm_mon + 1, utc.tm_mday,
                                   utc.tm_hour, utc.tm_min, utc.tm_sec);
  if (length < 0) return {};
  return std::string(
      text, static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1);
}

}  // namespace

namespace runlog {

// The date is worked out here rather than by gmtime_r, whose first call loads the local time
// zone's file although UTC needs none of it: a small run would spend a fifth of its system calls
// on a file whose content it never uses.
std::string timeStamp(time_t seconds) {
  constexpr time_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z
  if (seconds < 0 || seconds >= kYear10000) return timeStampByLibrary(seconds);
  // Days since 1970-01-01 to the civil date, in eras of 400 years that begin on March 1st.
  const int64_t days = seconds / 86400;
  const int64_t secondOfDay = seconds % 86400;
  const int64_t shifted = days + 719468;  // days since 0000-03-01
  const int64_t era = shifted / 146097;
  const int64_t dayOfEra = shifted - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  char text[19];
  const auto two = [&text](size_t at, int64_t value) {
    text[at] = static_cast<char>('0' + value / 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  };
  two(0, year / 100);
  two(2, year % 100);
  text[4] = '/';
  two(5, month);
  text[7] = '/';
  two(8, day);
  text[10] = ' ';
  two(11, secondOfDay / 3600);
  text[13] = ':';
  two(14, secondOfDay / 60 % 60);
  text[16] = ':';
  two(17, secondOfDay % 60);
  return std::string(text, sizeof text) + ' ';
}

}  // namespace runlog

namespace {

std::string timeStampNow() {
  const timespec now = sys::clockGettime(CLOCK_REALTIME).value;  // the epoch, should the clock fail
  return runlog::timeStamp(now.tv_sec);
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
  rules.createLater = true;
  sys::Result<WalkedFile> opened = walkOpen(path, rules);
  int fd = -1;
  if (opened.ok() && opened.value.fd() < 0) {
    // A new log: made here, and its folder flushed once, so that a power loss cannot take the
    // log's name back while its entries were written synchronously. Another run that made it
    // first is no failure: its log is opened as it stands.
    const sys::Result<int> made = sys::openat(opened.value.folder(), opened.value.name(),
                                              (rules.flags | O_EXCL | O_NOFOLLOW | O_CLOEXEC), rules.mode);
    if (!made.ok() && made.error != EEXIST) return systemFailure("open", path, made.error);
    if (made.ok()) {
      fd = made.value;
      if (const sys::Result<int> folder = folderForFlush(opened.value.folder()); folder.ok()) {
        (void)flushFolder(folder.value, fd);  // the log has no place to report it
        sys::closeQuietly(folder.value);
      }
    } else {
      rules.createLater = false;
      opened = walkOpen(path, rules);
    }
  }
  if (fd < 0) {
    if (!opened.ok()) return systemFailure("open", path, opened.error);
    fd = opened.value.releaseFd();
  }
  sys::closeQuietly(runLogFd);
  runLogFd = fd;
  // The run's own: a destination that spells it (/dev/fd/N) is refused, never appended to.
  descriptors::claim(runLogFd);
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
  std::string text = timeStampNow();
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
