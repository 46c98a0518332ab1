/*
 * Fills SQLite databases with chats of known sizes for the bench and reads a counter back from
 * one. makeDatabase() writes through the store library; cloneFirstChat() then works on the file it
 * made, with plain SQL, and needs "chat-0" to be there. The functions share no open connection:
 * each opens its own and closes it on success and failure alike.
 */
#include "bench/outside/fixtures.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "app/store/store.hpp"
#include "base/text.hpp"

namespace velunor::bench {

namespace {

// The number in front makes the messages differ; the text is then cut to exactly `bytes`.
std::string filler(size_t i, size_t bytes) {
  std::string s = fmt::format("message {} ", i);
  while (s.size() < bytes) s += "of the long history that the chat has been keeping ";
  s.resize(bytes);
  return s;
}

}  // namespace

base::Result<std::string> makeDatabase(const std::string& dir, const std::vector<size_t>& messages,
                                       const std::string& firstLine) {
  store::Store st(store::StoreOptions{.AppDataDir = dir, .PasswordIterations = 1});
  for (size_t c = 0; c < messages.size(); ++c) {
    store::Chat chat = store::NewChat("chat-" + std::to_string(c));
    chat.Title = "Chat " + std::to_string(c);
    for (size_t i = 0; i < messages[c]; ++i) {
      bool user = i % 2 == 0;
      std::string text = filler(i, user ? 120 : 400);
      // The extra line comes on top of the 120 bytes, and each chat's first message gets it.
      if (i == 0 && !firstLine.empty()) text = firstLine + "\n" + text;
      chat.Messages->push_back(store::NewMessage(user ? "user" : "assistant", std::move(text),
                                                 store::MessageOptions{.Model = "velunor/echo"}));
    }
    if (auto w = st.SetChat(chat); !w) return std::unexpected(w.error());
  }
  return st.DBPath();
}

base::Result<> cloneFirstChat(const std::string& dbPath, size_t total) {
  if (total < 2) return {};
  sqlite3* db = nullptr;
  auto fail = [&](const std::string& what) {
    // The message is copied before the close, because its text belongs to the connection. Closing
    // also rolls back a transaction that has not reached its COMMIT, so a failed copy leaves no
    // part behind.
    base::Error e(what + ": " + (db ? sqlite3_errmsg(db) : "cannot open"));
    sqlite3_close(db);
    return std::unexpected(e);
  };
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return fail("open " + dbPath);
  // The message columns as this store made them, but the id and the chat.
  std::vector<std::string> columns;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA table_info(messages)", -1, &st, nullptr) != SQLITE_OK) return fail("message columns");
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    // The copies must get fresh ids and a chat_id of their own, so these two are not carried over.
    if (name != "id" && name != "chat_id") columns.push_back(name);
  }
  sqlite3_finalize(st);
  const std::string cols = base::join(columns, ", ");
  // Yields i = 1 to total - 1: for a total of 10 the copies are chat-1 to chat-9, ten chats with
  // chat-0. A WITH clause holds for one statement only, so it is put before both INSERTs.
  const std::string numbers =
      fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) ", total - 1);
  const std::string sql = "BEGIN;" + numbers +
                          "INSERT INTO chats (id, title, created_at) SELECT 'chat-' || i, 'Chat ' || i, created_at"
                          " FROM chats, n WHERE id = 'chat-0';" +
                          numbers + "INSERT INTO messages (chat_id, " + cols + ") SELECT 'chat-' || n.i, " + cols +
                          " FROM messages, n WHERE chat_id = 'chat-0' ORDER BY n.i, messages.id; COMMIT;";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail("copying chat-0");
  sqlite3_close(db);
  return {};
}

int64_t storedMessages(const std::string& dbPath) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    // SQLite keeps the highest id ever given out per AUTOINCREMENT table here, and deleting rows
    // does not lower it. Before the first message there is no row, and the result stays -1.
    if (sqlite3_prepare_v2(db, "SELECT seq FROM sqlite_sequence WHERE name = 'messages'", -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

}  // namespace velunor::bench
