// The one error type of the launcher, and the result types built on it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace morvi {

// What kind of failure an error is, for callers that act on the kind (stop an
// accept loop, retry a wrapped failure, sign out on 401). The text stays what
// the interface shows; callers never compare texts.
enum class ErrorCode {
  kOther,         // no particular kind
  kClosed,        // the listener, stream or peer is gone
  kTimedOut,      // a time limit passed
  kCancelled,     // the caller or a stop request ended the work
  kUnauthorized,  // the backend answered 401 (or 403 where it means the session)
  kHttp,          // the backend answered with another non-success status
  kDecode,        // a reply or file could not be decoded
  kIo,            // a file, socket or process operation failed
  kNotFound,      // a file that should be there is missing
  kWrapped,       // a wrapped failure: reports its cause unchanged
};

// An error carries the text the interface shows and, optionally, the error
// that caused it. Text() joins them as "message: cause".
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

  // The kind of this error alone (kOther unless set).
  ErrorCode code() const { return code_; }
  // The first error of the chain (this one, then its causes) that has
  // `code`, or null: a wrapped backend failure still tells its status.
  const Error* Find(ErrorCode code) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->code_ == code) return e;
    }
    return nullptr;
  }
  // Whether this error or any error in its cause chain has `code`.
  bool Has(ErrorCode code) const { return Find(code) != nullptr; }
  // The HTTP status of a backend reply that failed (0 when none).
  int http_status() const { return http_status_; }
  // The backend's own error code from its reply body ("" when none).
  const std::string& backend_code() const { return backend_code_; }

  Error& WithCode(ErrorCode code) & {
    code_ = code;
    return *this;
  }
  Error&& WithCode(ErrorCode code) && {
    code_ = code;
    return std::move(*this);
  }
  Error&& WithHttpStatus(int status) && {
    http_status_ = status;
    return std::move(*this);
  }
  Error&& WithBackendCode(std::string code) && {
    backend_code_ = std::move(code);
    return std::move(*this);
  }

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
  ErrorCode code_ = ErrorCode::kOther;
  int http_status_ = 0;
  std::string backend_code_;
};

// A value or the error that kept it from being made. Dropping one unread is
// a compile error: a failure is either handled or passed on.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): the monadic operations return the base
  Result(const Base& other) : Base(other) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(Base&& other) : Base(std::move(other)) {}
};
// Success or the error that kept it from happening.
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(std::string message, Error cause) {
  return std::unexpected<Error>(Error(std::move(message), std::move(cause)));
}
inline std::unexpected<Error> Fail(ErrorCode code, std::string message) {
  return std::unexpected<Error>(Error(std::move(message)).WithCode(code));
}
inline std::unexpected<Error> Fail(ErrorCode code, std::string message, Error cause) {
  return std::unexpected<Error>(Error(std::move(message), std::move(cause)).WithCode(code));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace morvi
