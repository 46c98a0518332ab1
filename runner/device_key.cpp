/*
 * Makes the device key file at start-up, leaving early with an empty string when the runner is not
 * isolated or a key file already exists, and stopping at the first step that fails.
 */
#include "runner/device_key.hpp"

#include "auth/auth.hpp"
#include "auth/openssh.hpp"
#include "base/path.hpp"
#include "envconfig/envconfig.hpp"
#include "platform/fs.hpp"

namespace velunor::runner {

base::Result<std::string> EnsureDeviceKey() {
  // A runner started by hand (not by the program) leaves the user's home folder alone.
  if (!envconfig::VelunorIsolated()) return std::string();
  auto readPath = auth::PrivateKeyReadPath();
  if (!readPath) return std::unexpected(readPath.error());
  if (platform::fileExists(*readPath)) return std::string();
  auto path = auth::PrivateKeyPath();
  if (!path) return std::unexpected(path.error());
  auto key = auth::GenerateKey("velunor device key");
  if (!key) return std::unexpected(key.error());
  auto pem = auth::FormatPrivateKey(*key);
  if (!pem) return std::unexpected(pem.error());
  // The folder has to exist before the file is written; modes 0700 and 0600 limit both to their
  // owner.
  if (auto made = platform::makeDirs(base::path::dir(*path), 0700); !made) return std::unexpected(made.error());
  if (auto written = platform::writeFileAtomic(*path, *pem, 0600); !written) return std::unexpected(written.error());
  return *path;
}

}  // namespace velunor::runner
