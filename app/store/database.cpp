/*
 * Keeps chats, messages, attachments, tool calls and the settings row in one SQLite file. Opening
 * runs a fixed order: connection pool, base tables and seed row, numbered migration steps,
 * activity columns and indexes, then removal of orphaned rows. Reads that need several statements
 * run inside one ReadTx, and writes that touch several tables run inside one Tx on a leased
 * connection. Chat writes also maintain an activity key on the chat row, which drives list order
 * and pruning, and bump a counter that chatsVersion() reports so that callers can tell when what
 * they read may be out of date.
 */
#include "app/store/database.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/store/timestamp.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::store {

using sqlite::Conn;
using sqlite::Stmt;
using sqlite::Tx;

namespace {

// The version is a string literal here so that it can be pasted into the CREATE TABLE text as the
// default of schema_version. A new file therefore starts at 21 and runs no migration step, while
// the assertion below stops the build when the number and the constant drift apart.
#define VELUNOR_SCHEMA_VERSION_TEXT "21"
static_assert(currentSchemaVersion == 21, "the schema text below carries the version as its default");

// CHECK (id = 1) limits the table to a single row, which is why the reads and updates of settings
// below have no WHERE clause. IF NOT EXISTS leaves the table of an older file exactly as it is;
// its missing columns come from the migration steps, so a new column has to be added both here and
// as a step.
constexpr const char* kSettingsTable = R"(CREATE TABLE IF NOT EXISTS settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  device_id TEXT NOT NULL DEFAULT '',
  has_completed_first_run BOOLEAN NOT NULL DEFAULT 0,
  expose BOOLEAN NOT NULL DEFAULT 0,
  survey BOOLEAN NOT NULL DEFAULT TRUE,
  browser BOOLEAN NOT NULL DEFAULT 0,
  models TEXT NOT NULL DEFAULT '',
  agent BOOLEAN NOT NULL DEFAULT 0,
  tools BOOLEAN NOT NULL DEFAULT 0,
  working_dir TEXT NOT NULL DEFAULT '',
  local_work_mode TEXT NOT NULL DEFAULT 'off',
  local_access_mode TEXT NOT NULL DEFAULT 'restricted',
  context_length INTEGER NOT NULL DEFAULT 0,
  window_width INTEGER NOT NULL DEFAULT 0,
  window_height INTEGER NOT NULL DEFAULT 0,
  config_migrated BOOLEAN NOT NULL DEFAULT 0,
  airplane_mode BOOLEAN NOT NULL DEFAULT 0,
  turbo_enabled BOOLEAN NOT NULL DEFAULT 0,
  websearch_enabled BOOLEAN NOT NULL DEFAULT 0,
  selected_model TEXT NOT NULL DEFAULT '',
  sidebar_open BOOLEAN NOT NULL DEFAULT 0,
  last_home_view TEXT NOT NULL DEFAULT 'chat',
  think_enabled BOOLEAN NOT NULL DEFAULT 0,
  think_level TEXT NOT NULL DEFAULT '',
  cloud_setting_migrated BOOLEAN NOT NULL DEFAULT 0,
  remote TEXT NOT NULL DEFAULT '',
  auto_update_enabled BOOLEAN NOT NULL DEFAULT 1,
  mempalace_enabled BOOLEAN NOT NULL DEFAULT 0,
  mempalace_palace_path TEXT NOT NULL DEFAULT '',
  mempalace_wing TEXT NOT NULL DEFAULT '',
  mcp_enabled BOOLEAN NOT NULL DEFAULT 1,
  schema_version INTEGER NOT NULL DEFAULT )" VELUNOR_SCHEMA_VERSION_TEXT R"(
);
)";

// A settings table older than version 17 has no mempalace_enabled yet; such a file already holds
// its row, and the migrations set the column later.
constexpr const char* kSeedSettings = "INSERT OR IGNORE INTO settings (id, mempalace_enabled) VALUES (1, 1)";
constexpr const char* kSeedSettingsOld = "INSERT OR IGNORE INTO settings (id) VALUES (1)";

// The attachments and users texts are macros because both the base tables and a migration step
// splice them into their own SQL as adjacent string literals.
#define VELUNOR_ATTACHMENTS_TABLE                                         \
  "CREATE TABLE IF NOT EXISTS attachments (\n"                           \
  "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"                            \
  "  message_id INTEGER NOT NULL,\n"                                     \
  "  filename TEXT NOT NULL,\n"                                          \
  "  data BLOB NOT NULL,\n"                                              \
  "  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE\n" \
  ");\n"
#define VELUNOR_ATTACHMENTS_INDEX \
  "CREATE INDEX IF NOT EXISTS idx_attachments_message_id ON attachments(message_id);\n"
#define VELUNOR_USERS_TABLE                                  \
  "CREATE TABLE IF NOT EXISTS users (\n"                    \
  "  name TEXT NOT NULL DEFAULT '',\n"                      \
  "  email TEXT NOT NULL DEFAULT '',\n"                     \
  "  cached_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP\n" \
  ");\n"

