#include <set>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "envconfig/envconfig.hpp"
#include "base/path.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace velunor::envconfig {

namespace {

constexpr std::string_view kProductPrefix = "VELUNOR_";
constexpr std::string_view kRunnerPrefix = "TARNIK_";
constexpr std::string_view kExternalPrefix = "VELUNOR_EXTERNAL_";
constexpr std::string_view kDefaultRunnerHost = "http://127.0.0.1:11435";

// A path list split at ":" outside double quotes, the quotes dropped; empty text gives no entries.
std::vector<std::string> splitPathList(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') {
      quoted = !quoted;
    } else if (s[i] == ':' && !quoted) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.emplace_back(s.substr(start));
  for (auto& e : out) e = base::replaceAll(e, "\"", "");
  return out;
}

// Environment names are case-sensitive here: every spelling of a product variable is folded onto
// its upper-case name so that the steps below see one variable. An upper-case value already
// present wins; otherwise the first spelling in environment order does.
void foldProductNames() {
  auto env = platform::environment();
  std::set<std::string> present;
  for (const auto& [name, value] : env) present.insert(name);
  for (const auto& [name, value] : env) {
    std::string upper = base::toUpperAscii(name);
    if (upper == name || !base::startsWith(upper, kProductPrefix)) continue;
    if (present.insert(upper).second) platform::setEnv(upper, value);
    platform::unsetEnv(name);
  }
}

std::string runtimeFolder(std::string_view executablePath) {
  std::string exeDir = base::path::dir(executablePath);
  return base::path::join({exeDir, "lib", "velunor-runtime"});
}

}  // namespace

void ConfigureVelunorEnvironment(std::string_view executablePath) {
  foldProductNames();

  // Keep where a separately installed runner listens before its variables are dropped. An
  // environment that went through this already (isolated) has no user value left to keep.
  if (!VelunorIsolated() && platform::getEnv("VELUNOR_EXTERNAL_TARNIK_HOST").empty()) {
    std::string userHost = platform::getEnv("TARNIK_HOST");
    if (!userHost.empty()) platform::setEnv("VELUNOR_EXTERNAL_TARNIK_HOST", userHost);
  }

  for (const auto& [name, value] : platform::environment()) {
    if (base::startsWith(base::toUpperAscii(name), kRunnerPrefix)) platform::unsetEnv(name);
  }

  platform::setEnv("VELUNOR_ISOLATED_RUNTIME", "1");

  if (base::isBlank(platform::getEnv("VELUNOR_HOST"))) platform::setEnv("VELUNOR_HOST", kDefaultRunnerHost);

  std::string models = platform::getEnv("VELUNOR_MODELS");
  if (base::isBlank(models) || IsExternalTarnikDataPath(models))
    platform::setEnv("VELUNOR_MODELS", base::path::join({VelunorDataDir(), "models"}));

  // The runner loads native libraries from this list; anything outside our own runtime folder
  // could be another runner's libraries.
  std::string runtime = runtimeFolder(executablePath);
  auto libs = splitPathList(platform::getEnv("VELUNOR_LIBRARY_PATH"));
  bool keep = !libs.empty();
  for (const auto& entry : libs) keep = keep && VelunorRuntimePathAllowed(runtime, entry);
  if (!keep) platform::setEnv("VELUNOR_LIBRARY_PATH", runtime);

  for (const auto& [name, value] : platform::environment()) {
    std::string upper = base::toUpperAscii(name);
    if (!base::startsWith(upper, kProductPrefix) || base::startsWith(upper, kExternalPrefix)) continue;
    platform::setEnv(std::string(kRunnerPrefix) + upper.substr(kProductPrefix.size()), value);
  }
}

std::string VelunorDataDir() {
  std::string appData = platform::localAppDataDir();
  if (!appData.empty()) return base::path::join({appData, "Velunor AI"});
  if (auto home = platform::homeDir()) return base::path::join({*home, ".velunor"});
  return ".velunor";
}

bool VelunorIsolated() { return platform::getEnv("VELUNOR_ISOLATED_RUNTIME") == "1"; }

bool VelunorRuntimePathAllowed(std::string_view root, std::string_view path) {
  if (base::isBlank(path) || path.front() != '/') return false;
  auto r = base::path::rel(root, path);
  if (!r) return false;
  if (*r == ".." || base::startsWith(*r, "../")) return false;
  return r->empty() || r->front() != '/';
}

bool IsExternalTarnikDataPath(std::string_view path) {
  std::string cleaned = base::path::clean(path);
  size_t i = 0;
  while (i < cleaned.size()) {
    size_t j = cleaned.find_first_of("/\\", i);
    if (j == std::string::npos) j = cleaned.size();
    if (j > i && base::equalFold(std::string_view(cleaned).substr(i, j - i), ".tarnik")) return true;
    i = j + 1;
  }
  if (VelunorRuntimePathAllowed(base::path::join({platform::localAppDataDir(), "Programs", "Tarnik"}), path))
    return true;
  return VelunorRuntimePathAllowed(base::path::join({platform::programFilesDir(), "Tarnik"}), path);
}

base::Result<std::string> Models() {
  std::string v = Var("TARNIK_MODELS");
  if (!v.empty()) return v;
  auto home = platform::homeDir();
  if (!home) return base::fail("models folder: home folder unknown and TARNIK_MODELS unset", base::ErrorKind::NotFound);
  return base::path::join({*home, ".tarnik", "models"});
}

std::string Var(std::string_view name) {
  std::string v = base::trim(platform::getEnv(name));
  size_t b = v.find_first_not_of("\"'");
  if (b == std::string::npos) return "";
  size_t e = v.find_last_not_of("\"'");
  return v.substr(b, e - b + 1);
}

}  // namespace velunor::envconfig
