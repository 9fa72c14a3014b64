#pragma once

#include <string>
#include <string_view>

#include "system/failure.h"

namespace vornelith {

/// The command line as the process received it. Logged as "[", the elements joined by single
/// spaces, "]".
struct CommandLine {
  int count = 0;
  char** elements = nullptr;

  /// Element `index`, or the empty text when the command line is shorter.
  std::string_view at(int index) const;
};

/// Opens "vornelith.log" in the working directory (created 0644, appending, synchronous writes)
/// and makes it the run log of this process. Returns the open failure.
Failure openRunLog();

namespace runlog {

// How each kind of operand reads in an entry.
void appendOperand(std::string& message, std::string_view text);
void appendOperand(std::string& message, const CommandLine& commandLine);
void appendOperand(std::string& message, const Failure& failure);  // its message, or "<nil>"

/// Puts the header in front of `message`, ends it with a line feed and appends the whole entry
/// to the run log in one write. Does nothing when no run log is open; write failures are ignored.
void writeEntry(const char* sourceFile, unsigned line, std::string message);

}  // namespace runlog

/// The file of a logging statement, as the compiler names it. A type of its own: were it a plain
/// `const char*`, a compiler could match a call with one text operand to the file parameter.
struct SourceFile {
  SourceFile(const char* file) : path(file) {}  // NOLINT(google-explicit-constructor)
  const char* path;
};

/// Appends one entry to the run log: the operands rendered and joined by one space, behind a
/// header with the UTC date and time and the file and line of the statement that logs.
///
///   logLine("Arguments ", commandLine);
///
/// It is a class only so that the caller's position can ride along as default arguments after
/// any number of operands; the object itself holds nothing. Keep each call on one line: that
/// line is the position. A call whose only operand is a plain variable name would read as a
/// declaration; write it with braces: logLine{name};
template <typename... Operands>
struct logLine {
  logLine(const Operands&... operands, SourceFile sourceFile = __builtin_FILE(),
          unsigned line = __builtin_LINE()) {
    std::string message;
    bool first = true;
    (
        [&] {
          if (!first) message.push_back(' ');
          first = false;
          runlog::appendOperand(message, operands);
        }(),
        ...);
    runlog::writeEntry(sourceFile.path, line, std::move(message));
  }
};

template <typename... Operands>
logLine(const Operands&...) -> logLine<Operands...>;

}  // namespace vornelith
