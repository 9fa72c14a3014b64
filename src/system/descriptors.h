#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string_view>

namespace vornelith::descriptors {

/// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed, so that no
/// file the run opens later (the run log, a destination) can land on one and be written by
/// whatever writes there. Call first thing, before anything is opened.
void openClosedStandard();

/// Marks `fd` as one the run opened for itself (the run log): never written as a destination.
void claim(int fd);

/// The descriptor that `path` spells: /dev/stdin, /dev/stdout and /dev/stderr give 0, 1 and 2,
/// /dev/fd/N and /proc/self/fd/N give N (repeated slashes and "." components allowed); -1 for
/// every other path.
int namedBy(std::string_view path);

/// True when `fd` is open and came with the process: neither one that openClosedStandard()
/// filled nor one marked by claim().
bool inherited(int fd);

/// What a reader may expect to read from an open file: a regular file's size (a hint only: the
/// file may grow or shrink meanwhile); 0, nothing known, for anything else (a pipe, a device, an
/// empty file, a status that cannot be taken).
size_t expectedSize(const struct stat& status);
size_t expectedSize(int fd);

}  // namespace vornelith::descriptors
