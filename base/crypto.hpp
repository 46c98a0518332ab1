#pragma once
// Small wrappers over OpenSSL for the few primitives the program uses.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::base::crypto {

// Raw 32-byte digest, and its lower-case hex text.
std::string sha256(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string hex(std::string_view bytes);
// SHA-256 of data handed over in pieces, for content too large to hold.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();
  void update(std::string_view data);
  // Lower-case hex of the digest; the hasher is spent afterwards.
  std::string hexDigest();

 private:
  void* ctx_;
};
// SHA-1 as lower-case hex: names files after a text, never for security.
std::string sha1Hex(std::string_view data);
// MD5 as lower-case hex: names content-addressed files, never for security.
std::string md5Hex(std::string_view data);
// The bytes of a hex text (either letter case); nullopt for an odd length or a non-hex digit.
std::optional<std::string> unhex(std::string_view text);

// Raw 32-byte HMAC-SHA256 of `data` under `key`.
std::string hmacSha256(std::string_view key, std::string_view data);

// Cryptographically secure random bytes.
Result<std::string> randomBytes(size_t n);

// Ed25519 with raw keys: a 32-byte seed (private key) and a 32-byte public key; signatures are 64 bytes.
Result<std::string> ed25519Sign(std::string_view seed, std::string_view message);
Result<std::string> ed25519PublicKey(std::string_view seed);
// True only for a valid signature; malformed keys or signatures are false.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// AES-256-GCM with a 32-byte key and a 12-byte nonce; the sealed form is ciphertext followed by the
// 16-byte tag. Opening fails for a wrong key, a changed byte or a short input.
inline constexpr size_t kAesGcmNonceSize = 12;
inline constexpr size_t kAesGcmTagSize = 16;
Result<std::string> aes256GcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                  std::string_view aad = {});
Result<std::string> aes256GcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed,
                                  std::string_view aad = {});

// PBKDF2 with HMAC-SHA256; `length` bytes of derived key.
Result<std::string> pbkdf2HmacSha256(std::string_view password, std::string_view salt, int iterations,
                                     size_t length = 32);

// Equality that takes the same time for every pair of equal-length inputs.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace velunor::base::crypto
