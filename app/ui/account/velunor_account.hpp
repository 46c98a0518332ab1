#pragma once
// The client of the product's web service for the user's account: whether it is in use, the
// address of each account operation, one JSON exchange with the API key and session token, the
// reading of account fields from a reply, and the e-mail check before sign-in and sign-up.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::store {
struct VelunorConfig;
}

namespace velunor::ui {

// The account fields of a reply, each trimmed, empty when absent.
struct velunorRemoteAccount {
  std::string Name;
  std::string Email;
  std::string Avatar;
  std::string Token;
  friend bool operator==(const velunorRemoteAccount&, const velunorRemoteAccount&) = default;
};

enum class velunorAccountOperation { SignIn, SignUp, ProfileRead, ProfileUpdate, TaskUpload, PasswordChange };

inline constexpr size_t kVelunorRemoteReplyLimit = 1 << 20;

bool velunorLiveServicesEnabled(const store::VelunorConfig& cfg);
std::string velunorDesktopAPIKey(const store::VelunorConfig& cfg);
std::string velunorURLOrDefault(std::string_view envName, std::string_view fallback);
std::string velunorAPIURL(std::string_view envName, std::string_view path, const store::VelunorConfig& cfg);
std::string velunorDesktopAPIURL(std::string_view configured, std::string_view envName, std::string_view path,
                                 const store::VelunorConfig& cfg);
// The resolved address of one account operation.
std::string velunorAccountURL(velunorAccountOperation op, const store::VelunorConfig& cfg);

// The key and the token travel on every call, so only https is allowed, or plain http to this
// machine.
base::Result<> checkVelunorServiceURL(std::string_view url);

// One JSON exchange (15 s for the whole of it, at most 1 MiB of reply read). A refused reply's
// error carries the HTTP status as an api::StatusError detail.
base::Result<std::string> velunorRemoteJSONCall(const base::Context& ctx, std::string_view method,
                                                std::string_view url, const nlohmann::ordered_json* body,
                                                std::string_view apiKey, std::string_view sessionToken);
// The HTTP status of a refused reply, when the error is one.
std::optional<int> velunorRemoteStatus(const base::Error& err);

velunorRemoteAccount decodeVelunorRemoteResult(std::string_view reply);
nlohmann::ordered_json velunorRemoteSigninPayload(std::string_view email, std::string_view password);
nlohmann::ordered_json velunorRemoteSignupPayload(std::string_view name, std::string_view email,
                                                  std::string_view password, const store::VelunorConfig& cfg);
// The profile-read address with its "email" query value set.
base::Result<std::string> velunorProfileReadURL(std::string_view email, const store::VelunorConfig& cfg);

base::Result<> validateVelunorEmail(std::string_view email);

}  // namespace velunor::ui
