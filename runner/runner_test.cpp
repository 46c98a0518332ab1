/*
 * Starts a runner inside the test process and checks it from both sides: the HTTP answers a client
 * gets, and the files that pulls leave in a temporary models folder. The fixture owns the folder,
 * the environment and the client, and its helpers send one request, collect a streamed answer or
 * install a model. A test first fills in the options, then starts the runner, then pulls the
 * models it wants to talk to. Since runner and test share one process and one environment, the
 * manifest package can be called directly to inspect what the runner stored.
 */
#include "runner/runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "manifest/manifest.hpp"
#include "net/http/client.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "runner/catalog.hpp"

namespace velunor::runner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using OJson = nlohmann::ordered_json;

const base::Context bg = base::Context::background();

// Holds one runner with its own empty store per test. Options have to be changed before start(),
// because the runner takes them by value; later edits reach only a runner started afterwards.
class RunnerTest : public ::testing::Test {
 protected:
  // The variable is set in this process, so the runner and the direct calls to the manifest
  // package resolve to the same folder. The 1 ms delay keeps streamed answers and pulls quick;
  // tests that depend on timing raise it.
  void SetUp() override {
    models = tmp.path() + "/models";
    env.set("TARNIK_MODELS", models);
    opts.chunkDelay = 1ms;
  }

