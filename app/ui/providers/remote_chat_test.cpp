#include "app/ui/providers/remote_chat.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/errors.hpp"
#include "app/store/live_config.hpp"
#include "app/store/records.hpp"
#include "app/store/store.hpp"
#include "app/ui/routes/provider_fakes_test.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"

namespace velunor::ui {
namespace {

using testing::FakeProvider;
using testing::ProviderEnv;
using testing::SeenRequest;
using OJson = nlohmann::ordered_json;

const base::Context bg = base::Context::background();
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

api::Message msg(std::string role, std::string content) {
  api::Message m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

api::ToolCall call(std::string id, std::string name, std::string args = R"({"q":"x"})") {
  api::ToolCall c;
  c.id = std::move(id);
  c.function.name = std::move(name);
  EXPECT_TRUE(c.function.arguments.UnmarshalJSON(args).has_value());
  return c;
}

api::Message toolResult(std::string name, std::string id, std::string content = "result") {
  api::Message m = msg("tool", std::move(content));
  m.toolName = std::move(name);
  m.toolCallID = std::move(id);
  return m;
}

std::string body(const SeenRequest& r) {
  auto j = base::json::parseOrdered(r.body);
  EXPECT_TRUE(j.has_value()) << r.body;
  return j ? base::json::write(*j) : "";
}

class RemoteChat : public testing::LogTest {
 protected:
  FakeProvider fake;
  ProviderEnv penv{fake};
  store::VelunorConfig cfg;
};

TEST_F(RemoteChat, OpenAICompatibleTurnSendsTheConvertedConversation) {
  fake.reply("POST /v1/chat/completions", 200, R"({"id":"c1","model":"gpt-5.5-2026","created":0,
    "choices":[{"index":0,"message":{"role":"assistant","content":[{"type":"text","text":" one "},{"type":"text","text":"  "},
      {"type":"text","text":"three"}],"reasoning":"thought",
      "tool_calls":[{"id":"call_9","type":"function","function":{"name":"web_search","arguments":"{\"q\":\"cats\",}"}}]},
      "finish_reason":null}],"usage":{"prompt_tokens":12,"completion_tokens":5}})");
  api::ChatRequest req;
  req.model = " openai/gpt-5.5 ";
  req.think = api::ThinkValue("high");
  api::Message user = msg("user", "  look  ");
  user.images = {kPNG, "not an image"};
  api::Message assistant = msg("assistant", "");
  assistant.thinking = "planning";
  assistant.toolCalls = {call("call_1", "web_fetch")};
  req.messages = {msg("system", " be brief "), user, assistant, toolResult("web_fetch", "call_1")};
  api::Tool tool;
  tool.type = "function";
  tool.function.name = "web_fetch";
  req.tools.push_back(tool);

  auto resp = openAICompatibleChat(bg, "OpenAI", " sk-chat ", fake.origin() + "/v1//", req);
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  auto sent = fake.seen("POST /v1/chat/completions").at(0);
  EXPECT_EQ(sent.header.get("Authorization"), "Bearer sk-chat");
  EXPECT_EQ(sent.header.get("Content-Type"), "application/json");
  std::string png = "data:image/png;base64," + base::base64::encode(kPNG);
  std::string other = "data:image/png;base64," + base::base64::encode("not an image");
  EXPECT_EQ(body(sent),
            R"({"model":"gpt-5.5","messages":[{"role":"system","content":" be brief "},)"
            R"({"role":"user","content":[{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":")" + png +
                R"("}},{"type":"image_url","image_url":{"url":")" + other + R"("}}]},)"
            R"({"role":"assistant","content":"","reasoning":"planning","tool_calls":[{"id":"call_1","index":0,)"
            R"("type":"function","function":{"name":"web_fetch","arguments":"{\"q\":\"x\"}"}}]},)"
            R"({"role":"tool","content":"result","name":"web_fetch","tool_call_id":"call_1"}],"stream":false,)"
            R"("tools":[{"type":"function","function":{"name":"web_fetch","parameters":{"type":"","properties":null}}}]})");

  EXPECT_EQ(resp->model, " openai/gpt-5.5 ");
  EXPECT_EQ(resp->remoteModel, "gpt-5.5-2026");
  EXPECT_EQ(resp->remoteHost, fake.origin() + "/v1");
  EXPECT_FALSE(resp->createdAt.isZero());
  EXPECT_EQ(resp->message.role, "assistant");
  EXPECT_EQ(resp->message.content, "one\nthree");
  EXPECT_EQ(resp->message.thinking, "thought");
  ASSERT_EQ(resp->message.toolCalls.size(), 1u);
  EXPECT_EQ(resp->message.toolCalls[0].id, "call_9");
  EXPECT_EQ(resp->message.toolCalls[0].function.arguments.String(), R"({"q":"cats"})");
  EXPECT_TRUE(resp->done);
  EXPECT_EQ(resp->doneReason, "");
  EXPECT_EQ(resp->promptEvalCount, 12);
  EXPECT_EQ(resp->evalCount, 5);
}