// Deleting a chat removes its messages, and deleting a message removes its tool calls and
// attachments, through ON DELETE CASCADE. The index on activity_key cannot stand here: this text
// runs before the migrations, when the chats table of an older file may not have that column yet.
constexpr const char* kOtherTables = R"(CREATE TABLE IF NOT EXISTS chats (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  browser_state TEXT,
  activity_key TEXT NOT NULL DEFAULT '',
  activity_at TEXT
);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_id TEXT NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL DEFAULT '',
  thinking TEXT NOT NULL DEFAULT '',
  stream BOOLEAN NOT NULL DEFAULT 0,
  model_name TEXT,
  model_cloud BOOLEAN,
  model_tarnik_host BOOLEAN,
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  thinking_time_start TIMESTAMP,
  thinking_time_end TIMESTAMP,
  tool_result TEXT,
  FOREIGN KEY (chat_id) REFERENCES chats(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_messages_chat_id ON messages(chat_id);
CREATE TABLE IF NOT EXISTS tool_calls (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL,
  type TEXT NOT NULL,
  function_name TEXT NOT NULL,
  function_arguments TEXT NOT NULL,
  function_result TEXT,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_tool_calls_message_id ON tool_calls(message_id);
)" VELUNOR_ATTACHMENTS_TABLE VELUNOR_ATTACHMENTS_INDEX VELUNOR_USERS_TABLE;

// Stored times carry different offsets (and zone names), so chats are ordered by the instant each
// text denotes, through a key function, never by the texts themselves. A chat's last activity is
// the latest time of its messages (updated_at), else its own creation; a message time that cannot
// be read counts as the chat's creation. Ties go to the greater id.
//
// The chat row keeps its activity (the key, and the text the list shows, NULL when the creation
// time stands) so that listing and pruning read an index of the chats instead of every message.
// The store's own writes keep it current; nothing in the file calls the key function, so other
// programs can still write the file (a chat they change keeps its old place until the store next
// writes to it).
constexpr const char* kInstantKeyFunction = "velunor_instant_key";
// updated_at is NOT NULL in every version of the table.
#define VELUNOR_MESSAGE_KEY "velunor_instant_key(m.updated_at)"
// Correlated with the chats row being updated. `what` picks the selected expression, so the key
// and the text of the same winning message can be fetched by two copies of one query. Without a
// message whose time can be read the result is NULL.
#define VELUNOR_NEWEST(what)                                                                        \
  "(SELECT " what " FROM messages m WHERE m.chat_id = chats.id AND " VELUNOR_MESSAGE_KEY " IS NOT NULL" \
  " ORDER BY " VELUNOR_MESSAGE_KEY " DESC, m.id DESC LIMIT 1)"
// The activity of the chats that `who` selects, from all their messages. An unreadable message
// time stands for the chat's creation ("stale" when that is later than every readable one).
#define VELUNOR_RECOMPUTE_ACTIVITY(who)                                                                \
  "UPDATE chats SET (activity_key, activity_at) = (SELECT CASE WHEN stale THEN ck ELSE COALESCE(k, ck) END," \
  " CASE WHEN stale THEN NULL ELSE t END FROM (SELECT ck, k, t, u AND ck > COALESCE(k, '') AS stale FROM"   \
  " (SELECT COALESCE(velunor_instant_key(chats.created_at), '') AS ck, " VELUNOR_NEWEST(VELUNOR_MESSAGE_KEY)   \
  " AS k, " VELUNOR_NEWEST("m.updated_at") " AS t, EXISTS (SELECT 1 FROM messages m WHERE m.chat_id = chats.id" \
  " AND " VELUNOR_MESSAGE_KEY " IS NULL) AS u))) WHERE " who

// SQLite accepts a NOT NULL column in ADD COLUMN only with a non-NULL default. The empty text
// sorts below every non-empty key, so a chat not yet filled in would stand last.
#define VELUNOR_ADD_ACTIVITY_KEY "ALTER TABLE chats ADD COLUMN activity_key TEXT NOT NULL DEFAULT ''"
// NULL here has a meaning: no message time stands behind the key, and the chat's creation time
// does.
#define VELUNOR_ADD_ACTIVITY_AT "ALTER TABLE chats ADD COLUMN activity_at TEXT"

// A chat pass finds the newest call of each tool name in the older part of a chat through it.
constexpr const char* kToolNameIndex =
    "CREATE INDEX IF NOT EXISTS idx_tool_calls_name ON tool_calls(function_name, message_id)";
// A chat pass held in part finds, without reading the rest, the older messages that may name a
// plugin by a "/use" line and the older tool results that may be a text-browser state. Each
// condition selects at least what the callers look for (the roles that are never the user's left
// out; a key of the state is either written plainly or has a letter escaped as \u005X-\u007X),
// and only built-in functions, so other programs can still write the file.
#define VELUNOR_MAY_HOLD_USE_LINE "role NOT IN ('assistant', 'tool', 'system') AND instr(lower(content), '/use ') > 0"
// Lowercase letters lie at hex 61 to 7A and the underscore at 5F, which is why the escape prefixes
// 005, 006 and 007 are enough for the two names. The doubled backslash is C++ escaping; SQL sees a
// single one.
#define VELUNOR_MAY_BE_BROWSER_STATE                                                                \
  "tool_result IS NOT NULL AND (instr(tool_result, 'page_stack') > 0 OR instr(tool_result, 'url_to_page') > 0" \
  " OR instr(tool_result, '\\u005') > 0 OR instr(tool_result, '\\u006') > 0 OR instr(tool_result, '\\u007') > 0)"
// SQLite uses a partial index when the query's condition implies the index's own. The queries
// reuse the same macro for that, and as they name the index with INDEXED BY, a condition that no
// longer matched would make them fail to prepare instead of scanning the table. Since IF NOT
// EXISTS keeps an existing index, a changed condition needs a new index name.
constexpr const char* kUseLineIndex =
    "CREATE INDEX IF NOT EXISTS idx_messages_use_lines ON messages(chat_id, id) WHERE " VELUNOR_MAY_HOLD_USE_LINE;
constexpr const char* kBrowserStateIndex =
    "CREATE INDEX IF NOT EXISTS idx_messages_browser_states ON messages(chat_id, id) WHERE " VELUNOR_MAY_BE_BROWSER_STATE;
// Holds both sort columns, so the list and the prune query can walk it backwards without sorting.
constexpr const char* kActivityObjects = "CREATE INDEX IF NOT EXISTS idx_chats_activity ON chats(activity_key, id)";
// An example of the rule: a chat created at 12:00 with one message at 09:00 gets the key and text
// of 09:00. If it also has a message whose time cannot be read, that one counts as 12:00, so the
// chat is stale and takes the creation's key and a NULL activity_at. With no messages k is NULL
// and the creation's key is used as well.
constexpr const char* kActivityBackfill = VELUNOR_RECOMPUTE_ACTIVITY("1");
constexpr const char* kRecomputeActivity = VELUNOR_RECOMPUTE_ACTIVITY("id = ?");
// A message time at least the chat's activity (a new or streamed message) becomes it at once.
constexpr const char* kRaiseActivity =
    "UPDATE chats SET activity_key = ?1, activity_at = ?2 WHERE id = ?3 AND activity_at IS NOT NULL"
    " AND ?1 >= activity_key";

// The inner query takes the lowest message id with role user, and COALESCE turns a chat without
// one into an empty text, so column 3 is not NULL for such a chat.
constexpr const char* kListChats =
    "SELECT c.id, c.title, c.created_at,"
    " COALESCE((SELECT f.content FROM messages f WHERE f.chat_id = c.id AND f.role = 'user'"
    " ORDER BY f.id LIMIT 1), ''),"
    " c.activity_at FROM chats c ORDER BY c.activity_key DESC, c.id DESC LIMIT ?";
// SQLite allows OFFSET only after a LIMIT, and LIMIT -1 means no limit. With 3 bound and five
// chats, the two with the oldest activity come back.
constexpr const char* kChatsToPrune = "SELECT id FROM chats ORDER BY activity_key DESC, id DESC LIMIT -1 OFFSET ?";

bool instantKeyFunction(std::string_view text, std::string& out) { return instantKey(text, out); }

base::Result<> setupConnection(Conn& c, bool first) {
  if (auto r = c.exec("PRAGMA foreign_keys = ON"); !r) return r;
  // The journal mode belongs to the file; setting it once, on the first connection, is enough.
  if (first) {
    if (auto r = c.exec("PRAGMA journal_mode = WAL"); !r) return r;
  }
  // A locked file is retried for up to 5000 ms before a statement fails as busy, which matters
  // because other programs and other pooled connections may be writing.
  if (auto r = c.exec("PRAGMA busy_timeout = 5000"); !r) return r;
  // With the write-ahead log, NORMAL never corrupts the file and keeps every commit across a crash
  // of the program; only a power cut can lose the last commits. A stored message then costs no fsync.
  if (auto r = c.exec("PRAGMA synchronous = NORMAL"); !r) return r;
  // Statement journals (of writes that change several rows, as cascading deletes do) stay in
  // memory: they hold one statement's changed pages and cost no file writes.
  if (auto r = c.exec("PRAGMA temp_store = MEMORY"); !r) return r;
  // Has to be there before statements that compute activity are prepared; a connection without the
  // function would reject them.
  return c.defineFunction(kInstantKeyFunction, instantKeyFunction);
}

base::Error noRows() { return base::Error("no rows in result set", base::ErrorKind::NotFound); }

// Turns a failed result of one type into the error of a function returning another, with a context
// added. `r` must hold an error, since r.error() is read without a check.
template <class T>
std::unexpected<base::Error> failWith(const base::Result<T>& r, std::string_view context) {
  return base::fail(r.error().wrap(context));
}
// This overload takes an error already wrapped once, so contexts can be nested: in getMessages a
// failed prepare is wrapped as "query attachments" and then as "get attachments".
std::unexpected<base::Error> failWith(const std::unexpected<base::Error>& u, std::string_view context) {
  return base::fail(u.error().wrap(context));
}

// Calls `each` on every row of `st` until it answers false; a failed step is reported as `query`
// when it is the first, else as `iterate`.
template <class F>
base::Result<> eachRow(Stmt& st, std::string_view query, std::string_view iterate, F&& each) {
  for (bool first = true;; first = false) {
    auto row = st.step();
    if (!row) return failWith(row, first ? query : iterate);
    if (!*row) return {};
    // The callback puts context on its own scan errors, so they pass through unwrapped. False ends
    // the walk early and still counts as success.
    auto more = each();
    if (!more) return base::fail(more.error());
    if (!*more) return {};
  }
}

// The column name goes into the message, so that a text that does not parse can be traced to its
// column.
base::Result<base::Time> readTime(const Stmt& s, int i) {
  auto text = s.getText(i);
  if (!text) return base::fail(text.error());
  auto t = parseTimestamp(*text);
  if (!t) return base::fail(base::Error("column " + base::quote(s.name(i)) + ": " + t.error().message()));
  return *t;
}

// NULL becomes an empty optional and is not an error; a text that is present but does not parse
// is.
base::Result<std::optional<base::Time>> readOptTime(const Stmt& s, int i) {
  if (s.isNull(i)) return std::optional<base::Time>();
  auto t = readTime(s, i);
  if (!t) return base::fail(t.error());
  return std::optional<base::Time>(*t);
}

// Stored JSON that no longer parses is left absent.
std::optional<std::string> validJson(std::optional<std::string> text) {
  if (!text || text->empty() || !base::json::valid(*text)) return std::nullopt;
  return text;
}

// Stored JSON values are compact, with <, >, &, U+2028 and U+2029 escaped inside strings.
base::Result<std::optional<std::string>> encodeJson(const std::optional<std::string>& raw) {
  // An absent value stays absent and is stored as NULL. Unlike validJson on the reading side, text
  // that does not parse is an error here, and it fails the write.
  if (!raw) return std::optional<std::string>();
  auto v = base::json::parseOrdered(*raw);
  if (!v) return base::fail(v.error());
  return std::optional<std::string>(base::json::write(*v));
}

std::optional<std::string> optTime(const std::optional<base::Time>& t) {
  if (!t) return std::nullopt;
  return formatTimestamp(*t);
}

std::optional<std::string> optText(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// ---- migration steps ----

enum class Tolerate { None, DuplicateColumn, MissingColumn };

// One exec call of a step. Its failure is ignored if it matches `tolerate`, which means the change
// is already in place; otherwise `context` is put on the error and the step stops.
struct MigrationStatement {
  const char* sql;
  const char* context;
  Tolerate tolerate;
};

// The statements of a step run in order and, with writesVersion set, the version is written after
// the last one. A step cut short therefore runs again from its first statement at the next
// opening, which is why added columns tolerate a duplicate.
struct MigrationStep {
  std::vector<MigrationStatement> statements;
  bool writesVersion;  // false where the batch sets the version itself
};

// The position in the list is the version: entry 0 leads from 1 to 2, entry 19 from 20 to 21.
// Entries must not be removed or reordered, as files in use start from whatever version they
// carry. A new version means appending an entry and raising both currentSchemaVersion and the text
// constant. The steps from 10 and from 11 drop `remote` and add it again, which resets its stored
// value to the default.
const std::vector<MigrationStep>& migrationSteps() {
  constexpr auto dup = Tolerate::DuplicateColumn;
  constexpr auto none = Tolerate::None;
  static const std::vector<MigrationStep> steps = {
      // 1 to 2
      {{{"ALTER TABLE settings ADD COLUMN context_length INTEGER NOT NULL DEFAULT 4096",
         "add context_length column", dup},
        {"ALTER TABLE settings ADD COLUMN survey BOOLEAN NOT NULL DEFAULT TRUE", "add survey column", dup}},
       true},
      // 2 to 3
      {{{VELUNOR_ATTACHMENTS_TABLE, "create attachments table", none}}, true},
      // 3 to 4
      {{{"ALTER TABLE messages ADD COLUMN tool_result TEXT", "add tool_result column", dup}}, true},
      // 4 to 5
      {{{"ALTER TABLE settings ADD COLUMN airplane_mode BOOLEAN NOT NULL DEFAULT 0", "add airplane_mode column",
         dup}},
       true},
      // 5 to 6
      {{{"ALTER TABLE settings ADD COLUMN turbo_enabled BOOLEAN NOT NULL DEFAULT 0", "add turbo_enabled column",
         dup},
        {"ALTER TABLE settings ADD COLUMN websearch_enabled BOOLEAN NOT NULL DEFAULT 0",
         "add websearch_enabled column", dup},
        {"ALTER TABLE settings ADD COLUMN selected_model TEXT NOT NULL DEFAULT ''", "add selected_model column",
         dup},
        {"ALTER TABLE settings ADD COLUMN sidebar_open BOOLEAN NOT NULL DEFAULT 0", "add sidebar_open column",
         dup}},
       true},
      // 6 to 7
      {{{VELUNOR_ATTACHMENTS_INDEX, "create attachments index", none}}, true},
      // 7 to 8
      {{{"ALTER TABLE settings ADD COLUMN think_enabled BOOLEAN NOT NULL DEFAULT 0", "add think_enabled column",
         dup},
        {"ALTER TABLE settings ADD COLUMN think_level TEXT NOT NULL DEFAULT ''", "add think_level column", dup}},
       true},
      // 8 to 9: one batch; a duplicate column skips its version write, and the next step writes its own.
      {{{"ALTER TABLE chats ADD COLUMN browser_state TEXT;\nUPDATE settings SET schema_version = 9;",
         "add browser_state column", dup}},
       false},
      // 9 to 10
      {{{VELUNOR_USERS_TABLE "UPDATE settings SET schema_version = 10;", "create users table", none}}, false},
      // 10 to 11
      {{{"ALTER TABLE settings DROP COLUMN remote", "drop remote column", Tolerate::MissingColumn}}, true},
      // 11 to 12
      {{{"ALTER TABLE settings ADD COLUMN remote TEXT NOT NULL DEFAULT ''", "add remote column", dup}}, true},
      // 12 to 13
      {{{"ALTER TABLE settings ADD COLUMN cloud_setting_migrated BOOLEAN NOT NULL DEFAULT 0",
         "add cloud_setting_migrated column", dup}},
       true},
      // 13 to 14: 4096 was the old default, not a choice of the user.
      {{{"UPDATE settings SET context_length = 0 WHERE context_length = 4096", "update context_length default",
         none}},
       true},
      // 14 to 15
      {{{"ALTER TABLE settings ADD COLUMN auto_update_enabled BOOLEAN NOT NULL DEFAULT 1",
         "add auto_update_enabled column", dup}},
       true},
      // 15 to 16
      {{{"ALTER TABLE settings ADD COLUMN last_home_view TEXT NOT NULL DEFAULT 'chat'",
         "add last_home_view column", dup}},
       true},
      // 16 to 17
      {{{"ALTER TABLE settings ADD COLUMN mempalace_enabled BOOLEAN NOT NULL DEFAULT 0",
         "add mempalace_enabled column", dup},
        {"ALTER TABLE settings ADD COLUMN mempalace_palace_path TEXT NOT NULL DEFAULT ''",
         "add mempalace_palace_path column", dup},
        {"ALTER TABLE settings ADD COLUMN mempalace_wing TEXT NOT NULL DEFAULT ''", "add mempalace_wing column",
         dup}},
       true},
      // 17 to 18
      {{{"ALTER TABLE settings ADD COLUMN local_work_mode TEXT NOT NULL DEFAULT 'off'",
         "add local_work_mode column", dup},
        {"ALTER TABLE settings ADD COLUMN local_access_mode TEXT NOT NULL DEFAULT 'restricted'",
         "add local_access_mode column", dup}},
       true},
      // 18 to 19
      {{{"ALTER TABLE settings ADD COLUMN mcp_enabled BOOLEAN NOT NULL DEFAULT 1", "add mcp_enabled column",
         dup}},
       true},
      // 19 to 20
      {{{"UPDATE settings SET mempalace_enabled = 1", "enable mempalace by default", none}}, true},
      // 20 to 21: each chat's last activity kept on its row, with the indexes that list and prune by it.
      {{{VELUNOR_ADD_ACTIVITY_KEY, "add activity_key column", dup},
        {VELUNOR_ADD_ACTIVITY_AT, "add activity_at column", dup},
        {kActivityObjects, "create activity index", none},
        {kActivityBackfill, "fill chat activity", none}},
       true},
  };
  return steps;
}

}  // namespace

// Recognised by SQLite's message text, since ADD COLUMN has no IF NOT EXISTS form there. A
// successful result gives false.
bool duplicateColumnError(const base::Result<>& r) {
  return !r && base::contains(r.error().message(), "duplicate column name");
}

bool columnNotExists(const base::Result<>& r) { return !r && base::contains(r.error().message(), "no such column"); }

// ---- opening ----

base::Result<std::unique_ptr<sqlite::Pool>> openSQLiteConnection(const std::string& path) {
  // The first connection is opened outside the pool because it alone sets the journal mode, and
  // because its resolved file name is what the pool needs for the others. It is then adopted, so
  // the pool starts with one ready connection.
  auto first = Conn::open(path);
  if (!first) return base::fail(first.error());
  if (auto r = setupConnection(**first, true); !r) return base::fail(r.error());  // closes the handle
  // Further connections open the file by its absolute name, so a relative path keeps meaning
  // the same file whatever the working folder becomes.
  std::string resolved = (*first)->filename();
  // SQLite reports an empty file name for an in-memory or temporary database; the given path is
  // then used as it stands.
  if (resolved.empty()) resolved = path;
  auto pool = std::make_unique<sqlite::Pool>(resolved, [](Conn& c) { return setupConnection(c, false); });
  pool->adopt(std::move(*first));
  return pool;
}

base::Result<std::unique_ptr<database>> newDatabase(const std::string& path) {
  auto pool = openSQLiteConnection(path);
  if (!pool) return failWith(pool, "open database");
  {
    // The lease ends with this block, so the connection is back in the pool before init() asks for
    // one.
    auto lease = (*pool)->acquire();
    if (!lease) return failWith(lease, "ping database");
    if (auto r = (*lease)->exec("SELECT 1"); !r) return failWith(r, "ping database");
  }
  std::unique_ptr<database> db(new database(std::move(*pool), path));
  if (auto r = db->init(); !r) return failWith(r, "initialize database");
  return db;
}

// The order matters. The settings row must exist before migrate() reads its version, and the base
// tables before the steps alter them. ensureActivity() follows the migrations because it fills in
// what they did not add, and the orphan cleanup comes last, on the final schema. On an existing
// file the creating statements change nothing for tables already present.
base::Result<> database::init() {
  {
    auto lease = conn->acquire();
    if (!lease) return base::fail(lease.error());
    Conn& c = **lease;
    if (auto r = c.exec("PRAGMA foreign_keys = ON"); !r) return failWith(r, "enable foreign keys");
    if (auto r = c.exec(kSettingsTable); !r) return r;
    bool hasMemPalace = false;
    {
      // Asked before the seed insert, because naming a column the table lacks would fail at
      // prepare. The inner block finishes the statement before the table is written.
      auto st = c.prepare("SELECT 1 FROM pragma_table_info('settings') WHERE name = 'mempalace_enabled'");
      if (!st) return base::fail(st.error());
      auto row = st->step();
      if (!row) return base::fail(row.error());
      hasMemPalace = *row;
    }
    // A new file gets mempalace_enabled = 1 from the seed although the column's default is 0, the
    // same state that the step from 19 to 20 gives an older file.
    if (auto r = c.exec(hasMemPalace ? kSeedSettings : kSeedSettingsOld); !r) return r;
    if (auto r = c.exec(kOtherTables); !r) return r;
  }
  if (auto r = migrate(); !r) return failWith(r, "migrate schema");
  if (auto r = ensureActivity(); !r) return failWith(r, "migrate schema");
  if (auto r = cleanupOrphanedData(); !r) return failWith(r, "cleanup orphaned data");
  return {};
}

// A file whose version runs no step (0 or below, or newer than ours) may lack the activity
// columns that every chat list reads; they are added here, the version left as it is.
base::Result<> database::ensureActivity() {
  auto lease = conn->acquire();
  if (!lease) return base::fail(lease.error());
  Conn& c = **lease;
  bool present = false;
  {
    // activity_at is the one looked for because it is added second: where it exists, activity_key
    // does too.
    auto st = c.prepare("SELECT 1 FROM pragma_table_info('chats') WHERE name = 'activity_at'");
    if (!st) return base::fail(st.error());
    auto row = st->step();
    if (!row) return base::fail(row.error());
    present = *row;
  }
  if (!present) {
    // A duplicate is accepted for the case where an earlier opening added the first column and
    // stopped before the second.
    for (const char* sql : {VELUNOR_ADD_ACTIVITY_KEY, VELUNOR_ADD_ACTIVITY_AT}) {
      if (auto r = c.exec(sql); !r && !duplicateColumnError(r)) return failWith(r, "add activity columns");
    }
  }
  // This index needs the activity_key column. The three that follow are created nowhere else, so
  // they are set up here for new and old files alike; with IF NOT EXISTS a later opening finds
  // them and does nothing.
  if (auto r = c.exec(kActivityObjects); !r) return failWith(r, "create activity index");
  if (auto r = c.exec(kToolNameIndex); !r) return failWith(r, "create tool name index");
  if (auto r = c.exec(kUseLineIndex); !r) return failWith(r, "create use line index");
  if (auto r = c.exec(kBrowserStateIndex); !r) return failWith(r, "create browser state index");
  if (!present) {
    if (auto r = c.exec(kActivityBackfill); !r) return failWith(r, "fill chat activity");
  }
  return {};
}

base::Result<int64_t> database::getSchemaVersion() {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "get schema version");
  auto st = (*lease)->prepare("SELECT schema_version FROM settings");
  if (!st) return failWith(st, "get schema version");
  auto row = st->step();
  if (!row) return failWith(row, "get schema version");
  if (!*row) return base::fail(noRows().wrap("get schema version"));
  auto v = st->getInt(0);
  if (!v) return failWith(v, "get schema version");
  return *v;
}

