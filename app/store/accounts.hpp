#pragma once
// Local accounts (live/velunor-accounts.json): sign-up and sign-in without the product web service.
// Passwords are kept as salted PBKDF2-HMAC-SHA256 hashes; accounts stored by older versions in the
// single-SHA-256 form still validate and are upgraded when written again.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"

namespace velunor::store {

struct VelunorLocalAccount {
  std::string Name;
  std::string Email;          // always normalised
  std::string AvatarDataURL;  // left out of the JSON when empty
  std::string PasswordSalt;   // 32 lower-case hex digits
  std::string PasswordHash;   // "pbkdf2-sha256$<rounds>$<salt hex>$<hash hex>", or 64 hex digits (older form)
  base::Time CreatedAt;
  base::Time UpdatedAt;
  base::Time LastSyncedAt;  // the zero time when never synchronised

  nlohmann::ordered_json toJson() const;
  static base::Result<VelunorLocalAccount> fromJson(const nlohmann::ordered_json& j);
  friend bool operator==(const VelunorLocalAccount&, const VelunorLocalAccount&) = default;
};

// Trimmed and lower-cased.
std::string normalizeVelunorEmail(std::string_view email);
// 16 random bytes as 32 lower-case hex digits.
base::Result<std::string> velunorPasswordSalt();
// The older form: SHA-256 of the salt text, a zero byte and the password, as 64 hex digits.
std::string velunorPasswordHash(std::string_view salt, std::string_view password);
// The stored form of new hashes.
base::Result<std::string> velunorPasswordHashPBKDF2(std::string_view saltHex, std::string_view password, int rounds);
// Whether the (trimmed) password matches the account's stored hash, in either form; compared in
// constant time. A malformed stored hash matches nothing.
bool velunorPasswordMatches(const VelunorLocalAccount& account, std::string_view password);

}  // namespace velunor::store
