#pragma once
// The plugins whose settings tools read: each family enters its own (ids, the fields its tools
// read with the defaults they use, and a check of the account that changes nothing), so the
// Plugins screen and its Test button follow the tools instead of a second copy of their rules.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/live_config.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {

// One setting of a plugin. `Key` is a key of the plugin's "pluginSettings" entry ("apiKey",
// "username", …), "extras/<key>" for an extras entry (keys lower-case, as the store keeps them),
// or "config/<key>" for a key of the configuration itself.
struct PluginField {
  std::string Key;
  std::string Label;
  // The value the tool uses when the field is empty, else an example of what goes in.
  std::string Placeholder = {};
};

struct PluginCheckResult {
  bool OK = false;
  std::string Message;
};

// Checks the account that `cfg` describes (the stored configuration with the settings being
// tested in place, secrets in clear) without side effects, within a few seconds.
using PluginChecker = std::function<PluginCheckResult(const base::Context&, const store::VelunorConfig&)>;

struct PluginEntry {
  std::string ID;
  std::string Group;  // a group id of pluginGroups()
  std::string Label;
  std::string Description;  // one sentence
  std::vector<PluginField> Fields;
  PluginChecker Check = {};  // empty: nothing to test
  // How the plugin is switched on: "" for its id in "enabledPlugins", or "config/<key>" for a
  // boolean of the configuration.
  std::string Switch = {};
};

struct PluginGroup {
  std::string_view ID, Label;
};
// The groups in the order the screen shows them.
const std::vector<PluginGroup>& pluginGroups();

// Whether the store seals the field (and the configuration routes mask it).
bool isSecretPluginField(std::string_view key);

// The error of a mail selection that found no ready mail plugin. Code outside the mail family (the
// bug report) recognises it to send the user to the Plugins screen.
base::Error mailNotReadyError(std::string message);
bool isMailNotReady(const base::Error& e);

class PluginCatalogue {
 public:
  // An id entered twice stops the program at start, naming it.
  void add(PluginEntry entry);
  const PluginEntry* find(std::string_view id) const;
  // Every entry, in the order entered (a family enters its own in the order it shows them).
  std::vector<const PluginEntry*> entries() const;

 private:
  std::map<std::string, PluginEntry, std::less<>> entries_;
  std::vector<std::string> order_;
};

// The process's plugin catalogue, filled before main runs by the families linked in.
PluginCatalogue& pluginCatalogue();

struct PluginCatalogueRegistrar {
  explicit PluginCatalogueRegistrar(void (*enter)(PluginCatalogue&)) { enter(pluginCatalogue()); }
};

}  // namespace velunor::tools

// Enters a file's plugins when the program starts; once per source file, at namespace scope.
#define VELUNOR_PLUGIN_ENTRIES(param)                                                                      \
  static void velunorPluginEntries(::velunor::tools::PluginCatalogue& param);                              \
  static const ::velunor::tools::PluginCatalogueRegistrar velunorPluginEntriesRegistrar{&velunorPluginEntries}; \
  static void velunorPluginEntries(::velunor::tools::PluginCatalogue& param)
