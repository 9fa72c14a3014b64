/*
 * Turns errno values into the text of failure messages and picks out those that mean a missing
 * feature.
 */
#include "system/errors.h"

#include <string.h>

#include <cerrno>

namespace vornelith {

std::string errorReason(int err) {
  // Two descriptions differ from what the C library gives today; scripts compare these texts.
  if (err == EDOTDOT) return "RFS specific error";
  if (err == ESTALE) return "stale NFS file handle";
  // Not translated, so the text is the same in every locale.
  const char* description = strerrordesc_np(err);
  if (description == nullptr) return "errno " + std::to_string(err);
  std::string reason(description);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

// DestinationLock::overtaken() compares whole messages built here, so equal arguments must give
// equal text.
Failure systemFailure(std::string_view op, std::string_view path, int err) {
  std::string message;
  message.reserve(op.size() + path.size() + 40);
  message.append(op).append(" ").append(path).append(": ").append(errorReason(err));
  return Failure(std::move(message));
}

// ENOTTY is how ioctl refuses a request the file does not support.
bool unsupported(int err) { return err == EOPNOTSUPP || err == ENOSYS || err == ENOTTY; }

}  // namespace vornelith
