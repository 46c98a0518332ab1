/*
 * Finds the user's Ed25519 private key, reads it and derives from it either the public key line or
 * a signature. Both results go through one loader, which picks the path, reads the file and parses
 * it, passing the first error up unchanged. Nothing is cached, so a replaced key file takes effect
 * on the next call.
 */
#include "auth/auth.hpp"

#include <fmt/format.h>

#include "auth/openssh.hpp"
#include "base/base64.hpp"
#include "base/crypto.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "envconfig/envconfig.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::auth {

namespace {

constexpr std::string_view kKeyFile = "id_ed25519";

std::optional<std::string> homeKeyPath() {
  auto home = platform::homeDir();
  if (!home) return std::nullopt;
  return base::path::join({*home, ".tarnik", kKeyFile});
}

base::Result<Ed25519Key> loadKey() {
  auto path = PrivateKeyReadPath();
  if (!path) return std::unexpected(path.error());
  auto data = platform::readFile(*path);
  // Only a failed read is logged; path and parse errors are just returned.
  if (!data) {
    base::log::info(fmt::format("Failed to load private key: {}", data.error().message()));
    return std::unexpected(data.error());
  }
  return ParsePrivateKey(*data);
}

}  // namespace

base::Result<std::string> PrivateKeyPath() {
  if (envconfig::VelunorIsolated()) return base::path::join({envconfig::VelunorDataDir(), kKeyFile});
  auto home = homeKeyPath();
  if (!home) return base::fail("cannot find the home folder", base::ErrorKind::NotFound);
  return *home;
}

base::Result<std::string> PrivateKeyReadPath() {
  auto path = PrivateKeyPath();
  if (!path) return path;
  // Outside isolated mode the path is already the home one. If neither file exists, the isolated
  // path is returned and the later read reports the error.
  if (!platform::fileExists(*path) && envconfig::VelunorIsolated()) {
    if (auto home = homeKeyPath(); home && platform::fileExists(*home)) return *home;
  }
  return path;
}

base::Result<std::string> GetPublicKey() {
  auto key = loadKey();
  if (!key) return std::unexpected(key.error());
  return key->authorizedKey();
}

base::Result<std::string> Sign(const base::Context&, std::string_view message) {
  auto key = loadKey();
  if (!key) return std::unexpected(key.error());
  auto sig = base::crypto::ed25519Sign(key->seed, message);
  if (!sig) return std::unexpected(sig.error());
  // Base64 contains no colon, so the separator is unambiguous.
  return fmt::format("{}:{}", base::base64::encode(key->publicBlob()), base::base64::encode(*sig));
}

}  // namespace velunor::auth
