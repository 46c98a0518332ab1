// The OpenAI- and Anthropic-style routes of the stand-in runner, over HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "net/http/client.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "runner/runner.hpp"

namespace velunor::runner {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using OJson = nlohmann::ordered_json;

const base::Context bg = base::Context::background();

// The tools model answers a user line of the form "call <tool> <JSON>" with a call of that tool,
// provided the request offers it. kArgs has to stay equal to the JSON part of kCall, because the
// tests send the one and compare the arguments they get back with the other.
const std::string kCall = R"(call exec_command {"cmd":"echo hi > proof.txt"})";
const std::string kArgs = R"({"cmd":"echo hi > proof.txt"})";

// One block of a server-sent event stream, split into its event and data lines by events() below.
// The chat completions stream is read through data alone, while the other two routes are also
// checked for an event line that matches the type in the data.
struct Event {
  std::string name;  // the "event:" line, empty without one
  std::string data;
  // The closing "[DONE]" mark is not JSON, so it gives a null value, and so does data that fails
  // to parse. A broken event therefore shows up in the expectation that reads it.
  OJson json() const { return data == "[DONE]" ? OJson() : base::json::parseOrdered(data).value_or(OJson()); }
};

// GoogleTest builds a fresh fixture for each test, so each has its own temporary folder, options,
// runner and client. A test calls start() first: runner is null until then, and url(), which the
// requests go through, dereferences it.
class V1RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment and opts are filled in here, before start() constructs the Runner from opts.
    env.set("TARNIK_MODELS", tmp.path() + "/models");
    opts.chunkDelay = 1ms;
  }

  // Brings up a listening runner and pulls the given models over HTTP, as a client would. An
  // explicit empty list, as in start({}), leaves the store empty instead of taking the four
  // defaults. The ASSERT lines leave only this function on failure; the test that called it goes
  // on.
  void start(std::vector<std::string> models = {"velunor/echo", "velunor/think", "velunor/tools", "velunor/vision"}) {
    runner = std::make_unique<Runner>(opts);
    auto r = runner->listen();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    for (const auto& m : models) {
      // A braced list whose entries are all pairs beginning with a string becomes a JSON object;
      // any other list becomes an array. The request bodies in this file rely on that rule. With
      // stream off, the pull is over when the reply arrives, so the model can be used right after.
      auto resp = post("/api/pull", {{"model", m}, {"stream", false}});
      ASSERT_EQ(resp.statusCode, 200) << resp.body;
    }
  }

  std::string url(std::string_view path) const { return "http://" + runner->address() + std::string(path); }

  // Sends one request and returns the reply whatever its status, so refusals can be tested too. A
  // transport failure is recorded and gives an empty Response, which lets the caller's own checks
  // run without touching a missing value. The error text is evaluated only when the check fails.
  http::Response send(std::string method, std::string_view path, std::string body = {}) {
    http::ClientRequest req{.method = std::move(method), .url = url(path), .body = std::move(body)};
    auto resp = client.send(bg, req);
    EXPECT_TRUE(resp.has_value()) << resp.error().message();
    return resp ? *resp : http::Response{};
  }
  http::Response post(std::string_view path, const OJson& body) { return send("POST", path, base::json::write(body)); }

  // The answer's JSON, checked to be a 200 JSON reply.
  OJson ok(std::string_view path, const OJson& body) {
    // Both checks are non-fatal, and a body that does not parse becomes null, so the caller's
    // expectations still run and add their own failures.
    auto resp = post(path, body);
    EXPECT_EQ(resp.statusCode, 200) << resp.body;
    // Compared by its beginning, so a charset parameter after the media type would pass.
    EXPECT_THAT(resp.header.get("Content-Type"), StartsWith("application/json"));
    return base::json::parseOrdered(resp.body).value_or(OJson());
  }

  // A streamed answer's events; each must end in its blank line.
  std::vector<Event> events(std::string_view path, OJson body) {
    // The body is a copy, so switching streaming on here leaves the caller's value as it was.
    body["stream"] = true;
    // The whole stream is collected before it is taken apart. These tests therefore check the
    // events and their order, not when each one arrived.
    auto resp = post(path, body);
    EXPECT_EQ(resp.statusCode, 200) << resp.body;
    EXPECT_EQ(resp.header.get("Content-Type"), "text/event-stream");
    EXPECT_TRUE(base::endsWith(resp.body, "\n\n")) << resp.body;
    std::vector<Event> out;
    for (const auto& block : base::split(resp.body, "\n\n")) {
      // The blank line that ends the last event can leave an empty piece after it, which is not an
      // event.
      if (block.empty()) continue;
      Event e;
      for (const auto& line : base::split(block, "\n")) {
        // The offsets are the lengths of the prefixes, 7 for "event: " and 6 for "data: ": "event:
        // message_stop" gives "message_stop". Should a block hold several data lines, the last one
        // would win.
        if (base::startsWith(line, "event: ")) e.name = line.substr(7);
        if (base::startsWith(line, "data: ")) e.data = line.substr(6);
      }
      EXPECT_FALSE(e.data.empty()) << block;
      out.push_back(std::move(e));
    }
    return out;
  }

  static OJson user(std::string_view text) { return {{"role", "user"}, {"content", text}}; }
  // The chat completions shape of a tool, with the name nested under "function". The tests of
  // /v1/responses and /v1/messages build their own flat shapes, with the name at the top level.
  static OJson fnTool(std::string_view name) {
    return {{"type", "function"}, {"function", {{"name", name}, {"parameters", {{"type", "object"}}}}}};
  }

  // Members are destroyed in reverse order, so the runner is gone before the options, the
  // environment and the temporary folder it was started with.
  platform::TempDir tmp;
  platform::ScopedEnv env;
  Options opts;
  std::unique_ptr<Runner> runner;
  http::Client client;
};