  // A failed ASSERT leaves only this helper, not the test that called it, so the test body would
  // go on with a runner that does not listen.
  void start() {
    runner = std::make_unique<Runner>(opts);
    auto r = runner->listen();
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Needs a started runner, since the address comes from it. The path has to begin with a slash.
  std::string url(std::string_view path) const { return "http://" + runner->address() + std::string(path); }

  // A transport failure is recorded here and an empty response is returned, so callers can check
  // the status without testing for an error first.
  http::Response send(std::string method, std::string_view path, std::string body = {}) {
    http::ClientRequest req{.method = std::move(method), .url = url(path), .body = std::move(body)};
    auto resp = client.send(bg, req);
    EXPECT_TRUE(resp.has_value()) << resp.error().message();
    return resp ? *resp : http::Response{};
  }
  http::Response post(std::string_view path, const OJson& body) { return send("POST", path, base::json::write(body)); }

  // Parses into the ordered type, so that writing a value again keeps the order of its keys. Text
  // that does not parse fails the test and yields a null value.
  static OJson json(const std::string& text) {
    auto j = base::json::parseOrdered(text);
    EXPECT_TRUE(j.has_value()) << text;
    return j ? *j : OJson();
  }

  // Every line of a streamed answer, and how many separate reads delivered them.
  struct Stream {
    // Stays 0 when no response head arrived, which no status expectation in these tests accepts.
    int status = 0;
    std::string contentType;
    std::vector<OJson> lines;
    int reads = 0;
  };
  // Reads and lines need not coincide: one read may carry several lines or end inside one. Text
  // after the last line feed therefore waits in pending for the next read.
  Stream stream(std::string_view path, const OJson& body) {
    Stream s;
    std::string pending;
    http::ClientRequest req{.method = "POST", .url = url(path), .body = base::json::write(body)};
    auto r = client.stream(
        bg, req,
        [&](const http::ResponseHead& h) {
          s.status = h.statusCode;
          s.contentType = h.header.get("Content-Type");
          return true;
        },
        [&](std::string_view chunk) {
          ++s.reads;
          pending.append(chunk);
          // Takes out one complete line per round. Reads of `{"a":1}\n{"b"` and `:2}\n` give the
          // first line after the first read and `{"b":2}` after the second.
          for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            s.lines.push_back(json(pending.substr(0, nl)));
          return true;
        });
    EXPECT_TRUE(r.has_value()) << r.error().message();
    // Anything still pending means that the answer ended in the middle of a line or lacked its
    // final line feed.
    EXPECT_EQ(pending, "") << "a line without its line feed";
    return s;
  }

  // Installs a model as a precondition for the rest of a test. Without streaming the outcome is in
  // the status code; a streamed pull answers 200 even when it fails.
  void pull(std::string_view model) {
    auto resp = post("/api/pull", {{"model", model}, {"stream", false}});
    ASSERT_EQ(resp.statusCode, 200) << resp.body;
  }

  // The extra pair of braces around the message makes "messages" an array holding one object. With
  // one pair fewer, the JSON library would build a plain object instead.
  static OJson chatBody(std::string_view model, std::string_view user) {
    return {{"model", model}, {"messages", {{{"role", "user"}, {"content", user}}}}};
  }

  // Takes the model and tag as "echo/latest". The path is spelled out by hand rather than asked of
  // the manifest package, so a change of the layout on disk shows up as a failure.
  std::string manifestFile(std::string_view name) const {
    return models + "/manifests/registry.tarnik.com/velunor/" + std::string(name);
  }

  // Members are destroyed in reverse order, so the client and the runner go before the environment
  // and the folder they depend on. Keep these two declared first.
  platform::TempDir tmp;
  platform::ScopedEnv env;
  std::string models;
  Options opts;
  std::unique_ptr<Runner> runner;
  http::Client client;
};

TEST_F(RunnerTest, SmallRoutesAndRouteErrors) {
  start();
  struct Case {
    std::string method, path;
    int status;
    std::string body;  // exact, or empty to skip
  };
  // A known path with the wrong method gives 405, an unknown path 404. The tag list is exactly
  // empty because the store of this test is new.
  const Case cases[] = {
      {"GET", "/api/version", 200, R"({"version":"0.1.0"})"},
      {"HEAD", "/api/version", 200, ""},
      {"GET", "/api/status", 200, R"({"cloud":{"disabled":false,"source":"none"}})"},
      {"GET", "/api/tags", 200, R"({"models":[]})"},
      {"HEAD", "/api/tags", 200, ""},
      {"POST", "/api/version", 405, R"({"error":"method POST not allowed for /api/version"})"},
      {"GET", "/api/chat", 405, ""},
      {"GET", "/api/nothing", 404, R"({"error":"no route for GET /api/nothing"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto resp = send(c.method, c.path);
    EXPECT_EQ(resp.statusCode, c.status);
    // A HEAD answer carries no body, but it must not claim a length of zero either, as the same
    // GET would return text.
    if (c.method == "HEAD") {
      EXPECT_EQ(resp.body, "");
      EXPECT_NE(resp.header.get("Content-Length"), "0");
    } else {
      EXPECT_THAT(resp.header.get("Content-Type"), StartsWith("application/json"));
      if (!c.body.empty()) {
        EXPECT_EQ(resp.body, c.body);
      }
      if (c.status >= 400) {
        EXPECT_TRUE(json(resp.body).contains("error"));
      }
    }
  }
  // A 405 also has to name the method that the route does accept.
  EXPECT_EQ(send("PUT", "/api/chat").header.get("Allow"), "POST");
}

TEST_F(RunnerTest, BadRequestBodiesAreRefusedClearly) {
  start();
  std::string deep;
  // Builds 100,000 nested objects, about 600 KB of text: five bytes to open each level, one to
  // close it, and the digit in the middle. A parser that recursed once per level could exhaust its
  // stack on this.
  for (int i = 0; i < 100'000; i++) deep += R"({"a":)";
  deep += "1" + std::string(100'000, '}');
  struct Case {
    std::string path, body, error;
  };
  // Errors are compared by their beginning, so entries ending in a colon and a space leave the
  // parser's own wording open. A model name made of spaces counts as missing, while a name with an
  // empty tag or with parent folders counts as invalid.
  const Case cases[] = {
      {"/api/chat", "", "missing request body"},
      {"/api/chat", "{not json", "invalid request body: "},
      {"/api/chat", "[1]", "invalid request body: expected a JSON object"},
      {"/api/chat", R"({"model":"velunor/echo","messages":"x"})", "invalid request body: "},
      {"/api/chat", R"({"messages":[]})", "model is required"},
      {"/api/show", R"({"model":"  "})", "model is required"},
      {"/api/pull", R"({"model":"../../../etc/passwd"})", "invalid model name: \"../../../etc/passwd\""},
      {"/api/pull", R"({"model":"velunor/echo:"})", "invalid model name: "},
      // Nested far deeper than any request: refused, and the runner goes on serving.
      {"/api/chat", R"({"model":"velunor/echo","options":)" + deep + "}", "invalid request body: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto resp = send("POST", c.path, c.body);
    EXPECT_EQ(resp.statusCode, 400);
    EXPECT_THAT(json(resp.body).value("error", ""), StartsWith(c.error));
  }
  // Run after the deeply nested body, this shows that the process survived it.
  EXPECT_EQ(send("GET", "/api/version").statusCode, 200);
  // Nothing reached the store.
  EXPECT_FALSE(fs::exists(models + "/blobs") && !fs::is_empty(models + "/blobs"));
  // An "etc" folder beside the models folder would mean that the dots in the model name had been
  // followed out of the store.
  EXPECT_FALSE(fs::exists(tmp.path() + "/etc"));
}

TEST_F(RunnerTest, PullWritesTheStoreAndReportsEachLayer) {
  start();
  auto s = stream("/api/pull", {{"model", "velunor/echo"}});
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.contentType, "application/x-ndjson");
  ASSERT_GE(s.lines.size(), 4u);
  EXPECT_EQ(s.lines.front().value("status", ""), "pulling manifest");
  EXPECT_EQ(s.lines.back().value("status", ""), "success");

  // Every layer of the written manifest was reported up to its full size.
  auto m = manifest::ParseNamedManifest(model::ParseName("velunor/echo"));
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->FilePath(), manifestFile("echo/latest"));
  std::vector<manifest::Layer> all = m->Layers;
  // The config is stored as a blob of its own but is kept apart from the layers in the manifest,
  // so it is added here to get the same checks.
  all.push_back(m->Config);
  for (const auto& l : all) {
    SCOPED_TRACE(l.Digest);
    // Starting at -1 keeps a layer that was not reported at all apart from one whose last line
    // said 0 bytes.
    int64_t last = -1;
    bool announced = false;
    for (const auto& line : s.lines) {
      // Lines such as "pulling manifest" and "success" have no digest and read as an empty string,
      // so they are skipped too.
      if (line.value("digest", "") != l.Digest) continue;
      EXPECT_EQ(line.value("total", int64_t(0)), l.Size);
      // "sha256:" is seven characters long, so the twelve characters from position 7 are the first
      // hex digits of the digest.
      EXPECT_EQ(line.value("status", ""), "pulling " + l.Digest.substr(7, 12));
      announced = true;
      last = line.value("completed", int64_t(0));
    }
    EXPECT_TRUE(announced);
    EXPECT_EQ(last, l.Size);
    // The blob is named by the SHA-256 of its bytes.
    auto path = manifest::BlobsPath(l.Digest);
    ASSERT_TRUE(path.has_value());
    auto data = platform::readFile(*path);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ("sha256:" + base::crypto::sha256Hex(*data), l.Digest);
    EXPECT_EQ(static_cast<int64_t>(data->size()), l.Size);
  }
  // The weights layer is large enough to be reported in several steps.
  EXPECT_GT(s.lines.size(), all.size() + 5);

  auto tags = json(send("GET", "/api/tags").body);
  ASSERT_EQ(tags["models"].size(), 1u);
  const auto& e = tags["models"][0];
  EXPECT_EQ(e["name"], "velunor/echo:latest");
  EXPECT_EQ(e["model"], "velunor/echo:latest");
  // The listed digest is the hash of the manifest file itself, as bare hex without the "sha256:"
  // prefix that layer digests carry.
  EXPECT_EQ(e["digest"], base::crypto::sha256Hex(*platform::readFile(m->FilePath())));
  EXPECT_EQ(e["size"], m->Size());
  EXPECT_EQ(e["details"]["family"], "velunor");
}

TEST_F(RunnerTest, PullWithoutStreamingAnswersOneObject) {
  start();
  // The model is given under "name" here instead of "model"; the route accepts both keys.
  auto resp = post("/api/pull", {{"name", "velunor/tools"}, {"stream", false}});
  EXPECT_EQ(resp.statusCode, 200);
  EXPECT_EQ(resp.body, R"({"status":"success"})");
  EXPECT_TRUE(fs::exists(manifestFile("tools/latest")));
}

TEST_F(RunnerTest, PullOfAnUnknownModelFails) {
  start();
  // The stream has already answered 200 when the lookup fails, so the failure is reported in the
  // last line. Without streaming, the same kind of failure becomes a 404.
  auto s = stream("/api/pull", {{"model", "velunor/nothing"}});
  EXPECT_EQ(s.status, 200);
  ASSERT_FALSE(s.lines.empty());
  EXPECT_THAT(s.lines.back().value("error", ""), StartsWith("pull model manifest: "));

  auto resp = post("/api/pull", {{"model", "someone/else:7b"}, {"stream", false}});
  EXPECT_EQ(resp.statusCode, 404);
  EXPECT_THAT(json(resp.body).value("error", ""), StartsWith("pull model manifest: "));
  auto tags = json(send("GET", "/api/tags").body);
  EXPECT_TRUE(tags["models"].empty());
}

TEST_F(RunnerTest, CancelledPullLeavesNoManifestAndNoPartialBlob) {
  // The long delay after each progress line leaves time for the cancellation to arrive while the
  // pull is still under way.
  opts.chunkDelay = 200ms;
  start();
  auto [ctx, cancel] = bg.withCancel();
  int lines = 0;
  http::ClientRequest req{.method = "POST", .url = url("/api/pull"), .body = R"({"model":"velunor/vision"})"};
  (void)client.stream(ctx, req, nullptr, [&](std::string_view chunk) {
    // Counts line feeds rather than reads, because one read may deliver more than one line.
    for (char c : chunk) lines += c == '\n';
    // The first line is "pulling manifest" and the second announces the first layer at 0 bytes, so
    // the pull stops before that blob is written.
    if (lines >= 2) cancel();  // the weights layer has just been announced
    return true;
  });
  // Shutting down waits for the handler to end.
  ASSERT_TRUE(runner->shutdown().has_value());
  EXPECT_FALSE(fs::exists(manifestFile("vision/latest")));
  // The folder may be missing altogether, since the pull can end before its first write.
  if (fs::exists(models + "/blobs")) {
    for (const auto& f : fs::directory_iterator(models + "/blobs")) {
      EXPECT_THAT(f.path().filename().string(), StartsWith("sha256-")) << "a temporary file was left";
    }
  }
}

TEST_F(RunnerTest, TwoModelsShareTheirWeightsBlob) {
  start();
  pull("velunor/echo");
  // This pull finds the weights already stored with the right hash, so it reports them complete in
  // one line and writes nothing for them.
  pull("velunor/think");
  auto echo = manifest::ParseNamedManifest(model::ParseName("velunor/echo"));
  auto think = manifest::ParseNamedManifest(model::ParseName("velunor/think"));
  ASSERT_TRUE(echo && think);
  EXPECT_EQ(echo->Layers.front().MediaType, kModelMediaType);
  EXPECT_EQ(echo->Layers.front().Digest, think->Layers.front().Digest);
  // The two configs differ, and each manifest contains the digest of its config, so the manifests
  // have different digests even though they share the weights.
  EXPECT_NE(echo->Config.Digest, think->Config.Digest);
  EXPECT_NE(echo->Digest(), think->Digest());
}

TEST_F(RunnerTest, ChatStreamsTheEchoInSeveralChunks) {
  // At 50 ms between chunks, the lines have time to reach the client as separate reads instead of
  // being merged into one.
  opts.chunkDelay = 50ms;
  start();
  pull("velunor/echo");
  auto s = stream("/api/chat", chatBody("velunor/echo", "the quick brown fox"));
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.contentType, "application/x-ndjson");
  ASSERT_GE(s.lines.size(), 4u);
  std::string text;
  // Stops before the last line, which closes the answer and is checked separately below.
  for (size_t i = 0; i + 1 < s.lines.size(); ++i) {
    const auto& l = s.lines[i];
    EXPECT_EQ(l["model"], "velunor/echo");
    EXPECT_EQ(l["done"], false);
    EXPECT_EQ(l["message"]["role"], "assistant");
    EXPECT_TRUE(base::parseRFC3339(l.value("created_at", "")).has_value());
    text += l["message"]["content"].get<std::string>();
  }
  EXPECT_EQ(text, "the quick brown fox");
  // The lines came in separate reads, not as one buffered answer.
  EXPECT_GE(s.reads, 3);

  // The closing line has empty content, so a client that joins the content of all lines gets the
  // text exactly once.
  const auto& done = s.lines.back();
  EXPECT_EQ(done["done"], true);
  EXPECT_EQ(done["done_reason"], "stop");
  EXPECT_EQ(done["message"]["content"], "");
  for (const char* k :
       {"total_duration", "load_duration", "prompt_eval_count", "prompt_eval_duration", "eval_count", "eval_duration"})
    EXPECT_GT(done.value(k, int64_t(0)), 0) << k;
}

TEST_F(RunnerTest, ChatWithoutStreamingAnswersOneObject) {
  start();
  pull("velunor/think");
  OJson body = chatBody("velunor/think", "one two three");
  body["stream"] = false;
  auto resp = post("/api/chat", body);
  ASSERT_EQ(resp.statusCode, 200) << resp.body;
  EXPECT_THAT(resp.header.get("Content-Type"), StartsWith("application/json"));
  auto j = json(resp.body);
  EXPECT_EQ(j["done"], true);
  EXPECT_EQ(j["message"]["content"], "one two three");
  // The prompt "one two three" has 13 characters with its two spaces, and the thinking text has to
  // mention that count.
  EXPECT_THAT(j["message"].value("thinking", ""), HasSubstr("13 characters"));
}

TEST_F(RunnerTest, ThinkingStreamsBeforeTheAnswer) {
  start();
  pull("velunor/think");
  auto s = stream("/api/chat", chatBody("velunor/think", "a b c"));
  size_t thinking = 0, content = 0, firstContent = 0;
  for (size_t i = 0; i < s.lines.size(); ++i) {
    const auto& m = s.lines[i]["message"];
    if (!m.value("thinking", "").empty()) {
      ++thinking;
      EXPECT_EQ(content, 0u) << "thinking after the answer began";
    }
    // The counter rises only for lines that have content, and the index is kept for the first of
    // them. A line with empty content moves neither.
    if (!m.value("content", "").empty() && content++ == 0) firstContent = i;
  }
  EXPECT_GE(thinking, 3u);
  EXPECT_GE(content, 3u);
  // Index 0 would mean that the answer opened the stream, or that no content came at all.
  EXPECT_GT(firstContent, 0u);

  OJson off = chatBody("velunor/think", "a b c");
  // With thinking turned off the key has to be absent from each message, not merely empty.
  off["think"] = false;
  for (const auto& l : stream("/api/chat", off).lines) EXPECT_FALSE(l["message"].contains("thinking"));
}

TEST_F(RunnerTest, ToolModelCallsTheToolAndThenQuotesItsResult) {
  start();
  pull("velunor/tools");
  OJson tools = OJson::array({
      {{"type", "function"},
       {"function", {{"name", "get_weather"}, {"parameters", {{"type", "object"}, {"properties", OJson::object()}}}}}},
      {{"type", "function"}, {"function", {{"name", "read_file"}, {"parameters", {{"type", "object"}}}}}},
  });
  // The prompt mixes an ordinary line with two "call" lines. The first passes arguments whose keys
  // are out of alphabetical order, the second passes none.
  OJson body = chatBody("velunor/tools", "please\ncall get_weather {\"zeta\": 1, \"alpha\": \"Oslo\"}\ncall read_file");
  body["tools"] = tools;
  auto s = stream("/api/chat", body);
  ASSERT_EQ(s.status, 200);
  std::vector<OJson> calls;
  // One line may carry several calls or none, so they are gathered over the whole stream before
  // they are counted.
  for (const auto& l : s.lines)
    for (const auto& tc : l["message"].value("tool_calls", OJson::array())) calls.push_back(tc);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["function"]["name"], "get_weather");
  EXPECT_EQ(calls[0]["function"]["index"], 0);
  // Arguments keep the order they were written in.
  EXPECT_EQ(base::json::write(calls[0]["function"]["arguments"]), R"({"zeta":1,"alpha":"Oslo"})");
  EXPECT_EQ(calls[1]["function"]["name"], "read_file");
  // A call written without arguments still gets an object, so clients need not handle a missing
  // value.
  EXPECT_EQ(calls[1]["function"]["arguments"], OJson::object());
  // The ids have to differ, because the second tool result below is matched to its call by id
  // alone.
  EXPECT_NE(calls[0].value("id", ""), calls[1].value("id", ""));

