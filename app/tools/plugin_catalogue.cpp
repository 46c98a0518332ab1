/*
 * Keeps the plugin entries of the process and answers which plugin settings are secret. Source
 * files add their entries to the one catalogue that pluginCatalogue returns; readers then look
 * them up by id or list them in the order added.
 */
#include "app/tools/plugin_catalogue.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/text.hpp"

namespace velunor::tools {

const std::vector<PluginGroup>& pluginGroups() {
  static const std::vector<PluginGroup> groups = {
      {"mail", "Mail"},         {"messaging", "Messaging"},      {"media", "Media"},
      {"news", "News and data"}, {"business", "Business"},       {"travel", "Travel"},
      {"cameras", "Cameras"},   {"documents", "Documents and files"}, {"development", "Development"},
      {"design", "Design"},     {"security", "Security"}};
  return groups;
}

bool isSecretPluginField(std::string_view key) {
  if (key == "apiKey" || key == "password") return true;
  if (base::startsWith(key, "extras/")) return store::isSecretExtrasKey(key.substr(7));
  if (base::startsWith(key, "config/")) {
    std::string_view name = key.substr(7);
    bool secret = false;
    store::VelunorConfig probe;
    // Just the names matter, so a default configuration serves as the probe and its values are
    // ignored.
    store::forEachNamedVelunorSecret(probe, [&](std::string_view n, std::string&) { secret = secret || n == name; });
    return secret;
  }
  return false;
}

namespace {
// Shared by the two functions below: both must build their sentinel from it, or the error is no
// longer recognised.
constexpr char kMailNotReady[] = "mail plugin not ready";
}

base::Error mailNotReadyError(std::string message) { return base::Error::sentinel(kMailNotReady, std::move(message)); }

bool isMailNotReady(const base::Error& e) { return e.is(base::Error::sentinel(kMailNotReady, "")); }

void PluginCatalogue::add(PluginEntry entry) {
  if (entry.ID.empty() || entries_.contains(entry.ID)) {
    // Two families claiming one id would make one of them silently unreachable.
    std::fprintf(stderr, "plugin catalogue: the id \"%s\" is entered twice (or is empty)\n", entry.ID.c_str());
    std::abort();
  }
  order_.push_back(entry.ID);
  // The key is copied first, because `entry` and its ID are moved into the map in the same call.
  std::string id = entry.ID;
  entries_.emplace(std::move(id), std::move(entry));
}

const PluginEntry* PluginCatalogue::find(std::string_view id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<const PluginEntry*> PluginCatalogue::entries() const {
  std::vector<const PluginEntry*> out;
  // The lookup cannot miss: add fills both containers and nothing removes from either.
  for (const auto& id : order_) out.push_back(&entries_.find(id)->second);
  return out;
}

PluginCatalogue& pluginCatalogue() {
  // Built on first use, so registrars in other source files can fill it before main, whichever of
  // them runs first.
  static PluginCatalogue catalogue;
  return catalogue;
}

}  // namespace velunor::tools
