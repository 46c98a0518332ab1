#pragma once
// One chat request's answer as it streams: the state the chat route shares with the stream
// callback and the tool-call execution, the callback itself, and the conversions of a reply
// chunk into stream lines and stored records.
//
// The callback writes only rows this request appended (by their row ids), and every tool call it
// records is answered by exactly one later tool message, whether the call ran or not.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/types.hpp"
#include "app/store/records.hpp"
#include "app/ui/responses/chat_event.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "net/http/response_writer.hpp"

namespace velunor::tools {
class HiddenBrowserSession;
struct BrowserState;
class Registry;
}  // namespace velunor::tools

namespace velunor::ui {

class Server;
struct ChatRequestSettings;

struct chatRequestState {
  Server* server = nullptr;
  ChatRequestSettings* settings = nullptr;  // the request's, followed by a working folder a tool moves to
  http::ResponseWriter* w = nullptr;
  store::Chat* chat = nullptr;  // in memory; its messages are appended and edited here
  std::string model;            // the request's model id, written into every assistant message
  bool toolRan = false;         // set by every executed call; the route clears it per pass
  std::shared_ptr<tools::Registry> registry;
  base::Context ctx = base::Context::background();
  std::shared_ptr<tools::HiddenBrowserSession> session;  // only with the hidden-browser tools
  std::shared_ptr<tools::BrowserState> browser;          // only with the text-browser tools
  std::optional<base::Time> thinkingStart, thinkingEnd;
  // Positions in the chat's message list of the messages this request appended: the row id of
  // those whose append succeeded (0: not stored yet) and how many of their attachments are stored.
  struct appendedRow {
    int64_t id = 0;
    size_t files = 0;
  };
  std::map<size_t, appendedRow> appended;
  // A streamed answer's text is written at most this often (and at once on a tool call, an image,
  // the next message, an error and the end), so a chunk costs the same however long the answer;
  // 0 writes every chunk.
  std::chrono::milliseconds textWriteInterval{250};
  std::optional<size_t> unwrittenText;  // the message whose text changed since it was written
  std::chrono::steady_clock::time_point lastTextWrite{};
  std::chrono::steady_clock::duration lastTextWriteCost{};
  // The text that message received since then, held beside it until it is written or the pass
  // ends: a long answer is not moved into a larger buffer and copied again with every chunk.
  struct textPiece {
    bool thinking = false;
    std::string text;
  };
  std::vector<textPiece> pendingText;
  std::string line;  // the stream line being sent; one buffer serves every chunk of the request

  // Appends to the chat and the store; the message stays in memory when the store fails, and is
  // stored before the request's next append.
  base::Result<> append(store::Message m);
  // Stores the appended messages that are not stored yet, in order.
  base::Result<> storePending();
  // The final save: the unstored messages, and the last message's stream flag cleared. A chat that
  // was deleted meanwhile is left deleted (logged).
  base::Result<> finish();
  // Writes the message at `pos` to its own row; nothing when it has none (its append failed).
  base::Result<> update(size_t pos);
  // Text (or thinking) added to the message at `pos`: written when the interval has passed.
  base::Result<> addText(size_t pos, bool thinking, std::string_view text);
  // Puts the held text into its message, so that the chat in memory is whole again.
  void settleText();
  // Writes the text of the message at `pos` now, with its new attachments, and its tool calls when
  // asked.
  base::Result<> writeText(size_t pos, bool withToolCalls = false);
  // Writes the text that changed since its last write.
  base::Result<> flushText();
  // The last message, when it is an assistant message this request appended.
  std::optional<size_t> ownLastAssistant() const;
  // `count` older messages were put in front of the chat's list.
  void shiftPositions(size_t count);
};

// Stream lines.
std::string openRouterImageFilename(size_t index, std::string_view bytes);
std::vector<responses::Attachment> responseAttachmentsFromAPIImages(const std::vector<api::ImageData>& images);
std::vector<store::File> storeAttachmentsFromAPIImages(const std::vector<api::ImageData>& images);
// The chunk's calls as stored records, each with the provider's id or a fresh
// "call_velunor_<16 hex digits>".
std::vector<store::ToolCall> storeToolCallsFromAPI(const std::vector<api::ToolCall>& calls);
std::string newToolCallID();
responses::ChatEvent chatEventFromApiChatResponse(const std::optional<base::Time>& start,
                                                  const std::optional<base::Time>& end, const api::ChatResponse& chunk,
                                                  const std::vector<store::ToolCall>& calls);
// The same event as one stream line; a chunk of text alone is written without building a tree.
// writeChatLine writes it over `out`, whose buffer serves the next line too.
void writeChatLine(std::string& out, const std::optional<base::Time>& start, const std::optional<base::Time>& end,
                   const api::ChatResponse& chunk, const std::vector<store::ToolCall>& calls);
std::string chatLineFromApiChatResponse(const std::optional<base::Time>& start, const std::optional<base::Time>& end,
                                        const api::ChatResponse& chunk, const std::vector<store::ToolCall>& calls);

// One reply chunk; an error ends the pass.
base::Result<> chatStreamCallback(chatRequestState& st, const api::ChatResponse& chunk);
// One tool call (its stored record carries the id the tool message answers).
base::Result<> executeChatToolCall(chatRequestState& st, const store::ToolCall& call, const api::ToolCall& raw);

// The notice a hand-off puts in place of the tool's summary, and the text in front of the page
// state once the user gives control back.
inline constexpr std::string_view kHandoffNotice =
    "Velunor needs your help: complete sign-in or verification in the Computer panel, then click Continue. The "
    "task is paused.";
inline constexpr std::string_view kHandoffReturnedPrefix =
    "The user returned control of the same browser session. Check the current page before continuing; "
    "confirmation alone does not prove login succeeded. Current state: ";

}  // namespace velunor::ui
