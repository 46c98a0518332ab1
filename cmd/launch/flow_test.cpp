#include <sys/stat.h>

#include <filesystem>
#include <fmt/format.h>

#include <gtest/gtest.h>

#include "cmd/config/config.hpp"
#include "cmd/launch/flow.hpp"
#include "cmd/launch/integrations.hpp"
#include "cmd/launch/launch_test_util.hpp"
#include "cmd/launch/registry.hpp"

namespace velunor::launch {
namespace {

using testing::CapturedErr;
using testing::FakeRunner;
using testing::Reply;

// Logs a run and reports success, so a test reads what the flow decided from runs. An empty list
// means that the launch stopped before it reached the agent.
struct Recording : Runner {
  std::string name;
  std::vector<std::string> runs;  // "model|arg,arg"
  explicit Recording(std::string n) : name(std::move(n)) {}
  std::string String() const override { return name; }
  base::Result<> Run(const std::string& model, const std::vector<std::string>& args) override {
    std::string a;
    // The comma goes in once there is text before it, so {"-x", "y"} becomes "-x,y" and no
    // arguments leave nothing after the bar.
    for (auto& x : args) a += (a.empty() ? "" : ",") + x;
    runs.push_back(model + "|" + a);
    return {};
  }
};

// Models() returns what the last Edit wrote, as an agent rereading its own file would. While paths
// stays empty there is no file to warn about, so a launch edits without a question.
struct RecordingEditor : Recording, Editor {
  std::vector<std::string> paths, configured;
  std::vector<std::vector<std::string>> edits;
  using Recording::Recording;
  base::Result<> Edit(const std::vector<std::string>& models) override {
    edits.push_back(models);
    configured = models;
    return {};
  }
  std::vector<std::string> Models() override { return configured; }
  std::vector<std::string> Paths() override { return paths; }
};

// The parameter is the base pointer, so callers can pass either recorder and keep their own typed
// handle to the same object.
IntegrationSpec spec(std::string name, std::shared_ptr<Runner> r, std::vector<std::string> aliases = {}, bool hidden = false) {
  return {std::move(name), std::move(r), std::move(aliases), hidden, "d", {}};
}

// Each row breaks one rule of the table and pins the whole message. Names are compared and
// reported in lower case: the spec "A" after "a" is a duplicate of "a", and the alias "A" is
// reported as "a".
TEST(Index, BrokenTablesStopWithTheirMessage) {
  struct Case {
    std::vector<IntegrationSpec> specs;
    std::vector<std::string> order;
    std::string error;
  };
  auto r = std::make_shared<Recording>("R");
  for (const Case& c : std::vector<Case>{
           {{spec("", r)}, {}, "launch: integration spec missing name"},
           {{spec("a", r), spec("A", r)}, {}, "launch: duplicate integration name \"a\""},
           {{spec("a", r, {""})}, {}, "launch: integration \"a\" has empty alias"},
           {{spec("a", r), spec("b", r, {"A"})}, {}, "launch: alias \"a\" collides with canonical integration name"},
           {{spec("a", r, {"x"}), spec("b", r, {"X"})}, {}, "launch: alias \"x\" collides between \"a\" and \"b\""},
           {{spec("a", r)}, {"a", "A"}, "launch: duplicate launcher order entry \"a\""},
           {{spec("a", r)}, {"z"}, "launch: unknown launcher order entry \"z\""},
           {{spec("a", r, {"x"})}, {"x"}, "launch: launcher order entry \"x\" must use canonical name, not alias"},
           {{spec("a", r, {}, true)}, {"a"}, "launch: hidden integration \"a\" cannot appear in launcher order"},
       }) {
    auto idx = buildIndex(c.specs, c.order);
    ASSERT_FALSE(idx) << c.error;
    EXPECT_EQ(idx.error().message(), c.error);
  }
  // Visible specs missing from the order come first, sorted by name, then the ordered ones as
  // listed. Here b and zed precede m and a, although zed was declared first, and the hidden h is
  // left out.
  auto ok = buildIndex({spec("zed", r), spec("b", r), spec("a", r), spec("h", r, {}, true), spec("m", r)}, {"m", "a"});
  ASSERT_TRUE(ok);
  std::vector<std::string> order;
  for (auto* s : visibleSpecs(*ok)) order.push_back(s->Name);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "zed", "m", "a"}));
}

