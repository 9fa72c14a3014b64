#pragma once

#include <string>
#include <string_view>

#include "system/failure.h"
#include "value.h"

namespace vornelith {

/// Reads the whole of an open file descriptor into the arena, then parses its first JSON value
/// into `root` (an object, or null when the text's top-level value is null). A read error is
/// "read <path>: <reason>".
Failure readDocument(int fd, std::string_view path, Arena& arena, Value& root);

/// Parses text already in memory. The text is copied into the arena, so it need not outlive
/// the call. Used by readDocument and by tests.
Failure parseDocument(std::string_view text, Arena& arena, Value& root);

/// Parses text that lies in the arena, followed by kParsePadding zero bytes, which stop the
/// scanning loops. Strings of the result may view into it.
Failure parseInPlace(const char* text, size_t size, Arena& arena, Value& root);

/// Like parseInPlace, for the first `size` bytes of a text that may go on. Any result but
/// "EOF" and "unexpected EOF" is the one the whole text gives, whatever follows: a top-level
/// number that reaches the end is not complete yet and gives "unexpected EOF".
Failure parsePrefixInPlace(const char* text, size_t size, Arena& arena, Value& root);

/// Bytes that must follow text given to parseInPlace.
inline constexpr size_t kParsePadding = 64;

}  // namespace vornelith
