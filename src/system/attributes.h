#pragma once

// Giving a new file what an old one has besides its bytes: owner, group, mode, extended
// attributes (the access list among them) and inode flags.

#include <sys/stat.h>

namespace vornelith {

/// The extended attribute in which the kernel keeps a file's access list.
inline constexpr const char* kAccessList = "system.posix_acl_access";

/// Gives the file `to` the owner, group, mode and extended attributes (access control lists
/// included) of the file `from`, whose status is `want`, and checks that they took: 0 or the
/// errno of the step that failed (EPERM when a step was silently not honoured).
int copyAttributes(int from, const struct stat& want, int to);

/// Gives the new file `to`, still empty, the kept inode flags of `from` (some, such as C, take
/// only on an empty file) and takes off those it got from its folder: 0, or the errno that
/// refused them (EPERM when they did not take).
int copyFlags(int from, int to);

/// Gives `to` the access list of `from`, where it has one (none on a file system without them):
/// 0 or the errno of the failure.
int copyAccessList(int from, int to);

}  // namespace vornelith
