#pragma once
// The store's SQLite database: schema version 21 with the migrations from older files, the chat
// records and the settings row. One object per file, opened once and used from any thread; each
// operation borrows a connection of its own, so transactions of different threads never mix.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/records.hpp"
#include "app/store/settings.hpp"
#include "app/store/sqlite.hpp"
#include "base/error.hpp"

namespace velunor::store {

inline constexpr int currentSchemaVersion = 21;
// Chats kept by every full save and every appended message.
inline constexpr int maxChats = 20;

struct WindowSize {
  int64_t width = 0;
  int64_t height = 0;
};

class database {
 public:
  database(const database&) = delete;
  database& operator=(const database&) = delete;

  // Schema, migrations and orphan cleanup; run by newDatabase.
  base::Result<> init();
  base::Result<> migrate();
  base::Result<> ensureActivity();
  base::Result<> cleanupOrphanedData();
  base::Result<int64_t> getSchemaVersion();

  // ---- chats ----
  // At most 20 chats, newest activity first, each with at most its first user message.
  base::Result<std::vector<Chat>> getAllChats();
  // A missing chat is the error "chat not found" of kind NotFound; any other failure is not.
  base::Result<Chat> getChatWithOptions(std::string_view chatId, bool withAttachmentData);
  // The chat with only its newest `limit` messages before row `beforeRowId` (0: the newest), their
  // row ids, whether older messages remain and, when they do, whether the oldest is no system
  // message and has a text.
  base::Result<Chat> getChatPage(std::string_view chatId, int64_t beforeRowId, size_t limit, bool withData,
                                 std::vector<int64_t>& rowIds, bool& older, bool& oldestPlain);
  // Of the chat's messages before row `beforeRowId`: for each tool name `known` answers false for,
  // the newest call an assistant message made with arguments `valid` answers true for; newest
  // first.
  base::Result<std::vector<ToolCallAt>> newestToolCalls(std::string_view chatId, int64_t beforeRowId,
                                                        const std::function<bool(std::string_view name)>& known,
                                                        const std::function<bool(std::string_view arguments)>& valid);
  // The row id of the chat's message at `position` (0 the first), 0 when it has fewer messages.
  base::Result<int64_t> messageRowAt(std::string_view chatId, int64_t position);
  // Of the chat's messages before row `beforeRowId`, oldest first, with only their role and text:
  // at least every one whose text holds "/use " in any letter case and whose role may be the
  // user's.
  base::Result<std::vector<Message>> useLineMessages(std::string_view chatId, int64_t beforeRowId);
  // Of the chat's tool results before row `beforeRowId` that may be a text-browser state, the
  // newest that `takes` answers true for; nullopt when none is.
  base::Result<std::optional<std::string>> newestBrowserStateResult(
      std::string_view chatId, int64_t beforeRowId, const std::function<bool(std::string_view result)>& takes);
  // Whether one of the chat's messages before row `beforeRowId` has the role.
  base::Result<bool> holdsRole(std::string_view chatId, int64_t beforeRowId, std::string_view role);
  base::Result<> saveChat(const Chat& chat);
  // Both answer the new message's row id.
  base::Result<int64_t> appendMessage(std::string_view chatId, const Message& msg);
  // Keeps the chat's first `keep` messages, then appends msg, in one transaction.
  base::Result<int64_t> truncateAndAppendMessage(std::string_view chatId, int64_t keep, const Message& msg);
  base::Result<> updateLastMessage(std::string_view chatId, const Message& msg);
  // The row of that id in that chat: content, thinking, model, stream, times, tool result,
  // attachments and tool calls; role and created_at stay. A row that is gone is "no message
  // found to update" of kind NotFound.
  base::Result<> updateMessage(std::string_view chatId, int64_t rowId, const Message& msg);
  // The text of that row alone (content, thinking, stream, updated_at, thinking times); of its
  // attachments only those from position `firstNewFile` on are inserted, and its tool calls are
  // replaced only when `withToolCalls`. A row that is gone is as in updateMessage.
  base::Result<> updateMessageText(std::string_view chatId, int64_t rowId, const Message& msg, size_t firstNewFile,
                                   bool withToolCalls);
  // Empty state bytes are stored as the empty text.
  base::Result<> updateChatBrowserState(std::string_view chatId, std::string_view state);
  // Only the title; a missing chat is "chat not found" of kind NotFound.
  base::Result<> updateChatTitle(std::string_view chatId, std::string_view title);
  base::Result<> deleteChat(std::string_view chatId);
  // Moves on after every write of this object to a chat, its messages, attachments or tool calls
  // has ended (committed or not), so a reader that took it before reading the chats knows its
  // reading is out of date once it has moved. Never 0. It also moves on when the file or its
  // journal changed since the last call (another program wrote to the database).
  uint64_t chatsVersion();