// The version is read before the lease is taken, since getSchemaVersion() takes one itself and
// gives it back first. A file at 19 runs the steps from 19 and from 20; one at 21 or above runs
// none. Versions are stored step by step, so after a failure the next opening carries on from the
// last one stored.
base::Result<> database::migrate() {
  auto version = getSchemaVersion();
  if (!version) return failWith(version, "get schema version after migration attempt");
  auto lease = conn->acquire();
  if (!lease) return base::fail(lease.error());
  // A version of 0 or below counts as current: nothing runs.
  for (int64_t v = *version; v >= 1 && v < currentSchemaVersion; ++v) {
    if (auto r = migrateStep(**lease, static_cast<int>(v)); !r)
      return failWith(r, "migrate v" + std::to_string(v) + " to v" + std::to_string(v + 1));
  }
  return {};
}

// `from` counts from 1 and the list from 0, so the step from 9 is entry 8. at() throws if the list
// is shorter than the version constant demands.
base::Result<> database::migrateStep(Conn& c, int from) {
  const MigrationStep& step = migrationSteps().at(static_cast<size_t>(from - 1));
  for (const auto& s : step.statements) {
    auto r = c.exec(s.sql);
    if (r) continue;
    // A tolerated failure moves on to the next statement of the step, so one column already
    // present does not keep the others from being added.
    if (s.tolerate == Tolerate::DuplicateColumn && duplicateColumnError(r)) continue;
    if (s.tolerate == Tolerate::MissingColumn && columnNotExists(r)) continue;
    return failWith(r, s.context);
  }
  if (!step.writesVersion) return {};
  auto st = c.prepare("UPDATE settings SET schema_version = ?");
  if (!st) return failWith(st, "update schema version");
  st->bindInt(1, from + 1);
  if (auto r = st->run(); !r) return failWith(r, "update schema version");
  return {};
}

namespace {

// Declared first in a write, so that the chats' version moves on after its transaction has
// ended, whatever way it ends.
class ChatsChange {
 public:
  explicit ChatsChange(std::atomic<uint64_t>& version) : version_(version) {}
  // Adding with release order pairs with the acquire load in chatsVersion(): a reader that sees
  // the new number also sees what came before it. Failed writes are counted too, which costs a
  // caller no more than a needless reread.
  ~ChatsChange() { version_.fetch_add(1, std::memory_order_release); }
  ChatsChange(const ChatsChange&) = delete;
  ChatsChange& operator=(const ChatsChange&) = delete;

 private:
  std::atomic<uint64_t>& version_;
};

}  // namespace

uint64_t database::chatsVersion() {
  // Our own writes move the version themselves; a file that changed under us was written by
  // another program, so what was read before may be out of date too.
  std::string seen;
  // A cheap stamp of size and modification time for the main file and its write-ahead log, joined
  // into one text such as "8192:17;-;" where the log does not exist. The log has to be looked at
  // too, since commits land there first and reach the main file at a checkpoint.
  for (const std::string& file : {path_, path_ + "-wal"}) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    auto time = std::filesystem::last_write_time(file, ec);
    if (!ec) seen += std::to_string(size) + ":" + std::to_string(time.time_since_epoch().count()) + ";";
    else seen += "-;";
  }
  {
    // Comparing and storing under one lock makes two threads that notice the same change count it
    // once.
    std::lock_guard lk(filesSeenMu_);
    if (seen != filesSeen_) {
      // The first call has nothing to compare with and just remembers the stamp. The store's own
      // writes alter the files as well, so the number may rise twice for one write; callers may
      // rely on it changing, not on by how much.
      if (!filesSeen_.empty()) chatsVersion_.fetch_add(1, std::memory_order_acq_rel);
      filesSeen_ = std::move(seen);
    }
  }
  return chatsVersion_.load(std::memory_order_acquire);
}

// Rows whose parent is gone can exist when a program wrote the file without enforcing foreign
// keys. Messages go last: deleting them cascades to their tool calls and attachments, so no new
// orphans arise after the first two statements.
base::Result<> database::cleanupOrphanedData() {
  ChatsChange change(chatsVersion_);
  auto lease = conn->acquire();
  if (!lease) return base::fail(lease.error());
  static constexpr struct {
    const char* sql;
    const char* context;
  } steps[] = {
      {"DELETE FROM tool_calls WHERE message_id NOT IN (SELECT id FROM messages)", "cleanup orphaned tool_calls"},
      {"DELETE FROM attachments WHERE message_id NOT IN (SELECT id FROM messages)", "cleanup orphaned attachments"},
      {"DELETE FROM messages WHERE chat_id NOT IN (SELECT id FROM chats)", "cleanup orphaned messages"},
  };
  for (const auto& s : steps) {
    if (auto r = (*lease)->exec(s.sql); !r) return failWith(r, s.context);
  }
  return {};
}

// ---- reading chats ----

