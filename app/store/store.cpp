/*
 * Gives the rest of the program one entry point to stored settings, chats and the cloud switch.
 * The constructor only works out paths; the first call that needs data opens the database through
 * ensureDB, which also carries over settings from older places. Later calls share that one
 * database object, and errors come back as results. Settings get their fallbacks when read, while
 * the cloud state is put together from server.json and the environment.
 */
#include "app/store/store.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>

#include "app/store/json_fields.hpp"
#include "app/store/json_file.hpp"
#include "app/store/store_impl.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "base/uuid.hpp"
#include "envconfig/envconfig.hpp"
#include "envconfig/readers.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::store {

namespace jf = jsonfields;

// The value is built on the first call and shared from then on; every "no such chat" answer below
// is derived from it.
const base::Error& ErrNotFound() {
  static const base::Error e = base::Error::sentinel("store.not-found", "not found", base::ErrorKind::NotFound);
  return e;
}

namespace {

// Part of every path under the data folder, so changing it would make the program start with empty
// storage.
constexpr const char* kDataDirName = "Velunor AI";

// Returns the bare error, so a failure of one result type can be passed on from a function that
// returns another.
template <class T>
std::unexpected<base::Error> failWith(const base::Result<T>& r, std::string_view context) {
  return base::fail(r.error().wrap(context));
}

struct legacyData {
  std::string ID;
  bool FirstTimeRun = false;
};

base::Result<legacyData> parseLegacy(std::string_view text) {
  auto j = jsonfile::parse(text);
  if (!j) return base::fail(j.error());
  if (auto r = jf::checkRecord(*j, "legacyData"); !r) return base::fail(r.error());
  legacyData d;
  // A file holding just null counts as an empty record: no ID, and the first run not done.
  if (j->is_null()) return d;
  if (auto r = jf::readString(*j, "legacyData", "id", d.ID); !r) return base::fail(r.error());
  if (auto r = jf::readBool(*j, "legacyData", "first-time-run", d.FirstTimeRun); !r) return base::fail(r.error());
  return d;
}

base::Result<> migrateFromConfig(database& db, const std::string& legacyPath) {
  // With nothing to carry over, the mark is still set so that later openings don't look again.
  if (platform::pathMissing(legacyPath)) return db.setConfigMigrated(true);
  auto text = platform::readFile(legacyPath);
  // A file that exists but can't be read leaves the mark unset, so a later opening tries again.
  // Text that can't be parsed would fail the same way each time, so below it is logged and the
  // migration marked as done.
  if (!text) return failWith(text, "read legacy config");
  auto legacy = parseLegacy(*text);
  if (!legacy) {
    base::log::warn("failed to parse legacy config.json", {{"error", legacy.error()}});
    return db.setConfigMigrated(true);
  }
  // An empty legacy ID must not replace the one ensureDB has just created.
  if (!legacy->ID.empty()) {
    if (auto r = db.setID(legacy->ID); !r) return failWith(r, "migrate device ID");
    base::log::info("migrated device ID from config.json");
  }
  // The flag is copied as it stands, whatever its name suggests: true in the old file means that
  // the first run is complete.
  if (auto r = db.setHasCompletedFirstRun(legacy->FirstTimeRun); !r) return failWith(r, "migrate first time run");
  base::log::info("migrated first run status from config.json", {{"hasCompleted", legacy->FirstTimeRun}});
  // The mark comes last. If an earlier write fails, the next attempt repeats them all, which is
  // harmless because they store the same values.
  if (auto r = db.setConfigMigrated(true); !r) return failWith(r, "mark config as migrated");
  base::log::info("successfully migrated settings from config.json");
  return {};
}

base::Result<> migrateCloudSetting(database& db, const std::string& path) {
  auto migrated = db.isCloudSettingMigrated();
  if (!migrated) return base::fail(migrated.error());
  if (*migrated) return {};
  auto airplane = db.getAirplaneMode();
  if (!airplane) return base::fail(airplane.error());
  if (*airplane) {
    // Only airplane mode being on writes to the file; when it is off, an existing choice in
    // server.json is left alone. As the mark is set after the write, a failed write is tried again
    // at a later opening.
    if (auto r = setCloudEnabled(path, false); !r) return failWith(r, "migrate airplane_mode to cloud disabled");
  }
  return db.setCloudSettingMigrated(true);
}

// A chat id that names exactly one folder inside the image cache.
bool usableAsFolderName(std::string_view id) {
  // Names made only of dots are refused because "." is the image folder itself and ".." its
  // parent, and DeleteChat removes the whole tree that the name leads to.
  if (id.empty() || id.find_first_not_of('.') == std::string_view::npos) return false;
  // A NUL ends the name the file system sees, which would be another chat's folder.
  return id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace

// Accepts a folder that exists or one that could still be created. For "/srv/a/b" with only "/srv"
// present, the walk goes up to "/srv" and answers whether that is a directory. An existing plain
// file is refused, whether it is the path itself or the nearest existing parent.
bool isUsableModelsPath(std::string_view raw) {
  if (raw.empty()) return false;
  std::string p = base::path::clean(raw);
  if (platform::fileExists(p)) return platform::isDirectory(p);
  for (;;) {
    std::string parent = base::path::dir(p);
    // The walk ends at the root, which is its own parent, or when a relative path runs out: a
    // missing "models" has the parent "." and is refused.
    if (parent.empty() || parent == "." || parent == p) return false;
    if (platform::fileExists(parent)) return platform::isDirectory(parent);
    p = parent;
  }
}

// ---- construction and paths ----

Store::Store(StoreOptions o) {
  std::string appData = o.AppDataDir ? *o.AppDataDir : platform::localAppDataDir();
  std::string dataDir = base::path::join(appData, kDataDirName);
  // A given DBPath moves only the database and the image cache next to it. The config files and
  // the default models folder stay under the data folder.
  std::string dbPath = o.DBPath.empty() ? dataDir + "/db.sqlite" : o.DBPath;
  impl_ = std::make_unique<Impl>(std::move(dataDir), std::move(dbPath), o.PasswordIterations);
}

Store::~Store() = default;

const std::string& Store::DataDir() const { return impl_->dataDir; }
std::string Store::DBPath() const { return impl_->dbPath; }
// The cache sits beside the database file: "/x/db.sqlite" gives "/x/cache/images".
std::string Store::ImgDir() const { return base::path::join({base::path::dir(impl_->dbPath), "cache", "images"}); }
std::string Store::LiveDir() const { return impl_->liveDir(); }
std::string Store::DefaultVelunorConfigPath() const { return impl_->liveDir() + "/velunor-live.json"; }
std::string Store::serverConfigPath() const { return impl_->dataDir + "/server.json"; }

// ---- opening ----

base::Result<database*> Store::ensureDB() {
  // After the first opening this load is the whole cost. The acquire pairs with the release store
  // below, so a thread that sees the pointer also sees the finished object behind it.
  if (database* d = impl_->db.load(std::memory_order_acquire)) return d;
  std::lock_guard lock(impl_->dbMu);
  // Another thread may have opened the database while this one waited for the lock; without the
  // second look the file would be opened twice.
  if (database* d = impl_->db.load(std::memory_order_acquire)) return d;

  const std::string& path = impl_->dbPath;
  std::string dir = base::path::dir(path);
  if (auto r = platform::makeDirs(dir, platform::kPrivateDirMode); !r) return failWith(r, "create db directory");
  auto opened = newDatabase(path);
  // Nothing has been stored yet at this point, so after a failure the next call starts over.
  if (!opened) return failWith(opened, "open database");
  database& db = **opened;

  auto id = db.getID();
  // A new ID is made before the migration runs, so an ID from the old config file replaces it and
  // wins. Failing to create or store one does not stop the opening.
  if (!id || id->empty()) {
    if (auto fresh = base::uuid::v7()) (void)db.setID(*fresh);
  }

  // The owner is set before the pointer is published, so the object is already kept alive when
  // other threads can reach it.
  impl_->dbOwner = std::move(*opened);
  impl_->db.store(&db, std::memory_order_release);

  auto migrated = db.isConfigMigrated();
  if (!migrated || !*migrated) {
    // Old settings are a convenience, so a failure here is logged and the database stays usable.
    if (auto r = migrateFromConfig(db, impl_->dataDir + "/config.json"); !r)
      base::log::warn("failed to migrate from config.json", {{"error", r.error()}});
  }
  if (auto r = migrateCloudSetting(db, serverConfigPath()); !r) return failWith(r, "migrate cloud setting");
  return &db;
}

// ---- settings row ----

base::Result<bool> Store::HasCompletedFirstRun() {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->getHasCompletedFirstRun();
}

base::Result<> Store::SetHasCompletedFirstRun(bool done) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->setHasCompletedFirstRun(done);
}

// Returns the stored row with gaps filled in. The fallbacks exist only in the returned copy, but a
// caller that passes this record to SetSettings stores the resolved values, including the models
// path.
base::Result<store::Settings> Store::Settings() {
  auto db = ensureDB();
  if (!db) return failWith(db, "load settings");
  auto s = (*db)->getSettings();
  if (!s) return s;
  // An unusable path, for example one below a plain file, is cleared here so that the fallback
  // further down picks a new one.
  if (!s->Models.empty() && !isUsableModelsPath(s->Models)) {
    base::log::warn("stored models path is not usable, falling back to default", {{"path", s->Models}});
    s->Models.clear();
  }
  // Storage that belongs to another program is never used as our own models folder, even when the
  // row names it.
  if (!s->Models.empty() && envconfig::IsExternalTarnikDataPath(s->Models)) {
    base::log::info("using separate Velunor model storage; external Tarnik files are unchanged");
    s->Models.clear();
  }
  if (s->Models.empty()) {
    std::string env = platform::getEnv("VELUNOR_MODELS");
    // The environment value passes the same two tests as the stored one. If it is unset, external
    // or unusable, "models" in the data folder is used.
    if (envconfig::IsExternalTarnikDataPath(env)) env.clear();
    s->Models = !env.empty() && isUsableModelsPath(env) ? env : impl_->dataDir + "/models";
  }
  if (s->LastHomeView.empty()) s->LastHomeView = "chat";
  if (s->LocalWorkMode.empty()) s->LocalWorkMode = "off";
  if (s->LocalAccessMode.empty()) s->LocalAccessMode = "restricted";
  return s;
}

base::Result<> Store::SetSettings(const store::Settings& s) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->setSettings(s);
}