TEST_F(V1RoutesTest, ModelListNamesThePulledModels) {
  start({});
  // Compared as raw text: with nothing pulled, "data" must be an empty array, not null or left
  // out, and the key order is fixed as well.
  EXPECT_EQ(send("GET", "/v1/models").body, R"({"object":"list","data":[]})");
  ASSERT_EQ(post("/api/pull", {{"model", "velunor/tools"}, {"stream", false}}).statusCode, 200);
  auto resp = send("GET", "/v1/models");
  ASSERT_EQ(resp.statusCode, 200);
  OJson list = base::json::parseOrdered(resp.body).value_or(OJson());
  ASSERT_EQ(list["data"].size(), 1u) << resp.body;
  // The model was pulled without a tag and is listed with ":latest" added. Its owner is the part
  // of the name before the slash, "velunor" for "velunor/tools".
  EXPECT_EQ(list["data"][0]["id"], "velunor/tools:latest");
  EXPECT_EQ(list["data"][0]["object"], "model");
  EXPECT_EQ(list["data"][0]["owned_by"], "velunor");
  // This list gives the creation time as a number, while the Anthropic list further down gives it
  // as text ending in "Z".
  EXPECT_GT(list["data"][0]["created"].get<int64_t>(), 0);
  EXPECT_EQ(send("POST", "/v1/models").statusCode, 405);

  // An Anthropic client names its API version and gets that API's list.
  http::ClientRequest req{.method = "GET", .url = url("/v1/models")};
  // Path and method are the same as before; this header alone switches the reply to the other list
  // shape.
  req.header.set("anthropic-version", "2023-06-01");
  auto anthropic = client.send(bg, req);
  ASSERT_TRUE(anthropic.has_value());
  OJson a = base::json::parseOrdered(anthropic->body).value_or(OJson());
  EXPECT_EQ(a["data"][0]["type"], "model");
  EXPECT_EQ(a["data"][0]["id"], "velunor/tools:latest");
  EXPECT_THAT(a["data"][0]["created_at"].get<std::string>(), testing::EndsWith("Z"));
  // One model is installed, so the first page is also the last and first_id is that model's id.
  EXPECT_EQ(a["has_more"], false);
  EXPECT_EQ(a["first_id"], "velunor/tools:latest");
}