  // The tool's answer comes back, named directly or through the call's id.
  OJson after = body;
  // The assistant message with both calls has to stay in the history: it is where the id of the
  // second result leads back to the name read_file.
  after["messages"].push_back(
      {{"role", "assistant"}, {"content", ""}, {"tool_calls", OJson::array({calls[0], calls[1]})}});
  after["messages"].push_back({{"role", "tool"}, {"content", "sunny, 21 C"}, {"tool_name", "get_weather"}});
  after["messages"].push_back({{"role", "tool"}, {"content", "file text"}, {"tool_call_id", calls[1]["id"]}});
  after["stream"] = false;
  auto resp = post("/api/chat", after);
  ASSERT_EQ(resp.statusCode, 200) << resp.body;
  auto j = json(resp.body);
  // Results are quoted one per line in the order of the tool messages, whichever way the tool was
  // named.
  EXPECT_EQ(j["message"]["content"],
            "The tool get_weather returned: \"sunny, 21 C\"\nThe tool read_file returned: \"file text\"");
  // The user message with its "call" lines is still in the history, yet once the results have come
  // back it must not set off the same calls again.
  EXPECT_FALSE(j["message"].contains("tool_calls"));
}

TEST_F(RunnerTest, ChatRefusals) {
  start();
  pull("velunor/echo");
  pull("velunor/echo:cloud");
  OJson withTools = chatBody("velunor/echo", "call x");
  withTools["tools"] =
      OJson::array({{{"type", "function"}, {"function", {{"name", "x"}, {"parameters", {{"type", "object"}}}}}}});
  OJson withThink = chatBody("velunor/echo", "hi");
  withThink["think"] = "high";
  struct Case {
    OJson body;
    int status;
    std::string error;
  };
  // The first model was not pulled, so the error tells the user to do that. The other two requests
  // name an installed model that lacks the capability they ask for. Errors repeat the name as the
  // request wrote it.
  const Case cases[] = {
      {chatBody("velunor/tools", "hi"), 404, "model \"velunor/tools\" not found, try pulling it first"},
      {withTools, 400, "\"velunor/echo\" does not support tools"},
      {withThink, 400, "\"velunor/echo\" does not support thinking"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::json::write(c.body));
    auto resp = post("/api/chat", c.body);
    EXPECT_EQ(resp.statusCode, c.status);
    EXPECT_EQ(json(resp.body).value("error", ""), c.error);
  }

  // A model that runs in the cloud needs a signed-in user.
  auto resp = post("/api/chat", chatBody("velunor/echo:cloud", "hi"));
  // No user name was set in the options, so the runner counts as signed out. The model itself is
  // installed, which is why this is not a 404.
  EXPECT_EQ(resp.statusCode, 401);
  EXPECT_EQ(json(resp.body).value("signin_url", ""), "https://tarnik.com/connect");
}