// The listing and the lookup differ on purpose: vscode is absent from the listed names, yet a
// lookup still finds it, by its own name and by the alias "code".
TEST(Registry, TheProgramsTable) {
  std::vector<std::string> names;
  for (auto& i : ListIntegrationInfos()) names.push_back(i.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"claude", "codex", "openclaw", "opencode", "droid", "pi"}));
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"Claude", "claude"}, {"Codex", "codex"}, {"code", "vscode"}, {"vscode", "vscode"},
           {"clawdbot", "openclaw"}, {"MOLTBOT", "openclaw"}}) {
    auto l = LookupIntegration(in);
    ASSERT_TRUE(l) << in;
    EXPECT_EQ(l->name, want);
  }
  // The error repeats the text as it was given, so an empty name leaves nothing after the colon.
  EXPECT_EQ(LookupIntegration("").error().message(), "unknown integration: ");
  EXPECT_EQ(LookupIntegration("gpt").error().message(), "unknown integration: gpt");
  // With both an address and a command present, the address wins. The escape codes form an OSC 8
  // terminal hyperlink: the target, the visible text, then an empty target that ends the link.
  EXPECT_EQ(installHint({nullptr, nullptr, "https://x.example/i", {"npm", "i"}}),
            "Install from \x1b]8;;https://x.example/i\x1b\\https://x.example/i\x1b]8;;\x1b\\");
  EXPECT_EQ(installHint({nullptr, nullptr, "", {"npm", "install", "-g", "cline"}}), "Install with: npm install -g cline");
}

// Gives each flow test a private home, configuration directory and PATH, one plain agent and one
// editor. The index shares ownership of both recorders, so what a launch logs is visible through
// single and editor.
class FlowTest : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  platform::ScopedEnv env;
  FakeRunner runner;
  std::shared_ptr<Recording> single = std::make_shared<Recording>("Single");
  std::shared_ptr<RecordingEditor> editor = std::make_shared<RecordingEditor>("Ed");
  IntegrationIndex index;
  // Its initializer calls tmp.path(), and members are initialized in declaration order, so it has
  // to stay below tmp.
  std::string cfg = tmp.path() + "/data/Velunor AI/cli/config.json";

  void SetUp() override {
    env.set("HOME", tmp.path() + "/home");
    env.set("LOCALAPPDATA", tmp.path() + "/data");
    env.set("TMPDIR", tmp.path());
    env.set("VELUNOR_ISOLATED_RUNTIME", "1");
    // Nothing creates this bin directory, so no program installed on the machine can be found
    // through PATH.
    env.set("PATH", tmp.path() + "/bin");
    index = *buildIndex({spec("single", single, {"old"}), spec("ed", editor)}, {});
    // The flow gets a pointer to the fixture's member, not a copy. TearDown must take it back
    // before the fixture is destroyed.
    detail::setIndexForTest(&index);
    detail::setInteractiveForTest(false);
    // The search text has an opening quote but no closing one, so it matches by prefix: "here",
    // "here2" and "here:latest" exist, while "fresh" and "missing" get a 404.
    runner.handle("POST /api/show", [](const std::string& body) {
      return body.find("\"here") != std::string::npos ? Reply{200, "{}"} : Reply{404, R"({"error":"not found"})"};
    });
    runner.set("GET /api/tags", {200, R"({"models":[{"name":"here:latest"},{"name":"here2:latest"}]})"});
    runner.set("POST /api/pull", {200, "{\"status\":\"success\"}\n"});
  }
  // Both overrides outlive the fixture unless they are cleared, and the index pointer would then
  // dangle in later tests.
  void TearDown() override {
    detail::setIndexForTest(nullptr);
    detail::setInteractiveForTest(std::nullopt);
  }
  // Fixes forceSelection and configureOnly to false, so these tests cover the path that ends in a
  // run. Leaving out the policy passes nullopt, which is not the same argument as LaunchPolicy{}.
  base::Result<> launchWith(const std::string& name, const std::string& model, std::optional<LaunchPolicy> policy = {},
                            std::vector<std::string> args = {}) {
    return LaunchIntegration(base::Context::background(), name, model, false, false, args, policy);
  }
};

