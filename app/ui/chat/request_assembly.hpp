#pragma once
// The model request of one pass of the tool loop, built from the chat as the route holds it: the
// stored messages as runner records (attachments inlined, saved for the tools and noted), up to
// fourteen system messages in a fixed order in front, trimming to the token budget, the thinking
// option and the tool definitions.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include <vector>

#include "api/types.hpp"
#include "app/store/records.hpp"
#include "app/ui/chat/tool_rank.hpp"
#include "base/error.hpp"

namespace velunor::tools {
class Registry;
}

namespace velunor::ui {

class StructuredLogger;
struct AutomationContext;
struct LocalAccessConfig;
struct ChatRequestSettings;

// The attachments of one chat request, each saved and read once: later passes reuse the path it
// was first written to and the text first extracted. Owned by the request; one thread.
class AttachmentCache {
 public:
  struct Entry {
    std::string path;  // empty: not saved
    std::string text;  // extracted text (not for images)
  };
  // The entry of this file, made by `make` the first time.
  const Entry& get(const std::string& filename, const std::string& data, const std::function<Entry()>& make);

 private:
  std::map<std::string, Entry> entries_;
};

// The role of a message the chat shows its user (what a request left out, say), stored in the
// chat's order so the page shows it again; never sent to a model.
inline constexpr std::string_view kNoticeRole = "notice";

// true for names ending in ".png", ".jpg", ".jpeg" or ".webp", in any case.
bool isImageAttachment(std::string_view filename);
// The attachment saved for the tools, under a safe form of its base name, in ".velunor/uploads" of
// the working directory (or "Velunor Attachments" of the home folder when it is empty). "" with no
// error when the name or the data is empty.
base::Result<std::string> materializeAttachmentForTools(std::string_view workingDir, std::string_view filename,
                                                        std::string_view data);
// One stored message as a runner record, and whether it is sent (false for an all-empty one).
// What the model reads of a tool message: its one-line summary, followed by the tool's result
// when the summary does not already carry it (a count such as "Read 2 email message(s)" says
// nothing of the mails), cut at kToolResultForModelBytes.
inline constexpr size_t kToolResultForModelBytes = 16000;
std::string toolMessageForModel(const std::string& summary, const std::string& resultJSON);

std::pair<api::Message, bool> chatMessageToAPIMessage(std::string_view workingDir, const StructuredLogger& log,
                                                      const store::Message& msg, AttachmentCache* attachments = nullptr);
// A tool definition from one of the registry's {"name", "description", "schema"} maps.
api::Tool convertToTarnikTool(const nlohmann::ordered_json& available);

// The request's tools as the model may be offered them, listed once per request: each definition
// with its token count and its catalogue group, in group order (each group in the registry's order,
// a tool the catalogue does not know last) until `ranked` puts them in the order a small context
// takes them. The parameters of a catalogue tool, and the size of their text, are made once per
// process; only the description, which may name the request's folder, is taken per request. Its
// offers do not change once made.
class OfferedTools {
 public:
  struct Offer {
    std::string Name;
    std::string Description;
    std::shared_ptr<const api::ToolFunctionParameters> Parameters;  // a catalogue tool's: the process's one
    int64_t Tokens = 0;  // of the definition's JSON text, as the budget counts text
    int Group = 0;
    // The tool as the request sends it.
    api::Tool definition() const;
  };

  OfferedTools() = default;
  static OfferedTools fromRegistry(const tools::Registry& registry);
  // From {"name", "description", "schema"} maps, each converted here.
  static OfferedTools fromAvailable(const nlohmann::ordered_json& available);
  // The same offers in the order the chat's message and recent calls rank them.
  OfferedTools ranked(const ToolRankInput& in) const;

  const std::vector<Offer>& offers() const { return offers_; }
  // The chosen offers (positions, in order) as [{"name": ...}, ...], what the system messages read
  // of a list.
  nlohmann::ordered_json names(const std::vector<size_t>& chosen) const;
  // Every offer's, made when asked for.
  nlohmann::ordered_json names() const { return names(all()); }
  // Every position, in order.
  std::vector<size_t> all() const;

  // The automation and local-work system texts for the chosen offers. They name only the offered
  // tools, and their other inputs are fixed for a request, so each is made once per request and
  // inputs and kept for the later passes.
  std::pair<std::string, std::string> toolTexts(const std::vector<size_t>& chosen, std::string_view automationMode,
                                                const AutomationContext* automationContext,
                                                const LocalAccessConfig& access) const;

