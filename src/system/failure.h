#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vornelith {

/// The result of an operation that can fail: success, or a message that travels up unchanged
/// until the front end logs it.
class [[nodiscard]] Failure {
 public:
  /// Success.
  Failure() = default;
  /// A failure with the given message.
  explicit Failure(std::string message) : message_(std::move(message)) {}

  /// True on success.
  bool ok() const { return !message_.has_value(); }
  /// The message; only meaningful when !ok().
  const std::string& message() const { return *message_; }

  /// The same failure seen from an enclosing object level: ":" and that level's member name
  /// are appended.
  Failure within(std::string_view member) && {
    message_->push_back(':');
    message_->append(member);
    return std::move(*this);
  }

 private:
  std::optional<std::string> message_;
};

}  // namespace vornelith
