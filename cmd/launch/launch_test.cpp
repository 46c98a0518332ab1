/*
 * Checks the steps a launch is built from: the yes/no prompt, whether a model can be used, pulling
 * a missing one, and the lists a user picks from. The prompt runs against a pseudo-terminal, with
 * the test typing on the other side. Readiness and selection talk to a FakeRunner whose replies
 * are set before the call, and its counters show which requests were really made. A LauncherClient
 * remembers the model list it has loaded, so a test that changes that reply makes a new client.
 * The selectors are shared by the process and are cleared after use.
 */
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "cmd/launch/client.hpp"
#include "cmd/launch/launch_test_util.hpp"
#include "cmd/launch/models.hpp"
#include "cmd/launch/readiness.hpp"
#include "envconfig/envconfig.hpp"

namespace velunor::launch {
namespace {

using testing::CapturedErr;
using testing::FakeRunner;
using testing::Reply;

// A terminal pair: the test types into master, and the code under test gets slave as its terminal.
// It owns both descriptors and closes them, so it must not be copied.
struct Pty {
  int master = -1, slave = -1;
  // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
  // used in a constructor.
  Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
};

TEST(ConfirmPrompt, AnswersByKeyAndRestoresTheTerminal) {
  struct Case {
    std::string keys;
    bool yes;
  };
  // Other keys are ignored until one decides: in "xq1 y" the first four, the space included, have
  // no effect. Return means yes; Escape and Ctrl-C, which arrives as the byte 0x03, mean no.
  for (const Case& c : std::vector<Case>{{"y", true}, {"Y", true}, {"\r", true}, {"xq1 y", true},
                                         {"n", false}, {"N", false}, {"\x1b", false}, {"\x03", false}}) {
    Pty pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // confirmOn blocks until a key arrives, so it runs on its own thread while this one reads the
    // prompt and types.
    auto answer = std::async(std::launch::async, [&] { return confirmOn(pty.slave, out[1], "Proceed?"); });
    // Keys are typed once the prompt shows, as a user would: the terminal is raw by then.
    std::string prompt = "Proceed? (\x1b[1my\x1b[0m/n) ";
    std::string shown(prompt.size(), '\0');
    size_t got = 0;
    // A pipe may deliver the prompt in pieces, so reading goes on until exactly its length has
    // arrived. Nothing further is written before a key is pressed, so the answer cannot get mixed
    // in.
    while (got < shown.size()) {
      ssize_t n = ::read(out[0], shown.data() + got, shown.size() - got);
      ASSERT_GT(n, 0);
      got += static_cast<size_t>(n);
    }
    EXPECT_EQ(shown, prompt);
    ASSERT_EQ(::write(pty.master, c.keys.data(), c.keys.size()), static_cast<ssize_t>(c.keys.size()));
    auto result = answer.get();
    ::close(out[1]);
    char buf[256];
    // The prompt has finished and the write end is closed, so this read returns the buffered
    // answer or end of file and cannot block.
    ssize_t n = ::read(out[0], buf, sizeof buf);
    ::close(out[0]);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, c.yes) << c.keys;
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), c.yes ? "yes\r\n" : "no\r\n");
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
    // Local flags hold echo and line buffering, and input flags the carriage return mapping. Left
    // changed, they would spoil the user's shell after the prompt.
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
  }
}

// A pipe stands in for redirected input. The terminal check has to come before the prompt is
// written, or scripts would see a question that nobody can answer.
TEST(ConfirmPrompt, WithoutATerminalFailsAndWritesNothing) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  auto answer = confirmOn(in[0], out[1], "Proceed?");
  EXPECT_FALSE(answer);
  ::close(out[1]);
  char buf[16];
  // Zero is end of file, so nothing was written. It depends on the write end being closed above;
  // otherwise the read would wait.
  EXPECT_EQ(::read(out[0], buf, sizeof buf), 0);
  for (int fd : {in[0], in[1], out[0]}) ::close(fd);
}