base::Result<WindowSizeValue> Store::WindowSize() {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  auto w = (*db)->getWindowSize();
  if (!w) return base::fail(w.error());
  return WindowSizeValue{w->width, w->height};
}

base::Result<> Store::SetWindowSize(int64_t width, int64_t height) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->setWindowSize(width, height);
}

// ---- chats ----

base::Result<std::vector<store::Chat>> Store::Chats() {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->getAllChats();
}

base::Result<uint64_t> Store::ChatsVersion() {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->chatsVersion();
}

base::Result<store::Chat> Store::ChatWithOptions(std::string_view chatId, bool withAttachmentData) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  auto chat = (*db)->getChatWithOptions(chatId, withAttachmentData);
  // Only a missing row means "no such chat": a caller that took a failed read for that would
  // start a new chat under the same id and overwrite the stored history.
  if (!chat && chat.error().kind() == base::ErrorKind::NotFound)
    return base::fail(ErrNotFound().rewrap("not found: chat " + std::string(chatId)));
  return chat;
}

base::Result<store::Chat> Store::ChatPage(std::string_view chatId, int64_t beforeRowId, size_t limit,
                                          bool withAttachmentData, std::vector<int64_t>& rowIds, bool& older,
                                          bool& oldestPlain) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  // A limit of 0 is raised to 1, so a page is always asked for at least one message.
  auto chat = (*db)->getChatPage(chatId, beforeRowId, std::max<size_t>(limit, 1), withAttachmentData, rowIds, older, oldestPlain);
  // As in ChatWithOptions, only a missing row becomes "not found"; other failures pass through
  // unchanged.
  if (!chat && chat.error().kind() == base::ErrorKind::NotFound)
    return base::fail(ErrNotFound().rewrap("not found: chat " + std::string(chatId)));
  return chat;
}

