/*
 * Turns the two error records into message text, base::Error values and JSON. toError() takes its
 * text from Error() and attaches the record as the detail, so the fields stay reachable by type.
 * Reading goes through detail::Reader, where an absent key leaves the field's default.
 */
#include "api/errors.hpp"

#include <nlohmann/json.hpp>

#include <memory>

#include "api/json_codec.hpp"

namespace velunor::api {

namespace {
constexpr const char* kFallback = "something went wrong, please see the tarnik server logs for details";
}

std::string StatusError::Error() const {
  if (!status.empty() && !errorMessage.empty()) return status + ": " + errorMessage;
  if (!status.empty()) return status;
  if (!errorMessage.empty()) return errorMessage;
  return kFallback;
}

base::Error StatusError::toError() const {
  // The detail is a shared copy of this record, so the error stays valid after the record is gone
  // and does not see later changes to it.
  return base::Error::withDetail(Error(), std::make_shared<const StatusError>(*this));
}

nlohmann::ordered_json StatusError::toJson() const {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["StatusCode"] = statusCode;
  o["Status"] = status;
  o["error"] = errorMessage;
  return o;
}

base::Result<StatusError> StatusError::fromJson(const nlohmann::ordered_json& j) {
  StatusError e;
  // std::move here is only a cast: e is moved from inside done(), after the reads have filled it,
  // and not at all if one of them failed.
  return detail::Reader(j, "StatusError")
      .read("StatusCode", e.statusCode)
      .read("Status", e.status)
      .read("error", e.errorMessage)
      .done(std::move(e));
}

std::string AuthorizationError::Error() const { return status.empty() ? kFallback : status; }

base::Error AuthorizationError::toError() const {
  return base::Error::withDetail(Error(), std::make_shared<const AuthorizationError>(*this));
}

nlohmann::ordered_json AuthorizationError::toJson() const {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["StatusCode"] = statusCode;
  o["Status"] = status;
  o["signin_url"] = signinURL;
  return o;
}

base::Result<AuthorizationError> AuthorizationError::fromJson(const nlohmann::ordered_json& j) {
  AuthorizationError e;
  return detail::Reader(j, "AuthorizationError")
      .read("StatusCode", e.statusCode)
      .read("Status", e.status)
      .read("signin_url", e.signinURL)
      .done(std::move(e));
}

}  // namespace velunor::api
