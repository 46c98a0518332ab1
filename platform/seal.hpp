#pragma once
// Secrets at rest: AES-256-GCM under a random per-user key kept in a file of mode 0600. A sealed
// value is text, "velunor-sealed:v1:" followed by the Base64 of nonce, ciphertext and tag, so it
// can stand in a JSON string and be told apart from a clear value written by an older version.
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::platform {

inline constexpr std::string_view kSealedPrefix = "velunor-sealed:v1:";

class Sealer {
 public:
  // The key file is made on the first seal (its folder must exist); reading never makes it.
  explicit Sealer(std::string keyPath) : keyPath_(std::move(keyPath)) {}
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;

  // The empty text stays empty.
  base::Result<std::string> seal(std::string_view clear);
  // Text without the prefix is taken as clear and returned unchanged; a sealed value that cannot
  // be opened (another user's key, a changed byte, no key file) is an error.
  base::Result<std::string> unseal(std::string_view stored);
  static bool isSealed(std::string_view stored);
  // What to store for a secret now `clear` that was stored as `stored`: an empty value standing
  // for a sealed one that cannot be opened (a lost or damaged key) keeps the stored text, so that
  // restoring the key brings the secret back. Any other value is sealed.
  base::Result<std::string> reseal(std::string_view clear, std::string_view stored);

  const std::string& keyPath() const { return keyPath_; }

 private:
  base::Result<std::string> loadKey(bool create);

  std::string keyPath_;
  std::mutex mu_;
  std::string key_;  // 32 bytes once loaded
};

}  // namespace velunor::platform