base::Result<std::vector<ToolCallAt>> Store::NewestToolCalls(std::string_view chatId, int64_t beforeRowId,
                                                             const std::function<bool(std::string_view)>& known,
                                                             const std::function<bool(std::string_view)>& valid) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->newestToolCalls(chatId, beforeRowId, known, valid);
}

base::Result<int64_t> Store::MessageRowAt(std::string_view chatId, int64_t position) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->messageRowAt(chatId, position);
}

base::Result<std::vector<Message>> Store::UseLineMessages(std::string_view chatId, int64_t beforeRowId) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->useLineMessages(chatId, beforeRowId);
}

base::Result<std::optional<std::string>> Store::NewestBrowserStateResult(
    std::string_view chatId, int64_t beforeRowId, const std::function<bool(std::string_view)>& takes) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->newestBrowserStateResult(chatId, beforeRowId, takes);
}

base::Result<bool> Store::HoldsRole(std::string_view chatId, int64_t beforeRowId, std::string_view role) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->holdsRole(chatId, beforeRowId, role);
}

base::Result<store::Chat> Store::Chat(std::string_view chatId) { return ChatWithOptions(chatId, true); }

base::Result<> Store::SetChat(const store::Chat& chat) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->saveChat(chat);
}

base::Result<> Store::DeleteChat(std::string_view chatId) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  // The row goes first: if that fails, the images stay and the chat is still complete.
  if (auto r = (*db)->deleteChat(chatId); !r) return r;
  // Such an ID has no folder of its own in the cache, so removing by that name could hit something
  // else. The chat itself is already deleted, hence the success.
  if (!usableAsFolderName(chatId)) return {};
  std::error_code ec;
  // The error_code form reports failure without throwing, and a folder that doesn't exist is no
  // error. Leftover images are only logged, since the chat can no longer be brought back.
  std::filesystem::remove_all(base::path::join(ImgDir(), chatId), ec);
  if (ec)
    base::log::warn("failed to delete chat images",
                    {{"chat_id", std::string(chatId)}, {"error", base::errnoText(ec.value())}});
  return {};
}