TEST_F(RunnerTest, CloudModelWithAndWithoutCloud) {
  opts.userName = "Ada";
  start();
  pull("velunor/echo:cloud");
  auto s = stream("/api/chat", chatBody("velunor/echo:cloud", "up there"));
  ASSERT_EQ(s.status, 200);
  // The answer names the remote host, which is how a client can tell that the model does not run
  // locally.
  EXPECT_EQ(s.lines.front()["remote_host"], "https://tarnik.com:443");
  auto tags = json(send("GET", "/api/tags").body);
  EXPECT_EQ(tags["models"][0]["name"], "velunor/echo:cloud");
  EXPECT_EQ(tags["models"][0]["remote_model"], "echo");

  // The old runner is gone before the new one starts. The store stays on disk, so the cloud model
  // is still installed and needs no second pull.
  runner.reset();
  opts.cloudDisabled = true;
  start();
  EXPECT_EQ(send("GET", "/api/status").body, R"({"cloud":{"disabled":true,"source":"env"}})");
  // The user is still signed in through the options, so the 403 comes from the disabled cloud and
  // not from a missing sign-in.
  EXPECT_EQ(post("/api/chat", chatBody("velunor/echo:cloud", "up there")).statusCode, 403);
}

TEST_F(RunnerTest, ShowDescribesAnInstalledModel) {
  start();
  auto missing = post("/api/show", {{"model", "velunor/vision"}});
  EXPECT_EQ(missing.statusCode, 404);
  EXPECT_EQ(json(missing.body).value("error", ""), "model \"velunor/vision\" not found");

  pull("velunor/vision");
  // Letter case differs from the pulled name and the tag is written out. FindInstalled accepts
  // such a name when there is no exact match.
  auto resp = post("/api/show", {{"model", "VELUNOR/Vision:latest"}});
  ASSERT_EQ(resp.statusCode, 200) << resp.body;
  auto j = json(resp.body);
  EXPECT_EQ(j["capabilities"], OJson::array({"completion", "vision"}));
  // The part of the key before ".context_length" is left open, so the search goes by the ending
  // and accepts a positive value.
  bool hasContext = false;
  for (const auto& [k, v] : j["model_info"].items())
    if (base::endsWith(k, ".context_length")) hasContext = v.get<int64_t>() > 0;
  EXPECT_TRUE(hasContext) << j["model_info"].dump();
  EXPECT_EQ(j["details"]["format"], "gguf");
  EXPECT_FALSE(j.value("license", "").empty());
  EXPECT_TRUE(base::parseRFC3339(j.value("modified_at", "")).has_value());
}

