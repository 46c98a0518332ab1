/*
 * Joins the public key, the host name and the caller's base into the account link; formatting is
 * kept apart from reading the key.
 */
#include "app/auth/connect.hpp"

#include <fmt/format.h>

#include "auth/auth.hpp"
#include "base/base64.hpp"
#include "net/http/url.hpp"
#include "platform/paths.hpp"

namespace velunor::appauth {

std::string connectURL(std::string_view baseURL, std::string_view hostName, std::string_view publicKey) {
  // The raw URL-safe alphabet has no '+', '/' or '=', so the key needs no query escaping.
  return fmt::format("{}/connect?name={}&key={}&launch=true", baseURL, http::queryEscape(hostName),
                     base::base64::encode(publicKey, base::base64::RawURLEncoding));
}

base::Result<std::string> BuildConnectURL(std::string_view baseURL) {
  auto key = auth::GetPublicKey();
  if (!key) return std::unexpected(key.error().wrap("failed to get public key"));
  return connectURL(baseURL, platform::hostName(), *key);
}

}  // namespace velunor::appauth