TEST(Readiness, UsabilityFromTheListOrFromShow) {
  FakeRunner runner;
  runner.set("GET /api/tags", {200, R"({"models":[{"name":"qwen3.5:latest"},{"name":"far","remote_model":"far"}]})"});
  LauncherClient c = newLauncherClient({});
  struct Case {
    std::string model;
    bool usable;
  };
  // A name without a tag matches its ":latest" entry, but "qwen3" is no prefix match for
  // "qwen3.5". "far" is listed yet refused, because its entry points to a remote model. "x:cloud"
  // passes without being listed.
  for (const Case& k : std::vector<Case>{{"qwen3.5", true}, {"qwen3.5:latest", true}, {"qwen3", false},
                                          {"far", false}, {"", false}, {"x:cloud", true}}) {
    auto u = savedModelUsable(base::Context::background(), c, k.model);
    ASSERT_TRUE(u);
    EXPECT_EQ(*u, k.usable) << k.model;
  }
  EXPECT_EQ(runner.count("GET /api/tags"), 1);  // the inventory is loaded once

  // Without a list, each model is asked for; a 404 is "not usable", other errors pass through.
  runner.set("GET /api/tags", {500, R"({"error":"boom"})"});
  // Both quotes are part of the search text, so each branch answers for one exact name.
  runner.handle("POST /api/show", [](const std::string& body) {
    if (body.find("\"here\"") != std::string::npos) return Reply{200, R"({"capabilities":["completion"]})"};
    if (body.find("\"remote\"") != std::string::npos) return Reply{200, R"({"remote_model":"r"})"};
    if (body.find("\"broken\"") != std::string::npos) return Reply{500, R"({"error":"disk"})"};
    return Reply{404, R"({"error":"not found"})"};
  });
  runner.set("GET /api/status", {200, R"({"cloud":{"disabled":true}})"});
  // A new client is needed: the first one still holds the list it loaded and would not see the
  // failing reply.
  LauncherClient d = newLauncherClient({});
  EXPECT_EQ(*savedModelUsable(base::Context::background(), d, "here"), true);
  EXPECT_EQ(*savedModelUsable(base::Context::background(), d, "gone"), false);
  EXPECT_EQ(*savedModelUsable(base::Context::background(), d, "remote"), false);  // cloud disabled
  // A server error is not taken for a missing model; its own text reaches the caller.
  EXPECT_EQ(savedModelUsable(base::Context::background(), d, "broken").error().message(), "disk");
  EXPECT_EQ(filterDisabledCloudModels(base::Context::background(), d, {"a:cloud", "b", "c-x:y-cloud"}),
            std::vector<std::string>{"b"});
}

TEST(Readiness, MissingModelsByMode) {
  FakeRunner runner;
  runner.set("POST /api/pull", {200, "{\"status\":\"success\"}\n"});
  struct Case {
    std::string model;
    LaunchMissingModelMode mode;
    bool cloudDisabled;
    std::string error;  // empty: ready
    int pulls;
  };
  // Only the plain model in Pull mode is fetched. Cloud models are not pulled even in that mode,
  // and a disabled cloud is reported ahead of "not found".
  for (const Case& k : std::vector<Case>{
           {"m", LaunchMissingModelMode::Fail, false,
            "model \"m\" not found; run 'velunor pull m' first, or use --yes to auto-pull", 0},
           {"m", LaunchMissingModelMode::Pull, false, "", 1},
           {"c:cloud", LaunchMissingModelMode::Pull, false, "model \"c:cloud\" not found", 0},
           {"c:cloud", LaunchMissingModelMode::Pull, true, "tarnik cloud is disabled: remote inference is unavailable", 0},
       }) {
    runner.set("GET /api/status", {200, k.cloudDisabled ? R"({"cloud":{"disabled":true}})" : R"({"cloud":{}})"});
    CapturedErr err;
    // The counter spans all rows, so the difference gives the pulls of this one.
    int before = runner.count("POST /api/pull");
    LauncherClient c = newLauncherClient({LaunchConfirmMode::Ask, k.mode});
    // The model appears twice with an empty name between. A single pull in the second row shows
    // that the repeat is dropped and the empty name skipped.
    auto ok = ensureModelsReady(base::Context::background(), c, {k.model, "", k.model});
    if (k.error.empty()) {
      EXPECT_TRUE(ok) << ok.error().message();
    } else {
      ASSERT_FALSE(ok);
      EXPECT_TRUE(ok.error().message().starts_with(k.error)) << ok.error().message();
    }
    EXPECT_EQ(runner.count("POST /api/pull") - before, k.pulls) << k.model;
  }
  // A pull sends the model as "name".
  int named = 0;
  // A recorded request is the method, the path and the body in one string, so the body's field can
  // be searched for directly.
  for (auto& r : runner.requests()) named += r.starts_with("POST /api/pull ") && r.find(R"("name":"m")") != std::string::npos;
  EXPECT_EQ(named, 1);
}

