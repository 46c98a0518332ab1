/*
 * Masks the secrets of an outgoing configuration and puts the stored values back into a posted
 * one. Both directions rely on forEachNamedVelunorSecret, so a secret it does not visit is neither
 * masked nor restored, apart from the two fields copied by hand. Restoring first indexes the
 * stored values by normalized name, then looks up each posted mask.
 */
#include "app/ui/public_config.hpp"

#include <map>
#include <string>

#include "app/store/live_config.hpp"
#include "base/text.hpp"

namespace velunor::ui {

namespace {

constexpr std::string_view kDesktopAPIKey = "desktopApiKey";
constexpr std::string_view kDeviceSecret = "velunorConnectDeviceSecret";

// The secret's name as the store would write it: plugin ids and extras keys trimmed and lowered.
std::string storedName(std::string_view name) {
  constexpr std::string_view plugins = "pluginSettings/";
  if (!base::startsWith(name, plugins)) return std::string(name);
  std::string_view rest = name.substr(plugins.size());
  size_t slash = rest.find('/');
  std::string out(plugins);
  out += base::trim(base::toLowerUnicode(rest.substr(0, slash)));
  std::string_view field = rest.substr(slash);  // "/apiKey", "/password" or "/extras/<key>"
  constexpr std::string_view extras = "/extras/";
  if (base::startsWith(field, extras)) {
    out += extras;
    // "pluginSettings/ Foo /extras/ Key " becomes "pluginSettings/foo/extras/key", so both
    // spellings meet in one map entry.
    out += base::trim(base::toLowerUnicode(field.substr(extras.size())));
  } else {
    out += field;
  }
  return out;
}

}  // namespace

store::VelunorConfig publicVelunorConfig(const store::VelunorConfig& cfg) {
  store::VelunorConfig out = cfg;
  store::forEachNamedVelunorSecret(out, [](std::string_view name, std::string& value) {
    if (name == kDesktopAPIKey || name == kDeviceSecret) value.clear();
    else if (!value.empty()) value = std::string(kMaskedSecret);
  });
  return out;
}

void restoreMaskedSecrets(store::VelunorConfig& posted, const store::VelunorConfig& stored) {
  std::map<std::string, std::string> kept;
  store::VelunorConfig copy = stored;
  store::forEachNamedVelunorSecret(copy, [&](std::string_view name, std::string& value) {
    // If two stored names normalize alike, the one visited last wins.
    kept[storedName(name)] = value;
  });
  store::forEachNamedVelunorSecret(posted, [&](std::string_view name, std::string& value) {
    if (base::trim(value) != kMaskedSecret) return;
    auto it = kept.find(storedName(name));
    // Without a stored match the value becomes empty, so the mask itself is not kept as a secret.
    value = it == kept.end() ? std::string() : it->second;
  });
  // Replies show these two as empty, not masked; without this copy, posting a reply back would
  // erase them.
  posted.DesktopAPIKey = stored.DesktopAPIKey;
  posted.VelunorConnectDeviceSecret = stored.VelunorConnectDeviceSecret;
}

}  // namespace velunor::ui
