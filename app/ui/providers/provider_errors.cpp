/*
 * Turns a failed provider call into the error event the user sees, through a chain of rules in
 * which the first match returns. errorEventForProvider looks at a carried 401 and at key phrases
 * first, then at credit limits, failed downloads and lost connections, and falls back to the raw
 * message. The wording comes from a constant table looked up by the normalised provider id. Key
 * and limit phrases are matched against a lowercased copy of the message, network phrases against
 * the message as it came.
 */
#include "app/ui/providers/provider_errors.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <span>

#include "api/errors.hpp"
#include "app/ui/providers/providers.hpp"
#include "base/text.hpp"

namespace velunor::ui {

namespace {

// The views point at string literals, so a row owns nothing and stays valid for the life of the
// program. displayName is spliced into sentences, while limitText is a whole message.
struct ProviderErrorTexts {
  std::string_view id;
  std::string_view displayName;
  std::string_view authCode;
  std::string_view limitText;
  std::string_view limitCode;
};

// Ids must be lower case, because the lookup key is lowercased first. The size must match the
// rows: a spare element would have an empty id, and textsFor("") would return that blank row
// instead of kOtherProvider.
constexpr std::array<ProviderErrorTexts, 8> kProviderErrorTexts = {{
    {"xai", "Grok / xAI", "xai_unauthorized",
     "Grok / xAI hit a usage or billing limit. Check your xAI account or switch providers to continue.",
     "xai_usage_limit_upgrade"},
    {"puter", "Puter", "puter_unauthorized",
     "Puter hit a usage or authentication limit. Reconnect your Puter account or switch providers to continue.",
     "puter_usage_limit_upgrade"},
    {"tarnik", "Velunor model runner", "tarnik_unauthorized",
     "You've reached your Tarnik cloud usage limit. Upgrade your Tarnik plan or switch models to continue.",
     "tarnik_usage_limit_upgrade"},
    {"openai", "OpenAI", "openai_unauthorized",
     "OpenAI hit a usage or billing limit. Check your OpenAI account or switch providers to continue.",
     "openai_usage_limit_upgrade"},
    {"airllm", "AirLLM", "airllm_unauthorized",
     "AirLLM bridge hit a limit or is not reachable. Check the local bridge and try again.",
     "airllm_usage_limit_upgrade"},
    {"claude", "Claude AI", "claude_unauthorized",
     "Claude AI hit a usage or billing limit. Check your Anthropic credits or switch providers to continue.",
     "claude_usage_limit_upgrade"},
    {"openrouter", "OpenRouter", "openrouter_unauthorized",
     "Your OpenRouter credits are exhausted. Add credits or switch back to Tarnik to continue.",
     "openrouter_usage_limit_upgrade"},
    {"velunorconnect", "Velunor Connect", "velunorconnect_unavailable",
     "Velunor Connect is paired, but the phone bridge is not ready to run local prompts yet. Open Velunor Connect "
     "on your phone, install a mobile model, and start the bridge.",
     "velunorconnect_usage_limit_upgrade"},
}};
// The empty id is a marker that reachName reads as "no row for this provider". An unlisted
// "huggingface" with a 401 thus reads "Could not verify your cloud sign-in".
constexpr ProviderErrorTexts kOtherProvider = {"", "cloud", "cloud_unauthorized",
                                               "You've reached your usage limit, please upgrade to continue.",
                                               "usage_limit_upgrade"};

// Matches exactly, so callers trim and lowercase the id first. A miss gives the fallback row,
// which leaves no null to check.
const ProviderErrorTexts& textsFor(std::string_view id) {
  for (const auto& t : kProviderErrorTexts)
    if (t.id == id) return t;
  return kOtherProvider;
}

using Words = std::span<const std::string_view>;

constexpr std::string_view kKeyProviders[] = {"openrouter", "claude", "openai", "airllm", "puter", "xai"};
// Compared with lowercased text, so a phrase with a capital letter would never match here.
constexpr std::string_view kKeyPhrases[] = {"api key is required", "auth token", "invalid api key", "unauthorized",
                               "incorrect api key"};
constexpr std::string_view kLimitPhrases[] = {"payment required", "insufficient credits", "out of credits", "usage limit"};
// Compared with the text as it came, so case counts. "operation timed out" contains none of these
// and has its own rule in errorEventForProvider.
constexpr std::string_view kNetworkPhrases[] = {"connection refused", "no such host",          "timeout",
                                   "network is unreachable", "connection reset", "connection timed out",
                                   "temporary failure", "dial tcp",            "i/o timeout",
                                   "context deadline exceeded", "broken pipe"};

// Words of a peer that hung up in the middle of a reply.
constexpr std::string_view kHangUpPhrases[] = {"unexpected EOF", "connection reset", "broken pipe"};

// Names for the providers the table above calls "cloud".
constexpr std::pair<std::string_view, std::string_view> kOtherNames[] = {
    {"googleai", "Google AI"}, {"huggingface", "Hugging Face"}, {"velunor", "Velunor's web service"}};

std::string reachName(std::string_view p, const ProviderErrorTexts& t) {
  if (!t.id.empty()) return std::string(t.displayName);
  for (const auto& [id, name] : kOtherNames)
    if (id == p) return std::string(name);
  return "The provider";
}

// The scheme, host and port of the first quoted address in a transport error ("Post
// \"http://host:port/path\": ..."), or "its address" when the text names none.
std::string quotedOrigin(std::string_view msg) {
  // The opening quote is part of the needle, so a bare address is passed over. An http address
  // wins over an https one wherever the two stand in the text.
  for (std::string_view scheme : {"\"http://", "\"https://"}) {
    auto at = msg.find(scheme);
    if (at == std::string_view::npos) continue;
    std::string_view rest = msg.substr(at + 1);
    auto hostStart = rest.find("//") + 2;
    auto end = rest.find_first_of("/\"?#", hostStart);
    return std::string(rest.substr(0, end));
  }
  return "its address";
}

// The text without the addresses a transport error names (a quoted URL, host:port), whose digits
// say nothing of a payment.
std::string withoutAddresses(std::string_view msg) {
  std::string out;
  for (size_t i = 0; i < msg.size();) {
    if (msg[i] == '"' && (msg.substr(i + 1, 7) == "http://" || msg.substr(i + 1, 8) == "https://")) {
      size_t end = msg.find('"', i + 1);
      // An address whose quote is never closed takes the rest of the text with it.
      i = end == std::string_view::npos ? msg.size() : end + 1;
      continue;
    }
    // ":<digits>" after a host is a port.
    if (msg[i] == ':' && i > 0 && (std::isalnum(static_cast<unsigned char>(msg[i - 1])) || msg[i - 1] == ']') &&
        i + 1 < msg.size() && std::isdigit(static_cast<unsigned char>(msg[i + 1]))) {
      ++i;
      while (i < msg.size() && std::isdigit(static_cast<unsigned char>(msg[i]))) ++i;
      continue;
    }
    out.push_back(msg[i++]);
  }
  return out;
}

// The HTTP status an error carries through its wrapping, 0 when it carries none.
int carriedStatus(const base::Error& err) {
  if (auto* a = err.as<api::AuthorizationError>()) return a->statusCode;
  if (auto* s = err.as<api::StatusError>()) return s->statusCode;
  return 0;
}

}  // namespace

bool isNetworkError(std::string_view text) { return containsAny(text, kNetworkPhrases); }

responses::ErrorEvent errorEventForProvider(const base::Error& err, std::string_view provider) {
  std::string p = base::toLowerUnicode(base::trimSpace(provider));
  const std::string& msg = err.message();
  std::string lmsg = base::toLowerUnicode(msg);
  // Without a provider the message itself is searched for a name; if neither is found, p stays
  // empty and the unreachable rules below are skipped.
  if (p.empty()) {
    if (base::contains(lmsg, "openrouter")) p = "openrouter";
    else if (base::contains(lmsg, "tarnik")) p = "tarnik";
  }
  const ProviderErrorTexts& t = textsFor(p);
  responses::ErrorEvent ev;

  // Stands before the key phrases because a 401 may well say "unauthorized", which would turn a
  // sign-in problem into a request for an API key.
  if (auto* a = err.as<api::AuthorizationError>(); a && a->statusCode == 401) {
    ev.Error = fmt::format("Could not verify your {} sign-in. Please sign in and try again.", t.displayName);
    ev.Code = t.authCode;
    ev.Details = p;
    return ev;
  }
  bool keyProvider = false;
  for (std::string_view k : kKeyProviders) keyProvider = keyProvider || k == p;
  if (keyProvider && containsAny(lmsg, kKeyPhrases)) {
    ev.Error = fmt::format(
        "{0} needs a valid API key before this model can run. Save or update your {0} key and try again.",
        t.displayName);
    ev.Code = t.authCode;
    ev.Details = p;
    return ev;
  }
  // An error that carries its HTTP status is judged by it, not by a "402" somewhere in its text
  // (a port, a byte count).
  int status = carriedStatus(err);
  // Below 400, which includes the 0 for no status, the text decides. A 502 naming port 40213 is no
  // payment error, yet a 400 saying "Out of credits" still matches through the phrases.
  bool paymentStatus = status >= 400 ? status == 402 : base::contains(withoutAddresses(msg), "402");
  if (paymentStatus || containsAny(lmsg, kLimitPhrases)) {
    ev.Error = t.limitText;
    ev.Code = t.limitCode;
    ev.Details = p;
    return ev;
  }
  // Must come before the runner rules, since a pull that fails with "dial tcp" for tarnik would
  // otherwise be reported as an unreachable runner.
  if (base::startsWith(msg, "pull model manifest") && isNetworkError(msg)) {
    ev.Error = "Unable to download model. Please check your internet connection to download the model for offline use.";
    ev.Code = "offline_download_error";
    return ev;
  }
  if (base::contains(msg, "operation timed out")) {
    ev.Error = "Connection lost";
    ev.Code = "turbo_connection_lost";
    return ev;
  }
  // Transport failures in words: who could not be reached, where, and what to do.
  const bool hungUp = containsAny(msg, kHangUpPhrases);
  // Tested before the network rule, because "connection reset" and "broken pipe" are in both
  // phrase lists.
  if (p == "tarnik" && hungUp) {
    ev.Error = "The model runner stopped while answering; it was restarted. Resend the message to try again.";
    ev.Code = "runner_stopped";
    ev.Details = p;
    return ev;
  }
  if (p == "tarnik" && isNetworkError(msg)) {
    ev.Error = fmt::format("The model runner cannot be reached at {}; it restarts by itself, so try again in a moment.",
                           quotedOrigin(msg));
    ev.Code = "runner_unreachable";
    ev.Details = p;
    return ev;
  }
  if (!p.empty() && (hungUp || isNetworkError(msg))) {
    // The dereference relies on unreachableInWords making the same test as the condition above; if
    // the two drift apart, this reads an empty optional.
    ev.Error = *unreachableInWords(msg, p);
    ev.Code = "provider_unreachable";
    ev.Details = p;
    return ev;
  }
  ev.Error = msg;
  ev.Details = p;
  return ev;
}

std::optional<std::string> unreachableInWords(std::string_view msg, std::string_view provider) {
  if (!containsAny(msg, kHangUpPhrases) && !isNetworkError(msg)) return std::nullopt;
  // Normalised again here because other callers may pass an id in its raw form.
  std::string p = base::toLowerUnicode(base::trimSpace(provider));
  return fmt::format("{} cannot be reached at {}; check the address or try again.", reachName(p, textsFor(p)),
                     quotedOrigin(msg));
}

}  // namespace velunor::ui
