// The Offline Brain compile: its pure pieces, the route against a runner of ours on loopback, and
// a compile followed by a chat on the stand-in runner.
#include "app/ui/chat/offline_brain_compile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "api/types.hpp"
#include "app/server/inference.hpp"
#include "app/server/paths.hpp"
#include "app/store/live_config.hpp"
#include "app/ui/chat/offline_brain_chat.hpp"
#include "app/ui/providers/providers.hpp"
#include "app/ui/routes/provider_fakes_test.hpp"
#include "app/ui/routes/store_test_support.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "platform/fs.hpp"
#include "runner/launch.hpp"

namespace velunor::ui {
namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

// Two situations share this text: a lookup that returns no devices and a log in which no device
// line turns up before the wait ends.
constexpr std::string_view kUnavailable =
    "System profile unavailable right now. Stay in the Velunor Mini or small CPU-friendly local class until hardware "
    "is detected.";

// Gives `name` and `model` the same string, so the choice comes out the same whichever of the two
// fields is read.
api::ListResponse listOf(const Strings& names) {
  api::ListResponse l;
  for (const auto& n : names) l.models.push_back({.name = n, .model = n});
  return l;
}

// The second list holds nothing usable: one name lacks the prefix, and the other two are cloud
// models in both spellings, ":cloud" and "-cloud". Preference beats the runner's order, so the
// echo model wins from third place. Names match without regard to case, yet the result keeps the
// installed spelling, as "Velunor/Think" shows. In the last list "velunor/coder" does not stand
// for the preferred "velunor/coder:13b", otherwise it would beat "velunor/vl:4b".
TEST(OfflineBrainCompile, BaseModelChoice) {
  struct Case {
    Strings installed;
    std::string chosen;
  } cases[] = {
      {{}, ""},
      {{"llama3:latest", "velunor/echo:cloud", "Velunor/tools-cloud"}, ""},
      {{"velunor/custom", "Velunor/Think:latest", "velunor/echo:latest"}, "velunor/echo"},
      {{"velunor/custom", "Velunor/Think:latest"}, "Velunor/Think"},
      {{"llama3", "velunor/custom:7b", "velunor/other"}, "velunor/custom:7b"},
      {{" velunor/vl:2b ", "velunor/vl:4b", "velunor/coder"}, "velunor/vl:4b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selectOfflineBrainBaseModel(listOf(c.installed)), c.chosen) << ::testing::PrintToString(c.installed);
}

// Decimal units are scaled by 1000/1024 once: 24 GB gives 24 * 0.9765625 = 23.4375, and 2048 MB
// gives 2 * 0.9765625 = 1.953125. The unit is required, its case does not matter, and the number
// has to come first, so "8", "8 TB" and "about 8 GiB" all read as 0.
TEST(OfflineBrainCompile, VRAMReading) {
  struct Case {
    std::string text;
    double gib;
  } cases[] = {
      {"8 GiB", 8},     {"4096 MiB", 4},   {"24 GB", 23.4375}, {"2048 MB", 1.953125}, {"12GiB", 12},
      {" 1.5 gib ", 1.5}, {"", 0},         {"GiB", 0},         {"8", 0},              {"8 TB", 0},
      {"about 8 GiB", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(velunorParseVRAMGiB(c.text), c.gib) << c.text;
}

// Builds the device list in the order given, which is also the order in which the summary names
// the devices.
server::InferenceInfo devices(std::vector<std::pair<std::string, std::string>> nameVram) {
  server::InferenceInfo info;
  for (auto& [n, v] : nameVram) info.Computes.push_back({.Name = n, .VRAM = v});
  return info;
}

TEST(OfflineBrainCompile, SystemProfile) {
  // Mixed units are added in GiB: 8 + 4096 / 1024 = 12, which lies in the class that starts at 10
  // and ends below 20.
  auto two = devices({{"A", "8 GiB"}, {"B", "4096 MiB"}});
  auto p = velunorOfflineBrainSystemProfileOf(&two);
  EXPECT_EQ(p.SizeClass, "up to Velunor 7B local class");
  EXPECT_EQ(p.Summary,
            "Detected 2 inference device(s) with about 12.0 GiB usable VRAM. Best fit: up to Velunor 7B local class. "
            "Devices: A (8 GiB), B (4096 MiB).");
  // A device without a name counts but is not listed.
  auto blank = devices({{"  ", "6 GiB"}, {" cpu ", " "}});
  // The 6 GiB come from the device with the blank name, so leaving it out of the list must not
  // take it out of the sum. A blank VRAM text drops the parentheses after "cpu".
  EXPECT_EQ(velunorOfflineBrainSystemProfileOf(&blank).Summary,
            "Detected 2 inference device(s) with about 6.0 GiB usable VRAM. Best fit: up to Velunor 3B-4B local class. "
            "Devices: cpu.");
  // When no device has a name, a fixed phrase fills the list so that the sentence is not left with
  // an empty ending.
  auto unnamed = devices({{"", "2 GiB"}});
  EXPECT_EQ(velunorOfflineBrainSystemProfileOf(&unnamed).Summary,
            "Detected 1 inference device(s) with about 2.0 GiB usable VRAM. Best fit: Velunor Mini to 3B local class. "
            "Devices: local compute detected.");
  // A device whose VRAM reads as 0 still proves that there is local compute, so the summary
  // differs from the one for no devices although the size class is the same.
  auto unreadable = devices({{"cpu", "lots"}});
  p = velunorOfflineBrainSystemProfileOf(&unreadable);
  EXPECT_EQ(p.SizeClass, "Velunor Mini local class");
  EXPECT_EQ(p.Summary,
            "Detected local compute without a clear VRAM reading. Best fit: Velunor Mini or other small local brain "
            "classes first.");
  // An empty device list and a null pointer both count as nothing found.
  server::InferenceInfo none;
  EXPECT_EQ(velunorOfflineBrainSystemProfileOf(&none).Summary, kUnavailable);
  EXPECT_EQ(velunorOfflineBrainSystemProfileOf(nullptr).SizeClass, "Velunor Mini local class");

  // Each lower limit belongs to its class: exactly 40 GiB reaches 30B while 39.9 stays at 13B, and
  // 6 GiB reaches 3B-4B while 5.9 falls below it. A negative reading ends in the smallest class.
  struct Bound {
    std::string vram;
    std::string sizeClass;
  } bounds[] = {{"40 GiB", "up to Velunor 30B local class"},   {"39.9 GiB", "up to Velunor 13B local class"},
                {"20 GiB", "up to Velunor 13B local class"},   {"10 GiB", "up to Velunor 7B local class"},
                {"6 GiB", "up to Velunor 3B-4B local class"},   {"5.9 GiB", "Velunor Mini to 3B local class"},
                {"-3 GiB", "Velunor Mini local class"}};
  for (const auto& b : bounds) {
    auto one = devices({{"gpu", b.vram}});
    EXPECT_EQ(velunorOfflineBrainSystemProfileOf(&one).SizeClass, b.sizeClass) << b.vram;
  }
}

// The log exists but has no device line, so the wait has to run out. The 50 ms replace the default
// of three seconds to keep the test short.
TEST(OfflineBrainCompile, SystemProfileStopsWaitingForALogWithoutDevices) {
  platform::TempDir tmp;
  server::setPathsForTesting({tmp.file("velunor.pid"), tmp.file("server.log"), tmp.path()});
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file("server.log"), "time=x level=INFO msg=\"starting\"\n"));
  auto p = velunorOfflineBrainSystemProfile(base::Context::background(), std::chrono::milliseconds(50));
  EXPECT_EQ(p.Summary, kUnavailable);
}

TEST(OfflineBrainCompile, BuildNotesAndVersion) {
  store::VelunorConfig cfg;
  // The default configuration yields just the three fixed notes; the business and plugin lines are
  // added only when their settings ask for them.
  EXPECT_EQ(base::split(velunorOfflineBrainBuildNotes(cfg), "\n").size(), 3u);
  cfg.BusinessProfileEnabled = true;
  cfg.EnabledPlugins = {"notion", "shopify"};
  // A plugin's "customname" setting replaces its id in the note, while "notion", which has no
  // settings here, keeps its id.
  cfg.PluginSettings["shopify"].Extras["customname"] = "My Shop";
  auto notes = base::split(velunorOfflineBrainBuildNotes(cfg), "\n");
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[3],
            "Business context is enabled and should be reused automatically for branded tasks unless the user overrides "
            "it.");
  EXPECT_EQ(notes[4], "Enabled plugin domains: notion, My Shop.");

  // The offset is taken off before formatting: 09:30:05 at +02:00 is 07:30:05 in UTC.
  EXPECT_EQ(offlineBrainVersion(base::parseRFC3339("2026-03-01T09:30:05+02:00").value()), "brain-20260301-073005");
  // Empty parts must not leave blank lines behind. Below, the signals are joined to each other by
  // a single line feed and set off from the summary by a blank line.
  EXPECT_EQ(offlineBrainCombinedLearningText("  notes  ", "", {}), "notes");
  EXPECT_EQ(offlineBrainCombinedLearningText("", "summary", {"a", "b"}), "summary\n\na\nb");
}

// The notes expected when the business profile is on and "notion" is the one enabled plugin: the
// three fixed lines followed by both optional ones.
constexpr std::string_view kNotes =
    "Controls focus: use Velunor built-in tools directly for research, files, browser, desktop, image, poster, PSD, "
    "media, automation, and dev-host workflows when they fit the task.\n"
    "Dedicated local brain layer: compile the user's saved wording, uploaded learning files, business context, and "
    "day-to-day workflow memory into a local Velunor control-and-memory bundle instead of treating it like a "
    "decorative shell.\n"
    "Plugin awareness: honour enabled plugin guidance and saved plugin notes automatically before asking the user to "
    "repeat configuration.\n"
    "Business context is enabled and should be reused automatically for branded tasks unless the user overrides it.\n"
    "Enabled plugin domains: notion.";

// Runs the compile route on a real store, with a scripted runner and a prepared log. Tests replace
// the model list or the configuration before they send the request.
class CompileRoute : public testing::ProviderRouteTest {
 protected:
  void SetUp() override {
    ProviderRouteTest::SetUp();
    // Sends the compile's model lookup to the fake runner, whose replies and recorded requests the
    // tests control.
    penv.env.set("TARNIK_HOST", fake.origin());
    server::setPathsForTesting({penv.home.file("velunor.pid"), penv.home.file("server.log"), penv.home.path()});
    // Two devices with 24 and 31 GiB, 55 in total, so the size class does not depend on the
    // machine running the tests.
    ASSERT_TRUE(platform::writeFileAtomic(
        penv.home.file("server.log"),
        "time=x level=INFO msg=\"inference compute\" id=0 library=CUDA name=\"RTX 4090\" total=\"24 GiB\"\n"
        "time=x level=INFO msg=\"inference compute\" library=cpu name=cpu total=\"31 GiB\"\n"
        "time=x level=INFO msg=\"vram-based default context\" default_num_ctx=8192\n"));
    // The default list mixes names that do not qualify with two that do; a test that needs another
    // list registers its own reply for the same route.
    fake.reply("GET /api/tags", 200,
               R"({"models":[{"name":"llama3:latest"},{"name":"velunor/echo:cloud"},{"name":"Velunor/Vision:latest"},)"
               R"({"name":"velunor/echo:latest"}]})");
    // Needs the store that the base class's SetUp has made. This only works out the path; the
    // directory itself must not exist before a compile succeeds.
    dir = velunorOfflineBrainBundleDir(*store);
  }
  // Saves through the store's own update call, so the route sees the change as a stored
  // configuration. A failed assertion here ends only this helper, not the calling test.
  void configure(const std::function<void(store::VelunorConfig&)>& change) {
    ASSERT_TRUE(store->UpdateVelunorConfig([&](store::VelunorConfig& c) -> base::Result<> {
      change(c);
      return {};
    }));
  }
  // Uses EXPECT because GoogleTest's ASSERT macros need a function that returns void. An answer
  // without an "error" field yields "" and so fails the caller's comparison.
  std::string compileError() {
    auto w = send("POST", "/api/v1/velunor/offline-brain/compile");
    EXPECT_EQ(w.code, 500);
    return testing::parsedJson(w.body).value("error", "");
  }
  std::string dir;
};

// Walks through the refusals in the order the compile checks: learning material first, then the
// installed models.
TEST_F(CompileRoute, RefusesWhatCannotBeCompiledAndWritesNothing) {
  EXPECT_EQ(compileError(), "use Velunor a bit more or add learning notes before compiling the Offline Brain");
  // The runner must not be asked at all while there is nothing to learn from.
  EXPECT_TRUE(fake.seen("GET /api/tags").empty());

  configure([](auto& c) { c.LearningProfile = "Writes release notes."; });
  // One name lacks the prefix and the other is a cloud model, so a list that is not empty still
  // offers no base.
  fake.reply("GET /api/tags", 200, R"({"models":[{"name":"llama3:latest"},{"name":"velunor/echo:cloud"}]})");
  EXPECT_EQ(compileError(), "install at least one local Velunor model before compiling the Offline Brain");
  fake.reply("GET /api/tags", 500, R"({"error":"disk on fire"})");
  auto err = compileError();
  // A failing runner must not be reported as a missing model: the message has its own opening and
  // carries the runner's reason.
  EXPECT_TRUE(err.starts_with("failed to inspect installed local Velunor models: ")) << err;
  EXPECT_NE(err.find("disk on fire"), std::string::npos) << err;

  // Checked after all three failures, so neither the bundle directory nor the compile fields may
  // be touched before every precondition has passed.
  EXPECT_FALSE(fs::exists(dir));
  auto cfg = store->VelunorConfig().Config;
  EXPECT_FALSE(cfg.OfflineBrainEnabled);
  EXPECT_EQ(cfg.OfflineBrainCompiledAt, "");
}

TEST_F(CompileRoute, WritesBothFilesAndSwitchesTheBrainOn) {
  // The inputs are picked for their edge cases: outer spaces to trim, the characters <, > and &
  // that JSON and Markdown treat differently, and a key that the answer has to hide.
  configure([](store::VelunorConfig& c) {
    c.LearningProfile = "  Prefers short answers for <web> & print.  ";
    c.ImportedLearningSources = {"guide.pdf"};
    c.BusinessProfileEnabled = true;
    c.BusinessProfile = {.Name = "Acme & Co", .Address = "1 Main St", .Website = "https://acme.example"};
    c.EnabledPlugins = {"notion"};
    c.DesktopAPIKey = "desk-secret";
  });
  // Another request saves the configuration while the compile asks the runner: its change stays.
  fake.route("GET /api/tags", [this](http::ResponseWriter& w, const testing::SeenRequest&) {
    // This runs between the compile's first read of the configuration and its save. A compile that
    // wrote back its early copy would lose the subject, so it has to apply its fields to the
    // configuration as it stands at the save.
    EXPECT_TRUE(store->UpdateVelunorConfig([](store::VelunorConfig& c) -> base::Result<> {
      c.TeacherSubject = "Physics";
      return {};
    }));
    (void)w.write(R"({"models":[{"name":"Velunor/Vision:latest"},{"name":"velunor/echo:latest"}]})");
  });

  auto w = send("POST", "/api/v1/velunor/offline-brain/compile");
  ASSERT_EQ(w.code, 200) << w.body;
  EXPECT_EQ(w.resultHeader().get("Content-Type"), "application/json");
  auto answer = testing::parsedJson(w.body);
  // The key is blanked in the answer only; the stored configuration below still has it, so the
  // blanking must work on a copy.
  EXPECT_EQ(answer["desktopApiKey"], "");
  EXPECT_EQ(answer["offlineBrainBaseModel"], "velunor/echo");

  const auto cfg = store->VelunorConfig().Config;
  EXPECT_EQ(cfg.DesktopAPIKey, "desk-secret");
  EXPECT_EQ(cfg.TeacherSubject, "Physics");
  EXPECT_TRUE(cfg.OfflineBrainEnabled);
  EXPECT_TRUE(cfg.OfflineBrainModelEnabled);
  EXPECT_TRUE(velunorOfflineBrainCompiled(cfg));
  EXPECT_EQ(cfg.OfflineBrainBundlePath, dir + "/offline-brain-bundle.json");
  // Words are split at white space, so "<web>" and the lone "&" count too: Prefers, short,
  // answers, for, <web>, &, print.
  EXPECT_EQ(cfg.OfflineBrainKnowledgeWords, 7);
  EXPECT_EQ(cfg.OfflineBrainSourceCount, 1);
  EXPECT_EQ(cfg.OfflineBrainTaskSignalCount, 0);
  EXPECT_EQ(cfg.OfflineBrainRecommendedSize, "up to Velunor 30B local class");
  EXPECT_EQ(cfg.OfflineBrainBuildNotes, kNotes);
  EXPECT_EQ(answer["offlineBrainVersion"], cfg.OfflineBrainVersion);

  // The version is the compile time's digits.
  const std::string at = cfg.OfflineBrainCompiledAt;
  // Twenty characters are a UTC time in whole seconds, such as 2026-03-01T09:30:00Z. The fixed
  // positions used below rely on that length.
  ASSERT_EQ(at.size(), 20u) << at;
  EXPECT_EQ(cfg.OfflineBrainVersion, "brain-" + at.substr(0, 4) + at.substr(5, 2) + at.substr(8, 2) + "-" +
                                          at.substr(11, 2) + at.substr(14, 2) + at.substr(17, 2));

  // The sum includes the cpu device: 24 + 31 = 55 GiB, which is above the 40 GiB limit of the
  // largest class.
  const std::string system =
      "Detected 2 inference device(s) with about 55.0 GiB usable VRAM. Best fit: up to Velunor 30B local class. "
      "Devices: RTX 4090 (24 GiB), cpu (31 GiB).";
  EXPECT_EQ(cfg.OfflineBrainSystemSummary, system);
  std::string notesJson = base::json::writeString(kNotes);
  EXPECT_EQ(platform::readFile(cfg.OfflineBrainBundlePath).value(),
            "{\n"
            "  \"compiledAt\": \"" + at + "\",\n"
            "  \"version\": \"" + cfg.OfflineBrainVersion + "\",\n"
            "  \"baseModel\": \"velunor/echo\",\n"
            "  \"knowledgeWords\": 7,\n"
            "  \"importedSourceCount\": 1,\n"
            "  \"taskSignalCount\": 0,\n"
            "  \"taskDerivedSignals\": [],\n"
            "  \"taskLearningSummary\": \"\",\n"
            "  \"recommendedLocalLlmSize\": \"up to Velunor 30B local class\",\n"
            "  \"systemSummary\": \"" + system + "\",\n"
            "  \"contextClusters\": [],\n"
            "  \"learningProfile\": \"Prefers short answers for \\u003cweb\\u003e \\u0026 print.\",\n"
            "  \"importedLearningSources\": [\n"
            "    \"guide.pdf\"\n"
            "  ],\n"
            "  \"businessProfileEnabled\": true,\n"
            "  \"businessProfile\": {\n"
            "    \"name\": \"Acme \\u0026 Co\",\n"
            "    \"address\": \"1 Main St\",\n"
            "    \"phones\": \"\",\n"
            "    \"website\": \"https://acme.example\",\n"
            "    \"socials\": \"\"\n"
            "  },\n"
            "  \"enabledPlugins\": [\n"
            "    \"notion\"\n"
            "  ],\n"
            "  \"buildNotes\": " + notesJson + "\n"
            "}\n");
  const std::string md = platform::readFile(dir + "/offline-brain-bundle.md").value();
  // Markdown keeps <, > and & as they are. Empty sections keep their heading and blank lines, so
  // the line count changes only with the text put in.
  EXPECT_EQ(md, "# Velunor Offline Brain\n\nCompiled at: " + at + "\nBundle version: " + cfg.OfflineBrainVersion +
                    "\nBase model: velunor/echo\nKnowledge words: 7\nImported source count: 1\n"
                    "Task-derived signal count: 0\nRecommended local brain size: up to Velunor 30B local class\n"
                    "System summary: " + system +
                    "\n\n## Task learning summary\n\n\n## Task-derived signals\n\n\n## Context clusters\n\n\n"
                    "## Build notes\n" + std::string(kNotes) +
                    "\n\n## Learning profile\nPrefers short answers for <web> & print.");
  EXPECT_EQ(base::split(md, "\n").size(), 25u + 4u);  // the notes take five lines

  struct stat sb {};
  ASSERT_EQ(::stat(dir.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat(cfg.OfflineBrainBundlePath.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0644u);
  // Exactly two entries also shows that no temporary file stays behind from writing the bundle.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// There is no learning profile here, so the text to compile comes from the chats alone. The same
// prompt is stored twice because a phrase has to occur at least twice to become a signal.
TEST_F(CompileRoute, StoredChatsAloneAreEnough) {
  for (const char* id : {"c1", "c2"}) {
    store::Chat c;
    c.ID = id;
    c.Messages = std::vector<store::Message>{store::NewMessage("user", "Draft invoice email for client"),
                                             store::NewMessage("assistant", "Sure")};
    ASSERT_TRUE(store->SetChat(c));
  }
  // Starts with the brain switched off, to show that a successful compile turns it on.
  configure([](auto& c) { c.OfflineBrainEnabled = false; });
  auto w = send("POST", "/api/v1/velunor/offline-brain/compile");
  ASSERT_EQ(w.code, 200) << w.body;
  const auto cfg = store->VelunorConfig().Config;
  EXPECT_TRUE(cfg.OfflineBrainEnabled);
  // "for" is too short to count, so "email" and "client" become neighbours. Every phrase here
  // occurs twice, and equal counts stay in byte order. "Sure" has to be dropped as well, or
  // "client sure" would repeat and head the list.
  EXPECT_EQ(cfg.OfflineBrainTaskSignals,
            (Strings{"Recurring task pattern: draft invoice", "Recurring task pattern: draft invoice email",
                     "Recurring task pattern: email client", "Recurring task pattern: invoice email",
                     "Recurring task pattern: invoice email client"}));
  EXPECT_EQ(cfg.OfflineBrainTaskSignalCount, 5);
  // Only the two user messages count as prompts, and the summary names the first four of the five
  // themes.
  EXPECT_EQ(cfg.OfflineBrainTaskSummary,
            "Learns from 2 recent task prompts. strongest repeated themes: draft invoice, draft invoice email, email "
            "client, invoice email");
  auto bundle = testing::parsedJson(platform::readFile(cfg.OfflineBrainBundlePath).value());
  EXPECT_EQ(bundle["taskSignalCount"], 5);
  // With an empty profile the learning text is the summary, a blank line and the signals, one to a
  // line.
  EXPECT_EQ(bundle["learningProfile"].get<std::string>(),
            cfg.OfflineBrainTaskSummary + "\n\n" + base::join(cfg.OfflineBrainTaskSignals, "\n"));
  EXPECT_TRUE(bundle["contextClusters"].is_array());
  EXPECT_EQ(bundle["importedLearningSources"], OJson::array());
}

// Compile against the stand-in runner, then chat with the Offline Brain's id: the chat runs on
// the base model with the compiled context in front.
TEST_F(CompileRoute, AChatWithTheBrainRunsOnItsBaseModel) {
  platform::TempDir rdir("velunor-brain-runner-");
  // Starts the runner as a separate process with an empty model folder and no delay between
  // chunks. The capture file records the requests it receives, which the end of the test reads
  // back.
  auto rp = runner::RunnerProcess::start(VELUNOR_BIN_DIR "/velunor",
                                         {"VELUNOR_MODELS=" + rdir.file("models"), "VELUNOR_RUNNER_CHUNK_DELAY=0",
                                          "VELUNOR_RUNNER_CAPTURE=" + rdir.file("capture.jsonl")});
  ASSERT_TRUE(rp) << rp.error().message();
  auto& runnerProc = **rp;
  // Replaces the fake runner's address set in SetUp, so that both the compile and the chat reach
  // this process.
  penv.env.set("TARNIK_HOST", runnerProc.address());
  penv.env.set("VELUNOR_HOST", runnerProc.address());
  // The runner's own start-up lines are the log the system profile reads.
  ASSERT_TRUE(runnerProc.waitForLog("default context"));
  // The log is copied only after that line has appeared, since an earlier copy could lack the
  // device lines.
  ASSERT_TRUE(platform::writeFileAtomic(penv.home.file("server.log"), runnerProc.log()));
  // The folder is made before the settings name it as the working directory for the chats below.
  ASSERT_TRUE(platform::makeDirs(penv.home.file("work")));
  auto s = store->Settings().value();
  s.LocalWorkMode = s.LocalAccessMode = "workspace";
  s.WorkingDir = penv.home.file("work");
  ASSERT_TRUE(store->SetSettings(s));

  EXPECT_EQ(compileError(), "use Velunor a bit more or add learning notes before compiling the Offline Brain");
  configure([](auto& c) { c.LearningProfile = "Answers in haiku."; });
  // The model folder is still empty, so the real runner leads to the same refusal as the fake list
  // without a usable model.
  EXPECT_EQ(compileError(), "install at least one local Velunor model before compiling the Offline Brain");

  // A first chat pulls the model.
  auto first = send("POST", "/api/v1/chat/new", R"({"model":"velunor/echo","prompt":"hello"})");
  ASSERT_EQ(first.code, 200) << first.body;
  auto w = send("POST", "/api/v1/velunor/offline-brain/compile");
  ASSERT_EQ(w.code, 200) << w.body;
  const auto cfg = store->VelunorConfig().Config;
  EXPECT_EQ(cfg.OfflineBrainBaseModel, "velunor/echo");
  // Only the opening is compared, because the amount of memory depends on the machine.
  EXPECT_TRUE(cfg.OfflineBrainSystemSummary.starts_with("Detected 1 inference device(s) with about ")) << cfg.OfflineBrainSystemSummary;

  // The id is written with outer spaces and mixed case to show that it is recognised in spite of
  // both.
  auto chat = send("POST", "/api/v1/chat/new", R"({"model":" Velunor/Offline-Brain:Local ","prompt":"write one"})");
  ASSERT_EQ(chat.code, 200) << chat.body;
  EXPECT_NE(chat.body.find("\"done\""), std::string::npos) << chat.body;
  // Each captured line is a JSON object whose "body" is itself JSON text, hence the second parse.
  // Later matches overwrite earlier ones, so the "hello" chat gives way to the last request. Lines
  // that do not parse, such as the empty piece after the final line feed, are skipped.
  OJson last;
  for (const auto& line : base::split(platform::readFile(rdir.file("capture.jsonl")).value_or(""), "\n")) {
    auto j = base::json::parseOrdered(line);
    if (j && (*j)["path"] == "/api/chat") last = base::json::parseOrdered((*j)["body"].get<std::string>()).value();
  }
  ASSERT_TRUE(last.is_object());
  // The runner must get the base model's name, since the brain's id is not a model it has
  // installed.
  EXPECT_EQ(last["model"], "velunor/echo");
  const std::string system = last["messages"][0]["content"].get<std::string>();
  EXPECT_EQ(last["messages"][0]["role"], "system");
  EXPECT_TRUE(system.starts_with("The user selected Velunor Offline Brain local mode for this task.")) << system;
  EXPECT_NE(system.find("Offline Brain bundle version: " + cfg.OfflineBrainVersion + "."), std::string::npos) << system;
  EXPECT_NE(system.find("Compiled user learning profile:\nAnswers in haiku."), std::string::npos) << system;
}

}  // namespace
}  // namespace velunor::ui