base::Result<std::vector<Chat>> database::getAllChats() {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "query chats");
  auto st = (*lease)->prepare(kListChats);
  if (!st) return failWith(st, "query chats");
  st->bindInt(1, maxChats);
  std::vector<Chat> chats;
  auto rows = eachRow(*st, "query chats", "iterate chats", [&]() -> base::Result<bool> {
    Chat chat;
    auto id = st->getText(0);
    if (!id) return failWith(id, "scan chat");
    auto title = st->getText(1);
    if (!title) return failWith(title, "scan chat");
    auto created = readTime(*st, 2);
    if (!created) return failWith(created, "scan chat");
    auto firstUser = st->getText(3);
    if (!firstUser) return failWith(firstUser, "scan chat");
    auto activity = st->getOptText(4);
    if (!activity) return failWith(activity, "scan chat");
    chat.ID = std::move(*id);
    chat.Title = std::move(*title);
    chat.CreatedAt = *created;
    // The displayed activity falls back to the creation time, both when activity_at is NULL and
    // when its text does not parse. The order of the list is not touched by this; it comes from
    // the stored key.
    base::Time last = *created;
    if (*activity) {
      if (auto t = parseChatListTimestamp(**activity)) last = *t;
    }
    // Messages is set even without a user message, and otherwise holds one entry made up from the
    // first user text, dated with the chat's last activity and not with the message's own time.
    chat.Messages.emplace();
    // Empty means either no user message or one with empty text; the query does not tell them
    // apart.
    if (!firstUser->empty()) {
      Message m;
      m.Role = "user";
      m.Content = std::move(*firstUser);
      m.UpdatedAt = last;
      chat.Messages->push_back(std::move(m));
    }
    chats.push_back(std::move(chat));
    return true;
  });
  if (!rows) return base::fail(rows.error());
  return chats;
}

namespace {

// One snapshot for the statements of a read: a chat is never seen half saved.
class ReadTx {
 public:
  // The outcome is kept in begun_, as a constructor cannot return it; callers must check begun()
  // before reading. A plain BEGIN is deferred in SQLite: the snapshot is fixed by the first read
  // that follows.
  explicit ReadTx(Conn& c) : c_(c) {
    auto st = c_.prepare("BEGIN");
    if (st) begun_ = st->run();
    else begun_ = base::fail(st.error());
  }
  ~ReadTx() {
    if (!begun_) return;
    auto st = c_.prepare("COMMIT");
    // A connection goes back to the pool outside any transaction.
    if (!st || !st->run()) (void)c_.exec("ROLLBACK");
  }
  const base::Result<>& begun() const { return begun_; }

 private:
  Conn& c_;
  base::Result<> begun_;
};

// The chat's own row, without its messages.
base::Result<Chat> chatRow(Conn& c, std::string_view chatId) {
  auto st = c.prepare("SELECT id, title, created_at, browser_state FROM chats WHERE id = ?");
  if (!st) return failWith(st, "query chat");
  st->bindText(1, chatId);
  auto row = st->step();
  if (!row) return failWith(row, "query chat");
  if (!*row) return base::fail("chat not found", base::ErrorKind::NotFound);
  auto id = st->getText(0);
  if (!id) return failWith(id, "query chat");
  auto title = st->getText(1);
  if (!title) return failWith(title, "query chat");
  auto created = readTime(*st, 2);
  if (!created) return failWith(created, "query chat");
  auto state = st->getOptText(3);
  if (!state) return failWith(state, "query chat");
  Chat chat;
  chat.ID = std::move(*id);
  chat.Title = std::move(*title);
  chat.CreatedAt = *created;
  chat.BrowserState = validJson(std::move(*state));
  return chat;
}

}  // namespace

// Reads the chat's row and its messages as one picture. The snapshot is declared after the lease,
// so it is destroyed first and its transaction ends while the connection is still held.
base::Result<Chat> database::getChatWithOptions(std::string_view chatId, bool withAttachmentData) {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "query chat");
  ReadTx snapshot(**lease);
  if (!snapshot.begun()) return failWith(snapshot.begun(), "query chat");
  auto head = chatRow(**lease, chatId);
  if (!head) return std::unexpected(head.error());
  Chat chat = std::move(*head);
  auto msgs = getMessages(**lease, chatId, withAttachmentData);
  if (!msgs) return failWith(msgs, "get messages");
  // A chat without messages leaves Messages unset here, whereas getChatPage sets it to an empty
  // list in that case.
  if (!msgs->empty()) chat.Messages = std::move(*msgs);
  return chat;
}

base::Result<std::vector<Message>> database::getMessages(std::string_view chatId, bool withAttachmentData) {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "query messages");
  ReadTx snapshot(**lease);
  if (!snapshot.begun()) return failWith(snapshot.begun(), "query messages");
  return getMessages(**lease, chatId, withAttachmentData);
}

// Four statements whatever the length of the chat: the count, the messages, then all their
// attachments, then all their tool calls, each in message order, matched to the messages by id.
base::Result<std::vector<Message>> database::getMessages(Conn& c, std::string_view chatId, bool withData) {
  // A limit of 0 selects the unpaged form.
  return getMessages(c, chatId, withData, 0, 0, nullptr);
}

// Returns the newest `limit` messages below beforeRowId, oldest first, with their row ids in the
// same order in rowIds. With a limit of 20, 21 are requested: if all 21 arrive, `older` becomes
// true and the surplus one, at the front because the list ascends, is dropped from both lists.
// oldestPlain then tells whether the chat's very first message is not a system one and has content
// or thinking; without older messages it stays false.
base::Result<Chat> database::getChatPage(std::string_view chatId, int64_t beforeRowId, size_t limit, bool withData,
                                         std::vector<int64_t>& rowIds, bool& older, bool& oldestPlain) {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "query chat");
  ReadTx snapshot(**lease);
  if (!snapshot.begun()) return failWith(snapshot.begun(), "query chat");
  auto head = chatRow(**lease, chatId);
  if (!head) return std::unexpected(head.error());
  Chat chat = std::move(*head);
  // One row more than asked tells whether older ones remain.
  auto msgs = getMessages(**lease, chatId, withData, beforeRowId, limit + 1, &rowIds);
  if (!msgs) return failWith(msgs, "get messages");
  older = msgs->size() > limit;
  oldestPlain = false;
  if (older) {
    msgs->erase(msgs->begin());
    rowIds.erase(rowIds.begin());
    auto st = (*lease)->prepare("SELECT role, content, thinking FROM messages WHERE chat_id = ? ORDER BY id ASC LIMIT 1");
    if (!st) return failWith(st, "query messages");
    st->bindText(1, chatId);
    auto row = st->step();
    if (!row) return failWith(row, "query messages");
    if (*row) {
      auto role = st->getText(0);
      auto content = st->getText(1);
      auto thinking = st->getText(2);
      if (!role || !content || !thinking) return base::fail("scan message");
      oldestPlain = *role != "system" && (!content->empty() || !thinking->empty());
    }
  }
  chat.Messages = std::move(*msgs);
  return chat;
}

// Gives at most one call per tool name, the newest that satisfies the caller, out of messages
// below beforeRowId. The bound is used as given: unlike in the message reads, 0 does not mean "no
// bound" but selects nothing, as row ids start at 1.
base::Result<std::vector<ToolCallAt>> database::newestToolCalls(
    std::string_view chatId, int64_t beforeRowId, const std::function<bool(std::string_view)>& known,
    const std::function<bool(std::string_view)>& valid) {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "query tool calls");
  ReadTx snapshot(**lease);
  if (!snapshot.begun()) return failWith(snapshot.begun(), "query tool calls");
  Conn& c = **lease;
  std::vector<ToolCallAt> out;
  // Each name the store holds, one index step apiece, and for each one the caller does not know,
  // its calls newest first until one of this chat's assistant messages has it with arguments the
  // caller takes: the work follows the names, not the length of the chat.
  std::optional<std::string> name;
  for (;;) {
    // With the names a, b and c stored, the successive queries return a, b, c and then no row,
    // which ends the loop.
    auto next = name ? c.prepare("SELECT function_name FROM tool_calls INDEXED BY idx_tool_calls_name"
                                 " WHERE function_name > ? ORDER BY function_name LIMIT 1")
                     : c.prepare("SELECT function_name FROM tool_calls INDEXED BY idx_tool_calls_name"
                                 " WHERE function_name IS NOT NULL ORDER BY function_name LIMIT 1");
    if (!next) return failWith(next, "query tool calls");
    if (name) next->bindText(1, *name);
    auto row = next->step();
    if (!row) return failWith(row, "query tool calls");
    if (!*row) break;
    auto got = next->getText(0);
    if (!got) return failWith(got, "scan tool call");
    // Set before the check below, so that `continue` advances to the next name.
    name = std::move(*got);
    if (known(*name)) continue;
    auto calls = c.prepare(
        "SELECT t.message_id, t.id, t.function_arguments FROM tool_calls t INDEXED BY idx_tool_calls_name"
        " WHERE t.function_name = ? AND t.message_id < ? ORDER BY t.message_id DESC, t.id DESC");
    if (!calls) return failWith(calls, "query tool calls");
    calls->bindText(1, *name);
    calls->bindInt(2, beforeRowId);
    for (;;) {
      auto call = calls->step();
      if (!call) return failWith(call, "iterate tool calls");
      if (!*call) break;
      auto message = calls->getInt(0);
      auto id = calls->getInt(1);
      auto args = calls->getText(2);
      if (!message || !id || !args) return base::fail("scan tool call");
      // tool_calls has no chat id, so the calls found may come from other chats; this lookup by
      // message id and chat id sorts those out.
      auto mine = c.prepare("SELECT role FROM messages WHERE id = ? AND chat_id = ?");
      if (!mine) return failWith(mine, "query tool calls");
      mine->bindInt(1, *message);
      mine->bindText(2, chatId);
      auto member = mine->step();
      if (!member) return failWith(member, "query tool calls");
      if (!*member) continue;
      auto role = mine->getText(0);
      if (!role) return failWith(role, "scan tool call");
      // A call with refused arguments is passed over in favour of the next older one of the same
      // name.
      if (*role != "assistant" || !valid(*args)) continue;
      out.push_back({*name, *message, *id});
      break;
    }
  }
  // The names came in alphabetical order; the result is put newest first. Calls given as (message,
  // call) end up as (12, 40), (12, 38), (9, 51).
  std::sort(out.begin(), out.end(), [](const ToolCallAt& a, const ToolCallAt& b) {
    return a.MessageRowID != b.MessageRowID ? a.MessageRowID > b.MessageRowID : a.CallRowID > b.CallRowID;
  });
  return out;
}

// Turns a position counted from the oldest message, starting at 0, into a row id. For rows 4, 8
// and 9, position 1 gives 8 and position 3 gives 0. AUTOINCREMENT starts at 1, so 0 is free to
// mean that there is no such message; getMessages reads it as "no upper bound".
base::Result<int64_t> database::messageRowAt(std::string_view chatId, int64_t position) {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "query messages");
  auto st = (*lease)->prepare("SELECT id FROM messages WHERE chat_id = ? ORDER BY id ASC LIMIT 1 OFFSET ?");
  if (!st) return failWith(st, "query messages");
  st->bindText(1, chatId).bindInt(2, std::max<int64_t>(position, 0));
  auto row = st->step();
  if (!row) return failWith(row, "query messages");
  if (!*row) return int64_t{0};
  auto id = st->getInt(0);
  if (!id) return failWith(id, "scan message");
  return *id;
}

// Returns candidates, oldest first, with only role and content filled in. The index condition may
// let through text that merely contains "/use ", so the caller has to look at the content itself.
base::Result<std::vector<Message>> database::useLineMessages(std::string_view chatId, int64_t beforeRowId) {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "query messages");
  // The condition as the index has it, so the index is what is read.
  auto st = (*lease)->prepare("SELECT role, content FROM messages INDEXED BY idx_messages_use_lines"
                              " WHERE chat_id = ? AND id < ? AND "
                              VELUNOR_MAY_HOLD_USE_LINE " ORDER BY id ASC");
  if (!st) return failWith(st, "query messages");
  // 0 or less stands for no bound, written as the largest integer so that one statement serves
  // both cases.
  st->bindText(1, chatId).bindInt(2, beforeRowId > 0 ? beforeRowId : std::numeric_limits<int64_t>::max());
  std::vector<Message> out;
  auto rows = eachRow(*st, "query messages", "iterate messages", [&]() -> base::Result<bool> {
    auto role = st->getText(0);
    auto content = st->getText(1);
    if (!role || !content) return base::fail("scan message");
    Message m;
    m.Role = std::move(*role);
    m.Content = std::move(*content);
    out.push_back(std::move(m));
    return true;
  });
  if (!rows) return base::fail(rows.error());
  return out;
}

