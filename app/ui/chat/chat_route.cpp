// The chat route: one user message answered as a stream of JSON lines. It stores the message,
// prepares the model (pulling a missing local one), registers the request's tools and runs the
// tool loop, one model request per pass, until a pass runs no tool.
#include "app/ui/chat/chat_route.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <future>
#include <optional>
#include <system_error>
#include <nlohmann/json.hpp>

#include "api/types.hpp"
#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "app/tools/hidden_browser_session.hpp"
#include "app/tools/registry.hpp"
#include "app/tools/text_browser.hpp"
#include "app/ui/chat/automation_messages.hpp"
#include "app/ui/chat/chat_routes.hpp"
#include "app/ui/chat/chat_stream.hpp"
#include "app/ui/chat/chats.hpp"
#include "app/ui/chat/context_budget.hpp"
#include "app/ui/chat/goal_mode.hpp"
#include "app/ui/chat/history_reader.hpp"
#include "app/ui/chat/offline_brain_chat.hpp"
#include "app/ui/chat/refusal.hpp"
#include "app/ui/chat/request_assembly.hpp"
#include "app/ui/chat/request_settings.hpp"
#include "app/ui/chat/tool_registration.hpp"
#include "app/ui/chat/working_dir_adoption.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/local_access.hpp"
#include "app/ui/providers/provider_errors.hpp"
#include "app/ui/providers/provider_models.hpp"
#include "app/ui/providers/providers.hpp"
#include "app/ui/providers/remote_chat.hpp"
#include "app/ui/runner_client.hpp"
#include "app/ui/server.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;

std::string normalizeAutomationMode(std::string_view mode) {
  return base::toLowerUnicode(base::trimSpace(mode)) == "full" ? "full" : "background";
}

std::vector<api::Message> prependHiddenSystemContext(std::vector<api::Message> messages, std::string_view text) {
  auto trimmed = base::trimSpace(text);
  if (trimmed.empty()) return messages;
  std::vector<api::Message> out;
  out.reserve(messages.size() + 1);
  out.push_back(api::Message{.role = "system", .content = std::string(trimmed)});
  for (auto& m : messages) out.push_back(std::move(m));
  return out;
}

base::Result<chatRouteRequest> chatRouteRequest::fromJson(std::string_view body) {
  auto j = base::json::parseOrdered(body);
  if (!j) return base::fail(j.error());
  chatRouteRequest req;
  if (!j->is_object()) return base::fail(fmt::format("cannot read ChatRequest: expected object, got {}", base::json::typeName(*j)), base::ErrorKind::Parse);
  constexpr std::string_view rec = "ChatRequest";
  auto str = [&](const char* key, std::string& out) { return base::json::readString(*j, rec, key, out); };
  auto flag = [&](const char* key, bool& out) -> base::Result<> {
    const auto* v = base::json::member(*j, key);
    if (!v) return {};
    if (!v->is_boolean()) return base::fail(base::json::memberTypeError(rec, key, "bool", *v));
    out = v->get<bool>();
    return {};
  };
  if (auto r = str("model", req.Model); !r) return base::fail(r.error());
  if (auto r = str("prompt", req.Prompt); !r) return base::fail(r.error());
  if (auto r = str("continuation_context", req.ContinuationContext); !r) return base::fail(r.error());
  if (auto r = str("automation_mode", req.AutomationMode); !r) return base::fail(r.error());
  if (auto r = flag("web_search", req.WebSearch); !r) return base::fail(r.error());
  if (auto r = flag("file_tools", req.FileTools); !r) return base::fail(r.error());
  if (auto r = flag("forceUpdate", req.ForceUpdate); !r) return base::fail(r.error());
  if (const auto* v = base::json::member(*j, "index")) {
    if (!v->is_number_integer()) return base::fail(base::json::memberTypeError(rec, "index", "int", *v));
    req.Index = v->get<int64_t>();
  }
  if (const auto* v = base::json::member(*j, "attachments")) {
    if (!v->is_array()) return base::fail(base::json::memberTypeError(rec, "attachments", "array", *v));
    for (const auto& a : *v) {
      if (a.is_null()) continue;
      if (!a.is_object()) return base::fail(base::json::memberTypeError(rec, "attachments", "object", a));
      chatRouteAttachment att;
      if (auto r = base::json::readString(a, "Attachment", "filename", att.Filename); !r) return base::fail(r.error());
      if (auto r = base::json::readString(a, "Attachment", "data", att.Data); !r) return base::fail(r.error());
      req.Attachments.push_back(std::move(att));
    }
  }
  if (const auto* v = base::json::member(*j, "automation_context")) {
    if (!v->is_object()) return base::fail(base::json::memberTypeError(rec, "automation_context", "object", *v));
    req.Automation = AutomationContext::fromJson(*v);
  }
  if (const auto* v = base::json::member(*j, "think")) req.Think = *v;
  return req;
}

