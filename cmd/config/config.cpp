/*
 * Keeps the launcher's settings in one JSON file, with load and save as the two ends. load finds
 * the path, moves an older file over if the current one is missing, and decodes the text; save
 * encodes a whole Config and writes it with a backup. The other changing functions load, alter one
 * field and save, so a failed load stops them before anything is written. No state is held between
 * calls: the file is the only shared thing.
 */
#include "cmd/config/config.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "cmd/internal/fileutil/fileutil.hpp"
#include "envconfig/envconfig.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::config {

namespace {

using OJson = base::json::OJson;

// An isolated runtime never asks for the home folder, so it works without one; otherwise a missing
// home folder is a NotFound error.
base::Result<std::string> configFolder() {
  if (envconfig::VelunorIsolated()) return base::path::join(envconfig::VelunorDataDir(), "cli");
  auto home = platform::homeDir();
  if (!home) return base::fail("cannot find the home folder", base::ErrorKind::NotFound);
  return base::path::join(*home, ".tarnik");
}

base::Error parseError(const base::Error& e, const std::string& path) {
  return e.rewrap(fmt::format("failed to parse config: {}, at: {}", e.message(), path));
}

// A missing or null field keeps its default, but a value of the wrong type refuses the whole file,
// so that damaged settings are not half read and then saved back. Unknown keys are passed over.
base::Result<Config> decode(std::string_view text) {
  auto v = base::json::parse(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return base::fail("config is not a JSON object");
  Config c;
  auto str = [&](const char* key, std::string& out) -> base::Result<> {
    auto it = v->find(key);
    if (it == v->end() || it->is_null()) return {};
    if (!it->is_string()) return base::fail(fmt::format("{} is not a string", key));
    out = it->get<std::string>();
    return {};
  };
  if (auto ok = str("last_model", c.LastModel); !ok) return std::unexpected(ok.error());
  if (auto ok = str("last_selection", c.LastSelection); !ok) return std::unexpected(ok.error());
  auto ints = v->find("integrations");
  if (ints == v->end() || ints->is_null()) return c;
  if (!ints->is_object()) return base::fail("integrations is not an object");
  for (auto& [name, entry] : ints->items()) {
    Integration in;
    // A null entry still counts as present: LoadIntegration finds it, with empty fields.
    if (entry.is_null()) {
      c.Integrations[name] = in;
      continue;
    }
    if (!entry.is_object()) return base::fail(fmt::format("integration {} is not an object", base::quote(name)));
    if (auto m = entry.find("models"); m != entry.end() && !m->is_null()) {
      if (!m->is_array()) return base::fail(fmt::format("models of {} is not a list", base::quote(name)));
      for (auto& x : *m) {
        if (!x.is_string()) return base::fail(fmt::format("a model of {} is not a string", base::quote(name)));
        in.Models.push_back(x.get<std::string>());
      }
    }
    if (auto a = entry.find("aliases"); a != entry.end() && !a->is_null()) {
      if (!a->is_object()) return base::fail(fmt::format("aliases of {} is not an object", base::quote(name)));
      for (auto& [k, x] : a->items()) {
        if (!x.is_string()) return base::fail(fmt::format("alias {} is not a string", base::quote(k)));
        in.Aliases[k] = x.get<std::string>();
      }
    }
    if (auto o = entry.find("onboarded"); o != entry.end() && !o->is_null()) {
      if (!o->is_boolean()) return base::fail(fmt::format("onboarded of {} is not a boolean", base::quote(name)));
      in.Onboarded = o->get<bool>();
    }
    c.Integrations[name] = std::move(in);
  }
  return c;
}

// Moves the file of the older place to the current one; true when it did.
base::Result<bool> migrateConfig(const std::string& path) {
  // The result is false when there is no older file or it is not valid JSON; such a file stays
  // where it is. Other read or write failures come back as errors.
  auto legacy = legacyConfigPath();
  if (!legacy) return false;
  auto data = platform::readFile(*legacy);
  if (!data) {
    if (data.error().is(base::ErrorKind::NotFound)) return false;
    return std::unexpected(data.error());
  }
  // Only the syntax is tested. The text is moved unchanged, and load decodes it afterwards, so a
  // wrong shape shows up there.
  if (!base::json::parse(*data)) return false;
  // The new file is written before the old one is removed, so a failure in between leaves the
  // settings in the older place.
  if (auto ok = platform::makeDirs(base::path::dir(path), 0755); !ok) return base::fail(ok.error().wrap("write new config"));
  if (auto ok = platform::writeFileAtomic(path, *data, 0644); !ok) return base::fail(ok.error().wrap("write new config"));
  (void)platform::removeFile(*legacy);
  platform::removeEmptyDir(base::path::dir(*legacy));
  return true;
}

// Makes names match whatever their ASCII case: "Claude" and "claude" share one entry.
std::string key(std::string_view name) { return base::toLowerAscii(name); }

}  // namespace

base::Result<std::string> configPath() {
  auto dir = configFolder();
  if (!dir) return dir;
  return base::path::join(*dir, "config.json");
}

base::Result<std::string> legacyConfigPath() {
  auto dir = configFolder();
  if (!dir) return dir;
  return base::path::join(base::path::join(*dir, "config"), "config.json");
}

// decode reads the result back to an equal Config. models is written even when empty, as null,
// while empty aliases, a false onboarded and empty last_ fields are left out, which decode takes
// as their defaults.
std::string encode(const Config& c) {
  OJson ints = OJson::object();
  for (auto& [name, in] : c.Integrations) {
    OJson e = OJson::object();
    if (in.Models.empty()) {
      e["models"] = nullptr;
    } else {
      e["models"] = in.Models;
    }
    if (!in.Aliases.empty()) {
      OJson a = OJson::object();
      for (auto& [k, v] : in.Aliases) a[k] = v;
      e["aliases"] = std::move(a);
    }
    if (in.Onboarded) e["onboarded"] = true;
    ints[name] = std::move(e);
  }
  OJson root = OJson::object();
  root["integrations"] = std::move(ints);
  if (!c.LastModel.empty()) root["last_model"] = c.LastModel;
  if (!c.LastSelection.empty()) root["last_selection"] = c.LastSelection;
  return base::json::write(root, {.indent = "  "});
}

base::Result<Config> load() {
  auto path = configPath();
  if (!path) return std::unexpected(path.error());
  auto data = platform::readFile(*path);
  if (!data && data.error().is(base::ErrorKind::NotFound)) {
    // Tried only when the current file is missing, so an older file never replaces a newer one. If
    // the move fails, data keeps its NotFound error and the result below is an empty Config.
    if (auto moved = migrateConfig(*path); moved && *moved) data = platform::readFile(*path);
  }
  if (!data) {
    // No file means empty settings, so the first change can create it. Any other read error is
    // passed on, which keeps the changing functions from overwriting a file they could not read.
    if (data.error().is(base::ErrorKind::NotFound)) return Config{};
    return std::unexpected(data.error());
  }
  auto c = decode(*data);
  if (!c) return base::fail(parseError(c.error(), *path));
  return c;
}

base::Result<> save(const Config& c) {
  auto path = configPath();
  if (!path) return std::unexpected(path.error());
  if (auto ok = platform::makeDirs(base::path::dir(*path), 0755); !ok) return ok;
  return fileutil::WriteWithBackup(*path, encode(c));
}

base::Result<> SaveIntegration(std::string_view name, const std::vector<std::string>& models) {
  if (name.empty()) return base::fail("app name cannot be empty");
  auto c = load();
  if (!c) return std::unexpected(c.error());
  // Creates the entry if there is none; in an existing one only Models is replaced, and Aliases
  // and Onboarded stay.
  c->Integrations[key(name)].Models = models;
  return save(*c);
}

base::Result<> MarkIntegrationOnboarded(std::string_view name) {
  auto c = load();
  if (!c) return std::unexpected(c.error());
  c->Integrations[key(name)].Onboarded = true;
  return save(*c);
}

base::Result<> SetLastModel(std::string_view model) {
  auto c = load();
  if (!c) return std::unexpected(c.error());
  c->LastModel = std::string(model);
  return save(*c);
}

base::Result<Integration> LoadIntegration(std::string_view name) {
  auto c = load();
  if (!c) return std::unexpected(c.error());
  auto it = c->Integrations.find(key(name));
  // The same error kind as for a missing file, so callers need one test for "nothing configured".
  if (it == c->Integrations.end()) return base::fail("file does not exist", base::ErrorKind::NotFound);
  return it->second;
}

base::Result<> SaveAliases(std::string_view name, const std::map<std::string, std::string>& aliases) {
  if (name.empty()) return base::fail("app name cannot be empty");
  auto c = load();
  if (!c) return std::unexpected(c.error());
  // Replaces the whole map and does not merge. An empty map makes encode drop the aliases key.
  c->Integrations[key(name)].Aliases = aliases;
  return save(*c);
}

}  // namespace velunor::config