TEST_F(V1RoutesTest, ChatCompletionsAnswerWhole) {
  start();
  // The eight signature bytes of a PNG plus the four of "rest" make 12 bytes, the size the vision
  // model reports below. The image needs no valid content after its signature for this answer.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  struct Case {
    std::string name;
    OJson body;
    std::string content;  // the answer's text, or "" for none (null)
    std::string finish;
  };
  // The order matters: the tool call case is used again by its index, 2, after the loop, so a new
  // case belongs behind it. The case after it plays a full round, in which the tool message
  // carries just the call's id and the answer still names the tool.
  std::vector<Case> cases = {
      {"echo", {{"model", "velunor/echo"}, {"messages", {user("hello there")}}}, "hello there", "stop"},
      {"parts are joined",
       {{"model", "velunor/echo"},
        {"messages", {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", "b"}}}}}}}},
       "a\nb",
       "stop"},
      {"tools offered, a call line", {{"model", "velunor/tools"}, {"messages", {user(kCall)}}, {"tools", {fnTool("exec_command")}}}, "", "tool_calls"},
      {"after the tool's result",
       {{"model", "velunor/tools"},
        {"tools", {fnTool("exec_command")}},
        {"messages",
         {user(kCall),
          {{"role", "assistant"},
           {"content", nullptr},
           {"tool_calls", {{{"id", "c1"}, {"type", "function"}, {"function", {{"name", "exec_command"}, {"arguments", kArgs}}}}}}},
          {{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "hi"}}}}},
       "The tool exec_command returned: \"hi\"",
       "stop"},
      {"an image as a data URL",
       {{"model", "velunor/vision"},
        {"messages",
         {{{"role", "user"},
           {"content",
            {{{"type", "text"}, {"text", "what is it"}},
             {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + base::base64::encode(png)}}}}}}}}}},
       "I see 1 image: a 12-byte PNG image. You wrote: what is it",
       "stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OJson r = ok("/v1/chat/completions", c.body);
    EXPECT_EQ(r["object"], "chat.completion");
    EXPECT_THAT(r["id"].get<std::string>(), StartsWith("chatcmpl-"));
    // The reply repeats the model name as the request wrote it, without the ":latest" that the
    // model list adds.
    EXPECT_EQ(r["model"], c.body["model"]);
    const OJson& choice = r["choices"][0];
    EXPECT_EQ(choice["finish_reason"], c.finish);
    EXPECT_EQ(choice["message"]["role"], "assistant");
    // An answer that consists of a tool call has a null content, not an empty string. Cases mark
    // this by leaving their expected content empty.
    if (c.content.empty()) {
      EXPECT_TRUE(choice["message"]["content"].is_null());
    } else {
      EXPECT_EQ(choice["message"]["content"], c.content);
    }
    const OJson& u = r["usage"];
    EXPECT_GT(u["prompt_tokens"].get<int>(), 0);
    // Checked as a sum, so the test does not depend on how the runner counts tokens.
    EXPECT_EQ(u["total_tokens"].get<int>(), u["prompt_tokens"].get<int>() + u["completion_tokens"].get<int>());
  }

  // Sends the tool call case a second time to look inside the call. The list is copied out of the
  // temporary reply, so it stays valid after this statement.
  OJson call = ok("/v1/chat/completions", cases[2].body)["choices"][0]["message"]["tool_calls"];
  ASSERT_EQ(call.size(), 1u);
  EXPECT_EQ(call[0]["type"], "function");
  EXPECT_FALSE(call[0]["id"].get<std::string>().empty());
  EXPECT_EQ(call[0]["function"]["name"], "exec_command");
  // This API carries the arguments as a string that holds JSON. Both sides are parsed so that
  // spacing inside the text makes no difference.
  EXPECT_EQ(OJson::parse(call[0]["function"]["arguments"].get<std::string>()), OJson::parse(kArgs));  // JSON text

  // The thinking model mentions the length of the user's text, 2 for "hi". Its thought arrives
  // beside the content under "reasoning", and with an effort of "none" the key is missing
  // altogether, not empty.
  OJson thought = ok("/v1/chat/completions", {{"model", "velunor/think"}, {"messages", {user("hi")}}});
  EXPECT_THAT(thought["choices"][0]["message"]["reasoning"].get<std::string>(), HasSubstr("The user wrote 2 characters"));
  OJson noThought = ok("/v1/chat/completions",
                       {{"model", "velunor/think"}, {"reasoning_effort", "none"}, {"messages", {user("hi")}}});
  EXPECT_FALSE(noThought["choices"][0]["message"].contains("reasoning"));
}