// The headless setting: confirm without asking and pull what is missing.
constexpr LaunchPolicy kYes{LaunchConfirmMode::Yes, LaunchMissingModelMode::Pull};

TEST_F(FlowTest, SingleAgentKeepsASavedUsableModel) {
  ASSERT_TRUE(config::SaveIntegration("single", {"here"}));
  // The inode tells whether the file was replaced: a write through a temporary file and a rename
  // would put a new inode at this path, even with identical contents.
  struct stat before {}, after {};
  ASSERT_EQ(::stat(cfg.c_str(), &before), 0);
  CapturedErr err;
  ASSERT_TRUE(launchWith("SINGLE", "", LaunchPolicy{}, {"-x", "y"}));
  EXPECT_EQ(single->runs, std::vector<std::string>{"here|-x,y"});
  ASSERT_EQ(::stat(cfg.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten
  // The whole capture is compared, so a stray prompt or pull display would fail here too.
  EXPECT_EQ(err.text(), "\nLaunching Single with here...\n");
}

// The fake server answers 404 for "fresh", so the policy's Pull mode fetches it once before the
// run. For a plain agent the saved list becomes just the new model; the old "here" is dropped,
// unlike the editor's list, which keeps its other entries.
TEST_F(FlowTest, SingleAgentSavesANewModelAndPullsIt) {
  ASSERT_TRUE(config::SaveIntegration("single", {"here"}));
  CapturedErr err;
  ASSERT_TRUE(launchWith("single", "fresh", kYes));
  EXPECT_EQ(single->runs, std::vector<std::string>{"fresh|"});
  EXPECT_EQ(config::LoadIntegration("single")->Models, std::vector<std::string>{"fresh"});
  EXPECT_EQ(runner.count("POST /api/pull"), 1);
}

TEST_F(FlowTest, HeadlessRules) {
  CapturedErr err;
  // With Yes there is nobody to ask, so a missing model is reported by naming the flag to add. The
  // next call has no policy and gets as far as needing a selector.
  EXPECT_EQ(launchWith("single", "", kYes).error().message(), "headless --yes launch for single requires --model <model>");
  // No saved model and nobody to choose: the selector is missing.
  EXPECT_EQ(launchWith("single", "").error().message(), "no selector configured");
  EXPECT_EQ(launchWith("nope", "m").error().message(), "unknown integration: nope");
  EXPECT_TRUE(single->runs.empty());

  EXPECT_EQ(ResolveRunModel(base::Context::background(), false, kYes).error().message(), "no selector configured");
  // The last used model is taken without a selector, even though the server does not have it, and
  // the policy then pulls it.
  ASSERT_TRUE(config::SetLastModel("missing"));
  auto model = ResolveRunModel(base::Context::background(), false, kYes);
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_EQ(*model, "missing");
  // The counter runs from the start of the test, so one pull also proves that the failed calls
  // above pulled nothing.
  EXPECT_EQ(runner.count("POST /api/pull"), 1);
  // Only the end is compared, because the capture also covers the earlier calls and the pull.
  EXPECT_TRUE(err.text().ends_with("Headless mode: auto-selected last used model \"missing\"\n")) << err.text();
}

// Listed files bring the question up even under kYes. The answer is read from standard input, so
// this test relies on input that is not a terminal: tcgetattr then fails and the launch stops.
TEST_F(FlowTest, EditorAsksBeforeChangingListedFiles) {
  editor->paths = {tmp.path() + "/agent.json"};
  CapturedErr err;
  auto r = launchWith("ed", "here", kYes);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("tcgetattr standard input")) << r.error().message();
  // The backup directory lies under TMPDIR and carries the effective user id, so the expected text
  // is built from both.
  EXPECT_EQ(err.text(), "This will modify your Ed configuration:\n  " + tmp.path() +
                            "/agent.json\nBackups will be saved to " + tmp.path() + "/velunor-ai-" +
                            std::to_string(::geteuid()) + "/tarnik-backups/\n\n");
  // The question comes before the first change, so a failed answer leaves the agent's files and
  // the agent itself untouched.
  EXPECT_TRUE(editor->edits.empty());
  EXPECT_TRUE(editor->runs.empty());
}

TEST_F(FlowTest, EditorWithoutFilesEditsSavesAndRuns) {
  ASSERT_TRUE(config::SaveIntegration("ed", {"here2", "other"}));
  CapturedErr err;
  ASSERT_TRUE(launchWith("ed", "here", kYes));
  // The requested model goes in front and the saved ones keep their order behind it: "here" with
  // {here2, other} gives {here, here2, other}. The same list is written to the agent and saved,
  // and its first entry is the model that runs.
  EXPECT_EQ(editor->edits, (std::vector<std::vector<std::string>>{{"here", "here2", "other"}}));
  EXPECT_EQ(config::LoadIntegration("ed")->Models, (std::vector<std::string>{"here", "here2", "other"}));
  EXPECT_EQ(editor->runs, std::vector<std::string>{"here|"});
  // Without a model the saved list runs as it is, unedited.
  ASSERT_TRUE(launchWith("ed", "", LaunchPolicy{}));
  // Still one edit after two launches. The second run takes "here" because it heads the list saved
  // by the first.
  EXPECT_EQ(editor->edits.size(), 1u);
  EXPECT_EQ(editor->runs.back(), "here|");
}

// The two names cover both cloud spellings, the tag "cloud" and a tag ending in "-cloud".
// Filtering removes both, and the emptied list is treated like no saved choice.
TEST_F(FlowTest, EditorWithOnlyDisabledCloudModelsNeedsASelection) {
  runner.set("GET /api/status", {200, R"({"cloud":{"disabled":true}})"});
  ASSERT_TRUE(config::SaveIntegration("ed", {"k:cloud", "g-x:y-cloud"}));
  EXPECT_EQ(launchWith("ed", "").error().message(), "no selector configured");
  EXPECT_TRUE(editor->runs.empty());
}

TEST_F(FlowTest, StateOfTheVisibleIntegrations) {
  ASSERT_TRUE(config::SaveIntegration("old", {"here"}));  // saved under an alias only
  runner.set("GET /api/status", {200, R"({"cloud":{"disabled":true}})"});
  ASSERT_TRUE(config::SaveIntegration("ed", {"k:cloud", "local"}));
  auto st = BuildLauncherState(base::Context::background());
  ASSERT_TRUE(st);
  // No last model was saved, so the run model is empty and reported as not usable, without an
  // error.
  EXPECT_EQ(st->RunModel, "");
  EXPECT_FALSE(st->RunModelUsable);
  ASSERT_EQ(st->Integrations.size(), 2u);
  EXPECT_EQ(st->Integrations["single"].CurrentModel, "here");
  EXPECT_TRUE(st->Integrations["single"].ModelUsable);
  // The disabled k:cloud is passed over and the next saved entry becomes current. The fake server
  // does not list "local", yet the editor's entry counts as usable.
  EXPECT_EQ(st->Integrations["ed"].CurrentModel, "local");
  EXPECT_TRUE(st->Integrations["ed"].ModelUsable);
  EXPECT_TRUE(st->Integrations["ed"].Editor);
  // The alias entry was copied under the canonical name and stays.
  auto c = config::load();
  EXPECT_EQ(c->Integrations["single"].Models, std::vector<std::string>{"here"});
  EXPECT_EQ(c->Integrations["old"].Models, std::vector<std::string>{"here"});

  ASSERT_TRUE(config::SaveIntegration("ed", {"k:cloud"}));
  st = BuildLauncherState(base::Context::background());
  // When filtering leaves nothing, the first saved name is still reported so that it can be shown,
  // but marked as not usable.
  EXPECT_EQ(st->Integrations["ed"].CurrentModel, "k:cloud");
  EXPECT_FALSE(st->Integrations["ed"].ModelUsable);
}

TEST(Claude, Environment) {
  platform::ScopedEnv env("TARNIK_HOST", "http://127.0.0.1:5");
  EXPECT_EQ(Claude::modelEnvVars("qwen3.5"),
            (std::vector<std::string>{"ANTHROPIC_DEFAULT_OPUS_MODEL=qwen3.5", "ANTHROPIC_DEFAULT_SONNET_MODEL=qwen3.5",
                                      "ANTHROPIC_DEFAULT_HAIKU_MODEL=qwen3.5", "CLAUDE_CODE_SUBAGENT_MODEL=qwen3.5"}));
  // A cloud model with a known context size gets a fifth variable holding that size. The unknown
  // nobody:cloud stays at four.
  EXPECT_EQ(Claude::modelEnvVars("glm-5:cloud").back(), "CLAUDE_CODE_AUTO_COMPACT_WINDOW=202752");
  EXPECT_EQ(Claude::modelEnvVars("nobody:cloud").size(), 4u);
  // An empty model still yields the variable, with an empty value, instead of dropping the entry.
  EXPECT_EQ(Claude::modelEnvVars("")[0], "ANTHROPIC_DEFAULT_OPUS_MODEL=");
  auto e = Claude::environment("m");
  // Compares the first four entries; the model variables were checked above.
  EXPECT_EQ(std::vector<std::string>(e.begin(), e.begin() + 4),
            (std::vector<std::string>{"ANTHROPIC_BASE_URL=http://127.0.0.1:5", "ANTHROPIC_API_KEY=",
                                      "ANTHROPIC_AUTH_TOKEN=tarnik", "CLAUDE_CODE_ATTRIBUTION_HEADER=0"}));
}

// Gives the parent process conflicting ANTHROPIC values, then reads from the child's own record
// which ones it received.
TEST(Claude, StartsTheFoundProgramWithOurEnvironmentReplaced) {
  platform::TempDir tmp;
  platform::ScopedEnv env;
  env.set("HOME", tmp.path());
  // The system directories are needed because the script calls env. The first expectation also
  // relies on neither of them holding a claude program.
  env.set("PATH", tmp.path() + "/bin:/usr/bin:/bin");
  env.set("TARNIK_HOST", "http://127.0.0.1:9");
  env.set("ANTHROPIC_API_KEY", "users-own-key");
  env.set("ANTHROPIC_BASE_URL", "https://elsewhere.example");
  // Has to run before the script is written, while there is no claude to be found.
  EXPECT_EQ(Claude().Run("m", {}).error().message(),
            "claude is not installed, install from " + std::string(urls::kClaudeQuickstart));
  // Only the per-user program: it is the one started.
  ASSERT_TRUE(platform::makeDirs(tmp.path() + "/.claude/local"));
  // Writes the arguments one per line, then the environment, to $HOME/record. Exit code 3 is an
  // arbitrary failure that must come back as the error of Run.
  std::string script = "#!/bin/sh\n{ printf '%s\\n' \"$@\"; env; } > \"$HOME/record\"\nexit 3\n";
  ASSERT_TRUE(platform::writeFileAtomic(tmp.path() + "/.claude/local/claude", script, 0755));
  auto r = Claude().Run("qwen3.5", {"--resume"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "exit status 3");
  std::string rec = *platform::readFile(tmp.path() + "/record");
  // The launcher's own --model pair precedes the user's arguments.
  EXPECT_TRUE(rec.starts_with("--model\nqwen3.5\n--resume\n")) << rec;
  // The newlines on both sides pin a whole line, so "ANTHROPIC_API_KEY=" matches only an empty
  // value and not a key that follows the sign.
  for (const char* line : {"\nANTHROPIC_API_KEY=\n", "\nANTHROPIC_BASE_URL=http://127.0.0.1:9\n",
                           "\nANTHROPIC_DEFAULT_HAIKU_MODEL=qwen3.5\n"}) {
    EXPECT_NE(rec.find(line), std::string::npos) << line;
  }
  // The inherited key must be gone, not merely followed by a second entry of the same name.
  EXPECT_EQ(rec.find("users-own-key"), std::string::npos);
}

TEST(Codex, MergesItsTwoSections) {
  platform::ScopedEnv env("TARNIK_HOST", "http://127.0.0.1:11435");
  const std::string profiles =
      "[profiles.tarnik-launch]\nopenai_base_url = \"http://127.0.0.1:11435/v1/\"\nforced_login_method = \"api\"\n"
      "model_provider = \"tarnik-launch\"\n";
  const std::string providers = "[model_providers.tarnik-launch]\nname = \"Tarnik\"\nbase_url = \"http://127.0.0.1:11435/v1/\"\n";
  struct Case {
    std::string in, out;
  };
  // A section runs from its header to the next line that opens a table, and is replaced as a
  // whole. That is why the blank line after the profile disappears on the second run and "extra =
  // 1" is lost, while [user] stays. Trailing blanks and a carriage return after the header still
  // match, and the .sub table counts as another section. Missing sections are appended after a
  // blank line, with a newline added first if the text lacks one.
  for (const Case& c : std::vector<Case>{
           {"", profiles + "\n" + providers},
           {"model = \"x\"", "model = \"x\"\n\n" + profiles + "\n" + providers},
           // The second run: the blank line between the sections goes, then the bytes stay.
           {profiles + "\n" + providers, profiles + providers},
           {profiles + providers, profiles + providers},
           // A user's section after ours survives; keys added inside ours do not.
           {"[profiles.tarnik-launch]\nextra = 1\n[user]\nk = 2\n", profiles + "[user]\nk = 2\n\n" + providers},
           {"[profiles.tarnik-launch]  \r\nold = 1\n[profiles.tarnik-launch.sub]\nz = 1\n",
            profiles + "[profiles.tarnik-launch.sub]\nz = 1\n\n" + providers},
           // A header quoted inside a comment is not the header.
           {"# see [profiles.tarnik-launch]\nkeep = 1\n[other]\n", "# see [profiles.tarnik-launch]\nkeep = 1\n[other]\n\n" +
                                                                      profiles + "\n" + providers},
       }) {
    EXPECT_EQ(Codex::mergeCodexProfile(c.in), c.out) << c.in;
  }
}

// Releases from 0.134.0 refuse a profile table in config.toml once --profile names it; they get
// the profile as its own file, and the table an older launch wrote is taken out.
TEST(Codex, WritesTheProfileFormItsReleaseReads) {
  platform::TempDir tmp;
  platform::ScopedEnv env;
  env.set("HOME", tmp.path());
  env.set("PATH", tmp.path() + "/bin:/usr/bin:/bin");
  env.set("TARNIK_HOST", "http://127.0.0.1:9");
  const std::string dir = tmp.path() + "/.codex";
  const std::string legacy =
      "[profiles.tarnik-launch]\nopenai_base_url = \"http://127.0.0.1:9/v1/\"\nforced_login_method = \"api\"\n"
      "model_provider = \"tarnik-launch\"\n";
  const std::string provider = "[model_providers.tarnik-launch]\nname = \"Tarnik\"\nbase_url = \"http://127.0.0.1:9/v1/\"\n";
  // The same three keys as in the table but without its header, since the file as a whole is the
  // profile.
  const std::string profileFile =
      "openai_base_url = \"http://127.0.0.1:9/v1/\"\nforced_login_method = \"api\"\nmodel_provider = \"tarnik-launch\"\n";
  // Installs a codex that answers --version and exits before recording, so the version check never
  // overwrites the recorded arguments. The doubled braces are fmt's escapes for the shell's own
  // braces.
  auto fakeCodex = [&](std::string_view version) {
    std::string script = fmt::format(
        "#!/bin/sh\n[ \"$1\" = --version ] && {{ echo 'codex-cli {}'; exit 0; }}\nprintf '%s\\n' \"$@\" > \"$HOME/record\"\n",
        version);
    ASSERT_TRUE(platform::writeFileAtomic(tmp.path() + "/bin/codex", script, 0755));
  };
  ASSERT_TRUE(platform::makeDirs(tmp.path() + "/bin"));

  // The first two rows sit on either side of the 0.134.0 boundary; the third starts from a file
  // written by an older launch.
  struct Case {
    std::string version, before, config, profile;  // profile: empty for no file
  } cases[] = {
      {"0.133.0", "model = \"x\"\n", "model = \"x\"\n\n" + legacy + "\n" + provider, ""},
      {"0.134.0", "", provider, profileFile},
      // An older launch's table goes; the user's own sections around it stay.
      {"0.177.3", "model = \"x\"\n\n" + legacy + "\n[user]\nk = 1\n\n" + provider,
       "model = \"x\"\n\n[user]\nk = 1\n\n" + provider, profileFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Starts each row without a .codex directory. A row with an empty before leaves it absent, so
    // the launch has to create it.
    std::filesystem::remove_all(dir);
    if (!c.before.empty()) {
      ASSERT_TRUE(platform::makeDirs(dir));
      ASSERT_TRUE(platform::writeFileAtomic(dir + "/config.toml", c.before, 0644));
    }
    fakeCodex(c.version);
    ASSERT_TRUE(Codex().Run("velunor/tools", {"exec", "hi"}));
    // A missing file reads as "?", which equals none of the expected texts. For the profile below,
    // a missing file reads as empty, which is how the first row expects it.
    EXPECT_EQ(platform::readFile(dir + "/config.toml").value_or("?"), c.config);
    auto profile = platform::readFile(dir + "/tarnik-launch.config.toml");
    EXPECT_EQ(profile.value_or(""), c.profile);
    EXPECT_EQ(platform::readFile(tmp.path() + "/record").value_or(""),
              "--profile\ntarnik-launch\n-m\nvelunor/tools\nexec\nhi\n");
  }
  // A second launch changes nothing.
  ASSERT_TRUE(Codex().Run("velunor/tools", {}));
  // The loop leaves the third row's files and program in place, so this launch meets its own
  // output and must reproduce it byte for byte.
  EXPECT_EQ(platform::readFile(dir + "/config.toml").value_or("?"), cases[2].config);
}

TEST(Codex, SemverPrecedence) {
  for (auto [a, b, want] : std::vector<std::tuple<std::string, std::string, int>>{
           {"v0.81.0", "v0.81.0", 0}, {"v0.81.1", "v0.81.0", 1}, {"v0.80.9", "v0.81.0", -1},
           {"v0.81.0-alpha.1", "v0.81.0", -1}, {"v0.81", "v0.81.0", 0}, {"v0.81.0+build.5", "v0.81.0", 0},
           {"v1.0.0-alpha", "v1.0.0-alpha.1", -1}, {"v1.0.0-alpha.2", "v1.0.0-alpha.10", -1},
           {"v1.0.0-1", "v1.0.0-alpha", -1}, {"vgarbage", "v0.0.1", -1}, {"v01.0.0", "v0.0.1", -1},
           {"v2", "v1.9.9", 1}}) {
    EXPECT_EQ(compareSemver(a, b), want) << a << " vs " << b;
  }
}

}  // namespace
}  // namespace velunor::launch
