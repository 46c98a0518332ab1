// A chat turn for a remote model: the tool history paired by id, the provider picked from the
// configuration, and the paired phone's health checked before it is asked.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "app/store/live_config.hpp"
#include "app/ui/providers/phone_bridge.hpp"
#include "app/ui/providers/provider_addresses.hpp"
#include "app/ui/providers/provider_catalogues.hpp"
#include "app/ui/providers/provider_requests.hpp"
#include "app/ui/providers/providers.hpp"
#include "app/ui/providers/remote_chat.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "net/http/url.hpp"

namespace velunor::ui {

namespace {

// A call still waiting for its result. Entries are kept in call order, so the front one is the
// oldest unanswered call.
struct pendingToolCall {
  std::string id;
  std::string name;
};

}  // namespace

// Works in two passes on copies, leaving the input untouched. The first pass fills in blank call
// ids and matches each result to a pending call; the second strips unanswered calls, which are
// known only once the whole history has been read.
std::vector<api::Message> normalizeRemoteToolMessages(const std::vector<api::Message>& messages) {
  std::vector<api::Message> out;
  std::vector<pendingToolCall> pending;
  std::set<std::string> answered;
  int n = 0;
  for (const auto& m : messages) {
    if (m.role == "assistant" && !m.toolCalls.empty()) {
      // Counts only assistant messages that carry calls, so each generated id is distinct: the
      // second call of the first such message becomes call_velunor_1_2.
      n++;
      api::Message copy = m;
      for (size_t k = 0; k < copy.toolCalls.size(); k++) {
        auto& call = copy.toolCalls[k];
        if (base::isBlank(call.id)) call.id = fmt::format("call_velunor_{}_{}", n, k + 1);
        // Queued after the id is filled in, so the pending entry and the copy sent out agree. The
        // name serves results that arrive without an id.
        pending.push_back({call.id, call.function.name});
      }
      out.push_back(std::move(copy));
      continue;
    }
    if (m.role != "tool") {
      out.push_back(m);
      continue;
    }
    // A result goes out only with the call it answers.
    auto take = [&](auto it) {
      api::Message copy = m;
      // A result matched by name or position had a blank id of its own, so it takes the call's id
      // here.
      copy.toolCallID = it->id;
      answered.insert(it->id);
      // Removing the entry lets a call be answered once. It invalidates `it`, so the id has to be
      // read before this.
      pending.erase(it);
      out.push_back(std::move(copy));
    };
    // A result that names an id must match a pending call exactly. With no match it is dropped,
    // without falling back to name or position.
    if (!base::isBlank(m.toolCallID)) {
      auto it = std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p.id == m.toolCallID; });
      if (it != pending.end()) take(it);
      continue;
    }
    if (pending.empty()) continue;
    // Without an id, the first pending call of the same name wins, otherwise the oldest. With
    // "search" and "fetch" pending, a result named "Fetch" answers the second, and one named
    // "other" answers the first.
    auto it = pending.begin();
    if (!m.toolName.empty()) {
      auto named = std::find_if(pending.begin(), pending.end(),
                                [&](const auto& p) { return base::equalFold(p.name, m.toolName); });
      if (named != pending.end()) it = named;
    }
    take(it);
  }
  // Calls whose result never came are not sent either: providers refuse a call without its result.
  for (auto& m : out) {
    if (m.role != "assistant" || m.toolCalls.empty()) continue;
    // The message itself stays even when it loses all its calls, so its remaining content is still
    // sent.
    std::erase_if(m.toolCalls, [&](const api::ToolCall& c) { return !answered.contains(c.id); });
  }
  return out;
}