base::Result<bool> database::holdsRole(std::string_view chatId, int64_t beforeRowId, std::string_view role) {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "query messages");
  auto st = (*lease)->prepare("SELECT 1 FROM messages WHERE chat_id = ? AND id < ? AND role = ? LIMIT 1");
  if (!st) return failWith(st, "query messages");
  st->bindText(1, chatId).bindInt(2, beforeRowId > 0 ? beforeRowId : std::numeric_limits<int64_t>::max()).bindText(3, role);
  bool found = false;
  auto rows = eachRow(*st, "query messages", "iterate messages", [&]() -> base::Result<bool> {
    // One row settles the question; returning false ends the walk without an error.
    found = true;
    return false;
  });
  if (!rows) return base::fail(rows.error());
  return found;
}

// Walks the candidates from newest to oldest and returns the first that is valid JSON and that
// `takes` accepts, or an empty optional if there is none. A single statement does the reading, so
// no ReadTx is needed.
base::Result<std::optional<std::string>> database::newestBrowserStateResult(
    std::string_view chatId, int64_t beforeRowId, const std::function<bool(std::string_view)>& takes) {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "query messages");
  auto st = (*lease)->prepare("SELECT tool_result FROM messages INDEXED BY idx_messages_browser_states"
                              " WHERE chat_id = ? AND id < ? AND "
                              VELUNOR_MAY_BE_BROWSER_STATE " ORDER BY id DESC");
  if (!st) return failWith(st, "query messages");
  st->bindText(1, chatId).bindInt(2, beforeRowId > 0 ? beforeRowId : std::numeric_limits<int64_t>::max());
  std::optional<std::string> found;
  auto rows = eachRow(*st, "query messages", "iterate messages", [&]() -> base::Result<bool> {
    auto result = st->getOptText(0);
    if (!result) return failWith(result, "scan message");
    auto valid = validJson(std::move(*result));
    if (!valid || !takes(*valid)) return true;
    found = std::move(valid);
    return false;
  });
  if (!rows) return base::fail(rows.error());
  return found;
}

// Without a limit: the count, the messages, then all their attachments, then all their tool
// calls, four statements whatever the length of the chat. With one: the newest `limit` messages
// before `beforeRowId` (0: all), then the attachments and tool calls of that range only.
base::Result<std::vector<Message>> database::getMessages(Conn& c, std::string_view chatId, bool withData,
                                                         int64_t beforeRowId, size_t limit,
                                                         std::vector<int64_t>* rowIds) {
  // `ids` runs parallel to `msgs`: entry i of one belongs to entry i of the other. The walks over
  // attachments and tool calls and the caller's rowIds depend on both being filled, reversed and
  // left in the same order.
  std::vector<Message> msgs;
  std::vector<int64_t> ids;
  const bool page = limit > 0;
  if (page) {
    msgs.reserve(limit + 16);
    ids.reserve(limit);
  } else {
    // Sized first: a long chat would otherwise move every message several times as the list grows.
    auto st = c.prepare("SELECT COUNT(*) FROM messages WHERE chat_id = ?");
    if (!st) return failWith(st, "query messages");
    st->bindText(1, chatId);
    auto row = st->step();
    if (!row) return failWith(row, "query messages");
    if (*row) {
      auto n = st->getInt(0);
      if (!n) return failWith(n, "query messages");
      // With room for the few messages a chat request adds to what it loaded.
      msgs.reserve(static_cast<size_t>(*n) + 16);
      ids.reserve(static_cast<size_t>(*n));
    }
  }
  {
// Both forms share the column list, because the numbers 0 to 10 used below are positions in it.
#define VELUNOR_MESSAGE_COLUMNS                                                                              \
  "SELECT id, role, content, thinking, stream, model_name, created_at, updated_at, thinking_time_start,"       \
  " thinking_time_end, tool_result FROM messages WHERE chat_id = ?"
    // The paged form has to read newest first for LIMIT to keep the newest rows; the lists are
    // turned round afterwards.
    auto st = c.prepare(!page ? VELUNOR_MESSAGE_COLUMNS " ORDER BY id ASC"
                              : VELUNOR_MESSAGE_COLUMNS " AND id < ? ORDER BY id DESC LIMIT ?");
#undef VELUNOR_MESSAGE_COLUMNS
    if (!st) return failWith(st, "query messages");
    st->bindText(1, chatId);
    if (page) {
      st->bindInt(2, beforeRowId > 0 ? beforeRowId : std::numeric_limits<int64_t>::max());
      st->bindInt(3, static_cast<int64_t>(limit));
    }
    auto rows = eachRow(*st, "query messages", "iterate messages", [&]() -> base::Result<bool> {
      Message m;
      auto id = st->getInt(0);
      if (!id) return failWith(id, "scan message");
      auto role = st->getText(1);
      if (!role) return failWith(role, "scan message");
      auto content = st->getText(2);
      if (!content) return failWith(content, "scan message");
      auto thinking = st->getText(3);
      if (!thinking) return failWith(thinking, "scan message");
      auto stream = st->getBool(4);
      if (!stream) return failWith(stream, "scan message");
      auto model = st->getOptText(5);
      if (!model) return failWith(model, "scan message");
      auto created = readTime(*st, 6);
      if (!created) return failWith(created, "scan message");
      auto updated = readTime(*st, 7);
      if (!updated) return failWith(updated, "scan message");
      auto thinkStart = readOptTime(*st, 8);
      if (!thinkStart) return failWith(thinkStart, "scan message");
      auto thinkEnd = readOptTime(*st, 9);
      if (!thinkEnd) return failWith(thinkEnd, "scan message");
      auto toolResult = st->getOptText(10);
      if (!toolResult) return failWith(toolResult, "scan message");

      m.Role = std::move(*role);
      m.Content = std::move(*content);
      m.Thinking = std::move(*thinking);
      m.Stream = *stream;
      if (*model) m.Model = std::move(**model);
      m.CreatedAt = *created;
      m.UpdatedAt = *updated;
      m.ThinkingTimeStart = *thinkStart;
      m.ThinkingTimeEnd = *thinkEnd;
      m.ToolResult = validJson(std::move(*toolResult));
      ids.push_back(*id);
      msgs.push_back(std::move(m));
      return true;
    });
    if (!rows) return base::fail(rows.error());
  }
  if (page) {
    // Back to ascending ids, the order the unpaged form already has and the range binding and
    // matching below require.
    std::reverse(msgs.begin(), msgs.end());
    std::reverse(ids.begin(), ids.end());
  }
  // Copied before the early return, so the caller's list is replaced for an empty result too.
  if (rowIds) *rowIds = ids;
  // With no messages there is nothing to attach to, and ids.front() in bindRange would have no
  // element to read.
  if (msgs.empty()) return msgs;
  // Only the rows of the messages read.
#define VELUNOR_PAGE_RANGE " AND m.id >= ? AND m.id <= ?"
  // The page's first and last id delimit the rows. The unpaged statements lack placeholders 2 and
  // 3, so nothing may be bound for them.
  auto bindRange = [&](sqlite::Stmt& st) {
    if (!page) return;
    st.bindInt(2, ids.front());
    st.bindInt(3, ids.back());
  };
  // Rows come in message order, as `ids` is, so one forward walk finds each row's message.
  size_t at = 0;
  // For ids 3, 7, 9 and rows belonging to 3, 3 and 9, `at` stays on 0 twice and then moves to 2.
  // It does not go back, so the queries must sort by message id. The pointer returned stays valid
  // because msgs no longer grows.
  auto messageOf = [&](int64_t id) -> Message* {
    while (at < ids.size() && ids[at] < id) ++at;
    return at < ids.size() && ids[at] == id ? &msgs[at] : nullptr;
  };
  {
    // Without data the bytes are never loaded: the query selects an empty text in their place.
#define VELUNOR_FILES(data, range)                                                                  \
  "SELECT a.message_id, a.filename, " data " FROM messages m JOIN attachments a ON a.message_id = m.id" \
  " WHERE m.chat_id = ?" range " ORDER BY m.id, a.id"
    // The JOIN starts from messages so that chat id and range filter on them; a.id as second sort
    // key keeps a message's attachments in the order they were inserted.
    auto st = c.prepare(page ? (withData ? VELUNOR_FILES("a.data", VELUNOR_PAGE_RANGE) : VELUNOR_FILES("''", VELUNOR_PAGE_RANGE))
                             : (withData ? VELUNOR_FILES("a.data", "") : VELUNOR_FILES("''", "")));
#undef VELUNOR_FILES
    if (!st) return failWith(failWith(st, "query attachments"), "get attachments");
    st->bindText(1, chatId);
    bindRange(*st);
    auto rows = eachRow(*st, "query attachments", "iterate attachments", [&]() -> base::Result<bool> {
      auto id = st->getInt(0);
      if (!id) return failWith(id, "scan attachment");
      auto name = st->getText(1);
      if (!name) return failWith(name, "scan attachment");
      // The column is NOT NULL in the schema; a NULL is reported rather than read as an empty
      // attachment.
      if (st->isNull(2)) return base::fail(base::Error("column \"data\": cannot read NULL as bytes").wrap("scan attachment"));
      if (Message* m = messageOf(*id)) m->Attachments.push_back(File{std::move(*name), st->getBlob(2)});
      return true;
    });
    if (!rows) return failWith(rows, "get attachments");
  }
  // The tool calls begin again at the first message, so the walk does too.
  at = 0;
  {
#define VELUNOR_CALLS(range)                                                                              \
  "SELECT t.message_id, t.type, t.function_name, t.function_arguments, t.function_result FROM messages m" \
  " JOIN tool_calls t ON t.message_id = m.id WHERE m.chat_id = ?" range " ORDER BY m.id, t.id"
    auto st = c.prepare(page ? VELUNOR_CALLS(VELUNOR_PAGE_RANGE) : VELUNOR_CALLS(""));
#undef VELUNOR_CALLS
    if (!st) return failWith(failWith(st, "query tool calls"), "get tool calls");
    st->bindText(1, chatId);
    bindRange(*st);
    auto rows = eachRow(*st, "query tool calls", "iterate tool calls", [&]() -> base::Result<bool> {
      auto id = st->getInt(0);
      if (!id) return failWith(id, "scan tool call");
      auto type = st->getText(1);
      if (!type) return failWith(type, "scan tool call");
      auto name = st->getText(2);
      if (!name) return failWith(name, "scan tool call");
      auto args = st->getText(3);
      if (!args) return failWith(args, "scan tool call");
      auto result = st->getOptText(4);
      if (!result) return failWith(result, "scan tool call");
      if (Message* m = messageOf(*id))
        m->ToolCalls.push_back(ToolCall{std::move(*type), ToolFunction{std::move(*name), std::move(*args),
                                                                        validJson(std::move(*result))}});
      return true;
    });
    if (!rows) return failWith(rows, "get tool calls");
  }
#undef VELUNOR_PAGE_RANGE
  return msgs;
}

