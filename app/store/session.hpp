#pragma once
// The current sign-in (live/velunor-session.json); no file means signed out. The web service's
// session token is sealed at rest.
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/error.hpp"
#include "base/time.hpp"

namespace velunor::store {

struct VelunorSession {
  std::string Name;
  std::string Email;
  std::string AvatarDataURL;  // left out of the JSON when empty
  std::string Token;          // left out of the JSON when empty
  bool LocalOnly = false;     // the sign-in rests on the local account store alone
  base::Time SignedInAt;

  nlohmann::ordered_json toJson() const;
  static base::Result<VelunorSession> fromJson(const nlohmann::ordered_json& j);
  friend bool operator==(const VelunorSession&, const VelunorSession&) = default;
};

}  // namespace velunor::store