namespace {

constexpr std::string_view kPhoneHeavyModel =
    "Velunor Connect lost the phone-side runtime during inference. This usually means the selected mobile model is "
    "too heavy for the phone right now. Open Velunor Connect on the phone, switch to the recommended model, keep the "
    "app active, then try again";

// The phone bridge's health, under its own 5-second deadline.
base::Result<> checkPhoneHealth(const base::Context& ctx, const std::string& bridge) {
  auto [hctx, cancel] = ctx.withTimeout(std::chrono::seconds(5));
  http::ClientRequest req;
  req.url = bridge + "/v1/health";
  if (!http::parseURL(req.url)) {
    cancel();
    return {};  // the chat below reports the malformed address
  }
  auto resp = sendCapped(api::HTTPTransport(http::ClientOptions{}), hctx, req, 2 * kMiB);
  cancel();
  if (!resp)
    return base::fail(resp.error().rewrap(
        "Velunor Connect is paired, but the phone bridge is not accepting local requests yet. Open Velunor Connect on "
        "your phone and keep it active, then try again. " +
        resp.error().message()));
  if (!isSuccess(resp->statusCode))
    return base::fail(fmt::format(
        "Velunor Connect is paired, but the phone bridge health check returned {}. Open Velunor Connect on your phone "
        "and keep it active, then try again.",
        resp->status));
  // An empty body, or one that is not a JSON object, passes: after a success status, only an
  // explicit runtimeReady of false blocks the chat.
  if (resp->body.empty()) return {};
  auto j = base::json::parse(resp->body);
  if (!j || !j->is_object()) return {};
  auto ready = j->find("runtimeReady");
  if (ready == j->end() || !ready->is_boolean() || ready->get<bool>()) return {};
  std::string issue;
  if (auto it = j->find("issue"); it != j->end() && it->is_string()) issue = base::trim(it->get<std::string>());
  // Covers an issue that is missing, not text, or blank after trimming.
  if (issue.empty()) issue = "The selected mobile model is not ready on the phone yet.";
  return base::fail(fmt::format(
      "Velunor Connect is paired, but the phone runtime is not ready yet. {} Open Velunor Connect on the phone, use the "
      "recommended mobile profile, then try again.",
      issue));
}

base::Result<api::ChatResponse> phoneChat(const base::Context& ctx, const api::ChatRequest& req,
                                          const store::VelunorConfig& cfg) {
  std::string bridge = velunorConnectBridgeURL(cfg);
  if (bridge.empty()) return base::fail("Velunor Connect is paired, but the phone bridge URL is not available yet");
  // Checked first so that a phone that is unreachable or not ready yields its own instructions and
  // no chat request is sent.
  if (auto ok = checkPhoneHealth(ctx, bridge); !ok) return std::unexpected(ok.error());
  auto resp = openAICompatibleChat(ctx, "Velunor Connect", "", bridge + "/v1", velunorConnectRequest(req));
  // Lower-casing lets "EOF" and "unexpected EOF" both match. Other errors are returned unchanged.
  if (!resp && base::contains(base::toLowerUnicode(resp.error().message()), "eof"))
    return base::fail(resp.error().rewrap(std::string(kPhoneHeavyModel)));
  return resp;
}

}  // namespace

base::Result<api::ChatResponse> chatWithConfiguredProvider(const base::Context& ctx, const api::ChatRequest& req,
                                                           const store::VelunorConfig& cfg) {
  api::ChatRequest copy = req;
  // Done before the provider is chosen, so every branch below sends the paired history.
  copy.messages = normalizeRemoteToolMessages(req.messages);
  std::string provider = configuredModelProviderName(copy.model, cfg);

  // Rows only point at the addresses and at the keys inside cfg, so they must not outlive this
  // call.
  struct Compatible {
    std::string_view id, label;
    const ProviderAddress* address;
    std::string_view path;
    const std::string* key;
  };
  const Compatible compatible[] = {
      {"openai", "OpenAI", &kOpenAIAddress, "/v1", &cfg.OpenAIAPIKey},
      {"googleai", "Google AI", &kGoogleAIAddress, "/v1beta/openai", &cfg.GoogleAIAPIKey},
      {"xai", "xAI", &kXAIAddress, "/v1", &cfg.XAIAPIKey},
      {"huggingface", "Hugging Face", &kHuggingFaceAddress, "/v1", &cfg.HuggingFaceAPIKey},
      {"puter", "Puter", &kPuterAddress, "/puterai/openai/v1", &cfg.PuterAuthToken},
  };
  for (const auto& c : compatible) {
    if (provider != c.id) continue;
    auto base = providerURL(*c.address, c.path);
    // An address that cannot be resolved ends the turn before anything is sent.
    if (!base) return std::unexpected(base.error());
    return openAICompatibleChat(ctx, c.label, *c.key, *base, copy);
  }
  if (provider == "airllm") return openAICompatibleChat(ctx, "AirLLM", "", airLLMBaseURL(cfg), copy);
  if (provider == "velunorconnect") return phoneChat(ctx, copy, cfg);
  if (provider == "claude") return anthropicChat(ctx, copy, cfg);
  if (provider == "openrouter") return openRouterChat(ctx, copy, cfg);
  // Reached when the provider name matches no branch above.
  return base::fail(fmt::format("unsupported provider for model {}", base::quote(copy.model)));
}

}  // namespace velunor::ui