base::Result<std::vector<File>> database::getAttachments(int64_t messageId, bool withData) {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "query attachments");
  return getAttachments(**lease, messageId, withData);
}

base::Result<std::vector<File>> database::getAttachments(Conn& c, int64_t messageId, bool withData) {
  // Without data the bytes are never loaded: the query selects an empty text in their place.
  auto st = withData ? c.prepare("SELECT filename, data FROM attachments WHERE message_id = ? ORDER BY id ASC")
                     : c.prepare("SELECT filename, '' FROM attachments WHERE message_id = ? ORDER BY id ASC");
  if (!st) return failWith(st, "query attachments");
  st->bindInt(1, messageId);
  std::vector<File> files;
  auto rows = eachRow(*st, "query attachments", "iterate attachments", [&]() -> base::Result<bool> {
    auto name = st->getText(0);
    if (!name) return failWith(name, "scan attachment");
    if (st->isNull(1)) return base::fail(base::Error("column \"data\": cannot read NULL as bytes").wrap("scan attachment"));
    files.push_back(File{std::move(*name), st->getBlob(1)});
    return true;
  });
  if (!rows) return base::fail(rows.error());
  return files;
}

base::Result<std::vector<ToolCall>> database::getToolCalls(int64_t messageId) {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "query tool calls");
  return getToolCalls(**lease, messageId);
}

base::Result<std::vector<ToolCall>> database::getToolCalls(Conn& c, int64_t messageId) {
  auto st = c.prepare(
      "SELECT type, function_name, function_arguments, function_result FROM tool_calls WHERE message_id = ?"
      " ORDER BY id ASC");
  if (!st) return failWith(st, "query tool calls");
  st->bindInt(1, messageId);
  std::vector<ToolCall> calls;
  auto rows = eachRow(*st, "query tool calls", "iterate tool calls", [&]() -> base::Result<bool> {
    auto type = st->getText(0);
    if (!type) return failWith(type, "scan tool call");
    auto name = st->getText(1);
    if (!name) return failWith(name, "scan tool call");
    auto args = st->getText(2);
    if (!args) return failWith(args, "scan tool call");
    auto result = st->getOptText(3);
    if (!result) return failWith(result, "scan tool call");
    calls.push_back(ToolCall{std::move(*type), ToolFunction{std::move(*name), std::move(*args),
                                                            validJson(std::move(*result))}});
    return true;
  });
  if (!rows) return base::fail(rows.error());
  return calls;
}

// ---- writing chats ----

static base::Result<Tx> beginTx(sqlite::Pool& pool) {
  // The lease moves into the transaction, which thus holds the connection until it ends. The write
  // methods return early on errors and reach commit() only when their statements have succeeded.
  auto lease = pool.acquire();
  if (!lease) return failWith(lease, "begin transaction");
  auto tx = Tx::begin(std::move(*lease));
  if (!tx) return failWith(tx, "begin transaction");
  return tx;
}

namespace {

// Recomputes the chat's activity from the messages it has now. It reads them all, so the write
// paths call it where raising alone cannot give the right value.
base::Result<> refreshActivity(Conn& c, std::string_view chatId) {
  auto st = c.prepare(kRecomputeActivity);
  if (!st) return failWith(st, "update chat activity");
  st->bindText(1, chatId);
  if (auto r = st->run(); !r) return failWith(r, "update chat activity");
  return {};
}

// Set: the message's time became the activity. Recomputed: the activity was rebuilt from all
// messages. Below: nothing changed, because the time is older than the activity or the chat does
// not exist.
enum class Raised { Set, Recomputed, Below };

// A message of the chat now carries the time `updatedAt` (its stored text).
base::Result<Raised> raiseActivity(Conn& c, std::string_view chatId, const std::string& updatedAt) {
  auto key = instantKey(updatedAt);
  // An unreadable time has no key to compare and goes straight to the recompute below.
  if (key) {
    auto st = c.prepare(kRaiseActivity);
    if (!st) return failWith(st, "update chat activity");
    st->bindText(1, *key).bindText(2, updatedAt).bindText(3, chatId);
    if (auto r = st->run(); !r) return failWith(r, "update chat activity");
    // changes() counts the rows of the UPDATE just run, so it must be read before another write on
    // this connection.
    if (c.changes() > 0) return Raised::Set;
    // Below the activity, unless the chat has none from a message yet.
    auto q = c.prepare("SELECT activity_at IS NOT NULL FROM chats WHERE id = ?");
    if (!q) return failWith(q, "update chat activity");
    q->bindText(1, chatId);
    auto row = q->step();
    if (!row) return failWith(row, "update chat activity");
    if (!*row) return Raised::Below;  // no such chat
    auto has = q->getBool(0);
    if (!has) return failWith(has, "update chat activity");
    // A chat whose activity_at is NULL still stands at its creation time, and the first message
    // replaces that even when older: created at 10:00, message dated 09:00, the recompute gives
    // 09:00.
    if (*has) return Raised::Below;
  }
  if (auto r = refreshActivity(c, chatId); !r) return base::fail(r.error());
  return Raised::Recomputed;
}

struct StoredTime {
  std::string chatId;
  std::string updatedAt;
};

// Must run before the UPDATE, which overwrites updated_at. The texts are returned as stored, so
// followRewrite can compare them directly.
base::Result<StoredTime> storedTime(Conn& c, int64_t messageId) {
  auto st = c.prepare("SELECT chat_id, updated_at FROM messages WHERE id = ?");
  if (!st) return base::fail(st.error());
  st->bindInt(1, messageId);
  auto row = st->step();
  if (!row) return base::fail(row.error());
  if (!*row) return base::fail("no message found to update", base::ErrorKind::NotFound);
  auto chat = st->getText(0);
  if (!chat) return base::fail(chat.error());
  auto at = st->getText(1);
  if (!at) return base::fail(at.error());
  return StoredTime{std::move(*chat), std::move(*at)};
}

// A message's time went from `before` to `after`: later raises the activity; earlier recomputes it
// when the message was the newest.
base::Result<> followRewrite(Conn& c, const StoredTime& before, const std::string& after) {
  // Equal texts mean equal instants, so the activity cannot have moved.
  if (before.updatedAt == after) return {};
  auto raised = raiseActivity(c, before.chatId, after);
  if (!raised) return base::fail(raised.error());
  if (*raised != Raised::Below) return {};
  auto was = instantKey(before.updatedAt);
  // A time that could not be read counted as the chat's creation, so its replacement may change
  // the outcome and calls for a recompute.
  bool recompute = !was;
  if (was) {
    // Asks whether the old time was the activity. If the chat stands at 12:00 because of this
    // message and it moves to 11:00, 12:00 >= 12:00 holds and the messages are read again; had it
    // moved from 10:00 to 11:00, another message carries the 12:00 and nothing is done.
    auto st = c.prepare("SELECT ? >= activity_key FROM chats WHERE id = ?");
    if (!st) return base::fail(st.error());
    st->bindText(1, *was).bindText(2, before.chatId);
    auto row = st->step();
    if (!row) return base::fail(row.error());
    if (*row) {
      auto v = st->getBool(0);
      if (!v) return base::fail(v.error());
      recompute = *v;
    }
  }
  if (recompute) return refreshActivity(c, before.chatId);
  return {};
}

}  // namespace

// Replaces the chat as a whole in one transaction: the row is inserted or updated, its old
// messages are deleted and the given ones inserted anew, so message row ids change with each save.
// A chat passed without Messages ends up with none.
base::Result<> database::saveChat(const Chat& chat) {
  ChatsChange change(chatsVersion_);
  auto tx = beginTx(*conn);
  if (!tx) return base::fail(tx.error());
  {
    // An existing chat keeps its creation time, and its browser state when the new one has none.
    auto st = tx->conn().prepare(
        "INSERT INTO chats (id, title, created_at, browser_state) VALUES (?, ?, ?, ?)"
        " ON CONFLICT(id) DO UPDATE SET title = excluded.title,"
        " browser_state = COALESCE(excluded.browser_state, chats.browser_state)");
    if (!st) return failWith(st, "save chat");
    st->bindText(1, chat.ID).bindText(2, chat.Title).bindText(3, formatTimestamp(chat.CreatedAt));
    st->bindOptText(4, chat.BrowserState);
    if (auto r = st->run(); !r) return failWith(r, "save chat");
  }
  {
    auto st = tx->conn().prepare("DELETE FROM messages WHERE chat_id = ?");
    if (!st) return failWith(st, "delete messages");
    st->bindText(1, chat.ID);
    if (auto r = st->run(); !r) return failWith(r, "delete messages");
  }
  if (chat.Messages) {
    for (const auto& m : *chat.Messages) {
      auto id = insertMessage(*tx, chat.ID, m);
      if (!id) return failWith(id, "insert message");
      if (auto r = insertToolCalls(*tx, *id, m.ToolCalls); !r) return failWith(r, "insert tool call");
    }
  }
  // Recomputed, not raised, because the stored activity may stem from a message that was just
  // deleted.
  if (auto r = refreshActivity(tx->conn(), chat.ID); !r) return failWith(r, "save chat");
  if (auto r = pruneChatHistory(*tx, maxChats); !r) return failWith(r, "prune chat history");
  return tx->commit();
}

// Adds one message at the end of a chat and returns its row id. The chat must exist, as the
// foreign key on chat_id rejects the insert otherwise.
base::Result<int64_t> database::appendMessage(std::string_view chatId, const Message& msg) {
  ChatsChange change(chatsVersion_);
  auto tx = beginTx(*conn);
  if (!tx) return base::fail(tx.error());
  auto id = insertMessage(*tx, chatId, msg);
  if (!id) return failWith(id, "insert message");
  if (auto r = insertToolCalls(*tx, *id, msg.ToolCalls); !r) return failWith(r, "insert tool call");
  // An added message takes no other message's time away, so raising is enough and the kind of
  // outcome is not needed.
  if (auto r = raiseActivity(tx->conn(), chatId, formatTimestamp(msg.UpdatedAt)); !r)
    return failWith(r, "insert message");
  if (auto r = pruneChatHistory(*tx, maxChats); !r) return failWith(r, "prune chat history");
  if (auto r = tx->commit(); !r) return base::fail(r.error());
  return *id;
}

// Keeps the first `keep` messages, drops the rest and appends the new one in the same transaction.
// For rows 4, 8 and 9 with keep = 1, the inner query yields 8, and 8 and 9 are deleted. If keep is
// at least the number of messages it yields NULL, the comparison is not true for a row and nothing
// is deleted.
base::Result<int64_t> database::truncateAndAppendMessage(std::string_view chatId, int64_t keep, const Message& msg) {
  ChatsChange change(chatsVersion_);
  auto tx = beginTx(*conn);
  if (!tx) return base::fail(tx.error());
  {
    // From the message at position `keep` on: no list of the kept ones is built.
    auto st = tx->conn().prepare(
        "DELETE FROM messages WHERE chat_id = ? AND id >="
        " (SELECT id FROM messages WHERE chat_id = ? ORDER BY id ASC LIMIT 1 OFFSET ?)");
    if (!st) return failWith(st, "delete messages");
    st->bindText(1, chatId).bindText(2, chatId).bindInt(3, std::max<int64_t>(keep, 0));
    if (auto r = st->run(); !r) return failWith(r, "delete messages");
  }
  auto id = insertMessage(*tx, chatId, msg);
  if (!id) return failWith(id, "insert message");
  if (auto r = insertToolCalls(*tx, *id, msg.ToolCalls); !r) return failWith(r, "insert tool call");
  // The activity stood for every message before the cut; a new message at or above it is the
  // newest of what is left, so only one below it needs the chat's messages read again.
  auto raised = raiseActivity(tx->conn(), chatId, formatTimestamp(msg.UpdatedAt));
  if (!raised) return failWith(raised, "insert message");
  if (*raised == Raised::Below)
    if (auto r = refreshActivity(tx->conn(), chatId); !r) return failWith(r, "insert message");
  if (auto r = pruneChatHistory(*tx, maxChats); !r) return failWith(r, "prune chat history");
  if (auto r = tx->commit(); !r) return base::fail(r.error());
  return *id;
}