TEST_F(RunnerTest, SignInStateAndSignOut) {
  opts.userName = "Ada Lovelace";
  opts.userEmail = "ada@example.org";
  start();
  auto me = post("/api/me", OJson());
  ASSERT_EQ(me.statusCode, 200);
  auto u = json(me.body);
  EXPECT_EQ(u["name"], "Ada Lovelace");
  EXPECT_EQ(u["email"], "ada@example.org");
  EXPECT_EQ(u["id"].get<std::string>().size(), 36u);

  // The user in the options is only the starting state: signing out changes the running runner,
  // and the next request is answered 401.
  EXPECT_EQ(send("POST", "/api/signout").statusCode, 200);
  auto after = send("POST", "/api/me");
  EXPECT_EQ(after.statusCode, 401);
  EXPECT_EQ(json(after.body).value("signin_url", ""), "https://tarnik.com/connect");
}

// A web page cannot use the runner: not from an origin of its own, nor under a name of its own
// pointed at this machine (DNS rebinding). VELUNOR_ORIGINS admits more origins.
TEST_F(RunnerTest, RefusesForeignOriginsAndHosts) {
  opts.userName = "Ada Lovelace";
  opts.capturePath = tmp.file("capture.jsonl");
  opts.origins = {"https://app.example", "http://*.trusted.example:*"};
  start();
  // An empty origin leaves the header out, and an empty host keeps the one the client sends by
  // itself. Loopback names pass with either scheme and any of the ports tried. Names that merely
  // begin with an admitted one, such as 127.0.0.1.evil.example, are different hosts and are
  // refused. "null" is what browsers send for a page without a usable origin.
  struct Case {
    std::optional<std::string> origin, host;
    int status;
  } cases[] = {
      {std::nullopt, std::nullopt, 200},
      {"http://127.0.0.1:3000", std::nullopt, 200},
      {"http://localhost", std::nullopt, 200},
      {"https://[::1]:8080", std::nullopt, 200},
      {"https://app.example", std::nullopt, 200},
      {"http://a.trusted.example:1234", std::nullopt, 200},
      {"https://evil.example", std::nullopt, 403},
      {"http://127.0.0.1.evil.example", std::nullopt, 403},
      {"https://app.example.evil", std::nullopt, 403},
      {"null", std::nullopt, 403},
      {std::nullopt, "localhost:11435", 200},
      {std::nullopt, "[::1]:1", 200},
      {std::nullopt, "evil.example:11435", 403},
      {std::nullopt, "127.0.0.1.evil.example", 403},
  };
  int admitted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin.value_or("-") + " " + c.host.value_or("-"));
    http::ClientRequest req{.method = "POST", .url = url("/api/me"), .body = "{}"};
    if (c.origin) req.header.set("Origin", *c.origin);
    if (c.host) req.header.set("Host", *c.host);
    auto resp = client.send(bg, req);
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    EXPECT_EQ(resp->statusCode, c.status);
    if (c.status == 403) {
      EXPECT_EQ(resp->body, c.origin ? R"({"error":"origin not allowed"})" : R"({"error":"host not allowed"})");
      // Without this header a browser does not let the page read the answer, so a refusal must not
      // carry it.
      EXPECT_FALSE(resp->header.has("Access-Control-Allow-Origin"));
    } else {
      admitted++;
      // The admitted origin is returned exactly as sent, not as a star. A request without an
      // origin gets no such header.
      EXPECT_EQ(resp->header.get("Access-Control-Allow-Origin"), c.origin.value_or(""));
    }
  }
  // A refused request changes nothing and is not even read.
  http::ClientRequest signout{.method = "POST", .url = url("/api/signout")};
  signout.header.set("Origin", "https://evil.example");
  EXPECT_EQ(client.send(bg, signout).value_or(http::Response{}).statusCode, 403);
  // Still 200, so the refused sign-out did not sign the user out.
  EXPECT_EQ(post("/api/me", OJson()).statusCode, 200);
  auto captured = platform::readFile(opts.capturePath);
  ASSERT_TRUE(captured.has_value());
  // Eight of the cases are admitted and the request just above adds one, which makes nine captured
  // lines. The refused requests must leave none. The file is read before the preflight below, so
  // that one does not count.
  EXPECT_EQ(base::split(base::trim(*captured), "\n").size(), static_cast<size_t>(admitted + 1));

  // An admitted page's preflight is answered.
  http::ClientRequest preflight{.method = "OPTIONS", .url = url("/api/chat")};
  // A browser sends such a request before a cross-origin POST with a JSON body, and goes on only
  // if the answer allows the origin and the header.
  preflight.header.set("Origin", "https://app.example");
  preflight.header.set("Access-Control-Request-Method", "POST");
  preflight.header.set("Access-Control-Request-Headers", "content-type");
  auto pre = client.send(bg, preflight);
  ASSERT_TRUE(pre.has_value());
  EXPECT_EQ(pre->statusCode, 204);
  EXPECT_EQ(pre->header.get("Access-Control-Allow-Origin"), "https://app.example");
  EXPECT_EQ(pre->header.get("Access-Control-Allow-Headers"), "content-type");
}