TEST_F(RemoteChat, OpenAICompatibleFailures) {
  api::ChatRequest req;
  req.model = "m";
  req.messages = {msg("user", "hi")};
  fake.reply("POST /v1/chat/completions", 402, R"({"error":{"message":"x"},"message":"Insufficient balance"})");
  auto refused = openAICompatibleChat(bg, "xAI", "", fake.origin() + "/v1", req);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "xAI request failed: Insufficient balance");
  ASSERT_NE(refused.error().as<api::StatusError>(), nullptr);
  EXPECT_EQ(refused.error().as<api::StatusError>()->statusCode, 402);
  EXPECT_FALSE(fake.seen().back().header.has("Authorization"));

  fake.reply("POST /v1/chat/completions", 200, R"({"model":"m","choices":[]})");
  auto none = openAICompatibleChat(bg, "xAI", "k", fake.origin() + "/v1", req);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "xAI returned no completion choices");

  // An address that serves a web site answers 200 with HTML.
  fake.reply("POST /v1/chat/completions", 200, "\n<!DOCTYPE html><html><body>Welcome</body></html>");
  auto page = openAICompatibleChat(bg, "xAI", "k", fake.origin() + "/v1", req);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().message(), "the provider at " + fake.origin() +
                                        "/v1/chat/completions answered with a web page instead of JSON; check its address");
}

