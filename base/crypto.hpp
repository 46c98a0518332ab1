#pragma once
// Small wrappers over OpenSSL for the few primitives the program uses.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::base::crypto {

// Raw 32-byte digest, and its lower-case hex text.
std::string sha256(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string hex(std::string_view bytes);

// Cryptographically secure random bytes.
Result<std::string> randomBytes(size_t n);

// Ed25519 with raw keys: a 32-byte seed (private key) and a 32-byte public key; signatures are 64 bytes.
Result<std::string> ed25519Sign(std::string_view seed, std::string_view message);
Result<std::string> ed25519PublicKey(std::string_view seed);
// True only for a valid signature; malformed keys or signatures are false.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace velunor::base::crypto
