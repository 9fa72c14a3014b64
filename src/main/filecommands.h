#pragma once

#include <string>

namespace vornelith {

// The file commands. None returns anything: each failure is logged as one run-log entry in the
// form "<op> <path>: <reason>", and the run goes on.

/// Deletes the file, symbolic link or empty directory that `path` names.
void removeFile(const std::string& path);

/// The move command: copies the bytes of `source` into a new file at `destination`. The source
/// is looked at first; when it is missing, unreadable, a directory or the destination itself,
/// that is logged (the last case silently) and the destination is left alone. Otherwise the
/// destination is deleted and then written afresh, with the source's permission bits less the
/// umask, and flushed to the storage device before the command ends. Something that takes the
/// freed name before the new file is created (a symbolic link above all) is refused, never
/// followed. The source is never changed.
void moveFile(const std::string& source, const std::string& destination);

/// Gives a file or directory a new name. An existing directory under the new name is never
/// replaced ("file exists"), unless the two names are different spellings of that directory.
void rename(const std::string& oldPath, const std::string& newPath);

}  // namespace vornelith
