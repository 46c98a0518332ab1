// Prompt enhancement: one non-streamed turn that rewrites the draft in the message box.
#include <nlohmann/json.hpp>

#include "api/types.hpp"
#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "app/ui/chat/chat_routes.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/providers/providers.hpp"
#include "app/ui/providers/remote_chat.hpp"
#include "app/ui/server.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::ui {

namespace {

// Asks for the bare prompt text because the reply goes back to the caller as it is, apart from
// trimming.
constexpr std::string_view kEnhanceSystemText =
    "You improve prompts for Velunor AI. Rewrite the user's draft into a clearer, stronger, more actionable "
    "prompt. Keep the user's intent, constraints, file paths, brand names, models, and important technical "
    "details. Do not change the requested task. Return only the improved prompt text with no commentary, bullets, "
    "labels, markdown, or quote marks.";

constexpr auto kEnhanceLimit = std::chrono::seconds(90);

}  // namespace

// Validates the body, picks the provider from the model id, runs one turn and answers with an
// enhancedPrompt field. Failures are returned as errors before anything is written to w.
base::Result<> velunorPromptEnhance(Server& s, http::ResponseWriter& w, http::Request& r) {
  std::string prompt, model;
  {
    auto body = r.readBody();
    auto j = body ? base::json::parseOrdered(*body) : base::Result<nlohmann::ordered_json>(base::fail(body.error()));
    // Each read runs only if the one before it succeeded, so the first failure is the one
    // reported.
    base::Result<> read = j ? base::json::checkRecord(*j, "velunorPromptEnhanceRequest") : base::fail(j.error());
    if (read) read = base::json::readString(*j, "velunorPromptEnhanceRequest", "prompt", prompt);
    if (read) read = base::json::readString(*j, "velunorPromptEnhanceRequest", "model", model);
    if (!read) return base::fail(read.error().wrap("invalid request body"));
  }
  // Trimmed before the checks, so a prompt or model of spaces alone is refused like an empty one.
  prompt = std::string(base::trimSpace(prompt));
  model = std::string(base::trimSpace(model));
  if (prompt.empty()) return base::fail("prompt is required");
  if (model.empty()) return base::fail("model is required");
  auto cfgRead = s.Store.VelunorConfig();
  if (cfgRead.Error) return base::fail(cfgRead.Error->wrap("failed to load Velunor config"));
  const auto& cfg = cfgRead.Config;

  api::ChatRequest req;
  req.model = model;
  req.messages = {api::Message{.role = "system", .content = std::string(kEnhanceSystemText)},
                  api::Message{.role = "user", .content = prompt}};
  req.stream = false;
  auto [ctx, cancel] = r.context().withTimeout(kEnhanceLimit);
  // Calls cancel on every way out of the function, the early error returns included, so the
  // timeout context does not outlive the request.
  struct cancelOnExit {
    std::function<void()> fn;
    ~cancelOnExit() { fn(); }
  } guard{cancel};

  api::ChatResponse reply;
  if (configuredModelProviderName(model, cfg) == "tarnik") {
    auto client = inferenceClientForModel(s, model, cfg);
    if (!client) return base::fail(client.error());
    // The client's own name for the model replaces the id the caller sent.
    req.model = client->Name;
    // Each line overwrites the last one instead of being appended. That fits only because stream
    // is false; with streaming on, just the final piece would survive.
    auto sent = client->Client.Chat(ctx, req, [&](const api::ChatResponse& line) -> base::Result<> {
      reply = line;
      return {};
    });
    if (!sent) return sent;
  } else {
    auto got = chatWithConfiguredProvider(ctx, req, cfg);
    if (!got) return base::fail(got.error());
    reply = std::move(*got);
  }
  std::string text(base::trimSpace(reply.message.content));
  // A blank reply gives the trimmed draft back, so a successful call never returns an empty
  // prompt.
  if (text.empty()) text = prompt;
  return writeJSON(w, nlohmann::ordered_json{{"enhancedPrompt", text}});
}

}  // namespace velunor::ui