TEST_F(V1RoutesTest, ChatCompletionsStreamChunksThenDone) {
  start();
  // Asking for usage adds one chunk between the finish and "[DONE]". Counted from the end, the
  // stream is then finish, usage, "[DONE]", which is how the checks below find them.
  auto text = events("/v1/chat/completions", {{"model", "velunor/echo"},
                                              {"stream_options", {{"include_usage", true}}},
                                              {"messages", {user("one two three four")}}});
  // Fatal, because the lines below index from both ends of the list.
  ASSERT_GE(text.size(), 6u);
  EXPECT_EQ(text.back().data, "[DONE]");
  std::string joined;
  // The bound stops before the last event, the "[DONE]" mark, which has no JSON to check.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    OJson c = text[i].json();
    EXPECT_EQ(c["object"], "chat.completion.chunk");
    EXPECT_EQ(c["id"], text[0].json()["id"]);
    // The usage chunk has no choices and is passed over. A delta without content, such as one that
    // carries just tool calls or the finish, adds an empty string.
    if (!c["choices"].empty()) joined += c["choices"][0]["delta"].value("content", "");
  }
  EXPECT_EQ(joined, "one two three four");
  EXPECT_EQ(text[0].json()["choices"][0]["delta"]["role"], "assistant");
  OJson finish = text[text.size() - 3].json();
  EXPECT_EQ(finish["choices"][0]["finish_reason"], "stop");
  OJson usage = text[text.size() - 2].json();
  EXPECT_TRUE(usage["choices"].empty());
  EXPECT_GT(usage["usage"]["completion_tokens"].get<int>(), 1);

  // Two call lines in one message must give two calls in one answer. No usage is asked for here,
  // so the finish chunk is the one directly before "[DONE]".
  auto calls = events("/v1/chat/completions", {{"model", "velunor/tools"},
                                               {"tools", {fnTool("exec_command"), fnTool("read")}},
                                               {"messages", {user(kCall + "\ncall read {\"path\":\"a\"}")}}});
  EXPECT_EQ(calls.back().data, "[DONE]");
  std::vector<OJson> deltas;
  // Gathers the tool call deltas of the whole stream. value() returns a copy, or an empty array
  // for a chunk without calls, so the inner loop does not point into the temporary JSON.
  for (const auto& e : calls)
    if (e.data != "[DONE]")
      for (const auto& tc : e.json()["choices"][0]["delta"].value("tool_calls", OJson::array())) deltas.push_back(tc);
  // Exactly two deltas means that each call arrives whole, with its name and complete arguments,
  // instead of being cut into pieces. The index tells a client which call a delta belongs to.
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[0]["index"], 0);
  EXPECT_EQ(deltas[1]["index"], 1);
  EXPECT_EQ(deltas[1]["function"]["name"], "read");
  EXPECT_EQ(deltas[1]["function"]["arguments"], R"({"path":"a"})");
  EXPECT_EQ(calls[calls.size() - 2].json()["choices"][0]["finish_reason"], "tool_calls");
}