// Common to updateLastMessage and updateMessage: overwrites the message's fields and replaces its
// attachments and tool calls as a whole. The caller owns the transaction and commits it, so a
// failure halfway must be answered by returning without a commit.
base::Result<> database::rewriteMessage(Tx& tx, int64_t id, const Message& msg, bool withStream) {
  Conn& c = tx.conn();
  auto toolResult = encodeJson(msg.ToolResult);
  if (!toolResult) return failWith(toolResult, "marshal tool result");
  // Read before the UPDATE, which replaces updated_at; followRewrite needs the old time at the
  // end.
  auto prior = storedTime(c, id);  // for the chat's activity
  if (!prior && prior.error().kind() == base::ErrorKind::NotFound) return base::fail(prior.error());
  if (!prior) return failWith(prior, "update last message");
  {
    // role and created_at stay as they are, and stream unless asked.
    auto st = c.prepare(withStream ? "UPDATE messages SET content = ?, thinking = ?, model_name = ?, updated_at = ?,"
                                     " thinking_time_start = ?, thinking_time_end = ?, tool_result = ?, stream = ?"
                                     " WHERE id = ?"
                                   : "UPDATE messages SET content = ?, thinking = ?, model_name = ?, updated_at = ?,"
                                     " thinking_time_start = ?, thinking_time_end = ?, tool_result = ? WHERE id = ?");
    if (!st) return failWith(st, "update last message");
    st->bindText(1, msg.Content).bindText(2, msg.Thinking).bindOptText(3, optText(msg.Model));
    st->bindText(4, formatTimestamp(msg.UpdatedAt)).bindOptText(5, optTime(msg.ThinkingTimeStart));
    st->bindOptText(6, optTime(msg.ThinkingTimeEnd)).bindOptText(7, *toolResult);
    // The extra stream placeholder takes position 8 and moves the id to 9.
    if (withStream) st->bindBool(8, msg.Stream).bindInt(9, id);
    else st->bindInt(8, id);
    if (auto r = st->run(); !r) return failWith(r, "update last message");
    if (c.changes() == 0) return base::fail("no message found to update", base::ErrorKind::NotFound);
  }
  {
    // Deleted and inserted again instead of compared; afterwards these rows have new ids, in the
    // order of the list.
    auto st = c.prepare("DELETE FROM attachments WHERE message_id = ?");
    if (!st) return failWith(st, "delete existing attachments");
    st->bindInt(1, id);
    if (auto r = st->run(); !r) return failWith(r, "delete existing attachments");
  }
  if (auto r = insertAttachments(tx, id, msg.Attachments); !r) return failWith(r, "insert attachment");
  {
    auto st = c.prepare("DELETE FROM tool_calls WHERE message_id = ?");
    if (!st) return failWith(st, "delete existing tool calls");
    st->bindInt(1, id);
    if (auto r = st->run(); !r) return failWith(r, "delete existing tool calls");
  }
  if (auto r = insertToolCalls(tx, id, msg.ToolCalls); !r) return failWith(r, "insert tool call");
  // Comes after the UPDATE, since it may recompute from the messages table and has to find the new
  // time there.
  if (auto r = followRewrite(c, *prior, formatTimestamp(msg.UpdatedAt)); !r) return failWith(r, "update last message");
  return {};
}

// The last message is the one with the highest row id, not the latest time. Its stream flag is
// left as stored.
base::Result<> database::updateLastMessage(std::string_view chatId, const Message& msg) {
  ChatsChange change(chatsVersion_);
  auto tx = beginTx(*conn);
  if (!tx) return base::fail(tx.error());
  Conn& c = tx->conn();
  int64_t id = 0;
  {
    auto st = c.prepare("SELECT MAX(id) FROM messages WHERE chat_id = ?");
    if (!st) return failWith(st, "get last message id");
    st->bindText(1, chatId);
    auto row = st->step();
    if (!row) return failWith(row, "get last message id");
    // MAX over no rows still returns one row, holding NULL, so the NULL test is what detects an
    // empty or unknown chat.
    if (!*row || st->isNull(0)) return base::fail("no message found to update", base::ErrorKind::NotFound);
    auto v = st->getInt(0);
    if (!v) return failWith(v, "get last message id");
    id = *v;
  }
  if (auto r = rewriteMessage(*tx, id, msg, false); !r) return r;
  return tx->commit();
}

base::Result<> database::updateMessage(std::string_view chatId, int64_t rowId, const Message& msg) {
  ChatsChange change(chatsVersion_);
  auto tx = beginTx(*conn);
  if (!tx) return base::fail(tx.error());
  {
    // The row must belong to the chat: an id of another chat is as good as gone.
    auto st = tx->conn().prepare("SELECT 1 FROM messages WHERE id = ? AND chat_id = ?");
    if (!st) return failWith(st, "get message");
    st->bindInt(1, rowId).bindText(2, chatId);
    auto row = st->step();
    if (!row) return failWith(row, "get message");
    if (!*row) return base::fail("no message found to update", base::ErrorKind::NotFound);
  }
  if (auto r = rewriteMessage(*tx, rowId, msg, true); !r) return r;
  return tx->commit();
}

// A lighter form of updateMessage: it writes the texts, the stream flag and the times, leaving
// model_name, tool_result and the stored attachments alone. Attachments from index firstNewFile on
// are added; with three in the list and firstNewFile 2, just the third is inserted.
base::Result<> database::updateMessageText(std::string_view chatId, int64_t rowId, const Message& msg,
                                           size_t firstNewFile, bool withToolCalls) {
  ChatsChange change(chatsVersion_);
  auto tx = beginTx(*conn);
  if (!tx) return base::fail(tx.error());
  Conn& c = tx->conn();
  // An id of another chat is as good as gone.
  auto before = storedTime(c, rowId);
  if (!before) return base::fail(before.error());
  if (before->chatId != chatId) return base::fail("no message found to update", base::ErrorKind::NotFound);
  const std::string updatedAt = formatTimestamp(msg.UpdatedAt);
  {
    auto st = c.prepare(
        "UPDATE messages SET content = ?, thinking = ?, stream = ?, updated_at = ?, thinking_time_start = ?,"
        " thinking_time_end = ? WHERE id = ?");
    if (!st) return failWith(st, "update message text");
    st->bindText(1, msg.Content).bindText(2, msg.Thinking).bindBool(3, msg.Stream);
    st->bindText(4, updatedAt).bindOptText(5, optTime(msg.ThinkingTimeStart));
    st->bindOptText(6, optTime(msg.ThinkingTimeEnd)).bindInt(7, rowId);
    if (auto r = st->run(); !r) return failWith(r, "update message text");
  }
  // The chat's place in the list follows the answer's time.
  if (auto r = followRewrite(c, *before, updatedAt); !r) return r;
  for (size_t i = firstNewFile; i < msg.Attachments.size(); ++i) {
    const auto& f = msg.Attachments[i];
    if (auto r = insertAttachment(*tx, rowId, f.Filename, f.Data); !r) return failWith(r, "insert attachment");
  }
  // Tool calls have no such index: they are replaced as a whole when the caller asks, and
  // otherwise stay untouched.
  if (withToolCalls) {
    auto st = c.prepare("DELETE FROM tool_calls WHERE message_id = ?");
    if (!st) return failWith(st, "delete existing tool calls");
    st->bindInt(1, rowId);
    if (auto r = st->run(); !r) return failWith(r, "delete existing tool calls");
    if (auto r = insertToolCalls(*tx, rowId, msg.ToolCalls); !r) return failWith(r, "insert tool call");
  }
  return tx->commit();
}

// The state is stored as given, without a JSON check; reading the chat later drops what does not
// parse. An id that matches no chat is not an error here, unlike in updateChatTitle.
base::Result<> database::updateChatBrowserState(std::string_view chatId, std::string_view state) {
  ChatsChange change(chatsVersion_);
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "update chat browser state");
  auto st = (*lease)->prepare("UPDATE chats SET browser_state = ? WHERE id = ?");
  if (!st) return failWith(st, "update chat browser state");
  st->bindText(1, state).bindText(2, chatId);
  if (auto r = st->run(); !r) return failWith(r, "update chat browser state");
  return {};
}

base::Result<> database::updateChatTitle(std::string_view chatId, std::string_view title) {
  ChatsChange change(chatsVersion_);
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "update chat title");
  auto st = (*lease)->prepare("UPDATE chats SET title = ? WHERE id = ?");
  if (!st) return failWith(st, "update chat title");
  st->bindText(1, title).bindText(2, chatId);
  if (auto r = st->run(); !r) return failWith(r, "update chat title");
  // An UPDATE that matches no row succeeds in SQL, so the count of changed rows is what reveals a
  // missing chat.
  if ((*lease)->changes() == 0) return base::fail("chat not found", base::ErrorKind::NotFound);
  return {};
}

// Messages, attachments and tool calls disappear through the cascades. Deleting an unknown id
// succeeds without effect.
base::Result<> database::deleteChat(std::string_view chatId) {
  ChatsChange change(chatsVersion_);
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "delete chat");
  {
    // The statement is finished at the end of this block, before the checkpoint runs. TRUNCATE
    // moves the log's contents into the main file and cuts the log to zero length; its outcome is
    // ignored, because the delete itself is already done.
    auto st = (*lease)->prepare("DELETE FROM chats WHERE id = ?");
    if (!st) return failWith(st, "delete chat");
    st->bindText(1, chatId);
    if (auto r = st->run(); !r) return failWith(r, "delete chat");
  }
  (void)(*lease)->exec("PRAGMA wal_checkpoint(TRUNCATE);");
  return {};
}

base::Result<> database::pruneChatHistory(Tx& tx, int keep) {
  // Zero or a negative number turns pruning off rather than deleting everything.
  if (keep <= 0) return {};
  // The activity index gives the chats in order: this reads the kept ones and the excess only.
  std::vector<std::string> ids;
  {
    // The ids are collected first and deleted after the walk, so rows are not removed from under
    // the open query.
    auto st = tx.conn().prepare(kChatsToPrune);
    if (!st) return failWith(st, "query chats to prune");
    st->bindInt(1, keep);
    auto rows = eachRow(*st, "query chats to prune", "iterate prune chat ids", [&]() -> base::Result<bool> {
      auto id = st->getText(0);
      if (!id) return failWith(id, "scan prune chat id");
      ids.push_back(std::move(*id));
      return true;
    });
    if (!rows) return base::fail(rows.error());
  }
  for (const auto& id : ids) {
    auto st = tx.conn().prepare("DELETE FROM chats WHERE id = ?");
    if (!st) return failWith(st, "delete excess chat " + id);
    st->bindText(1, id);
    if (auto r = st->run(); !r) return failWith(r, "delete excess chat " + id);
  }
  return {};
}