 private:
  struct madeTexts {
    std::vector<size_t> chosen;
    std::string inputs;
    std::pair<std::string, std::string> texts;
  };
  // Shared by copies, which offer the same tools.
  struct textMemo {
    std::mutex mu;
    std::vector<madeTexts> made;
  };
  std::vector<Offer> offers_;
  std::shared_ptr<textMemo> texts_ = std::make_shared<textMemo>();
};

// Of the tools a context can hold, the share they may take of what is left after the latest user
// message: half, and up to three quarters when the system texts and a quarter kept for history
// leave more. A remote model is sent at most kRemoteToolTokens of them, whatever its context: each
// token is paid, and its choice among many tools gets worse.
inline constexpr int64_t kRemoteToolTokens = 10000;
int64_t toolTokenCap(int64_t room, int64_t systemTokens, bool remote);

// Which tools one request offers: chosen at its first pass and kept for the later ones, so the
// model sees the same tools in the same order throughout.
struct ToolOffer {
  bool Chosen = false;
  std::vector<size_t> Offers;  // positions in the request's OfferedTools, in order
  int64_t Tokens = 0;
  size_t Enabled = 0;          // tools the request may have
  int64_t ContextLength = 0;   // the context the request was sized for
  bool Remote = false;
  bool ContextAssumed = false;   // a remote model whose provider states no context length
  bool CappedForRemote = false;  // the remote cap, not the context, left tools out
  // For a runner model that was offered only some: the smallest usual context length that holds
  // every tool it may have (0: none up to 262,144 does).
  int64_t ContextForAll = 0;
};

// What the chat says once when tools were left out; "" when none was.
std::string toolOfferNotice(const ToolOffer& offer, std::string_view modelID);

// The think value sent for the request's one (null when absent).
std::optional<api::ThinkValue> thinkValueForRequest(const nlohmann::ordered_json& think);

// A chat held with only its newest messages. `OlderUnread`: older stored messages were not read;
// `OldestPlain`: the chat's oldest stored message is no system message and has a text, so it is
// where the history begins. A build sets `NeedsOlder` when its request could differ from the one
// the whole chat gives.
struct PartialHistory {
  bool OlderUnread = false;
  bool OldestPlain = false;
  bool NeedsOlder = false;
  // The function names of the unread messages' tool calls, as `OlderHistory::toolNames` takes them.
  std::function<base::Result<>(const std::function<bool(std::string_view name)>& taken,
                               const std::function<bool(std::string_view name)>& take)>
      OlderToolNames;
  // The unread messages that may hold a "/use" line (every one that does, perhaps more), oldest
  // first. Unset: not read, so a build with plugins enabled needs the older messages.
  std::optional<std::vector<store::Message>> OlderUseLines;
};

// Whether a stored call's arguments make the argument map it is sent with (else it is left out).
bool toolCallArgumentsParse(const std::string& arguments);

// Never fails: every problem degrades the request instead.
base::Result<api::ChatRequest> buildChatRequest(const ChatRequestSettings& settings, const StructuredLogger& log,
                                                const store::Chat& chat, std::string_view modelID,
                                                const nlohmann::ordered_json& think, std::string_view automationMode,
                                                const AutomationContext* automationContext,
                                                const OfferedTools& offered, AttachmentCache* attachments = nullptr,
                                                PartialHistory* partial = nullptr, ToolOffer* offer = nullptr);

// The same request from a chat read from its newest end: `loadOlder(count)` puts up to `count`
// older messages in front of the chat's list and updates `history`; more are read, a page at a
// time, until the request is the one the whole chat gives.
base::Result<api::ChatRequest> buildChatRequestFromNewest(
    const ChatRequestSettings& settings, const StructuredLogger& log, const store::Chat& chat,
    PartialHistory& history, const std::function<base::Result<>(size_t count)>& loadOlder, std::string_view modelID,
    const nlohmann::ordered_json& think, std::string_view automationMode, const AutomationContext* automationContext,
    const OfferedTools& offered, AttachmentCache* attachments = nullptr, ToolOffer* offer = nullptr);

// Messages a chat request reads first, and the least it reads at a time later.
inline constexpr size_t kHistoryPage = 64;
// The same from the registry's {"name", "description", "schema"} maps.
base::Result<api::ChatRequest> buildChatRequest(const ChatRequestSettings& settings, const StructuredLogger& log,
                                                const store::Chat& chat, std::string_view modelID,
                                                const nlohmann::ordered_json& think, std::string_view automationMode,
                                                const AutomationContext* automationContext,
                                                const nlohmann::ordered_json& availableTools,
                                                AttachmentCache* attachments = nullptr);

}  // namespace velunor::ui