TEST_F(V1RoutesTest, ResponsesAnswerWholeAndTakeFunctionOutputs) {
  start();
  // Here the input is a plain string; the calls below pass a list of typed items instead. The
  // instructions come back in the reply but do not become part of the echoed text.
  OJson echo = ok("/v1/responses", {{"model", "velunor/echo"}, {"instructions", "be brief"}, {"input", "hello there"}});
  EXPECT_EQ(echo["object"], "response");
  EXPECT_EQ(echo["status"], "completed");
  EXPECT_EQ(echo["instructions"], "be brief");
  ASSERT_EQ(echo["output"].size(), 1u);
  EXPECT_EQ(echo["output"][0]["type"], "message");
  EXPECT_EQ(echo["output"][0]["content"][0]["type"], "output_text");
  EXPECT_EQ(echo["output"][0]["content"][0]["text"], "hello there");
  EXPECT_GT(echo["usage"]["input_tokens"].get<int>(), 0);

  OJson tool = {{"type", "function"}, {"name", "exec_command"}, {"parameters", {{"type", "object"}}}};
  // A tool of another type than "function", with no name. It is listed first on purpose of the
  // check: the request must still succeed and the call must go to the function tool behind it.
  OJson hosted = {{"type", "web_search"}};
  OJson asked = {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", kCall}}}}};
  OJson call = ok("/v1/responses", {{"model", "velunor/tools"}, {"tools", {hosted, tool}}, {"input", {asked}}});
  ASSERT_EQ(call["output"].size(), 1u) << call.dump();
  // A reference into call, which has to outlive it.
  const OJson& fc = call["output"][0];
  EXPECT_EQ(fc["type"], "function_call");
  EXPECT_EQ(fc["name"], "exec_command");
  EXPECT_EQ(OJson::parse(fc["arguments"].get<std::string>()), OJson::parse(kArgs));
  EXPECT_FALSE(fc["call_id"].get<std::string>().empty());

  // Plays the second half of a tool round as a client would send it: the question, a reasoning
  // item, the call and its output. Call and output are linked by "c9". The reasoning item must be
  // accepted and must not disturb the answer.
  OJson round = ok("/v1/responses", {{"model", "velunor/tools"},
                                     {"tools", {tool}},
                                     {"input",
                                      {asked,
                                       {{"type", "reasoning"}, {"summary", OJson::array()}},
                                       {{"type", "function_call"}, {"call_id", "c9"}, {"name", "exec_command"}, {"arguments", kArgs}},
                                       {{"type", "function_call_output"}, {"call_id", "c9"}, {"output", "done"}}}}});
  EXPECT_EQ(round["output"][0]["content"][0]["text"], "The tool exec_command returned: \"done\"");

  OJson thought = ok("/v1/responses", {{"model", "velunor/think"}, {"input", "hi"}});
  // The thought is an output item of its own and comes before the message, where chat completions
  // puts it inside the message.
  ASSERT_EQ(thought["output"].size(), 2u);
  EXPECT_EQ(thought["output"][0]["type"], "reasoning");
  EXPECT_THAT(thought["output"][0]["summary"][0]["text"].get<std::string>(), HasSubstr("The user wrote"));
}

TEST_F(V1RoutesTest, ResponsesStreamTypedEvents) {
  start();
  // The text is 13 characters long with its two spaces (3 + 1 + 3 + 1 + 5), the number the thought
  // is expected to name.
  auto ev = events("/v1/responses", {{"model", "velunor/think"}, {"input", "one two three"}});
  std::vector<std::string> kinds;
  std::string text, thought;
  for (size_t i = 0; i < ev.size(); ++i) {
    OJson j = ev[i].json();
    EXPECT_EQ(ev[i].name, j["type"]);  // the event line names the data's type
    // Numbers start at 0 and rise by one over the whole stream, across items, so they equal the
    // position in the list.
    EXPECT_EQ(j["sequence_number"], static_cast<int>(i));
    std::string kind = j["type"];
    if (kind == "response.output_text.delta") text += j["delta"].get<std::string>();
    if (kind == "response.reasoning_summary_text.delta") thought += j["delta"].get<std::string>();
    // Neighbouring events of the same kind are folded into one, so the expected list does not
    // depend on how many deltas the text is cut into. Kinds that return later, such as the second
    // "response.output_item.added", are kept.
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
  }
  EXPECT_EQ(text, "one two three");
  EXPECT_THAT(thought, StartsWith("The user wrote 13 characters"));
  // The reasoning item is opened, filled and closed before the message item opens. The stream ends
  // with "response.completed"; there is no "[DONE]" mark as in chat completions.
  EXPECT_EQ(kinds, (std::vector<std::string>{
                       "response.created", "response.in_progress", "response.output_item.added",
                       "response.reasoning_summary_part.added", "response.reasoning_summary_text.delta",
                       "response.reasoning_summary_text.done", "response.reasoning_summary_part.done",
                       "response.output_item.done", "response.output_item.added", "response.content_part.added",
                       "response.output_text.delta", "response.output_text.done", "response.content_part.done",
                       "response.output_item.done", "response.completed"}));
  // The last event repeats the finished response in full, so a client that ignores the deltas
  // still gets both output items and the usage.
  OJson done = ev.back().json()["response"];
  EXPECT_EQ(done["status"], "completed");
  ASSERT_EQ(done["output"].size(), 2u);
  EXPECT_EQ(done["output"][1]["content"][0]["text"], "one two three");
  EXPECT_GT(done["usage"]["output_tokens"].get<int>(), 1);

  OJson tool = {{"type", "function"}, {"name", "exec_command"}};
  auto calls = events("/v1/responses", {{"model", "velunor/tools"}, {"tools", {tool}}, {"input", kCall}});
  std::vector<std::string> callKinds;
  // Nothing is folded here, so the list below also demands that the arguments come in a single
  // delta.
  for (const auto& e : calls) callKinds.push_back(e.json()["type"]);
  EXPECT_EQ(callKinds, (std::vector<std::string>{"response.created", "response.in_progress", "response.output_item.added",
                                                 "response.function_call_arguments.delta",
                                                 "response.function_call_arguments.done", "response.output_item.done",
                                                 "response.completed"}));
  // Position 5 in the list above is "response.output_item.done", which carries the finished call.
  // Its call_id must be the same one the final response shows, since a client answers the call by
  // that id.
  OJson item = calls[5].json()["item"];
  EXPECT_EQ(item["type"], "function_call");
  EXPECT_EQ(OJson::parse(item["arguments"].get<std::string>()), OJson::parse(kArgs));
  EXPECT_EQ(calls.back().json()["response"]["output"][0]["call_id"], item["call_id"]);
}

// Some releases of the launched agents send their system text as a message among the others: it
// joins the system text, so the model reads the same prompt as with it all in "system".
TEST_F(V1RoutesTest, MessagesTakeASystemMessageAmongTheMessages) {
  start();
  OJson blocks = {{{"type", "text"}, {"text", "use the tools"}}};
  // The system message stands in the middle of the conversation and has block content, while
  // "system" is a plain string. The second request holds the expected result: the two texts joined
  // by a blank line, and the message gone from the list.
  OJson among = ok("/v1/messages", {{"model", "velunor/echo"},
                                    {"max_tokens", 100},
                                    {"system", "be brief"},
                                    {"messages", {user("hi"), {{"role", "assistant"}, {"content", "hi"}},
                                                  {{"role", "system"}, {"content", blocks}}, user("hello")}}});
  OJson joined = ok("/v1/messages", {{"model", "velunor/echo"},
                                     {"max_tokens", 100},
                                     {"system", "be brief\n\nuse the tools"},
                                     {"messages", {user("hi"), {{"role", "assistant"}, {"content", "hi"}}, user("hello")}}});
  EXPECT_EQ(among["content"], OJson::parse(R"([{"type":"text","text":"hello"}])"));
  // The replies show just the echo, so equal input token counts are what tells that both requests
  // led to a prompt of the same size.
  EXPECT_EQ(among["usage"]["input_tokens"], joined["usage"]["input_tokens"]);
  // The system text alone, as its first message.
  OJson only = ok("/v1/messages", {{"model", "velunor/echo"}, {"messages", {{{"role", "system"}, {"content", "rules"}}, user("hello")}}});
  // The echo is the user's text; the system message ahead of it does not leak into the answer.
  EXPECT_EQ(only["content"][0]["text"], "hello");
  // A number is neither a string nor a list of blocks. The error must name the offending message
  // by its position in the list as it was sent, here 0.
  auto bad = post("/v1/messages", {{"model", "velunor/echo"}, {"messages", {{{"role", "system"}, {"content", 3}}, user("x")}}});
  EXPECT_EQ(bad.statusCode, 400);
  EXPECT_THAT(bad.body, HasSubstr("messages[0].content must be a string or a list of blocks"));
}

TEST_F(V1RoutesTest, MessagesAnswerWholeWithToolUseAndResults) {
  start();
  OJson echo = ok("/v1/messages", {{"model", "velunor/echo"}, {"max_tokens", 100}, {"system", "be brief"}, {"messages", {user("hello")}}});
  EXPECT_EQ(echo["type"], "message");
  EXPECT_EQ(echo["role"], "assistant");
  EXPECT_EQ(echo["stop_reason"], "end_turn");
  EXPECT_EQ(echo["content"], OJson::parse(R"([{"type":"text","text":"hello"}])"));
  EXPECT_GT(echo["usage"]["input_tokens"].get<int>(), 0);

  // This API's tool shape: no "type" and no "function" around it, and the schema is called
  // "input_schema".
  OJson tool = {{"name", "Bash"}, {"input_schema", {{"type", "object"}}}};
  OJson asked = user(R"(call Bash {"command":"echo hi"})");
  OJson use = ok("/v1/messages", {{"model", "velunor/tools"}, {"tools", {tool}}, {"messages", {asked}}});
  EXPECT_EQ(use["stop_reason"], "tool_use");
  ASSERT_EQ(use["content"].size(), 1u);
  EXPECT_EQ(use["content"][0]["type"], "tool_use");
  EXPECT_EQ(use["content"][0]["name"], "Bash");
  // Unlike the arguments of the other two APIs, the input is a JSON object and not a string
  // holding JSON, so it is compared without parsing.
  EXPECT_EQ(use["content"][0]["input"], OJson::parse(R"({"command":"echo hi"})"));

  // Sends the runner's own tool_use block back unchanged and refers to its id, so the ids it hands
  // out must be usable in the next request. The result shares its message with a text, "go on",
  // and the answer must still report the result.
  OJson round = ok("/v1/messages",
                   {{"model", "velunor/tools"},
                    {"tools", {tool}},
                    {"messages",
                     {asked,
                      {{"role", "assistant"}, {"content", {use["content"][0]}}},
                      {{"role", "user"},
                       {"content",
                        {{{"type", "tool_result"}, {"tool_use_id", use["content"][0]["id"]}, {"content", {{{"type", "text"}, {"text", "hi"}}}}},
                         {{"type", "text"}, {"text", "go on"}}}}}}}});
  EXPECT_EQ(round["content"][0]["text"], "The tool Bash returned: \"hi\"");

  OJson thought = ok("/v1/messages", {{"model", "velunor/think"}, {"messages", {user("hi")}}});
  ASSERT_EQ(thought["content"].size(), 2u);
  EXPECT_EQ(thought["content"][0]["type"], "thinking");
  // With thinking disabled the block is left out, so the text is the sole block. The request
  // before it does not mention thinking and gets both.
  OJson quiet = ok("/v1/messages", {{"model", "velunor/think"}, {"thinking", {{"type", "disabled"}}}, {"messages", {user("hi")}}});
  EXPECT_EQ(quiet["content"].size(), 1u);
}

TEST_F(V1RoutesTest, MessagesStreamContentBlocks) {
  start();
  OJson tool = {{"name", "Bash"}, {"input_schema", {{"type", "object"}}}};
  // The second call has empty arguments and must still get its own start, delta and stop, like the
  // first.
  auto ev = events("/v1/messages", {{"model", "velunor/tools"},
                                    {"tools", {tool}},
                                    {"messages", {user("call Bash {\"command\":\"ls\"}\ncall Bash {}")}}});
  std::vector<std::string> kinds;
  for (const auto& e : ev) {
    EXPECT_EQ(e.name, e.json()["type"]);
    kinds.push_back(e.name);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"message_start", "content_block_start", "content_block_delta",
                                             "content_block_stop", "content_block_start", "content_block_delta",
                                             "content_block_stop", "message_delta", "message_stop"}));
  // The positions follow the list above: 1 and 2 are the start and delta of the first block, 4 is
  // the start of the second, 7 is the message_delta with the stop reason.
  EXPECT_EQ(ev[1].json()["index"], 0);
  EXPECT_EQ(ev[1].json()["content_block"]["type"], "tool_use");
  EXPECT_EQ(ev[2].json()["delta"]["type"], "input_json_delta");
  // While streaming, the input travels as JSON text, here complete in one delta.
  EXPECT_EQ(ev[2].json()["delta"]["partial_json"], R"({"command":"ls"})");
  EXPECT_EQ(ev[4].json()["index"], 1);
  EXPECT_EQ(ev[7].json()["delta"]["stop_reason"], "tool_use");

  auto text = events("/v1/messages", {{"model", "velunor/think"}, {"messages", {user("one two three")}}});
  std::string joined, thought;
  for (const auto& e : text) {
    // Events without a delta give an empty object, and a delta whose type is neither of the two
    // below adds nothing, so the loop can run over the whole stream.
    OJson d = e.json().value("delta", OJson::object());
    if (d.value("type", "") == "text_delta") joined += d["text"].get<std::string>();
    if (d.value("type", "") == "thinking_delta") thought += d["thinking"].get<std::string>();
  }
  EXPECT_EQ(joined, "one two three");
  EXPECT_THAT(thought, StartsWith("The user wrote"));
  EXPECT_EQ(text[text.size() - 2].json()["delta"]["stop_reason"], "end_turn");
}

