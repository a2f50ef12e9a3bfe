// The one error type of the launcher, and the result types built on it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace morvi {

// An error carries the text the interface shows and, optionally, the error
// that caused it. Text() joins them as "message: cause".
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

  // The message of this error alone, without its cause.
  const std::string& message() const { return message_; }
  // The error that caused this one, or null.
  const Error* cause() const { return cause_.get(); }
  // The full text: this message followed by the cause chain.
  std::string Text() const {
    if (!cause_) return message_;
    std::string inner = cause_->Text();
    if (message_.empty()) return inner;
    if (inner.empty()) return message_;
    return message_ + ": " + inner;
  }

 private:
  std::string message_;
  std::shared_ptr<Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(std::string message, Error cause) {
  return std::unexpected<Error>(Error(std::move(message), std::move(cause)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace morvi