TEST_F(RemoteChat, AnthropicTurnIsTextOnly) {
  cfg.ClaudeAPIKey = "sk-ant-chat";
  fake.reply("POST /v1/messages", 200, R"({"id":"m1","model":"claude-opus-4-7","stop_reason":"end_turn",
    "content":[{"type":"thinking","text":"no"},{"type":"text","text":" hello "},{"type":"text","text":" "}],
    "usage":{"input_tokens":3,"output_tokens":4}})");
  api::ChatRequest req;
  req.model = "anthropic/claude-opus-4.7";
  api::Message assistant = msg("assistant", "calling");
  assistant.toolCalls = {call("c1", "web_fetch")};
  req.messages = {msg("system", " rule one "), msg("user", " hi "), assistant, toolResult("web_fetch", "c1", "page"),
                  msg("system", "rule two"), msg("user", "   ")};
  auto resp = anthropicChat(bg, req, cfg);
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  auto sent = fake.seen("POST /v1/messages").at(0);
  EXPECT_EQ(body(sent), R"({"model":"claude-opus-4.7","system":"rule one\n\nrule two","max_tokens":4096,)"
                        R"("messages":[{"role":"user","content":"hi"},{"role":"assistant","content":"calling"},)"
                        R"({"role":"user","content":"page"}]})");
  EXPECT_EQ(sent.header.get("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent.header.get("x-api-key"), "sk-ant-chat");
  EXPECT_FALSE(sent.header.has("Authorization"));
  EXPECT_EQ(resp->message.content, "hello");
  EXPECT_TRUE(resp->message.toolCalls.empty());
  EXPECT_EQ(resp->doneReason, "end_turn");
  EXPECT_EQ(resp->remoteHost, fake.origin());
  EXPECT_EQ(resp->remoteModel, "claude-opus-4-7");
  EXPECT_EQ(resp->evalCount, 4);

  req.messages = {msg("user", "hi")};
  ASSERT_TRUE(anthropicChat(bg, req, cfg).has_value());
  EXPECT_EQ(body(fake.seen("POST /v1/messages").at(1)),
            R"({"model":"claude-opus-4.7","max_tokens":4096,"messages":[{"role":"user","content":"hi"}]})");
}

TEST_F(RemoteChat, OpenRouterAsksForImagesOnlyWhenTheModelAndPromptDo) {
  api::ChatRequest req;
  req.model = "vendor/painter";
  req.messages = {msg("user", "please design a logo for my bakery")};
  auto refused = openRouterChat(bg, req, cfg);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "OpenRouter API key is required");
  EXPECT_TRUE(fake.seen().empty());

  cfg.OpenRouterAPIKey = "sk-or-chat";
  fake.reply("GET /api/v1/models", 200, R"({"data":[
    {"id":"Vendor/Painter","architecture":{"output_modalities":["image","text"]}},
    {"id":"openai/gpt-5.5","supported_parameters":["tools"]}]})");
  fake.reply("POST /api/v1/chat/completions", 200, R"({"model":"vendor/painter","created":1700000000,
    "choices":[{"message":{"content":"here","images":[
      {"image_url":"data:image/png;base64,)" + base::base64::encode(kPNG) + R"("},
      {"image_url":" ","data":")" + base::base64::encode("second") + R"("},
      {"url":"https://example.invalid/a.png"},{"image_url":"data:image/png"}]},"finish_reason":" stop "}]})");
  auto resp = openRouterChat(bg, req, cfg);
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_EQ(resp->message.images, (std::vector<std::string>{kPNG, "second"}));
  EXPECT_EQ(resp->doneReason, "stop");
  EXPECT_EQ(resp->remoteHost, fake.origin());
  EXPECT_EQ(resp->createdAt.sec, 1700000000);
  auto sent = fake.seen("POST /api/v1/chat/completions").back();
  EXPECT_EQ(sent.header.get("Authorization"), "Bearer sk-or-chat");
  EXPECT_EQ(body(sent), R"({"model":"vendor/painter","messages":[{"role":"user","content":"please design a logo )"
                        R"(for my bakery"}],"stream":false,"modalities":["text","image"]})");

  struct Case {
    const char* model;
    const char* prompt;
    std::optional<api::ThinkValue> think;
    bool modalities;
    const char* reasoning;  // nullptr: none
  } cases[] = {
      {"vendor/painter", "logo design ideas, please generate", std::nullopt, true, nullptr},
      {"vendor/painter", "a photograph of a drawing", std::nullopt, false, nullptr},
      {"vendor/painter", "make\na logo", std::nullopt, false, nullptr},
      {"openai/gpt-5.5", "design a logo", api::ThinkValue("high"), false, "high"},
      {"vendor/unknown", "design a logo", api::ThinkValue(true), false, nullptr},
      {"vendor/painter", "draw an icon", api::ThinkValue("  "), true, nullptr},
  };
  for (const auto& c : cases) {
    req.model = c.model;
    req.messages = {msg("user", c.prompt)};
    req.think = c.think;
    ASSERT_TRUE(openRouterChat(bg, req, cfg).has_value()) << c.prompt;
    auto j = base::json::parseOrdered(fake.seen("POST /api/v1/chat/completions").back().body).value();
    EXPECT_EQ(j.contains("modalities"), c.modalities) << c.prompt;
    EXPECT_EQ(j.contains("reasoning"), c.reasoning != nullptr) << c.prompt;
    if (c.reasoning) {
      EXPECT_EQ(j["reasoning"]["effort"], c.reasoning);
    }
  }
}