TEST_F(V1RoutesTest, ErrorsTakeEachAPIsShape) {
  // The ":cloud" model can be pulled like the other. The refusal comes when it is asked to answer,
  // as the 401 case below expects.
  start({"velunor/echo", "velunor/echo:cloud"});
  struct Case {
    std::string name;
    std::string body;  // raw request text
    int status;
    std::string type;
    std::string message;  // a part of it
  };
  // One request text serves all three routes, so the bodies carry both "messages" and "input", and
  // the tool entry combines the three APIs' ways to describe a tool. "velunor/tools" is
  // deliberately not pulled in this test, which gives the 404.
  const std::vector<Case> cases = {
      {"not pulled", R"({"model":"velunor/tools","messages":[{"role":"user","content":"x"}],"input":"x"})", 404,
       "not_found_error", "model \"velunor/tools\" not found, try pulling it first"},
      {"missing body", "", 400, "invalid_request_error", "missing request body"},
      {"broken JSON", "{", 400, "invalid_request_error", "invalid request body"},
      {"no model", R"({"messages":[{"role":"user","content":"x"}],"input":"x"})", 400, "invalid_request_error",
       "model is required"},
      {"a name leaving the store", R"({"model":"../x","messages":[{"role":"user","content":"x"}],"input":"x"})", 400,
       "invalid_request_error", "invalid model name"},
      {"tools for a model without them",
       R"({"model":"velunor/echo","messages":[{"role":"user","content":"x"}],"input":"x",)"
       R"("tools":[{"type":"function","name":"t","function":{"name":"t"},"input_schema":{}}]})",
       400, "invalid_request_error", "\"velunor/echo\" does not support tools"},
      {"a remote model without a user", R"({"model":"velunor/echo:cloud","messages":[{"role":"user","content":"x"}],"input":"x"})",
       401, "authentication_error", "sign in"},
      {"messages of the wrong type", R"({"model":"velunor/echo","messages":"x","input":7})", 400, "invalid_request_error",
       "must be"},
  };
  for (std::string route : {"/v1/chat/completions", "/v1/responses", "/v1/messages"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(route + ": " + c.name);
      // Uses send() and not post(), because the empty body and the lone "{" could not be produced
      // from a JSON value.
      auto resp = send("POST", route, c.body);
      EXPECT_EQ(resp.statusCode, c.status) << resp.body;
      OJson j = base::json::parseOrdered(resp.body).value_or(OJson());
      if (route == "/v1/messages") {
        EXPECT_EQ(j["type"], "error");
        EXPECT_EQ(j["error"]["type"], c.type);
      } else {
        EXPECT_EQ(j["error"]["type"], c.type);
        // Both keys must be present even when they hold null; their values are not checked.
        EXPECT_TRUE(j["error"].contains("param") && j["error"].contains("code"));
      }
      EXPECT_THAT(j["error"]["message"].get<std::string>(), HasSubstr(c.message));
    }
  }

  // What one API alone refuses.
  auto remoteImage = post("/v1/chat/completions",
                          {{"model", "velunor/echo"},
                           {"messages", {{{"role", "user"}, {"content", {{{"type", "image_url"}, {"image_url", {{"url", "https://example.com/a.png"}}}}}}}}}});
  // An image given by a web address is refused, while the same field with a data URL is accepted
  // in the whole-answer test above.
  EXPECT_EQ(remoteImage.statusCode, 400);
  EXPECT_THAT(remoteImage.body, HasSubstr("data: URLs"));
  auto previous = post("/v1/responses", {{"model", "velunor/echo"}, {"previous_response_id", "resp_1"}, {"input", "x"}});
  EXPECT_EQ(previous.statusCode, 400);
  EXPECT_THAT(previous.body, HasSubstr("previous_response_id is not supported"));
  // The role "tool" is valid in chat completions. Here tool results travel inside user messages,
  // so the role is refused and the error lists the accepted ones.
  auto role = post("/v1/messages", {{"model", "velunor/echo"}, {"messages", {{{"role", "tool"}, {"content", "x"}}}}});
  EXPECT_EQ(role.statusCode, 400);
  EXPECT_EQ(OJson::parse(role.body)["error"]["message"], "messages[0].role must be \"user\", \"assistant\" or \"system\"");
  EXPECT_EQ(send("GET", "/v1/messages").statusCode, 405);
}

