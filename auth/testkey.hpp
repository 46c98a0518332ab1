#pragma once
// Test helpers: key pairs made by ssh-keygen, and a check of signature texts against their key.
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "base/context.hpp"
#include "base/crypto.hpp"
#include "base/error.hpp"
#include "platform/process.hpp"

namespace velunor::auth::testing {

// Writes a new key pair to `path` and `path`.pub; an empty pass phrase leaves the key unencrypted.
inline base::Result<> makeKey(const std::string& path, std::string_view type = "ed25519",
                              std::string_view passphrase = "") {
  platform::ProcessOptions o;
  o.argv = {"ssh-keygen", "-q", "-t", std::string(type), "-N", std::string(passphrase), "-C", "test key", "-f", path};
  o.out = platform::Output::capture();
  o.err = platform::Output::capture();
  auto r = platform::run(base::Context::background(), std::move(o));
  if (!r) return std::unexpected(r.error());
  if (!r->status.success()) return base::fail("ssh-keygen: " + r->status.text() + ": " + r->err);
  return {};
}

// The raw 32-byte key inside a base64 SSH public key blob; empty when it is not an Ed25519 blob.
inline std::string rawEd25519PublicKey(std::string_view blobBase64) {
  auto blob = base::base64::decode(blobBase64);
  // string "ssh-ed25519" (4 + 11 bytes), then string key (4 + 32 bytes).
  if (!blob || blob->size() != 51 || blob->compare(4, 11, "ssh-ed25519") != 0) return {};
  return blob->substr(19);
}

// Whether "<blob>:<signature>" is a valid signature of message by the key in its blob.
inline bool verifySignatureText(std::string_view text, std::string_view message) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  auto sig = base::base64::decode(text.substr(colon + 1));
  return sig && base::crypto::ed25519Verify(rawEd25519PublicKey(text.substr(0, colon)), message, *sig);
}

}  // namespace velunor::auth::testing
