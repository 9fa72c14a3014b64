#pragma once

#include <string>

namespace vornelith {

// The file commands. Each failure is logged as one run-log entry in the form "<op> <path>:
// <reason>", and the run goes on; each command answers whether it did what it was asked.

/// Deletes the file, symbolic link or empty directory that `path` names.
bool removeFile(const std::string& path);

/// The move command: copies the bytes of `source` into a new file at `destination`. The source
/// is looked at first; when it is missing, unreadable, a directory or the destination itself,
/// that is logged (the last case silently) and the destination is left alone. Otherwise the
/// destination is deleted and then written afresh, with the source's permission bits less the
/// umask, and flushed to the storage device before the command ends. Something that takes the
/// freed name before the new file is created (a symbolic link above all) is refused, never
/// followed. The source is never changed.
/// True when the copy is whole, or the source was the destination already (a destination that
/// did not exist before is no failure, although its removal is logged).
bool moveFile(const std::string& source, const std::string& destination);

/// Gives a file or directory a new name. An existing directory under the new name is never
/// replaced ("file exists"), unless the two names are different spellings of that directory.
bool rename(const std::string& oldPath, const std::string& newPath);

}  // namespace vornelith