TEST(Readiness, PullDisplayOfARecordedStream) {
  FakeRunner runner;
  const std::string d1 = "sha256:" + std::string(64, 'a');
  // The stream repeats a status and reports one digest three times, at 0, 1000 and 2000 of 2000
  // bytes, as a real pull does. The other digest lacks the sha256 prefix and ends in a space.
  runner.set("POST /api/pull", {200, "{\"status\":\"pulling manifest\"}\n"
                                     "{\"status\":\"pulling manifest\"}\n"
                                     "{\"status\":\"pulling " + d1 + "\",\"digest\":\"" + d1 + "\",\"total\":2000}\n"
                                     "{\"status\":\"pulling\",\"digest\":\"" + d1 + "\",\"total\":2000,\"completed\":1000}\n"
                                     "{\"status\":\"pulling\",\"digest\":\"" + d1 + "\",\"total\":2000,\"completed\":2000}\n"
                                     "{\"status\":\"pulling\",\"digest\":\"plain-digest \",\"total\":10,\"completed\":10}\n"
                                     "{\"status\":\"verifying sha256 digest\"}\n"
                                     "{\"status\":\"success\"}\n"});
  CapturedErr err;
  ASSERT_TRUE(pullModel(base::Context::background(), api::Client{envconfig::Host(), nullptr}, "m", false));
  std::string text = err.text();
  // The last frame holds every line once, in order.
  size_t last = text.rfind("\x1b[?2026h");
  ASSERT_NE(last, std::string::npos);
  // Each redraw is a synchronized update between ESC[?2026h and ESC[?2026l, so the text from the
  // last opening code on is the final picture.
  std::string frame = text.substr(last);
  EXPECT_NE(frame.find("\npulling plain-digest: 100%"), std::string::npos) << frame;
  // ESC[K clears what a longer earlier line left behind, and ESC[?25h shows the cursor again
  // before the frame closes.
  EXPECT_NE(frame.find("\nverifying sha256 digest \x1b[K\nsuccess \x1b[K\x1b[?25h\x1b[?2026l\n"), std::string::npos)
      << frame;
  // The repeated status updates its line instead of adding a second one.
  EXPECT_EQ(frame.find("pulling manifest \x1b[K\npulling manifest"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\x1b[?2026l\n"));
}

// The tag has to mark the model as cloud, either as "cloud" or with the ending "-cloud".
// "glm-5-cloud" has no tag, so it gets no limit although the name looks similar.
TEST(CloudLimits, ExplicitCloudModelsOnly) {
  auto l = lookupCloudModelLimit("glm-5:cloud");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Context, 202752);
  EXPECT_EQ(l->Output, 131072);
  l = lookupCloudModelLimit("gpt-oss:120b-cloud");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Context, 131072);
  for (const char* m : {"glm-5", "glm-5-cloud", "unknown:cloud", "glm-5:local"}) EXPECT_FALSE(lookupCloudModelLimit(m)) << m;
}

TEST(OpenBrowser, OnlyWebAddresses) {
  for (auto [a, ok] : std::vector<std::pair<std::string, bool>>{
           {"https://tarnik.com/connect?x=1", true}, {"HTTP://127.0.0.1:1/a", true}, {"file:///etc/passwd", false},
           {"javascript:alert(1)", false}, {"https://", false}, {"https:///x", false}, {"--help", false},
           {"https://a b", false}, {"/relative", false}}) {
    EXPECT_EQ(openableAddress(a), ok) << a;
  }
}

std::vector<std::string> names(const std::vector<ModelItem>& items) {
  std::vector<std::string> out;
  for (auto& i : items) out.push_back(i.Name);
  return out;
}

// With nothing installed the recommended rows keep their own order. The local ones show their
// download size and a note, while the first cloud row has its plain description.
TEST(ModelList, EmptyInventoryGivesTheRecommendedRowsWithNotes) {
  auto list = buildModelList({}, {}, "");
  ASSERT_EQ(list.items.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(list.items[i].Name, recommendedModels()[i].Name);
  EXPECT_EQ(list.items[0].Description, "Multimodal reasoning with subagents");
  EXPECT_EQ(list.items[4].Description, "Reasoning and code generation locally, ~25GB, (not downloaded)");
  EXPECT_EQ(list.items[5].Description, "Reasoning, coding, and visual understanding locally, ~11GB, (not downloaded)");
  EXPECT_TRUE(list.items[6].Description.ends_with(", (not downloaded)"));
}

TEST(ModelList, Orderings) {
  // Only local models: recommended local rows first, then cloud; then the rest, downloaded first.
  auto local = buildModelList({{"zeta", false}, {"qwen3.5:latest", false}, {"Alpha:7b", false}}, {}, "");
  // The installed "qwen3.5:latest" merges into the recommended "qwen3.5" row and is not listed
  // again at the end.
  EXPECT_EQ(names(local.items),
            (std::vector<std::string>{"glm-4.7-flash", "qwen3.5", "velunor-vl:4b", "velunor-vl:12b",
                                      "velunor-vision-reason", "velunor-reason", "kimi-k2.5:cloud", "qwen3.5:cloud",
                                      "glm-5:cloud", "minimax-m2.7:cloud", "Alpha:7b", "zeta"}));
  EXPECT_TRUE(local.items[1].Recommended);
  // Once downloaded, a row loses both its size and its note.
  EXPECT_EQ(local.items[1].Description, "Reasoning, coding, and visual understanding locally");
  // Any cloud model listed: recommended cloud rows first.
  auto mixed = buildModelList({{"b", false}, {"glm-5:cloud", true}}, {}, "");
  EXPECT_EQ(names(mixed.items),
            (std::vector<std::string>{"kimi-k2.5:cloud", "qwen3.5:cloud", "glm-5:cloud", "minimax-m2.7:cloud",
                                      "glm-4.7-flash", "qwen3.5", "velunor-vl:4b", "velunor-vl:12b",
                                      "velunor-vision-reason", "velunor-reason", "b"}));
  // The current model's full name, first among the pre-selected.
  auto cur = buildModelList({{"llama3:8b", false}, {"x", false}}, {"x", "llama3:8b"}, "llama3");
  // "llama3" is matched to the installed "llama3:8b" and moved ahead of x, although x was saved
  // first.
  EXPECT_EQ(cur.preselected, (std::vector<std::string>{"llama3:8b", "x"}));
  // A current model that matches nothing is not added, and the saved y stays pre-selected without
  // being installed.
  auto other = buildModelList({{"x", false}}, {"x", "y"}, "z");
  EXPECT_EQ(other.preselected, (std::vector<std::string>{"x", "y"}));
}

// The word "cancelled" is explained by the kind of model: a cloud model needs a sign-in, a local
// one a download. Other errors are shown as they are.
TEST(ModelList, SkippedReasons) {
  EXPECT_EQ(skippedModelReason("k:cloud", base::Error("cancelled")), "sign in was cancelled");
  EXPECT_EQ(skippedModelReason("m", base::Error("cancelled")), "download was cancelled");
  EXPECT_EQ(skippedModelReason("m", base::Error("boom")), "boom");
}

TEST(ModelList, SelectorsAreNeeded) {
  FakeRunner runner;
  LauncherClient c = newLauncherClient({});
  EXPECT_EQ(selectSingleModelWithSelector(base::Context::background(), c, "t", "").error().message(),
            "no selector configured");
  // A multi-selection skips what cannot be made ready and keeps the rest.
  runner.set("POST /api/show", {200, "{}"});
  // With the cloud disabled, cloud models are taken out of the offered rows and out of the
  // pre-selection before the selector is called.
  runner.set("GET /api/status", {200, R"({"cloud":{"disabled":true}})"});
  std::vector<ModelItem> offered;
  // Plays the user: checks what is offered, then answers with a repeat and with a cloud model that
  // was not on offer, so the result has to be filtered again.
  setSelectors(nullptr, [&](const std::string& title, const std::vector<ModelItem>& items,
                            const std::vector<std::string>& pre) -> base::Result<std::vector<std::string>> {
    EXPECT_EQ(title, "Select models for Pi:");
    EXPECT_EQ(pre, std::vector<std::string>{"a"});
    offered = items;
    return std::vector<std::string>{"a", "k:cloud", "a"};
  });
  CapturedErr err;
  auto chosen = selectMultiModelsForIntegration(base::Context::background(), c, "Pi", {"a", "k:cloud"});
  // The selector refers to the local variable offered, so it must be removed before this test
  // ends. Doing it ahead of the assertions keeps that true when one of them fails.
  setSelectors(nullptr, nullptr);
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_EQ(*chosen, std::vector<std::string>{"a"});
  // The repeated "a" is dropped silently; the model that cannot be made ready is named with its
  // reason, and the selection as a whole still succeeds.
  EXPECT_EQ(err.text(), "Skipped k:cloud: tarnik cloud is disabled: remote inference is unavailable\n");
  for (auto& i : offered) EXPECT_FALSE(i.Name.ends_with(":cloud")) << i.Name;
}

}  // namespace
}  // namespace velunor::launch
