/*
 * Checks how ConfigureVelunorEnvironment rewrites the process environment, together with the
 * readers and path checks around it. The tests act on the real environment: the fixture clears
 * product and runner variables and fixes the home and application-data folders, then a test sets
 * its inputs, calls the code and reads the variables back. Expected paths therefore follow from
 * the fixture's folders and from kExe. Some table tests repeat the rewrite in one environment, so
 * later cases also meet the twins and the isolation flag left by earlier ones.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "envconfig/envconfig.hpp"
#include "envconfig/envtest.hpp"

namespace velunor::envconfig {
namespace {

using testing::EnvTest;

constexpr const char* kExe = "/opt/velunor/velunor-ai-app";
// Derived from kExe: its folder /opt/velunor joined with lib/velunor-runtime, so the two constants
// must change together.
constexpr const char* kRuntime = "/opt/velunor/lib/velunor-runtime";
// The fixture's LOCALAPPDATA, /data/appdata, with the product folder and models appended.
constexpr const char* kDataModels = "/data/appdata/Velunor AI/models";

class ConfigureTest : public EnvTest {
 protected:
  // Every product and runner variable, sorted, as NAME=VALUE.
  static std::vector<std::string> ourVariables() {
    std::vector<std::string> out;
    for (const auto& [name, value] : platform::environment())
      if (ours(name)) out.push_back(name + "=" + value);
    // Sorting makes whole lists comparable whatever order the environment is returned in.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ConfigureTest, FromEmptyEnvironment) {
  set("TARNIK_HOST", "remote-box:11434");
  ConfigureVelunorEnvironment(kExe);
  // The full list is compared, so a stray variable fails the test too. The user's TARNIK_HOST is
  // saved under the external name before runner variables are dropped; the TARNIK_HOST seen here
  // is the twin of the default VELUNOR_HOST.
  EXPECT_EQ(ourVariables(), (std::vector<std::string>{
                                "TARNIK_HOST=http://127.0.0.1:11435",
                                "TARNIK_ISOLATED_RUNTIME=1",
                                std::string("TARNIK_LIBRARY_PATH=") + kRuntime,
                                std::string("TARNIK_MODELS=") + kDataModels,
                                "VELUNOR_EXTERNAL_TARNIK_HOST=remote-box:11434",
                                "VELUNOR_HOST=http://127.0.0.1:11435",
                                "VELUNOR_ISOLATED_RUNTIME=1",
                                std::string("VELUNOR_LIBRARY_PATH=") + kRuntime,
                                std::string("VELUNOR_MODELS=") + kDataModels,
                            }));
  EXPECT_TRUE(VelunorIsolated());
  // Models reads TARNIK_MODELS, so this goes through the twin and not through VELUNOR_MODELS.
  EXPECT_EQ(*Models(), kDataModels);
}

TEST_F(ConfigureTest, RunnerVariablesAreReplacedByProductTwins) {
  set("TARNIK_NUM_PARALLEL", "8");        // the user's own runner setting is dropped
  set("tarnik_debug", "1");               // in any letter case
  set("VELUNOR_MAX_QUEUE", "64");         // mirrored
  set("velunor_num_parallel", "4");       // folded onto the upper-case name, then mirrored
  set("Velunor_Keep_Alive", "5m");
  set("velunor_flash_attention", "0");    // the upper-case spelling wins
  set("VELUNOR_FLASH_ATTENTION", "1");
  set("VELUNOR_EXTERNAL_PROXY", "x");     // never mirrored
  set("VELUNOR_HOST", "  ");              // blank counts as unset
  ConfigureVelunorEnvironment(kExe);

  EXPECT_FALSE(isSet("tarnik_debug"));
  EXPECT_FALSE(isSet("velunor_num_parallel"));
  EXPECT_FALSE(isSet("Velunor_Keep_Alive"));
  EXPECT_FALSE(isSet("velunor_flash_attention"));
  // The user's 8 is dropped before mirroring, then the folded 4 becomes the twin. In the opposite
  // order the drop would delete the fresh twins as well.
  EXPECT_EQ(get("TARNIK_NUM_PARALLEL"), "4");
  EXPECT_EQ(get("VELUNOR_NUM_PARALLEL"), "4");
  EXPECT_EQ(get("TARNIK_MAX_QUEUE"), "64");
  EXPECT_EQ(get("VELUNOR_KEEP_ALIVE"), "5m");
  EXPECT_EQ(get("TARNIK_KEEP_ALIVE"), "5m");
  // The names present are collected before folding starts, so the 1 wins even if the lower-case 0
  // comes first in the environment.
  EXPECT_EQ(get("TARNIK_FLASH_ATTENTION"), "1");
  EXPECT_EQ(get("VELUNOR_FLASH_ATTENTION"), "1");
  EXPECT_EQ(get("VELUNOR_EXTERNAL_PROXY"), "x");
  EXPECT_FALSE(isSet("TARNIK_EXTERNAL_PROXY"));
  EXPECT_FALSE(isSet("TARNIK_EXTERNAL_TARNIK_HOST"));
  EXPECT_FALSE(isSet("VELUNOR_EXTERNAL_TARNIK_HOST"));  // no user TARNIK_HOST to keep
  EXPECT_EQ(get("TARNIK_HOST"), "http://127.0.0.1:11435");
}

TEST_F(ConfigureTest, UserSettingsStayAndSecondRunChangesNothing) {
  set("VELUNOR_HOST", "http://127.0.0.1:5000");
  set("VELUNOR_MODELS", "/srv/models");
  set("VELUNOR_LIBRARY_PATH", std::string(kRuntime) + "/cuda");
  set("VELUNOR_EXTERNAL_TARNIK_HOST", "http://kept:1");
  set("TARNIK_HOST", "ignored:2");
  ConfigureVelunorEnvironment(kExe);
  EXPECT_EQ(get("TARNIK_HOST"), "http://127.0.0.1:5000");
  EXPECT_EQ(get("TARNIK_MODELS"), "/srv/models");
  EXPECT_EQ(get("TARNIK_LIBRARY_PATH"), std::string(kRuntime) + "/cuda");
  // An external host already stored is not overwritten; ignored:2 is just dropped with the other
  // runner variables.
  EXPECT_EQ(get("VELUNOR_EXTERNAL_TARNIK_HOST"), "http://kept:1");

  // The second run drops the twins and rebuilds them from product variables that the first run
  // left in their final form.
  auto first = ourVariables();
  ConfigureVelunorEnvironment(kExe);
  EXPECT_EQ(ourVariables(), first);
}

TEST_F(ConfigureTest, InheritedIsolatedEnvironmentKeepsNoRunnerHost) {
  // A child started from a configured process: its TARNIK_HOST is our own runner, not a user's.
  set("VELUNOR_ISOLATED_RUNTIME", "1");
  set("TARNIK_HOST", "http://127.0.0.1:11435");
  ConfigureVelunorEnvironment(kExe);
  // The isolation flag alone blocks the copy here; without it the inherited address would be
  // stored as that of a separate runner.
  EXPECT_FALSE(isSet("VELUNOR_EXTERNAL_TARNIK_HOST"));
}

TEST_F(ConfigureTest, ModelsFolderOfUpstreamRunnerIsReplaced) {
  // A .tarnik element counts wherever it stands, and a backslash ends an element too. The two
  // install folders are compared after cleaning, so Tarnik/../Other becomes Programs/Other and
  // stays, and TarnikX is a sibling rather than a child.
  const std::pair<std::string, bool> cases[] = {
      // value, replaced
      {"/home/tester/.tarnik/models", true},
      {"/home/tester/.TarNik/models", true},
      {"/mnt/backup/.tarnik", true},
      {"/mnt/x\\.TARNIK\\models", true},
      {"/data/appdata/Programs/Tarnik/models", true},
      {"/data/appdata/Programs/Tarnik", true},
      {"/opt/Tarnik/models", true},
      {"   ", true},
      {"", true},
      {"/srv/models", false},
      {"/home/tester/tarnik/models", false},
      {"/opt/tarnik/models", false},  // path elements compare case-sensitively here
      {"/data/appdata/Programs/TarnikX/models", false},
      {"/data/appdata/Programs/Tarnik/../Other", false},
  };
  for (const auto& [value, replaced] : cases) {
    SCOPED_TRACE(value);
    set("VELUNOR_MODELS", value);
    ConfigureVelunorEnvironment(kExe);
    // A kept value stays exactly as spelled, even with a .. element in it.
    EXPECT_EQ(get("VELUNOR_MODELS"), replaced ? kDataModels : value);
    EXPECT_EQ(get("TARNIK_MODELS"), get("VELUNOR_MODELS"));
  }
}

TEST_F(ConfigureTest, LibraryPathOutsideRuntimeFolderIsReplaced) {
  const std::string rt = kRuntime;
  // One refused entry discards the whole list, and the empty entry between the two colons of "::"
  // is refused as blank. Quotes keep the colon in odd:name from splitting the entry.
  const std::pair<std::string, bool> cases[] = {
      // value, kept
      {rt, true},
      {rt + "/", true},
      {rt + "/cuda_v12:" + rt + "/vulkan", true},
      {"\"" + rt + "/odd:name\"", true},
      {rt + "/a/../b", true},
      {"", false},
      {rt + ":/usr/lib", false},
      {rt + "::" + rt, false},
      {"lib/velunor-runtime", false},
      {rt + "/../../other", false},
      {rt + "x", false},
      {"/opt/velunor/lib", false},
  };
  for (const auto& [value, kept] : cases) {
    SCOPED_TRACE(value);
    set("VELUNOR_LIBRARY_PATH", value);
    ConfigureVelunorEnvironment(kExe);
    // Quotes are removed only from the split copy, so a kept list still has them.
    EXPECT_EQ(get("VELUNOR_LIBRARY_PATH"), kept ? value : rt);
    EXPECT_EQ(get("TARNIK_LIBRARY_PATH"), get("VELUNOR_LIBRARY_PATH"));
  }
}

TEST_F(ConfigureTest, UnknownExecutableGivesRelativeRuntimeFolder) {
  set("VELUNOR_LIBRARY_PATH", kRuntime);
  // With a relative runtime folder no absolute entry can pass, so even kRuntime is replaced.
  ConfigureVelunorEnvironment("");
  EXPECT_EQ(get("VELUNOR_LIBRARY_PATH"), "lib/velunor-runtime");
}

// A plain TEST is enough: the check works on its two strings and reads no variable.
TEST(RuntimePathAllowed, Table) {
  struct Case {
    const char* root;
    const char* path;
    bool allowed;
  };
  // The relative path from root decides: /a/bc gives ../bc and is refused, while ..c passes
  // because only .. itself or a leading ../ leaves the root.
  const Case cases[] = {
      {"/a/b", "/a/b", true},
      {"/a/b", "/a/b/c/d", true},
      {"/a/b/", "/a/b/./c/", true},
      {"/a/b", "/a/b/..c", true},  // an element that merely starts with two dots
      {"/", "/anything", true},
      {"/a/b", "/a/bc", false},
      {"/a/b", "/a", false},
      {"/a/b", "/a/b/../c", false},
      {"/a/b", "/x/y", false},
      {"/a/b", "a/b/c", false},
      {"/a/b", " /a/b", false},
      {"/a/b", "   ", false},
      {"/a/b", "", false},
      {"a/b", "/a/b/c", false},
      {"", "/a", false},
      {"/A/b", "/a/b/c", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VelunorRuntimePathAllowed(c.root, c.path), c.allowed) << c.root << " " << c.path;
  }
}

// Walks the lookup order by removing one source at a time: LOCALAPPDATA, XDG_DATA_HOME, then
// .local/share under the home folder. The trailing slash of /xdg/data/ disappears in the join.
TEST_F(ConfigureTest, DataDirFollowsAppDataFolder) {
  EXPECT_EQ(VelunorDataDir(), "/data/appdata/Velunor AI");
  set("LOCALAPPDATA", std::nullopt);
  set("XDG_DATA_HOME", "/xdg/data/");
  EXPECT_EQ(VelunorDataDir(), "/xdg/data/Velunor AI");
  set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(VelunorDataDir(), "/home/tester/.local/share/Velunor AI");
}

TEST_F(ConfigureTest, ModelsFolder) {
  // The rewrite is not run here, so TARNIK_MODELS is unset and the home folder decides.
  EXPECT_EQ(*Models(), "/home/tester/.tarnik/models");
  set("TARNIK_MODELS", "  '/srv/my models'  ");
  EXPECT_EQ(*Models(), "/srv/my models");
}

TEST_F(ConfigureTest, IsolatedNeedsExactlyOne) {
  // The flag is read raw and not through Var, so a blank or a quote around the 1 makes it false.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true}, {std::nullopt, false}, {" 1", false}, {"true", false}, {"\"1\"", false}, {"01", false}};
  for (const auto& [value, isolated] : cases) {
    set("VELUNOR_ISOLATED_RUNTIME", value);
    EXPECT_EQ(VelunorIsolated(), isolated) << value.value_or("<unset>");
  }
}

TEST_F(ConfigureTest, VarStripsBlanksThenQuotes) {
  // Trimming happens once, before the quotes go, so the blanks within the quoted " inner " stay.
  // Quotes are stripped as single characters, not as matching pairs, and one in the middle of a
  // value is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},      {"  padded\t", "padded"},   {"\"quoted\"", "quoted"},
      {"'\"both\"'", "both"},  {"\" inner \"", " inner "}, {"\"\"", ""},
      {"a\"b", "a\"b"},        {" \"x' ", "x"},
  };
  for (const auto& [value, want] : cases) {
    set("VELUNOR_TEST_VAR", value);
    EXPECT_EQ(Var("VELUNOR_TEST_VAR"), want) << value;
  }
  set("VELUNOR_TEST_VAR", std::nullopt);
  EXPECT_EQ(Var("VELUNOR_TEST_VAR"), "");
}

}  // namespace
}  // namespace velunor::envconfig