std::vector<std::string> toolIDs(const std::vector<api::Message>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) {
    if (m.role == "tool") out.push_back("tool:" + m.toolCallID);
    for (const auto& c : m.toolCalls) out.push_back("call:" + c.id);
    if (m.role != "tool" && m.toolCalls.empty()) out.push_back(m.role);
  }
  return out;
}

TEST(RemoteToolMessages, CallsAndResultsArePairedById) {
  using V = std::vector<std::string>;
  api::Message first = msg("assistant", "");
  first.toolCalls = {call("", "web_fetch"), call("  ", "web_search")};
  api::Message empty = msg("assistant", "thinking aloud");
  api::Message second = msg("assistant", "");
  second.toolCalls = {call("", "a"), call("kept", "b")};
  std::vector<api::Message> in = {msg("user", "q"),     first, toolResult("WEB_SEARCH", ""), toolResult("web_fetch", ""),
                                  empty,                second, toolResult("", ""),          toolResult("b", "kept")};
  auto out = normalizeRemoteToolMessages(in);
  EXPECT_EQ(toolIDs(out), (V{"user", "call:call_velunor_1_1", "call:call_velunor_1_2", "tool:call_velunor_1_2",
                             "tool:call_velunor_1_1", "assistant", "call:call_velunor_2_1", "call:kept",
                             "tool:call_velunor_2_1", "tool:kept"}));
  EXPECT_TRUE(in[1].toolCalls[0].id.empty());  // the caller's list is untouched

  // Results without their call, and calls without their result, are left out; a result whose
  // name matches nothing takes the first pending call.
  api::Message pair = msg("assistant", "");
  pair.toolCalls = {call("", "web_fetch"), call("x1", "never_answered")};
  auto dropped = normalizeRemoteToolMessages(
      {toolResult("web_fetch", ""), toolResult("web_fetch", "ghost"), pair, toolResult("other_tool", "")});
  EXPECT_EQ(toolIDs(dropped), (V{"call:call_velunor_1_1", "tool:call_velunor_1_1"}));
}

TEST_F(RemoteChat, DispatchPicksTheAdapterByProvider) {
  api::ChatRequest req;
  req.messages = {msg("user", "hi")};
  req.model = "velunor/echo";
  auto local = chatWithConfiguredProvider(bg, req, cfg);
  ASSERT_FALSE(local.has_value());
  EXPECT_EQ(local.error().message(), R"(unsupported provider for model "velunor/echo")");

  const char* ok = R"({"model":"x","choices":[{"message":{"content":"fine"}}]})";
  fake.reply("POST /v1beta/openai/chat/completions", 200, ok);
  fake.reply("POST /puterai/openai/v1/chat/completions", 200, ok);
  fake.reply("POST /v1/chat/completions", 200, ok);
  struct Case {
    const char* model;
    const char* path;
  } cases[] = {{"google/gemini-2.5-flash", "/v1beta/openai/chat/completions"},
               {"puter/openai/gpt-5.5", "/puterai/openai/v1/chat/completions"},
               {"huggingface/Qwen/Qwen3-8B", "/v1/chat/completions"}};
  cfg.GoogleAIAPIKey = "g";
  for (const auto& c : cases) {
    req.model = c.model;
    auto resp = chatWithConfiguredProvider(bg, req, cfg);
    ASSERT_TRUE(resp.has_value()) << c.model << ": " << resp.error().message();
    EXPECT_EQ(fake.seen().back().path, c.path) << c.model;
  }
  EXPECT_EQ(body(fake.seen("POST /v1/chat/completions").back()),
            R"({"model":"Qwen/Qwen3-8B","messages":[{"role":"user","content":"hi"}],"stream":false})");
}