// A header field past 64 KiB gets its answer at once instead of a connection left hanging.
TEST_F(RunnerTest, AnOversizedHeaderFieldIsRefusedAtOnce) {
  start();
  http::ClientRequest req{.url = url("/api/version")};
  // 70,000 bytes are more than the 65,536 allowed.
  req.header.set("Cookie", std::string(70'000, 'c'));
  // The time limit turns a connection left hanging into a failed send, so the test ends instead of
  // blocking.
  auto [ctx, cancel] = bg.withTimeout(5s);
  auto resp = client.send(ctx, req);
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_EQ(resp->statusCode, 431);
}

TEST_F(RunnerTest, CaptureRecordsEveryRequest) {
  opts.capturePath = tmp.file("capture.jsonl");
  start();
  send("GET", "/api/version?x=1");
  send("POST", "/api/show", R"({"model":"velunor/echo"})");
  // Neither an unknown route nor a body that is not JSON keeps a request out of the capture.
  send("POST", "/api/nowhere", "raw");
  // The file is read straight after the last answer, so a record has to be written by the time its
  // request has been answered.
  auto text = platform::readFile(opts.capturePath);
  ASSERT_TRUE(text.has_value());
  auto lines = base::split(base::trim(*text), "\n");
  ASSERT_EQ(lines.size(), 3u);
  // Compared as text, which fixes the order of the keys and shows the query split from the path
  // without its question mark.
  EXPECT_EQ(lines[0], R"({"method":"GET","path":"/api/version","query":"x=1","body":""})");
  EXPECT_EQ(json(lines[1])["body"], R"({"model":"velunor/echo"})");
  EXPECT_EQ(json(lines[2])["path"], "/api/nowhere");
  struct stat st {};
  ASSERT_EQ(::stat(opts.capturePath.c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner only, as
  // the capture holds whole request bodies.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace velunor::runner
