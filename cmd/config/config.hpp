#pragma once
// The launcher's integrations config file: per integration the models last configured, and the
// last model run. Every change reads the file afresh, changes one thing and writes it whole.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velunor::config {

struct Integration {
  std::vector<std::string> Models;  // the first is the primary one
  std::map<std::string, std::string> Aliases;
  bool Onboarded = false;
};

struct Config {
  std::map<std::string, Integration> Integrations;
  std::string LastModel;
  std::string LastSelection;
};

// <data folder>/cli/config.json in an isolated runtime, else ~/.tarnik/config.json.
base::Result<std::string> configPath();
// The older place: a "config" folder between that folder and the file.
base::Result<std::string> legacyConfigPath();

// The file's text: two-space indentation, no final line break.
std::string encode(const Config& c);

base::Result<Config> load();
base::Result<> save(const Config& c);
base::Result<> SaveIntegration(std::string_view name, const std::vector<std::string>& models);
base::Result<> MarkIntegrationOnboarded(std::string_view name);
base::Result<> SetLastModel(std::string_view model);
// The entry, or a NotFound error "file does not exist" when the file has none for the name.
base::Result<Integration> LoadIntegration(std::string_view name);
base::Result<> SaveAliases(std::string_view name, const std::map<std::string, std::string>& aliases);

}  // namespace velunor::config