// A phone whose bridge is the fake. A loopback bridge address would be replaced by the phone's
// own address; 0.0.0.0 is no loopback literal, and Linux delivers it to this machine.
store::VelunorConfig phone(const FakeProvider& bridge) {
  store::VelunorConfig cfg;
  cfg.VelunorConnectEnabled = true;
  cfg.VelunorConnectStatus = "connected";
  cfg.VelunorConnectLocalLLMEnabled = true;
  cfg.VelunorConnectRuntimeReady = true;
  cfg.VelunorConnectDeviceBridgeURL = base::replaceAll(bridge.origin(), "127.0.0.1", "0.0.0.0") + "/";
  return cfg;
}

TEST_F(RemoteChat, PhoneIsCheckedBeforeItIsAsked) {
  auto cfg = phone(fake);
  api::ChatRequest req;
  req.model = "velunor-connect/gemma-4-e2b";
  req.messages = {msg("system", "sys"), msg("user", "one"), msg("assistant", "a"), msg("user", "two")};
  req.tools.push_back(api::Tool{});

  struct Case {
    const char* name;
    int status;
    const char* health;  // nullptr: a dead bridge
    const char* want;    // nullptr: the chat goes ahead
  } cases[] = {
      {"dead", 0, nullptr,
       "Velunor Connect is paired, but the phone bridge is not accepting local requests yet. Open Velunor Connect on "
       "your phone and keep it active, then try again. "},
      {"503", 503, "",
       "Velunor Connect is paired, but the phone bridge health check returned 503 Service Unavailable. Open Velunor "
       "Connect on your phone and keep it active, then try again."},
      {"not ready", 200, R"({"runtimeReady":false,"issue":"  "})",
       "Velunor Connect is paired, but the phone runtime is not ready yet. The selected mobile model is not ready on "
       "the phone yet. Open Velunor Connect on the phone, use the recommended mobile profile, then try again."},
      {"not ready, with issue", 200, R"({"runtimeReady":false,"issue":" Model missing. "})",
       "Velunor Connect is paired, but the phone runtime is not ready yet. Model missing. Open Velunor Connect on the "
       "phone, use the recommended mobile profile, then try again."},
      {"not a boolean", 200, R"({"runtimeReady":"no"})", nullptr},
      {"not JSON", 200, "ok", nullptr},
  };
  fake.reply("POST /v1/chat/completions", 200, R"({"model":"gemma","choices":[{"message":{"content":"from phone"}}]})");
  for (const auto& c : cases) {
    auto local = cfg;
    if (!c.health) local.VelunorConnectDeviceBridgeURL = "http://0.0.0.0:" + std::to_string(ProviderEnv::closedPort());
    else fake.reply("GET /v1/health", c.status, c.health);
    auto resp = chatWithConfiguredProvider(bg, req, local);
    if (c.want) {
      ASSERT_FALSE(resp.has_value()) << c.name;
      EXPECT_EQ(resp.error().message().substr(0, std::string(c.want).size()), c.want) << c.name;
      continue;
    }
    ASSERT_TRUE(resp.has_value()) << c.name << ": " << resp.error().message();
    EXPECT_EQ(resp->message.content, "from phone");
  }
  auto sent = fake.seen("POST /v1/chat/completions").back();
  EXPECT_EQ(body(sent), R"({"model":"gemma-4-e2b","messages":[{"role":"system","content":"sys"},)"
                        R"({"role":"user","content":"two"}],"stream":false})");
  EXPECT_FALSE(sent.header.has("Authorization"));
  EXPECT_FALSE(fake.seen("GET /v1/health").back().header.has("User-Agent"));

  // The phone drops the connection mid-answer.
  fake.route("POST /v1/chat/completions", [](http::ResponseWriter& w, const SeenRequest&) { w.abort(); });
  auto lost = chatWithConfiguredProvider(bg, req, cfg);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().message(),
            "Velunor Connect lost the phone-side runtime during inference. This usually means the selected mobile "
            "model is too heavy for the phone right now. Open Velunor Connect on the phone, switch to the recommended "
            "model, keep the app active, then try again");

  cfg.VelunorConnectDeviceBridgeURL = "";
  auto unknown = chatWithConfiguredProvider(bg, req, cfg);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "Velunor Connect is paired, but the phone bridge URL is not available yet");
}