// Inserts the row and its attachments and returns the new row id; the tool calls are left to the
// caller, which follows up with insertToolCalls.
base::Result<int64_t> database::insertMessage(Tx& tx, std::string_view chatId, const Message& msg) {
  // Encoded first, so malformed JSON is refused before a row is written.
  auto toolResult = encodeJson(msg.ToolResult);
  if (!toolResult) return failWith(toolResult, "marshal tool result");
  Conn& c = tx.conn();
  int64_t id = 0;
  {
    auto st = c.prepare(
        "INSERT INTO messages (chat_id, role, content, thinking, stream, model_name, created_at, updated_at,"
        " thinking_time_start, thinking_time_end, tool_result) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!st) return base::fail(st.error());
    st->bindText(1, chatId).bindText(2, msg.Role).bindText(3, msg.Content).bindText(4, msg.Thinking);
    st->bindBool(5, msg.Stream).bindOptText(6, optText(msg.Model));
    st->bindText(7, formatTimestamp(msg.CreatedAt)).bindText(8, formatTimestamp(msg.UpdatedAt));
    st->bindOptText(9, optTime(msg.ThinkingTimeStart)).bindOptText(10, optTime(msg.ThinkingTimeEnd));
    st->bindOptText(11, *toolResult);
    if (auto r = st->run(); !r) return base::fail(r.error());
    // Taken at once: inserting the attachments would make it the id of the last attachment.
    id = c.lastInsertRowid();
  }
  if (auto r = insertAttachments(tx, id, msg.Attachments); !r) return failWith(r, "insert attachment");
  return id;
}

base::Result<> database::insertAttachments(Tx& tx, int64_t messageId, const std::vector<File>& files) {
  // List order becomes id order, and the reads sort by id, so attachments come back in the order
  // given.
  for (const auto& f : files) {
    if (auto r = insertAttachment(tx, messageId, f.Filename, f.Data); !r) return r;
  }
  return {};
}

base::Result<> database::insertToolCalls(Tx& tx, int64_t messageId, const std::vector<ToolCall>& calls) {
  for (const auto& tc : calls) {
    if (auto r = insertToolCall(tx, messageId, tc.Type, tc.Function.Name, tc.Function.Arguments, tc.Function.Result);
        !r)
      return r;
  }
  return {};
}

base::Result<> database::insertAttachment(Tx& tx, int64_t messageId, std::string_view filename,
                                          std::string_view data) {
  auto st = tx.conn().prepare("INSERT INTO attachments (message_id, filename, data) VALUES (?, ?, ?)");
  if (!st) return base::fail(st.error());
  st->bindInt(1, messageId).bindText(2, filename).bindBlob(3, data);
  return st->run();
}

base::Result<> database::insertToolCall(Tx& tx, int64_t messageId, std::string_view type,
                                        std::string_view functionName, std::string_view arguments,
                                        const std::optional<std::string>& result) {
  // `arguments` is stored as given, while a result must be valid JSON or the insert is refused.
  auto encoded = encodeJson(result);
  if (!encoded) return failWith(encoded, "marshal tool result");
  auto st = tx.conn().prepare(
      "INSERT INTO tool_calls (message_id, type, function_name, function_arguments, function_result)"
      " VALUES (?, ?, ?, ?, ?)");
  if (!st) return base::fail(st.error());
  st->bindInt(1, messageId).bindText(2, type).bindText(3, functionName).bindText(4, arguments);
  st->bindOptText(5, *encoded);
  return st->run();
}

// ---- settings row ----

base::Result<Settings> database::getSettings() {
  // The columns are read by position, so the order of the SELECT list and of the calls below must
  // stay the same; a new setting goes into both at the same place, and into setSettings.
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "get settings");
  auto st = (*lease)->prepare(
      "SELECT expose, survey, browser, models, agent, tools, working_dir, local_work_mode, local_access_mode,"
      " context_length, turbo_enabled, websearch_enabled, selected_model, sidebar_open, last_home_view,"
      " think_enabled, think_level, auto_update_enabled, mempalace_enabled, mempalace_palace_path,"
      " mempalace_wing, mcp_enabled FROM settings");
  if (!st) return failWith(st, "get settings");
  auto row = st->step();
  if (!row) return failWith(row, "get settings");
  if (!*row) return base::fail(noRows().wrap("get settings"));
  Settings s;
  // Despite its name it starts out as success and tests true as long as no column has failed.
  base::Result<> failed;
  int col = 0;
  // The position moves on even after a failure; the read itself is then skipped, so the first
  // error is not overwritten.
  auto b = [&](bool& out) {
    int i = col++;
    if (!failed) return;
    auto v = st->getBool(i);
    if (v) out = *v;
    else failed = base::fail(v.error());
  };
  auto t = [&](std::string& out) {
    int i = col++;
    if (!failed) return;
    auto v = st->getText(i);
    if (v) out = std::move(*v);
    else failed = base::fail(v.error());
  };
  b(s.Expose);
  b(s.Survey);
  b(s.Browser);
  t(s.Models);
  b(s.Agent);
  b(s.Tools);
  t(s.WorkingDir);
  t(s.LocalWorkMode);
  t(s.LocalAccessMode);
  // context_length is the single integer, at position 9 after the nine columns above, and is read
  // without a helper; the increment after it brings `col` to 10 for turbo_enabled.
  if (failed) {
    auto v = st->getInt(col);
    if (v) s.ContextLength = *v;
    else failed = base::fail(v.error());
  }
  ++col;
  b(s.TurboEnabled);
  b(s.WebSearchEnabled);
  t(s.SelectedModel);
  b(s.SidebarOpen);
  t(s.LastHomeView);
  b(s.ThinkEnabled);
  t(s.ThinkLevel);
  b(s.AutoUpdateEnabled);
  b(s.MemPalaceEnabled);
  t(s.MemPalacePalacePath);
  t(s.MemPalaceWing);
  b(s.MCPEnabled);
  if (!failed) return failWith(failed, "get settings");
  return s;
}

// Writes the 22 columns that getSettings reads. Others of the same row, such as device_id, the
// window size and the migration flags, keep their values as they are not named.
base::Result<> database::setSettings(const Settings& s) {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "set settings");
  auto st = (*lease)->prepare(
      "UPDATE settings SET expose = ?, survey = ?, browser = ?, models = ?, agent = ?, tools = ?,"
      " working_dir = ?, local_work_mode = ?, local_access_mode = ?, context_length = ?, turbo_enabled = ?,"
      " websearch_enabled = ?, selected_model = ?, sidebar_open = ?, last_home_view = ?, think_enabled = ?,"
      " think_level = ?, auto_update_enabled = ?, mempalace_enabled = ?, mempalace_palace_path = ?,"
      " mempalace_wing = ?, mcp_enabled = ?");
  if (!st) return failWith(st, "set settings");
  st->bindBool(1, s.Expose).bindBool(2, s.Survey).bindBool(3, s.Browser).bindText(4, s.Models);
  st->bindBool(5, s.Agent).bindBool(6, s.Tools).bindText(7, s.WorkingDir);
  // The mode texts, and the home view below, pass through their normalizers before being stored;
  // getSettings returns what is stored without doing so again.
  st->bindText(8, normalizeLocalWorkMode(s.LocalWorkMode)).bindText(9, normalizeLocalAccessMode(s.LocalAccessMode));
  st->bindInt(10, s.ContextLength).bindBool(11, s.TurboEnabled).bindBool(12, s.WebSearchEnabled);
  st->bindText(13, s.SelectedModel).bindBool(14, s.SidebarOpen).bindText(15, normalizeLastHomeView(s.LastHomeView));
  st->bindBool(16, s.ThinkEnabled).bindText(17, s.ThinkLevel).bindBool(18, s.AutoUpdateEnabled);
  st->bindBool(19, s.MemPalaceEnabled).bindText(20, s.MemPalacePalacePath).bindText(21, s.MemPalaceWing);
  st->bindBool(22, s.MCPEnabled);
  if (auto r = st->run(); !r) return failWith(r, "set settings");
  return {};
}

// Gives the empty text, the column's default, until setID has stored one.
base::Result<std::string> database::getID() {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "get device id");
  auto st = (*lease)->prepare("SELECT device_id FROM settings");
  if (!st) return failWith(st, "get device id");
  auto row = st->step();
  if (!row) return failWith(row, "get device id");
  if (!*row) return base::fail(noRows().wrap("get device id"));
  auto v = st->getText(0);
  if (!v) return failWith(v, "get device id");
  return *v;
}

base::Result<> database::setID(std::string_view id) {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "set device id");
  auto st = (*lease)->prepare("UPDATE settings SET device_id = ?");
  if (!st) return failWith(st, "set device id");
  st->bindText(1, id);
  if (auto r = st->run(); !r) return failWith(r, "set device id");
  return {};
}

// Shared by the flag getters: `sql` has to select one boolean column from settings, and `context`
// is put on whatever error occurs.
base::Result<bool> database::readBool(const char* sql, std::string_view context) {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, context);
  auto st = (*lease)->prepare(sql);
  if (!st) return failWith(st, context);
  auto row = st->step();
  if (!row) return failWith(row, context);
  if (!*row) return base::fail(noRows().wrap(context));
  auto v = st->getBool(0);
  if (!v) return failWith(v, context);
  return *v;
}

// The writing counterpart: `sql` must have exactly one placeholder, which takes the value.
base::Result<> database::writeBool(const char* sql, bool v, std::string_view context) {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, context);
  auto st = (*lease)->prepare(sql);
  if (!st) return failWith(st, context);
  st->bindBool(1, v);
  if (auto r = st->run(); !r) return failWith(r, context);
  return {};
}

base::Result<bool> database::getHasCompletedFirstRun() {
  return readBool("SELECT has_completed_first_run FROM settings", "get has completed first run");
}
base::Result<> database::setHasCompletedFirstRun(bool done) {
  return writeBool("UPDATE settings SET has_completed_first_run = ?", done, "set has completed first run");
}
base::Result<bool> database::isCloudSettingMigrated() {
  return readBool("SELECT cloud_setting_migrated FROM settings", "get cloud setting migration status");
}
base::Result<> database::setCloudSettingMigrated(bool migrated) {
  return writeBool("UPDATE settings SET cloud_setting_migrated = ?", migrated, "set cloud setting migration status");
}
base::Result<bool> database::getAirplaneMode() {
  return readBool("SELECT airplane_mode FROM settings", "get airplane_mode");
}
base::Result<bool> database::isConfigMigrated() {
  return readBool("SELECT config_migrated FROM settings", "get config migrated");
}
base::Result<> database::setConfigMigrated(bool migrated) {
  return writeBool("UPDATE settings SET config_migrated = ?", migrated, "set config migrated");
}

// Both values are 0 in a new file, the default of the columns, until setWindowSize is called.
base::Result<WindowSize> database::getWindowSize() {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "get window size");
  auto st = (*lease)->prepare("SELECT window_width, window_height FROM settings");
  if (!st) return failWith(st, "get window size");
  auto row = st->step();
  if (!row) return failWith(row, "get window size");
  if (!*row) return base::fail(noRows().wrap("get window size"));
  auto w = st->getInt(0);
  if (!w) return failWith(w, "get window size");
  auto h = st->getInt(1);
  if (!h) return failWith(h, "get window size");
  return WindowSize{*w, *h};
}

base::Result<> database::setWindowSize(int64_t width, int64_t height) {
  auto lease = conn->acquire();
  if (!lease) return failWith(lease, "set window size");
  auto st = (*lease)->prepare("UPDATE settings SET window_width = ?, window_height = ?");
  if (!st) return failWith(st, "set window size");
  st->bindInt(1, width).bindInt(2, height);
  if (auto r = st->run(); !r) return failWith(r, "set window size");
  return {};
}

}  // namespace velunor::store
