#pragma once
// The runner API's error values. They travel inside base::Error as its detail, so callers tell
// them apart by type through any wrapping: `err.as<api::StatusError>()`.
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/error.hpp"

namespace velunor::api {

// An HTTP error answer: its status code, status text and the body's "error" message.
struct StatusError : base::ErrorDetail {
  int statusCode = 0;        // "StatusCode"
  std::string status;        // "Status"
  std::string errorMessage;  // "error"

  StatusError() = default;
  StatusError(int code, std::string statusText, std::string message)
      : statusCode(code), status(std::move(statusText)), errorMessage(std::move(message)) {}

  // "status: message", either one alone, or a pointer to the server logs when both are empty.
  std::string Error() const;
  // An error whose text is Error() and that carries this value.
  base::Error toError() const;

  nlohmann::ordered_json toJson() const;
  static base::Result<StatusError> fromJson(const nlohmann::ordered_json& j);
};

// A 401 answer: where to sign in.
struct AuthorizationError : base::ErrorDetail {
  int statusCode = 0;     // "StatusCode"
  std::string status;     // "Status"
  std::string signinURL;  // "signin_url"

  AuthorizationError() = default;
  AuthorizationError(int code, std::string statusText, std::string url)
      : statusCode(code), status(std::move(statusText)), signinURL(std::move(url)) {}

  // The status text, or the same pointer to the server logs when it is empty.
  std::string Error() const;
  base::Error toError() const;

  nlohmann::ordered_json toJson() const;
  static base::Result<AuthorizationError> fromJson(const nlohmann::ordered_json& j);
};

}  // namespace velunor::api