  base::Result<> pruneChatHistory(sqlite::Tx& tx, int keep);
  base::Result<std::vector<Message>> getMessages(std::string_view chatId, bool withAttachmentData);
  base::Result<std::vector<File>> getAttachments(int64_t messageId, bool withData);
  base::Result<std::vector<ToolCall>> getToolCalls(int64_t messageId);
  base::Result<int64_t> insertMessage(sqlite::Tx& tx, std::string_view chatId, const Message& msg);
  base::Result<> insertAttachment(sqlite::Tx& tx, int64_t messageId, std::string_view filename,
                                  std::string_view data);
  base::Result<> insertToolCall(sqlite::Tx& tx, int64_t messageId, std::string_view type,
                                std::string_view functionName, std::string_view arguments,
                                const std::optional<std::string>& result);

  // ---- settings row ----
  base::Result<Settings> getSettings();
  // Normalises the home view and the two mode texts on the way.
  base::Result<> setSettings(const Settings& s);
  base::Result<std::string> getID();
  base::Result<> setID(std::string_view id);
  base::Result<bool> getHasCompletedFirstRun();
  base::Result<> setHasCompletedFirstRun(bool done);
  base::Result<bool> isCloudSettingMigrated();
  base::Result<> setCloudSettingMigrated(bool migrated);
  base::Result<bool> getAirplaneMode();
  base::Result<WindowSize> getWindowSize();
  base::Result<> setWindowSize(int64_t width, int64_t height);
  base::Result<bool> isConfigMigrated();
  base::Result<> setConfigMigrated(bool migrated);

 private:
  friend base::Result<std::unique_ptr<database>> newDatabase(const std::string& path);
  database(std::unique_ptr<sqlite::Pool> conn, std::string path) : conn(std::move(conn)), path_(std::move(path)) {}

  base::Result<std::vector<Message>> getMessages(sqlite::Conn& c, std::string_view chatId, bool withData);
  base::Result<std::vector<Message>> getMessages(sqlite::Conn& c, std::string_view chatId, bool withData,
                                                 int64_t beforeRowId, size_t limit, std::vector<int64_t>* rowIds);
  base::Result<std::vector<File>> getAttachments(sqlite::Conn& c, int64_t messageId, bool withData);
  base::Result<std::vector<ToolCall>> getToolCalls(sqlite::Conn& c, int64_t messageId);
  base::Result<> insertToolCalls(sqlite::Tx& tx, int64_t messageId, const std::vector<ToolCall>& calls);
  base::Result<> insertAttachments(sqlite::Tx& tx, int64_t messageId, const std::vector<File>& files);
  base::Result<> rewriteMessage(sqlite::Tx& tx, int64_t id, const Message& msg, bool withStream);
  base::Result<bool> readBool(const char* sql, std::string_view context);
  base::Result<> writeBool(const char* sql, bool v, std::string_view context);

  base::Result<> migrateStep(sqlite::Conn& c, int from);

  std::unique_ptr<sqlite::Pool> conn;
  std::atomic<uint64_t> chatsVersion_{1};
  std::string path_;
  std::mutex filesSeenMu_;
  std::string filesSeen_;  // the database file's and its journal's times and sizes at the last look
};

// Opens the file (created when missing) and brings it to the current schema.
base::Result<std::unique_ptr<database>> newDatabase(const std::string& path);
// Opens the file with the connection settings: foreign keys, write-ahead journal, busy time-out.
base::Result<std::unique_ptr<sqlite::Pool>> openSQLiteConnection(const std::string& path);

bool duplicateColumnError(const base::Result<>& r);
bool columnNotExists(const base::Result<>& r);

}  // namespace velunor::store
