// Reading and writing the live configuration file: secrets unsealed on the way in and sealed on the
// way out, whole-file replacement, and one lock for every read-change-write.
#include "app/store/live_config.hpp"

#include <map>

#include "app/store/json_file.hpp"
#include "app/store/store_impl.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "platform/fs.hpp"

namespace velunor::store {

namespace {

struct ConfigRead {
  VelunorConfig config;
  std::optional<base::Error> error;
  bool unreadable = false;  // the file exists but could not be read at all
};

ConfigRead readConfig(const std::string& path, platform::Sealer& sealer) {
  auto text = platform::readFile(path);
  if (!text) {
    if (text.error().is(base::ErrorKind::NotFound)) return {defaultVelunorConfig(), std::nullopt};
    return {defaultVelunorConfig(), text.error().wrap("read Velunor config"), true};
  }
  auto cfg = decodeVelunorConfig(*text);
  if (!cfg) return {defaultVelunorConfig(), cfg.error().wrap("parse Velunor config")};
  forEachVelunorSecret(*cfg, [&](std::string& value) {
    auto clear = sealer.unseal(value);
    if (!clear) {
      // Another user's, a lost or a damaged key: the value reads as empty, and stays sealed in the
      // file until the user sets it; say so without showing it.
      base::log::warn("stored secret cannot be unsealed; it reads as empty", {{"error", clear.error()}});
      value.clear();
    } else {
      value = std::move(*clear);
    }
  });
  return {normalizeVelunorConfig(std::move(*cfg)), std::nullopt};
}

// Writes the cleaned record; returns it with its secrets in clear.
base::Result<VelunorConfig> writeConfig(const std::string& path, platform::Sealer& sealer, const VelunorConfig& in) {
  VelunorConfig cfg = normalizeVelunorConfig(in);
  if (auto r = platform::makeDirs(base::path::dir(path), platform::kPrivateDirMode); !r) {
    return base::fail(r.error().wrap("create Velunor config dir"));
  }

  auto oldText = platform::readFile(path);
  std::optional<VelunorConfig> old;
  if (oldText) {
    if (auto decoded = decodeVelunorConfig(*oldText)) old = normalizeVelunorConfig(std::move(*decoded));
  }
  std::map<std::string, std::string> stored;
  if (old) {
    forEachNamedVelunorSecret(*old, [&](std::string_view name, std::string& value) { stored[std::string(name)] = value; });
  }

  VelunorConfig sealed = cfg;
  std::optional<base::Error> sealError;
  forEachNamedVelunorSecret(sealed, [&](std::string_view name, std::string& value) {
    if (sealError) return;
    auto it = stored.find(std::string(name));
    auto s = sealer.reseal(value, it == stored.end() ? std::string_view() : std::string_view(it->second));
    if (!s) sealError = s.error();
    else value = std::move(*s);
  });
  if (sealError) return base::fail(sealError->wrap("encode Velunor config"));
  std::string text = encodeVelunorConfig(sealed);

  // A file this program cannot read may still hold the user's keys: keep it before replacing it.
  if (oldText && !old) {
    auto copy = jsonfile::keepBadCopy(path, *oldText);
    if (!copy) return base::fail(copy.error().wrap("keep unreadable Velunor config"));
    base::log::warn("unreadable Velunor config kept before replacing it", {{"copy", *copy}});
  }
  if (auto r = platform::writeFileAtomic(path, text, jsonfile::modeOr(path, 0644)); !r)
    return base::fail(r.error().wrap("write Velunor config"));
  return cfg;
}

}  // namespace

VelunorConfigResult Store::VelunorConfig() {
  std::lock_guard lock(impl_->liveMu);
  auto r = readConfig(DefaultVelunorConfigPath(), impl_->sealer);
  return {std::move(r.config), std::move(r.error)};
}

base::Result<> Store::SetVelunorConfig(const store::VelunorConfig& cfg) {
  std::lock_guard lock(impl_->liveMu);
  auto r = writeConfig(DefaultVelunorConfigPath(), impl_->sealer, cfg);
  if (!r) return base::fail(r.error());
  return {};
}

base::Result<store::VelunorConfig> Store::UpdateVelunorConfig(
    const std::function<base::Result<>(store::VelunorConfig&)>& fn) {
  std::lock_guard lock(impl_->liveMu);
  auto read = readConfig(DefaultVelunorConfigPath(), impl_->sealer);
  // A file that exists but cannot be read is never replaced by an update built on the defaults;
  // an unparsable one is (the write keeps a copy of it).
  if (read.unreadable) return base::fail(*read.error);
  if (read.error) base::log::warn("Velunor config unreadable, updating the defaults", {{"error", *read.error}});
  if (auto r = fn(read.config); !r) return base::fail(r.error());
  return writeConfig(DefaultVelunorConfigPath(), impl_->sealer, read.config);
}

}  // namespace velunor::store
