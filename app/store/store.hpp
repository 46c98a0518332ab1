#pragma once
// The one persistent store of the process: the SQLite database (opened on first use) and the JSON
// side files of the data directory (live configuration, local accounts, sign-in session,
// server.json). One instance is made at start-up and shared by pointer; every method may be called
// from any thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/cloud.hpp"
#include "app/store/records.hpp"
#include "app/store/settings.hpp"
#include "base/error.hpp"
#include "base/time.hpp"

namespace velunor::store {

struct VelunorConfig;
struct VelunorConfigResult;
struct VelunorLocalAccount;
struct VelunorSession;
class database;

// The sentinel "not found": a chat id without a stored chat. Test with err.is(ErrNotFound()).
const base::Error& ErrNotFound();

struct StoreOptions {
  // The local application-data folder that holds "Velunor AI"; unset: the platform's, read once
  // when the store is made. Tests give each store its own temporary folder.
  std::optional<std::string> AppDataDir;
  // The database file; empty: "db.sqlite" in the data directory.
  std::string DBPath;
  // PBKDF2 rounds for new password hashes.
  int PasswordIterations = 600000;
};

struct WindowSizeValue {
  int64_t Width = 0;
  int64_t Height = 0;
};

class Store {
 public:
  explicit Store(StoreOptions options = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // ---- paths (no file access) ----
  // "<app data>/Velunor AI".
  const std::string& DataDir() const;
  // The database file in use.
  std::string DBPath() const;
  // The chats' image cache: "cache/images" beside the database file.
  std::string ImgDir() const;
  // "<data dir>/live", the folder of the live configuration, accounts and session.
  std::string LiveDir() const;
  std::string DefaultVelunorConfigPath() const;
  std::string serverConfigPath() const;

  // ---- database-backed; each opens the database first ----
  base::Result<bool> HasCompletedFirstRun();
  base::Result<> SetHasCompletedFirstRun(bool done);
  // The settings row with the fallbacks applied (not written back).
  base::Result<store::Settings> Settings();
  base::Result<> SetSettings(const store::Settings& s);
  base::Result<std::vector<store::Chat>> Chats();
  // Moves on after every write of a chat, its messages or their attachments and tool calls through
  // this store has ended; taken before Chats(), it tells whether that list may since have changed.
  base::Result<uint64_t> ChatsVersion();
  // A chat id without a stored chat is ErrNotFound ("not found: chat <id>"); other failures are
  // passed up as they are.
  base::Result<store::Chat> ChatWithOptions(std::string_view chatId, bool withAttachmentData);
  base::Result<store::Chat> Chat(std::string_view chatId);
  // The chat with only its newest `limit` messages older than row `beforeRowId` (0: the newest),
  // read in one statement with the attachments and tool calls of that range alone. `rowIds` gets
  // the messages' row ids, `older` whether older messages remain and, when they do, `oldestPlain`
  // whether the chat's oldest message is no system message and has a text. Not stored: as
  // ChatWithOptions.
  base::Result<store::Chat> ChatPage(std::string_view chatId, int64_t beforeRowId, size_t limit, bool withAttachmentData,
                                     std::vector<int64_t>& rowIds, bool& older, bool& oldestPlain);
  // Of the chat's messages older than row `beforeRowId`: for each tool name `known` answers false
  // for, the newest call an assistant message made with arguments `valid` answers true for; newest
  // first. The work follows the names the store holds, not the length of the chat.
  base::Result<std::vector<ToolCallAt>> NewestToolCalls(std::string_view chatId, int64_t beforeRowId,
                                                        const std::function<bool(std::string_view name)>& known,
                                                        const std::function<bool(std::string_view arguments)>& valid);
  // The row id of the chat's message at `position` (0 the first); 0 when it has fewer messages
  // (or is not stored).
  base::Result<int64_t> MessageRowAt(std::string_view chatId, int64_t position);
  // Of the chat's messages older than row `beforeRowId`, oldest first and with only their role
  // and text: every one whose text holds "/use " in any letter case and whose role may be the
  // user's, and perhaps some more, found through an index of those messages.
  base::Result<std::vector<Message>> UseLineMessages(std::string_view chatId, int64_t beforeRowId);
  // Of the chat's tool results older than row `beforeRowId` that may be a text-browser state
  // (found through an index of those), the newest `takes` answers true for; nullopt for none.
  base::Result<std::optional<std::string>> NewestBrowserStateResult(
      std::string_view chatId, int64_t beforeRowId, const std::function<bool(std::string_view result)>& takes);
  // Whether one of the chat's messages older than row `beforeRowId` (0: any) has the role.
  base::Result<bool> HoldsRole(std::string_view chatId, int64_t beforeRowId, std::string_view role);
  base::Result<> SetChat(const store::Chat& chat);
  base::Result<> DeleteChat(std::string_view chatId);
  // Answers the new message's row id. A chat that is not stored is an error (nothing is made).
  base::Result<int64_t> AppendMessage(std::string_view chatId, const Message& msg);
  // A resend: keeps the first `keep` stored messages and appends msg, all or nothing.
  base::Result<int64_t> TruncateAndAppendMessage(std::string_view chatId, int64_t keep, const Message& msg);
  // Rewrites whatever message is last.
  base::Result<> UpdateLastMessage(std::string_view chatId, const Message& msg);
  // Rewrites the message of that row id (as AppendMessage answered it), stream flag included.
  base::Result<> UpdateMessage(std::string_view chatId, int64_t rowId, const Message& msg);
  // A streamed answer's growth: that row's text (content, thinking, stream flag, times), the
  // attachments of msg from position `firstNewFile` on added, and its tool calls replaced only when
  // `withToolCalls`. Stored attachments and calls are not rewritten.
  base::Result<> UpdateMessageText(std::string_view chatId, int64_t rowId, const Message& msg, size_t firstNewFile,
                                   bool withToolCalls = false);
  base::Result<> UpdateChatBrowserState(std::string_view chatId, std::string_view state);
  // Changes the title alone: messages, attachments and browser state stay as stored. A chat id
  // without a stored chat is ErrNotFound.
  base::Result<> UpdateChatTitle(std::string_view chatId, std::string_view title);
  base::Result<WindowSizeValue> WindowSize();
  base::Result<> SetWindowSize(int64_t width, int64_t height);

  // ---- cloud setting (server.json and TARNIK_NO_CLOUD) ----
  base::Result<CloudState> CloudStatus();
  base::Result<bool> CloudDisabled();
  base::Result<> SetCloudEnabled(bool enabled);

  // ---- live configuration (never opens the database) ----
  // A missing file gives the defaults; an unreadable or unparsable one gives the defaults together
  // with the error. The value is usable either way.
  VelunorConfigResult VelunorConfig();
  base::Result<> SetVelunorConfig(const store::VelunorConfig& cfg);
  // Reads, calls fn and writes the cleaned result, all under one lock that SetVelunorConfig shares,
  // so concurrent updates never lose each other's changes. fn must not block; an error from it
  // writes nothing. Returns the record as stored.
  base::Result<store::VelunorConfig> UpdateVelunorConfig(
      const std::function<base::Result<>(store::VelunorConfig&)>& fn);

  // ---- local accounts and session (never open the database) ----
  // Not found is `found == false`, not an error.
  base::Result<std::optional<store::VelunorLocalAccount>> VelunorLocalAccount(std::string_view email);
  base::Result<store::VelunorLocalAccount> UpsertVelunorLocalAccount(std::string_view name, std::string_view email,
                                                                     std::string_view password);
  // nullopt: unknown e-mail or wrong password.
  base::Result<std::optional<store::VelunorLocalAccount>> ValidateVelunorLocalAccount(std::string_view email,
                                                                                     std::string_view password);
  base::Result<> MarkVelunorLocalAccountSynced(std::string_view email);
  base::Result<store::VelunorLocalAccount> UpdateVelunorLocalAccountProfile(std::string_view email,
                                                                            std::string_view name,
                                                                            std::string_view avatarDataURL);
  base::Result<store::VelunorLocalAccount> ChangeVelunorLocalAccountPassword(std::string_view email,
                                                                             std::string_view currentPassword,
                                                                             std::string_view newPassword);
  // No session file: signed out, the empty session and no error.
  base::Result<store::VelunorSession> VelunorSession();
  base::Result<> SetVelunorSession(const store::VelunorSession& session);
  // Writes `session` only while the stored sign-in is still the one `loaded` read (same e-mail and
  // sign-in time), checked under the session lock; false when it changed meanwhile (a sign-out or
  // another sign-in during a slow web-service call), and then nothing is written.
  base::Result<bool> ReplaceVelunorSession(const store::VelunorSession& loaded, const store::VelunorSession& session);
  base::Result<> ClearVelunorSession();

  struct Impl;

 private:
  base::Result<database*> ensureDB();

  std::unique_ptr<Impl> impl_;
};

struct MessageOptions {
  std::string Model;
  std::vector<File> Attachments;
  bool Stream = false;
  std::string Thinking;
  std::vector<store::ToolCall> ToolCalls;
  std::optional<store::ToolCall> ToolCall;
  std::optional<std::string> ToolResult;  // JSON text
  std::optional<base::Time> ThinkingTimeStart;
  std::optional<base::Time> ThinkingTimeEnd;
};

// A message stamped now (created and updated at the same instant).
Message NewMessage(std::string_view role, std::string_view content, const std::optional<MessageOptions>& opts = {});
// An unsaved chat with an empty (present) message list, created now.
store::Chat NewChat(std::string_view id);

// A models folder the runner can use: an existing folder, or a path whose nearest existing
// ancestor is a folder.
bool isUsableModelsPath(std::string_view path);

}  // namespace velunor::store
