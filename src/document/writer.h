#pragma once

#include <string>
#include <string_view>

#include "document/value.h"
#include "system/failure.h"

namespace vornelith {

/// Where writeDocument hands the text: in pieces, in order, then one finish().
class Output {
 public:
  virtual ~Output() = default;
  /// The next piece of the text; false stops the writer (the output keeps its failure).
  virtual bool append(std::string_view piece) = 0;
  /// Called once, after the last piece or after append() returned false: the result.
  virtual Failure finish() = 0;
};

/// Appends the canonical text of `root` (an object, or null for an absent root) to `out`:
/// members sorted by name bytes, tab indentation, escapes, shortest numbers, final line feed.
void buildText(const Value& root, std::string& out);

/// Appends `s` (well-formed UTF-8) between double quotes, escaped only where JSON requires it:
/// the quote, the backslash and the control characters, as the canonical text escapes them.
void appendMinimalString(std::string_view s, std::string& out);

/// The most bytes writeQuotedText writes for a string of n bytes (and may store beyond its end).
size_t quotedTextRoom(size_t n);

/// Writes `s` (well-formed UTF-8) at `o` as the canonical text writes a string or a name:
/// quoted, with the writer's escapes. `o` has quotedTextRoom(s.size()) bytes; returns the end
/// of what it wrote.
char* writeQuotedText(char* o, std::string_view s);

/// Builds the text of `root` and hands it to `output` in pieces of about a megabyte; an output
/// that must write all at once collects them first. A large document is built by as many threads
/// as the process may use (at most four), a small one on the calling thread alone; the text and
/// the failure are the same either way, and only the calling thread calls `output`.
Failure writeDocument(Output& output, const Value& root);

/// For tests: writeDocument uses `threads` threads whatever the document's size (1: the calling
/// thread alone); 0 gives the choice back to the document and the machine.
void forceWriterThreads(unsigned threads);

}  // namespace vornelith
