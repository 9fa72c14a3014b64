#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "document/arena.h"
#include "document/value.h"
#include "system/failure.h"

namespace vornelith {

class SourceForm;

/// A place in a text: the number of bytes before it, and its line and column, both counted from
/// 1 (the column in bytes). Line 0 stands for no place: a failure of the input itself (a read
/// error) has none.
struct TextPlace {
  size_t offset = 0;
  size_t line = 0;
  size_t column = 0;
};

/// A number whose text the document cannot hold exactly: where it stands, its text, and the
/// value it was read as.
struct NumberLoss {
  TextPlace place;
  std::string text;
  double value = 0;
};

/// The numbers of a text that the document cannot hold exactly: the first kKept of them, and how
/// many there were in all.
struct NumberLosses {
  static constexpr size_t kKept = 16;
  std::vector<NumberLoss> first;
  size_t count = 0;
};

/// What a read may be asked besides its result.
struct ReadOptions {
  /// Text after the top-level value, other than whitespace, fails the read ("invalid character
  /// ... after top-level value"); the whole input is read. Otherwise it is never examined.
  bool strictEnd = false;
  /// When given, receives the place where the text failed: the offending byte, the end of the
  /// input when it ended too early, the top-level value for a kind failure, the number for a
  /// range failure. Lines are counted only when this is asked for.
  TextPlace* failedAt = nullptr;
  /// When given, receives the numbers that reading lost what their text says (numberTextLost):
  /// an integer beyond 2^53, a number that became zero, more than 17 significant digits. Lines
  /// are counted then too.
  NumberLosses* numberLosses = nullptr;
  /// `//` and `/* */` comments (not nested) and one comma after the last member or element of
  /// an object or array are read as space; every other rule holds. A block comment that the
  /// input ends inside is "unexpected EOF" at its beginning. The whole input is read first.
  bool comments = false;
  /// With `comments`: set to whether the text held a comment.
  bool* sawComments = nullptr;
  /// When given, receives the text and where each value of the result stands in it, for the
  /// writer of the source's own form (buildKeptText). The whole input is read first.
  SourceForm* form = nullptr;
  /// For a value read on its own out of a larger document: the containers around it there,
  /// which the depth limit counts with its own.
  size_t depth = 0;
  /// For such a value: it may be of any kind (no "cannot unmarshal" for a top-level value that
  /// is no object); a number out of range still fails the read.
  bool anyKind = false;
};

/// Reads an open file descriptor and parses its first JSON value into `root` (an object, or
/// null when the text's top-level value is null). The text goes through a window of at most
/// kReadWindow bytes, reused from start to end; the read stops once the top-level value is
/// complete or the text is known to be broken. `expectedSize` is the size the caller expects
/// the text to have, 0 when it knows none: a smaller text gets a window just large enough to see
/// its end in the first read (the size is a hint only). A read error is "read <path>: <reason>".
Failure readDocument(int fd, size_t expectedSize, std::string_view path, Arena& arena, Value& root,
                     const ReadOptions& options = {});

/// Parses text already in memory, through the same window as readDocument. The result does not
/// refer to `text`.
Failure parseDocument(std::string_view text, Arena& arena, Value& root);

/// Where the reader takes its text from, a piece at a time.
class TextSource {
 public:
  virtual ~TextSource() = default;
  /// Reads at most `room` bytes (at least one) to `to` and sets `n` to their number; 0 means
  /// the text has ended. A failure ends the parse with it.
  virtual Failure read(char* to, size_t room, size_t& n) = 0;
};

/// Parses the first JSON value of the text from `source` into `root`. The text passes through a
/// window that starts at `window` bytes and grows only to hold a token longer than itself:
/// every string is copied into the arena, so nothing refers to the window once a token is done.
/// The result is the one the whole text gives, whatever the window; the source is read no
/// further than that result needs.
Failure parseText(TextSource& source, size_t window, Arena& arena, Value& root,
                  const ReadOptions& options = {});

/// parseDocument through a window of the given size in bytes (tests cross every token boundary
/// with tiny ones).
Failure parseDocument(std::string_view text, Arena& arena, Value& root, size_t window);
/// parseDocument with the options of a read.
Failure parseDocument(std::string_view text, Arena& arena, Value& root, const ReadOptions& options);

/// The largest window readDocument starts with; a smaller file gets a window of its size.
inline constexpr size_t kReadWindow = size_t{256} * 1024;

}  // namespace vornelith
