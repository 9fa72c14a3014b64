// The reason texts and the one form of a file-system failure.

#include "system/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vornelith {
namespace {

TEST(ErrorReason, LowerCasedSystemTextWithItsFixedExceptions) {
  struct Case {
    int err;
    const char* reason;
  };
  const Case cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {EIO, "input/output error"},
      {ENOSPC, "no space left on device"},
      {EDQUOT, "disk quota exceeded"},
      {EXDEV, "invalid cross-device link"},
      {ELOOP, "too many levels of symbolic links"},
      // The C library's texts for these two changed over time; scripts know the older ones.
      {EDOTDOT, "RFS specific error"},
      {ESTALE, "stale NFS file handle"},
      {0, "success"},
      {4000, "errno 4000"},
      {-1, "errno -1"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorReason(c.err), c.reason) << c.err;
}

TEST(SystemFailure, OperationPathAndReason) {
  const Failure failure = systemFailure("rename", "a b", EXDEV);
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.message(), "rename a b: invalid cross-device link");
  EXPECT_EQ(systemFailure("open", "", ENOENT).message(), "open : no such file or directory");
}

}  // namespace
}  // namespace vornelith
