#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "system/failure.h"

namespace vornelith {

struct CommandLine;

/// Opens "vornelith.log" in the working directory (created 0644, appending, synchronous writes)
/// and makes it the run log of this process, in place of any opened before. Returns the open
/// failure. Its descriptor is marked as the run's own (descriptors::claim): no destination.
Failure openRunLog();
/// openRunLog for a run log at `path` instead.
Failure openRunLog(const std::string& path);

/// Appends one entry to the run log: the operands rendered and joined by one space, behind a
/// header with the UTC date and time and the file and line of the statement that logs.
///
///   logLine("Arguments ", commandLine);
///   logLine(failure);
///
/// An operand is a text, the command line, or a failure (its message, or "<nil>" for success).
/// Write failures are ignored. It is a macro only so that the entry can name the position of the
/// statement that logs; the entry is the line on which `logLine` is written.
#define logLine(...) ::vornelith::runlog::entry(__FILE__, __LINE__, __VA_ARGS__)

/// The run log's descriptor; -1 before it is opened.
int runLogDescriptor();

namespace runlog {

/// The header's date and time for `seconds` since 1970 (UTC): "YYYY/MM/DD HH:MM:SS ".
std::string timeStamp(time_t seconds);

// How each kind of operand reads in an entry.
void appendOperand(std::string& message, std::string_view text);
void appendOperand(std::string& message, const CommandLine& commandLine);
void appendOperand(std::string& message, const Failure& failure);

/// Has `listener` (when not null) called with the message of every later entry, whether or not
/// a run log is open: for a front end that also shows its user what went wrong.
void setListener(void (*listener)(std::string_view message));

/// Puts the header in front of `message`, ends it with a line feed and appends the whole entry
/// to the run log in one write. Does nothing when no run log is open; write failures are ignored.
void writeEntry(const char* sourceFile, int line, std::string message);

/// What logLine expands to.
template <typename... Operands>
void entry(const char* sourceFile, int line, const Operands&... operands) {
  std::string message;
  bool first = true;
  (
      [&] {
        if (!first) message.push_back(' ');
        first = false;
        appendOperand(message, operands);
      }(),
      ...);
  writeEntry(sourceFile, line, std::move(message));
}

}  // namespace runlog

}  // namespace vornelith