namespace {

// As long as one of the proxy's waits for the runner.
constexpr auto kRunnerStartWait = std::chrono::seconds(10);

constexpr std::string_view kExternalModelUnavailable =
    "the selected external Tarnik model is unavailable or needs updating; manage its installation in your separate "
    "Tarnik app";

void line(http::ResponseWriter& w, const std::string& text) { (void)writeStreamLine(w, text); }

std::string chatCreatedLine(const std::string& id) {
  return responses::ChatEvent{.EventName = "chat_created", .ChatID = id}.line();
}
std::string doneLine() { return responses::ChatEvent{.EventName = "done"}.line(); }

// The message's files in request order: sent bytes, or, for a resend, the stored file of that name
// in the message at `resent` of those held.
std::vector<store::File> userAttachments(const Server& s, const chatRouteRequest& req, const store::Chat& chat,
                                         std::optional<size_t> resent) {
  std::vector<store::File> out;
  const auto& msgs = *chat.Messages;
  for (const auto& a : req.Attachments) {
    if (!a.Data.empty()) {
      auto bytes = base::base64::decode(a.Data);
      if (!bytes) {
        s.log().error("failed to decode attachment data", {{"error", bytes.error()}, {"filename", a.Filename}});
        continue;
      }
      out.push_back({a.Filename, std::move(*bytes)});
      continue;
    }
    if (!resent || *resent >= msgs.size()) continue;
    for (const auto& f : msgs[*resent].Attachments) {
      if (f.Filename == a.Filename) {
        out.push_back(f);
        break;
      }
    }
  }
  return out;
}

bool hasWord(const std::vector<std::string>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Once per chat, when the request's context left tools out: a line with the answer, stored in the
// chat's order so it shows again when the chat is opened.
base::Result<> noticeLeftOutTools(chatRequestState& st, HistoryReader& reader, const ToolOffer& offer,
                                  std::string_view modelID) {
  std::string text = toolOfferNotice(offer, modelID);
  if (text.empty()) return {};
  auto told = reader.holdsRole(kNoticeRole);
  if (!told) return base::fail(told.error());
  if (*told) return {};
  st.server->log().info("tools left out of the request", {{"offered", std::to_string(offer.Offers.size())},
                                                           {"enabled", std::to_string(offer.Enabled)},
                                                           {"context_length", std::to_string(offer.ContextLength)}});
  if (auto r = st.append(store::NewMessage(std::string(kNoticeRole), text)); !r) return r;
  line(*st.w, responses::ChatEvent{.EventName = "notice", .Content = std::move(text)}.line());
  return {};
}

// The model's details, the second call made once the first has found the model.
struct earlyDetails {
  base::Result<api::ShowResponse> first;
  std::optional<base::Result<api::ShowResponse>> second;
};

}  // namespace

base::Result<> chat(Server& srv, http::ResponseWriter& w, http::Request& r) {
  w.header().set("Content-Type", "text/jsonl");
  w.header().set("Cache-Control", "no-cache");
  w.header().set("Connection", "keep-alive");
  w.header().set("Transfer-Encoding", "chunked");
  if (!w.canFlush()) return base::fail("streaming not supported");
  if (r.method != "POST") return base::fail(store::ErrNotFound());

  std::string id = r.pathValue("id");
  const bool created = id == "new";
  if (created) {
    auto made = base::uuid::v7();
    if (!made) return base::fail(made.error().wrap("failed to generate new chat id"));
    id = *made;
  }

  // Everything is checked before anything changes: a bad request makes no task folder.
  auto body = r.readBody();
  auto parsed = body ? chatRouteRequest::fromJson(*body) : base::Result<chatRouteRequest>(base::fail(body.error()));
  if (!parsed) {
    std::fprintf(stderr, "error unmarshalling body: %s\n", parsed.error().message().c_str());
    return base::fail(parsed.error().wrap("invalid request body"));
  }
  chatRouteRequest req = std::move(*parsed);
  if (req.Model.empty()) return base::fail("empty model");
  auto cfgRead = srv.Store.VelunorConfig();
  if (cfgRead.Error) return base::fail(cfgRead.Error->wrap("failed to load Velunor config"));
  const std::string provider = configuredModelProviderName(req.Model, cfgRead.Config);
  req.AutomationMode = normalizeAutomationMode(req.AutomationMode);
  if (req.Prompt.empty() && !req.ForceUpdate) return base::fail("empty message");
  const auto [warning, refused] = velunorRestrictedRequestWarning(req.Prompt);

  auto [ctx, cancel] = r.context().withCancel();
  // A runner model's details are asked for while the chat is made ready (its task folder, the
  // settings, the stored message): the two Show calls are the longest wait before the first line.
  // Not for the Offline Brain (a call of its own picks the model), a forced update or a message
  // the refusal answers. Declared before the cancel guard: on a way out the calls are cancelled
  // first and then waited for.
  std::future<earlyDetails> early;
  if (provider == "tarnik" && !req.ForceUpdate && !refused &&
      base::toLowerUnicode(base::trimSpace(req.Model)) != kOfflineBrainModelID) {
    if (auto c = inferenceClientForModel(srv, req.Model, cfgRead.Config)) {
      try {
        early = std::async(std::launch::async, [client = std::move(c->Client), name = c->Name, ctx = ctx] {
          earlyDetails d{.first = client.Show(ctx, api::ShowRequest{.model = name})};
          if (d.first) d.second = client.Show(ctx, api::ShowRequest{.model = name});
          return d;
        });
      } catch (const std::system_error&) {
        // No thread to spare: the calls are made in turn below.
      }
    }
  }
  struct cancelOnExit {
    std::function<void()> fn;
    ~cancelOnExit() { fn(); }
  } cancelGuard{cancel};

  // Only a valid request makes the new chat's task folder and moves the working folder there.
  if (created) initializeNewTaskWorkingDir(srv, id);
  // Read once, after the new chat's folder is chosen; every pass of this request uses it.
  ChatRequestSettings settings = chatRequestSettings(srv, std::move(cfgRead.Config));
  settings.Provider = provider;
  const store::VelunorConfig& cfg = settings.Config;

  if (created) line(w, chatCreatedLine(id));

  // The chat is read from its newest end (for a resend, from the message it cuts at), only as far
  // back as the pass needs.
  store::Chat chat;
  HistoryReader reader(srv.Store, id, chat);
  PartialHistory& history = reader.history;
  bool stored = true;
  if (auto loaded = reader.open(req.Index); !loaded) {
    if (!loaded.error().is(store::ErrNotFound())) return base::fail(loaded.error());
    chat = store::NewChat(id);
    stored = false;
  }

  chatRequestState st;
  st.server = &srv;
  st.settings = &settings;
  st.w = &w;
  st.chat = &chat;
  st.model = req.Model;

  // Older messages go in front of what is held; what this request appended moves with them.
  reader.onShift = [&](size_t added) { st.shiftPositions(added); };
  auto loadOlder = [&](size_t count) { return reader.loadOlder(count); };

  if (!req.ForceUpdate) {
    const auto resent = reader.resent();
    auto files = userAttachments(srv, req, chat, resent);
    auto msg = store::NewMessage("user", req.Prompt, store::MessageOptions{.Attachments = std::move(files)});
    const bool resend = resent.has_value();
    if (resend) chat.Messages->resize(*resent);
    chat.Messages->push_back(msg);
    if (!stored) {
      if (auto r2 = srv.Store.SetChat(chat); !r2) return r2;
      stored = true;
    } else {
      auto row = resend ? srv.Store.TruncateAndAppendMessage(id, req.Index, msg) : srv.Store.AppendMessage(id, msg);
      if (!row) return base::fail(row.error());
    }
  }

  if (refused) {
    auto msg = store::NewMessage("assistant", warning, store::MessageOptions{.Model = req.Model});
    if (auto r2 = st.append(std::move(msg)); !r2) return r2;
    line(w, responses::ChatEvent{.EventName = "chat", .Content = warning}.line());
    line(w, doneLine());
    return {};
  }

  st.ctx = ctx;

  std::string hidden = req.ContinuationContext;
  std::string modelID = req.Model;
  if (base::toLowerUnicode(base::trimSpace(modelID)) == kOfflineBrainModelID) {
    auto brain = velunorOfflineBrainModel(ctx, srv.inferenceClient(), cfg);
    if (!brain) return base::fail(brain.error());
    modelID = *brain;
    hidden = std::string(base::trimSpace(velunorOfflineBrainContext(cfg) + "\n\n" + req.ContinuationContext));
  }
  auto client = inferenceClientForModel(srv, modelID, cfg);
  if (!client) return base::fail(client.error());

  std::vector<std::string> caps;
  if (provider == "tarnik") {
    std::optional<earlyDetails> asked;
    if (early.valid()) asked = early.get();
    auto shown = asked ? std::move(asked->first) : client->Client.Show(ctx, api::ShowRequest{.model = client->Name});
    // Right after start, or after a settings save restarts it, the runner is not listening yet:
    // a refused first request waits for it, bounded as the proxy waits, and is sent again.
    if (!shown && shown.error().is(base::ErrorKind::Unavailable) && !isExternalTarnikModelID(req.Model)) {
      srv.log().info("waiting for the model runner", {{"error", shown.error()}});
      if (auto ready = WaitForServer(ctx, kRunnerStartWait); !ready) {
        line(w, errorEventForProvider(ready.error(), provider).line());
        return {};
      }
      shown = client->Client.Show(ctx, api::ShowRequest{.model = client->Name});
    }
    if (isExternalTarnikModelID(req.Model) && (!shown || req.ForceUpdate)) return base::fail(std::string(kExternalModelUnavailable));
    if (!shown || req.ForceUpdate) {
      int64_t largest = 0;
      std::string tracked;
      auto progress = [&](const api::ProgressResponse& p) -> base::Result<> {
        if (!p.digest.empty() && p.total > largest) {
          tracked = p.digest;
          largest = p.total;
        }
        if (!p.digest.empty() && p.digest == tracked)
          return writeStreamLine(w, responses::DownloadEvent{.Total = p.total, .Completed = p.completed}.line());
        return {};
      };
      auto pulled = client->Client.Pull(ctx, api::PullRequest{.model = client->Name}, progress);
      if (!pulled) {
        srv.log().error("model download error", {{"error", pulled.error()}, {"model", client->Name}});
        line(w, errorEventForProvider(pulled.error(), provider).line());
        return base::fail(pulled.error().wrap("failed to download model"));
      }
      if (auto r2 = writeStreamLine(w, responses::DownloadEvent{.Total = largest, .Completed = largest, .Done = true}.line()); !r2)
        return r2;
      if (req.ForceUpdate) {
        line(w, doneLine());
        return {};
      }
    }
    // Asked early only when the first call found the model, and so nothing was waited for or pulled.
    auto details = asked && asked->second ? std::move(*asked->second)
                                          : client->Client.Show(ctx, api::ShowRequest{.model = client->Name});
    if (!details) {
      line(w, errorEventForProvider(details.error(), provider).line());
      srv.log().error("failed to show model details", {{"error", details.error()}, {"model", client->Name}});
      return {};
    }
    caps.assign(details->capabilities.begin(), details->capabilities.end());
  } else {
    if (req.ForceUpdate) {
      line(w, doneLine());
      return {};
    }
    auto details = remoteProviderModelDetails(ctx, provider, client->Name, cfg);
    caps = std::move(details.Capabilities);
    settings.ModelContextLength = details.ContextLength;
  }

  const OJson think = req.Think ? *req.Think : OJson(hasWord(caps, "thinking"));

  ToolRegistrationInput tin{.CanCallTools = hasWord(caps, "tools"),
                            .WebSearch = req.WebSearch,
                            .ModelID = req.Model,
                            .AutomationMode = req.AutomationMode,
                            .Access = settings.Access,
                            .Config = cfg,
                            .Chat = &chat};
  // The text browser starts from the newest browser state among the messages when none is stored.
  // Of the unread part, only the newest such state is read.
  if (history.OlderUnread && groupEnabled(tools::ToolGroup::TextBrowser, tin) && !browserState(chat) &&
      !reconstructBrowserState(*chat.Messages, tools::kDefaultViewTokens)) {
    auto older = reader.olderBrowserState([](std::string_view result) {
      return browserStateFromToolResult(result, tools::kDefaultViewTokens).has_value();
    });
    if (!older) return base::fail(older.error());
    tin.OlderBrowserState = std::move(*older);
  }
  auto tools = registerRequestTools(tin);
  st.registry = tools.Registry;
  st.browser = tools.BrowserState;
  st.session = tools.Session;
  // Declared after the cancel guard, so the session closes before the context ends.
  struct closeOnExit {
    std::shared_ptr<tools::HiddenBrowserSession> s;
    ~closeOnExit() {
      if (s) s->Close();
    }
  } closeGuard{tools.Session};

  if (cfg.VardoModeEnabled && hasWord(caps, "tools")) {
    std::string map = velunorGoalModeTaskMap(ctx, tools.Registry.get(), req.Prompt);
    if (!map.empty()) hidden = std::string(base::trimSpace(hidden + "\n\n" + map));
  }

  // The plugins the user picked with "/use" lines: of the unread part, only the messages that may
  // hold one are read.
  if (!cfg.EnabledPlugins.empty()) {
    if (auto r2 = reader.readUseLines(); !r2) return r2;
  }

  const int limit = cfg.VardoModeEnabled ? kGoalModePassLimit : kChatPassLimit;
  const StructuredLogger log = srv.log();
  // Each attachment is saved and read once for the whole request.
  AttachmentCache attachments;
  // The registry does not change after registration, so its tools are listed and ranked once per
  // request, by what the message and the chat's recent calls point at; the first pass chooses
  // those the context holds, and the later passes offer the same.
  const OfferedTools offered =
      OfferedTools::fromRegistry(*tools.Registry).ranked(ToolRankInput{req.Prompt, recentToolCalls(chat)});
  ToolOffer offer;
  bool stoppedWithTools = false;
  for (int pass = 1;; ++pass) {
    st.toolRan = false;
    auto request = buildChatRequestFromNewest(settings, log, chat, history, loadOlder, client->Name, think,
                                              req.AutomationMode, req.Automation ? &*req.Automation : nullptr, offered,
                                              &attachments, &offer);
    if (!request) return base::fail(request.error());
    if (pass == 1) {
      if (auto r2 = noticeLeftOutTools(st, reader, offer, req.Model); !r2) return r2;
    }
    request->messages = prependHiddenSystemContext(std::move(request->messages), hidden);

    base::Result<> sent;
    if (provider == "tarnik") {
      sent = client->Client.Chat(ctx, *request, [&](const api::ChatResponse& c) { return chatStreamCallback(st, c); });
    } else {
      auto reply = chatWithConfiguredProvider(ctx, *request, cfg);
      sent = reply ? chatStreamCallback(st, *reply) : base::Result<>(base::fail(reply.error()));
    }
    // The next pass and the finish read the answer from the chat in memory.
    st.settleText();
    if (!sent) {
      // What the callback could not store yet (answers of calls that did not run) still goes in.
      (void)st.storePending();
      srv.log().error("chat stream error", {{"error", sent.error()}});
      line(w, errorEventForProvider(sent.error(), provider).line());
      return {};
    }
    if (!st.toolRan) break;
    if (pass >= limit) {
      srv.log().warn("Goal Mode tool pass limit reached before another tool pass", {{"chat_id", id}, {"passes", pass}});
      stoppedWithTools = true;
      break;
    }
  }

  // Finish.
  if (st.thinkingStart && !st.thinkingEnd) {
    st.thinkingEnd = base::Time::now();
    if (auto pos = st.ownLastAssistant()) {
      auto& last = chat.Messages->at(*pos);
      last.ThinkingTimeEnd = st.thinkingEnd;
      last.UpdatedAt = base::Time::now();
      (void)st.writeText(*pos);
    }
  }
  if (stoppedWithTools) {
    line(w, responses::ErrorEvent{.Error = fmt::format("Velunor stopped after {} tool rounds without a final answer. "
                                                       "Send a message to let it continue.",
                                                       limit),
                                  .Code = "tool_pass_limit"}
                .line());
  } else {
    line(w, doneLine());
  }
  // The task signal walks back to the newest goal and outcome, and reads no further.
  if (history.OlderUnread && cfg.VardoModeEnabled) {
    if (auto r2 = reader.loadBackUntil([&] { return goalModeTaskSignalHeld(chat); }); !r2) return r2;
  }
  persistGoalModeTaskMemory(srv, chat);
  return st.finish();
}

}  // namespace velunor::ui
