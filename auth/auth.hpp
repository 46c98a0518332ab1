#pragma once
// The user's SSH key pair: where it lives, its public half in authorized-keys form, and request
// signatures made with it. The key is read afresh on every call and never created or changed here.
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::auth {

// Isolated: <data dir>/id_ed25519; otherwise ~/.tarnik/id_ed25519. Fails only when the home folder
// is unknown outside isolated mode.
base::Result<std::string> PrivateKeyPath();

// PrivateKeyPath, or, when that file is missing in isolated mode, the home-folder key if it exists.
base::Result<std::string> PrivateKeyReadPath();

// "ssh-ed25519 <base64 blob>", without comment or line end.
base::Result<std::string> GetPublicKey();

// "<base64 public blob>:<base64 of the 64-byte Ed25519 signature of message>". Deterministic.
// The context is accepted for symmetry with other blocking calls; signing does not consult it.
base::Result<std::string> Sign(const base::Context& ctx, std::string_view message);

}  // namespace velunor::auth