base::Result<int64_t> Store::AppendMessage(std::string_view chatId, const Message& msg) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->appendMessage(chatId, msg);
}

base::Result<int64_t> Store::TruncateAndAppendMessage(std::string_view chatId, int64_t keep, const Message& msg) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->truncateAndAppendMessage(chatId, keep, msg);
}

base::Result<> Store::UpdateMessage(std::string_view chatId, int64_t rowId, const Message& msg) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->updateMessage(chatId, rowId, msg);
}

base::Result<> Store::UpdateMessageText(std::string_view chatId, int64_t rowId, const Message& msg,
                                        size_t firstNewFile, bool withToolCalls) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->updateMessageText(chatId, rowId, msg, firstNewFile, withToolCalls);
}

base::Result<> Store::UpdateLastMessage(std::string_view chatId, const Message& msg) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->updateLastMessage(chatId, msg);
}

base::Result<> Store::UpdateChatBrowserState(std::string_view chatId, std::string_view state) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return (*db)->updateChatBrowserState(chatId, state);
}

base::Result<> Store::UpdateChatTitle(std::string_view chatId, std::string_view title) {
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  // Renaming a chat that doesn't exist gives the same "not found" answer as reading one, so
  // callers can handle both alike.
  auto r = (*db)->updateChatTitle(chatId, title);
  if (!r && r.error().kind() == base::ErrorKind::NotFound)
    return base::fail(ErrNotFound().rewrap("not found: chat " + std::string(chatId)));
  return r;
}

// ---- cloud setting ----

base::Result<CloudState> Store::CloudStatus() {
  // Opening first applies the one-time airplane-mode carry-over to server.json.
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  auto file = readServerConfigCloudDisabled(serverConfigPath());
  if (!file) return base::fail(file.error());
  bool env = envconfig::Readers().NoCloud();
  // Either source alone is enough to disable the cloud. With false in the file and true in the
  // environment the result is disabled, so SetCloudEnabled(true) can't override the environment.
  return CloudState{*file || env, cloudStatusSource(*file, env)};
}

base::Result<bool> Store::CloudDisabled() {
  auto s = CloudStatus();
  if (!s) return base::fail(s.error());
  return s->Disabled;
}

base::Result<> Store::SetCloudEnabled(bool enabled) {
  // Opening first matters even though only a file is written: a carry-over of airplane mode that
  // ran afterwards would undo the choice made here.
  auto db = ensureDB();
  if (!db) return base::fail(db.error());
  return setCloudEnabled(serverConfigPath(), enabled);
}

// ---- free helpers ----

Message NewMessage(std::string_view role, std::string_view content, const std::optional<MessageOptions>& opts) {
  Message m;
  m.Role = std::string(role);
  m.Content = std::string(content);
  // Both times come from one reading of the clock, so a new message has equal values and does not
  // look edited.
  m.CreatedAt = m.UpdatedAt = base::Time::now();
  // Without options these fields keep the defaults of Message.
  if (opts) {
    m.Model = opts->Model;
    m.Attachments = opts->Attachments;
    m.Stream = opts->Stream;
    m.Thinking = opts->Thinking;
    m.ToolCalls = opts->ToolCalls;
    m.ToolCall = opts->ToolCall;
    m.ToolResult = opts->ToolResult;
    m.ThinkingTimeStart = opts->ThinkingTimeStart;
    m.ThinkingTimeEnd = opts->ThinkingTimeEnd;
  }
  return m;
}

store::Chat NewChat(std::string_view id) {
  store::Chat c;
  c.ID = std::string(id);
  // Makes the list present but empty, which differs from a chat whose messages are absent.
  c.Messages.emplace();
  c.CreatedAt = base::Time::now();
  return c;
}

}  // namespace velunor::store