// The chat pipeline's two passes, as far as the provider sees them: the call the model made comes
// back with its result under the same id, in memory and after a reload from the store.
TEST_F(RemoteChat, ToolExchangeKeepsIdsAcrossPassesAndReloads) {
  cfg.OpenAIAPIKey = "k";
  fake.route("POST /v1/chat/completions", [](http::ResponseWriter& w, const SeenRequest& r) {
    if (r.body.find("\"role\":\"tool\"") == std::string::npos) {
      (void)w.write(R"({"model":"gpt","choices":[{"message":{"content":"","tool_calls":[{"id":"call_abc",)"
                    R"("type":"function","function":{"name":"web_search","arguments":"{\"query\":\"cats\"}"}}]}}]})");
      return;
    }
    (void)w.write(R"({"model":"gpt","choices":[{"message":{"content":"done"}}]})");
  });
  api::ChatRequest req;
  req.model = "openai/gpt-5.5";
  req.messages = {msg("user", "find cats")};
  auto first = chatWithConfiguredProvider(bg, req, cfg);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_EQ(first->message.toolCalls.size(), 1u);
  req.messages.push_back(first->message);
  req.messages.push_back(toolResult("web_search", first->message.toolCalls[0].id, R"({"ok":true})"));
  auto second = chatWithConfiguredProvider(bg, req, cfg);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->message.content, "done");
  auto pass2 = base::json::parseOrdered(fake.seen().back().body).value();
  EXPECT_EQ(pass2["messages"][1]["tool_calls"][0]["id"], "call_abc");
  EXPECT_EQ(pass2["messages"][2]["tool_call_id"], "call_abc");

  // Stored and read back: the store keeps no ids and no tool names, only the order.
  store::Store st(store::StoreOptions{.AppDataDir = penv.home.file("data")});
  store::Chat chat;
  chat.ID = "c1";
  chat.Messages.emplace();
  for (const auto& m : req.messages) {
    store::Message sm;
    sm.Role = m.role;
    sm.Content = m.content;
    for (const auto& c : m.toolCalls) sm.ToolCalls.push_back({"function", {c.function.name, c.function.arguments.String(), {}}});
    chat.Messages->push_back(sm);
  }
  ASSERT_TRUE(st.SetChat(chat).has_value());
  auto back = st.ChatWithOptions("c1", false);
  ASSERT_TRUE(back.has_value());
  api::ChatRequest again;
  again.model = req.model;
  for (const auto& sm : *back->Messages) {
    api::Message m = msg(sm.Role, sm.Content);
    for (const auto& c : sm.ToolCalls) m.toolCalls.push_back(call("", c.Function.Name, c.Function.Arguments));
    again.messages.push_back(m);
  }
  again.messages.push_back(msg("user", "and dogs?"));
  ASSERT_TRUE(chatWithConfiguredProvider(bg, again, cfg).has_value());
  auto pass3 = base::json::parseOrdered(fake.seen().back().body).value();
  EXPECT_EQ(pass3["messages"][1]["tool_calls"][0]["id"], "call_velunor_1_1");
  EXPECT_EQ(pass3["messages"][2]["tool_call_id"], "call_velunor_1_1");
  EXPECT_EQ(pass3["messages"][2]["content"], R"({"ok":true})");
}

}  // namespace
}  // namespace velunor::ui