TEST_F(V1RoutesTest, ForeignPagesAndHostsAreRefusedHereToo) {
  start({"velunor/echo"});
  const std::string body = base::json::write(OJson{{"model", "velunor/echo"}, {"messages", {user("x")}}});
  // The request still goes to the runner's real address; only the named header is changed. A page
  // on localhost passes whatever its port, here 5173, while a foreign origin or a foreign host
  // name gives 403.
  struct Case {
    std::string header, value;
    int status;
  } cases[] = {
      {"Origin", "http://localhost:5173", 200},
      {"Origin", "https://evil.example", 403},
      {"Host", "evil.example:11435", 403},
  };
  for (std::string route : {"/v1/chat/completions", "/v1/messages", "/v1/models"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(route + " " + c.value);
      // Each header is tried on each route. The model list is a GET without a body; the other two
      // share one POST body, since both read "messages".
      http::ClientRequest req{.method = route == "/v1/models" ? "GET" : "POST", .url = url(route), .body = route == "/v1/models" ? "" : body};
      req.header.set(c.header, c.value);
      auto resp = client.send(bg, req);
      ASSERT_TRUE(resp.has_value());
      EXPECT_EQ(resp->statusCode, c.status) << resp->body;
    }
  }
}

}  // namespace
}  // namespace velunor::runner
