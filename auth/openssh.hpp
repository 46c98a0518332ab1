#pragma once
// Unencrypted OpenSSH private keys ("-----BEGIN OPENSSH PRIVATE KEY-----") holding one Ed25519 key.
// Any other key type, and any key protected by a pass phrase, is a parse error.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::auth {

struct Ed25519Key {
  std::string seed;       // 32 bytes: the private key
  std::string publicKey;  // 32 bytes
  std::string comment;

  // The SSH wire form of the public key: string "ssh-ed25519", string key.
  std::string publicBlob() const;
  // "ssh-ed25519 <base64 of the blob>", without comment or line end.
  std::string authorizedKey() const;
};

// Errors (kind Parse): "ssh: no key found", "ssh: this private key is passphrase protected",
// "ssh: unsupported key type \"…\"", "ssh: malformed OpenSSH key: …".
base::Result<Ed25519Key> ParsePrivateKey(std::string_view pem);

// A new key from the system's random source.
base::Result<Ed25519Key> GenerateKey(std::string_view comment);
// The unencrypted OpenSSH private key file that ParsePrivateKey and ssh-keygen read.
base::Result<std::string> FormatPrivateKey(const Ed25519Key& key);

}  // namespace velunor::auth
