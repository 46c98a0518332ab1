/*
 * Checks the finished variable map against one shared parent environment, with the settings on,
 * off and unusable. Temporary folders stand for the program's folder, with and without a library
 * folder below it, and for the models folder. The fixture collects log output, so tests can also
 * tell whether the models warning was given.
 */
#include "app/server/environment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/log.hpp"
#include "platform/fs.hpp"

namespace velunor::server {
namespace {

namespace fs = std::filesystem;

using Env = std::map<std::string, std::string>;

// Keeps an absent variable apart from an empty one, which matters where LIBRARY_PATH is expected
// to be present but empty.
std::optional<std::string> get(const Env& env, const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

// Each row serves a rule. The spaces around PATH and VELUNOR_HOST show trimming, and the "copied"
// values can be told from those that settings produce. The upstream prefix appears in three letter
// cases to show that all are dropped, and DUP appears twice to show which one wins.
const EnvEntries kParent = {
    {"HOME", "/home/u"},
    {"http_proxy", "http://proxy:3128"},
    {"PATH", " /usr/bin:/bin "},
    {"VELUNOR_HOST", " http://127.0.0.1:40123 "},
    {"VELUNOR_MODELS", "/copied/models"},
    {"VELUNOR_ORIGINS", "copied-origin"},
    {"VELUNOR_CONTEXT_LENGTH", "1024"},
    {"VELUNOR_MEMPALACE_PALACE_PATH", "/copied/palace"},
    {"TARNIK_HOST", "http://elsewhere:1"},
    {"tarnik_debug", "1"},
    {"Tarnik_Models", "/x"},
    {"DUP", "first"},
    {"DUP", "last"},
};

class RunnerEnvironment : public ::testing::Test {
 protected:
  // With the library folder in place, the default program folder yields the runners folder and the
  // longer search path. Only "models" is created, so a test can name a folder below it that does
  // not exist yet.
  void SetUp() override {
    fs::create_directories(program_.file("lib/velunor-runtime"));
    fs::create_directories(dir_.file("models"));
    base::log::setSink([this](std::string_view line) { logs_ += line; });
  }
  // The sink holds a pointer to this fixture and must be gone before the fixture is destroyed.
  void TearDown() override { base::log::resetSink(); }

  std::string lib() const { return program_.file("lib/velunor-runtime"); }

  platform::TempDir program_, dir_;
  std::string logs_;
};

TEST_F(RunnerEnvironment, EveryRowWithTheSettingsOn) {
  store::Settings s;
  s.Expose = true;
  s.Browser = true;
  s.Models = dir_.file("models/new");  // not there yet, but creatable
  s.ContextLength = 8192;
  s.MemPalaceEnabled = true;
  // The padding around both values must be gone in the result.
  s.MemPalacePalacePath = "  /palace  ";
  s.MemPalaceWing = " wing ";
  Env env = runnerEnvironment(kParent, s, true, program_.path());

  const std::pair<const char*, std::string> rows[] = {
      {"VELUNOR_HOST", "http://0.0.0.0:40123"},
      {"TARNIK_HOST", "http://0.0.0.0:40123"},
      {"VELUNOR_LIBRARY_PATH", lib()},
      {"TARNIK_LIBRARY_PATH", lib()},
      {"VELUNOR_ORIGINS", "*"},
      {"TARNIK_ORIGINS", "*"},
      {"VELUNOR_MODELS", s.Models},
      {"TARNIK_MODELS", s.Models},
      {"VELUNOR_CONTEXT_LENGTH", "8192"},
      {"TARNIK_CONTEXT_LENGTH", "8192"},
      {"VELUNOR_MEMPALACE_ENABLED", "1"},
      {"VELUNOR_MEMPALACE_PALACE_PATH", "/palace"},
      {"VELUNOR_MEMPALACE_WING", "wing"},
      {"VELUNOR_NO_CLOUD", "1"},
      {"TARNIK_NO_CLOUD", "1"},
      {"TARNIK_RUNNERS_DIR", lib()},
      {"PATH", program_.path() + ":" + lib() + ":/usr/bin:/bin"},
      // Copied unchanged, letter case kept; the last of equal names wins.
      {"HOME", "/home/u"},
      {"http_proxy", "http://proxy:3128"},
      {"DUP", "last"},
  };
  // The host row keeps port 40123 from the copied address and changes only the interface, and the
  // PATH row shows the inherited part trimmed and placed last.
  for (const auto& [name, value] : rows) EXPECT_EQ(get(env, name), value) << name;
  // Looked up in the parent's own spelling, because a name that slipped through the filter would
  // be stored unchanged.
  EXPECT_FALSE(get(env, "tarnik_debug"));
  EXPECT_FALSE(get(env, "Tarnik_Models"));
  // No warning, so the models folder that does not exist yet was accepted as usable.
  EXPECT_EQ(logs_, "");
}

TEST_F(RunnerEnvironment, ConditionalRowsAbsentWithTheSettingsOff) {
  store::Settings s;
  s.MemPalacePalacePath = "/palace";  // not passed while MemPalace is off
  Env env = runnerEnvironment(kParent, s, false, program_.path());

  // Without exposure the copied address is passed on as it is, apart from the trimmed spaces.
  EXPECT_EQ(get(env, "VELUNOR_HOST"), "http://127.0.0.1:40123");
  EXPECT_EQ(get(env, "TARNIK_HOST"), "http://127.0.0.1:40123");
  EXPECT_EQ(get(env, "VELUNOR_MEMPALACE_ENABLED"), "0");
  EXPECT_EQ(get(env, "VELUNOR_NO_CLOUD"), "0");
  EXPECT_EQ(get(env, "TARNIK_NO_CLOUD"), "0");
  // The program sets none of these; copied values stay, the upstream names are absent.
  EXPECT_EQ(get(env, "VELUNOR_ORIGINS"), "copied-origin");
  EXPECT_EQ(get(env, "VELUNOR_MODELS"), "/copied/models");
  EXPECT_EQ(get(env, "VELUNOR_CONTEXT_LENGTH"), "1024");
  EXPECT_EQ(get(env, "VELUNOR_MEMPALACE_PALACE_PATH"), "/copied/palace");
  // The three upstream names were dropped or never set. The wing is missing because neither the
  // parent nor the settings, with MemPalace off, supply it.
  for (const char* absent : {"TARNIK_ORIGINS", "TARNIK_MODELS", "TARNIK_CONTEXT_LENGTH", "VELUNOR_MEMPALACE_WING"})
    EXPECT_FALSE(get(env, absent)) << absent;
}

TEST_F(RunnerEnvironment, HostDefaultsAndExposedPort) {
  struct Case {
    std::optional<std::string> copied;
    bool expose;
    std::string want;
  } cases[] = {
      {std::nullopt, false, "http://127.0.0.1:11435"},
      {"   ", false, "http://127.0.0.1:11435"},
      {std::nullopt, true, "http://0.0.0.0:11435"},
      {"http://127.0.0.1", true, "http://0.0.0.0:11435"},       // no port
      {"127.0.0.1:40000", true, "http://0.0.0.0:11435"},        // not a URL with a scheme
      {"http://[::1]:40001", true, "http://0.0.0.0:40001"},
  };
  for (const auto& c : cases) {
    EnvEntries parent;
    if (c.copied) parent.emplace_back("VELUNOR_HOST", *c.copied);
    store::Settings s;
    s.Expose = c.expose;
    EXPECT_EQ(get(runnerEnvironment(parent, s, false, program_.path()), "VELUNOR_HOST"), c.want)
        << c.copied.value_or("(unset)");
  }
}

TEST_F(RunnerEnvironment, UnusableModelsSettingKeepsTheCopiedFolder) {
  // A regular file where a folder is needed makes the models setting unusable.
  platform::writeFileAtomic(dir_.file("file"), "x").value();
  store::Settings s;
  s.Models = dir_.file("file");
  Env env = runnerEnvironment(kParent, s, false, program_.path());
  EXPECT_EQ(get(env, "VELUNOR_MODELS"), "/copied/models");
  // The parent's "Tarnik_Models" was dropped and the refused setting adds nothing, so only the
  // VELUNOR_ name is left.
  EXPECT_FALSE(get(env, "TARNIK_MODELS"));
  EXPECT_NE(logs_.find("models path not accessible, using default"), std::string::npos);
}

TEST_F(RunnerEnvironment, ProgramAndLibraryFolders) {
  platform::TempDir bare;  // no lib/velunor-runtime below it
  // The library name follows from the program folder alone, so the bare folder still gets a
  // LIBRARY_PATH but no runners folder and no second search entry. For "." and "" the library name
  // is empty and PATH keeps its original spaces.
  struct Case {
    std::string programDir;
    std::optional<std::string> path, runnersDir;
    std::string library;
  } cases[] = {
      {program_.path(), program_.path() + ":" + lib() + ":/usr/bin:/bin", lib(), lib()},
      {bare.path(), bare.path() + ":/usr/bin:/bin", std::nullopt, bare.file("lib/velunor-runtime")},
      {".", " /usr/bin:/bin ", std::nullopt, ""},
      {"", " /usr/bin:/bin ", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Env env = runnerEnvironment(kParent, {}, false, c.programDir);
    EXPECT_EQ(get(env, "PATH"), c.path) << c.programDir;
    EXPECT_EQ(get(env, "TARNIK_RUNNERS_DIR"), c.runnersDir) << c.programDir;
    EXPECT_EQ(get(env, "VELUNOR_LIBRARY_PATH"), c.library) << c.programDir;
    EXPECT_EQ(get(env, "TARNIK_LIBRARY_PATH"), c.library) << c.programDir;
  }
  // No inherited search path: only our folders.
  EXPECT_EQ(get(runnerEnvironment({}, {}, false, bare.path()), "PATH"), bare.path());
}

}  // namespace
}  // namespace velunor::server
