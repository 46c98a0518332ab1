#pragma once
// Errors are values: std::expected<T, Error>. Each level adds a short context; kinds and sentinels
// are compared structurally, never by text.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velunor::base {

enum class ErrorKind {
  Other,
  NotFound,
  InvalidArgument,
  Cancelled,
  DeadlineExceeded,
  AlreadyExists,
  PermissionDenied,
  Unavailable,
  Io,
  Parse,
};

// Typed payload that callers can look for through the wrapping (like StatusError of the runner API).
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other) : msg_(std::move(message)), kind_(kind) {}

  // A sentinel: an error with an identity that `is` recognises anywhere in a chain.
  static Error sentinel(const char* id, std::string message, ErrorKind kind = ErrorKind::Other);
  static Error withDetail(std::string message, std::shared_ptr<const ErrorDetail> detail,
                          ErrorKind kind = ErrorKind::Other);

  // "context: cause", keeping the cause attached.
  [[nodiscard]] Error wrap(std::string_view context) const;
  // A new text that embeds the cause (the text is given whole), keeping the cause attached.
  [[nodiscard]] Error rewrap(std::string message) const;

  const std::string& message() const { return msg_; }
  const char* what() const { return msg_.c_str(); }
  ErrorKind kind() const { return kind_; }

  // True when this error or any cause has the kind.
  bool is(ErrorKind kind) const;
  // True when this error or any cause is the sentinel (same identity), or, for a sentinel-less
  // argument, has the same kind and text.
  bool is(const Error& target) const;

  template <class T>
  const T* as() const {
    for (const Error* e = this; e; e = e->cause_.get()) {
      if (auto* d = dynamic_cast<const T*>(e->detail_.get())) return d;
    }
    return nullptr;
  }

  const Error* cause() const { return cause_.get(); }

 private:
  std::string msg_;
  ErrorKind kind_ = ErrorKind::Other;
  const char* sentinel_ = nullptr;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorDetail> detail_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// errno text as strerror gives it, lower-cased first letter like the usual Unix messages.
std::string errnoText(int err);
// "<op> <path>: <errno text>" with a kind derived from errno (ENOENT -> NotFound, ...).
Error errnoError(std::string_view op, std::string_view path, int err);

}  // namespace velunor::base
