/*
 * Wraps the SQLite C API so that statements, connections and write transactions clean up after
 * themselves. A caller leases a connection from the pool, prepares a statement, binds, steps and
 * reads columns; dropping the handles returns the statement to its connection's cache and the
 * connection to the pool. Statement handles point into the connection that made them, so they must
 * go first. The pool's lock guards only its own bookkeeping, while a leased connection has one
 * user at a time and needs no lock.
 */
#include "app/store/sqlite.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cmath>

#include "base/text.hpp"

namespace velunor::store::sqlite {

namespace {

// Extended codes keep the primary code in their low eight bits: SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xff is 5, SQLITE_BUSY. Without the mask such a code would not be seen as a busy state and
// would get the kind Other.
base::Error engineError(int rc, std::string text, int extended) {
  int primary = rc & 0xff;
  auto kind = (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) ? base::ErrorKind::Unavailable
                                                                    : base::ErrorKind::Other;
  return base::Error::withDetail(std::move(text), std::make_shared<EngineError>(primary, extended), kind);
}

// The engine's memory accounting takes one process-wide mutex on every allocation, which
// concurrent readers then queue on; nothing here reads those figures. Set before the engine starts.
void configureEngineOnce() {
  // A function-local static is initialised once even when several threads open their first
  // connection together.
  static const bool done = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)done;
}

}  // namespace

// ---- Stmt ----

Stmt::Stmt(Stmt&& o) noexcept : s_(o.s_), db_(o.db_), inUse_(o.inUse_), bindErr_(o.bindErr_) {
  // The emptied source has no statement, so its destructor neither finalises it nor clears a flag
  // now owned by this handle.
  o.s_ = nullptr;
  o.inUse_ = nullptr;
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    // The statement held so far is given up first; overwriting the pointer would leak it or leave
    // its cache entry marked as lent out for good.
    release();
    s_ = o.s_;
    db_ = o.db_;
    inUse_ = o.inUse_;
    bindErr_ = o.bindErr_;
    o.s_ = nullptr;
    o.inUse_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() { release(); }

void Stmt::release() {
  if (!s_) return;
  if (inUse_) {
    // Resetting ends a read that was not stepped to its end, which would otherwise keep its
    // transaction open. Clearing the bindings keeps this user's values from reaching the next one.
    // Both happen before the entry is marked free.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    *inUse_ = false;
  } else {
    sqlite3_finalize(s_);
  }
  s_ = nullptr;
  inUse_ = nullptr;
}

Stmt& Stmt::bindInt(int i, int64_t v) {
  // Only the first failure is kept, so binds can be chained and step() reports the one that
  // started the trouble.
  if (int rc = sqlite3_bind_int64(s_, i, v); rc != SQLITE_OK && !bindErr_) bindErr_ = rc;
  return *this;
}

Stmt& Stmt::bindBool(int i, bool v) { return bindInt(i, v ? 1 : 0); }

Stmt& Stmt::bindText(int i, std::string_view v) {
  // A non-null pointer even for the empty text, so it binds as '' and never as NULL.
  const char* p = v.data() ? v.data() : "";
  // SQLITE_TRANSIENT makes the engine copy the bytes at once, so the caller's buffer may go away
  // before step().
  if (int rc = sqlite3_bind_text64(s_, i, p, v.size(), SQLITE_TRANSIENT, SQLITE_UTF8); rc != SQLITE_OK && !bindErr_)
    bindErr_ = rc;
  return *this;
}

Stmt& Stmt::bindOptText(int i, const std::optional<std::string>& v) {
  return v ? bindText(i, *v) : bindNull(i);
}

Stmt& Stmt::bindBlob(int i, std::string_view bytes) {
  const char* p = bytes.data() ? bytes.data() : "";
  if (int rc = sqlite3_bind_blob64(s_, i, p, bytes.size(), SQLITE_TRANSIENT); rc != SQLITE_OK && !bindErr_)
    bindErr_ = rc;
  return *this;
}

Stmt& Stmt::bindNull(int i) {
  if (int rc = sqlite3_bind_null(s_, i); rc != SQLITE_OK && !bindErr_) bindErr_ = rc;
  return *this;
}

base::Result<bool> Stmt::step() {
  // With a failed bind the statement is never executed, so it can't run with a parameter silently
  // left NULL.
  if (bindErr_) return base::fail(engineError(bindErr_, sqlite3_errstr(bindErr_), bindErr_));
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return base::fail(engineError(rc, sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)));
}

base::Result<> Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return base::fail(r.error());
    if (!*r) return {};
  }
}

int Stmt::columnCount() const { return sqlite3_column_count(s_); }

Type Stmt::type(int i) const {
  switch (sqlite3_column_type(s_, i)) {
    case SQLITE_INTEGER: return Type::Integer;
    case SQLITE_FLOAT: return Type::Float;
    case SQLITE_TEXT: return Type::Text;
    case SQLITE_BLOB: return Type::Blob;
    default: return Type::Null;
  }
}

std::string Stmt::name(int i) const {
  const char* n = sqlite3_column_name(s_, i);
  return n ? n : "";
}

base::Error Stmt::columnError(int i, std::string_view what) const {
  return base::Error("column " + base::quote(name(i)) + ": " + std::string(what));
}

static std::string_view columnBytes(sqlite3_stmt* s, int i) {
  // The text call must come before the byte count, because it may convert the value and so change
  // its length. The view points into engine memory and lasts only until the next conversion, step
  // or reset.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  int n = sqlite3_column_bytes(s, i);
  return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
}

base::Result<int64_t> Stmt::getInt(int i) const {
  switch (type(i)) {
    case Type::Integer: return static_cast<int64_t>(sqlite3_column_int64(s_, i));
    case Type::Float: {
      double d = sqlite3_column_double(s_, i);
      // Whole numbers stored as floats are accepted: 3.0 gives 3 and 2.5 fails. The bound lies
      // just under 2^63, about 9.22e18, because casting a larger double to int64_t is undefined.
      if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
      break;
    }
    case Type::Text: {
      auto t = columnBytes(s_, i);
      int64_t v = 0;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      // The whole text must be digits with an optional minus: "12" gives 12, while "12a", " 12"
      // and "" fail. An out-of-range number fails as well, through ec.
      if (ec == std::errc() && p == t.data() + t.size() && !t.empty()) return v;
      return base::fail(columnError(i, "cannot read " + base::quote(t) + " as an integer"));
    }
    case Type::Null: return base::fail(columnError(i, "cannot read NULL as an integer"));
    case Type::Blob: break;
  }
  return base::fail(columnError(i, "cannot read the value as an integer"));
}

base::Result<bool> Stmt::getBool(int i) const {
  switch (type(i)) {
    case Type::Integer: return sqlite3_column_int64(s_, i) != 0;
    case Type::Text: {
      auto t = columnBytes(s_, i);
      // Text counts only in these exact spellings, so "yes" or "tRue" is an error and not a guess.
      if (t == "1" || t == "t" || t == "T" || t == "true" || t == "TRUE" || t == "True") return true;
      if (t == "0" || t == "f" || t == "F" || t == "false" || t == "FALSE" || t == "False") return false;
      return base::fail(columnError(i, "cannot read " + base::quote(t) + " as a boolean"));
    }
    case Type::Null: return base::fail(columnError(i, "cannot read NULL as a boolean"));
    default: return base::fail(columnError(i, "cannot read the value as a boolean"));
  }
}

base::Result<std::string> Stmt::getText(int i) const {
  switch (type(i)) {
    case Type::Null: return base::fail(columnError(i, "cannot read NULL as a text"));
    case Type::Blob: return getBlob(i);
    default: return std::string(columnBytes(s_, i));
  }
}

base::Result<std::optional<std::string>> Stmt::getOptText(int i) const {
  // NULL is sorted out first because getText treats it as an error.
  if (isNull(i)) return std::optional<std::string>();
  auto t = getText(i);
  if (!t) return base::fail(t.error());
  return std::optional<std::string>(std::move(*t));
}

std::string Stmt::getBlob(int i) const {
  const void* p = sqlite3_column_blob(s_, i);
  int n = sqlite3_column_bytes(s_, i);
  // The engine returns a null pointer for a blob of length zero, which becomes an empty string
  // here.
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// ---- Conn ----

base::Result<std::unique_ptr<Conn>> Conn::open(const std::string& path) {
  configureEngineOnce();
  sqlite3* db = nullptr;
  // NOMUTEX leaves out the engine's own lock per connection, so two threads must never use one
  // Conn at the same time; leasing from the pool ensures that.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. The
    // handle is null only when no memory could be had for it, and closing null does nothing.
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int ext = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    return base::fail(engineError(rc, std::move(text), ext));
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Conn>(new Conn(db));
}

Conn::~Conn() {
  // Cached statements are finalised before the close, since an open statement would keep the
  // connection alive inside the engine.
  for (auto& c : cache_) sqlite3_finalize(c.stmt);
  sqlite3_close_v2(db_);
}

base::Error Conn::error(int rc) const { return engineError(rc, sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)); }

base::Result<> Conn::exec(const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  // The message belongs to the engine's allocator, so it is copied before being freed.
  std::string text = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  return base::fail(engineError(rc, std::move(text), sqlite3_extended_errcode(db_)));
}

base::Result<Stmt> Conn::prepare(const char* sql) {
  for (auto& c : cache_) {
    if (c.sql != sql) continue;
    if (*c.inUse) break;  // already lent out (a nested use): fall through to a one-off statement
    *c.inUse = true;
    return Stmt(c.stmt, db_, c.inUse.get());
  }
  bool cacheIt = true;
  // The text is already cached when the loop above stopped at a lent entry. A second entry under
  // the same key would never be found, so the extra statement stays outside the cache and is
  // finalised with its handle.
  for (auto& c : cache_) {
    if (c.sql == sql) cacheIt = false;
  }
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, cacheIt ? SQLITE_PREPARE_PERSISTENT : 0, &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return base::fail(error(rc));
  }
  if (!cacheIt) return Stmt(s, db_, nullptr);
  // The flag has its own allocation, so the pointer held by a Stmt stays valid when the vector
  // grows and moves its entries.
  cache_.push_back(Cached{sql, s, std::make_unique<bool>(true)});
  return Stmt(s, db_, cache_.back().inUse.get());
}

static void callTextFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto fn = reinterpret_cast<Conn::TextFunction>(sqlite3_user_data(ctx));
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  int n = sqlite3_value_bytes(argv[0]);
  // The buffer still holds the previous call's text, so fn must replace it, not append. The
  // transient result below copies it before the next call can overwrite it.
  thread_local std::string out;
  if (!fn(p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view(), out)) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

base::Result<> Conn::defineFunction(const char* name, TextFunction fn) {
  // DETERMINISTIC promises the same output for the same input, which lets the engine reuse results
  // and accept the function in an index, so fn must not depend on outside state.
  int rc = sqlite3_create_function_v2(db_, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                      reinterpret_cast<void*>(fn), callTextFunction, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return base::fail(error(rc));
  return {};
}

base::Result<Stmt> Conn::prepareOnce(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  // The length is passed along, so the text need not end in a NUL.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return base::fail(error(rc));
  }
  return Stmt(s, db_, nullptr);
}

std::string Conn::filename() const {
  // The name is empty for an in-memory or temporary database.
  const char* f = sqlite3_db_filename(db_, "main");
  return f ? f : "";
}

int64_t Conn::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Conn::changes() const { return sqlite3_changes64(db_); }

// ---- Pool ----

Pool::Lease& Pool::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    if (pool_ && conn_) pool_->giveBack(std::move(conn_));
    pool_ = o.pool_;
    conn_ = std::move(o.conn_);
    o.pool_ = nullptr;
  }
  return *this;
}

Pool::Lease::~Lease() {
  if (pool_ && conn_) pool_->giveBack(std::move(conn_));
}

Pool::Pool(std::string path, Setup setup, Limits limits)
    : path_(std::move(path)), setup_(std::move(setup)), limits_(limits) {}

void Pool::adopt(std::unique_ptr<Conn> c) {
  {
    std::lock_guard lock(mu_);
    ++opened_;
  }
  giveBack(std::move(c));
}

std::vector<std::unique_ptr<Conn>> Pool::takeStale(Clock::time_point now) {
  std::vector<std::unique_ptr<Conn>> stale;
  // idle_ runs from oldest to newest, so stale entries form a prefix. With keepWarm 4 and six
  // connections all idle for 30 seconds or more, n stops at 2 and the four newest stay.
  size_t n = 0;
  while (idle_.size() - n > limits_.keepWarm && now - idle_[n].since >= limits_.idleFor) ++n;
  for (size_t i = 0; i < n; ++i) stale.push_back(std::move(idle_[i].conn));
  idle_.erase(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(n));
  return stale;
}

base::Result<Pool::Lease> Pool::acquire() {
  std::vector<std::unique_ptr<Conn>> stale;  // closed outside the lock
  {
    std::lock_guard lock(mu_);
    stale = takeStale(limits_.now());
    if (!idle_.empty()) {
      // Taking from the back hands out the most recently used connection and lets the others age.
      auto c = std::move(idle_.back().conn);
      idle_.pop_back();
      return Lease(this, std::move(c));
    }
  }
  // Old connections are closed before a new one is opened. Opening and setup also run without the
  // lock, so a slow open does not hold up other users.
  stale.clear();
  auto c = Conn::open(path_);
  if (!c) return base::fail(c.error());
  {
    std::lock_guard lock(mu_);
    ++opened_;
  }
  if (setup_) {
    // A connection whose setup fails is closed here and never enters the pool, though it has been
    // counted as opened.
    if (auto r = setup_(**c); !r) return base::fail(r.error());
  }
  return Lease(this, std::move(*c));
}

size_t Pool::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

void Pool::giveBack(std::unique_ptr<Conn> c) {
  std::vector<std::unique_ptr<Conn>> stale;  // closed outside the lock
  {
    std::lock_guard lock(mu_);
    // The time is read under the lock, so entries are appended in time order, which takeStale
    // relies on.
    auto now = limits_.now();
    stale = takeStale(now);
    if (idle_.size() < limits_.maxIdle) {
      idle_.push_back(Idle{std::move(c), now});
      return;
    }
  }
  c.reset();
}

// ---- Tx ----

// The three statements are prepared once per connection, as every other one is.
static base::Result<> runCached(Conn& c, const char* sql) {
  auto st = c.prepare(sql);
  if (!st) return base::fail(st.error());
  return st->run();
}

base::Result<Tx> Tx::begin(Pool::Lease lease) {
  if (auto r = runCached(*lease, "BEGIN IMMEDIATE"); !r) return base::fail(r.error());
  return Tx(std::move(lease));
}

base::Result<> Tx::commit() {
  // A failed COMMIT leaves open_ set, so the destructor still rolls back and the connection is not
  // pooled with a transaction running.
  auto r = runCached(*lease_, "COMMIT");
  if (r) open_ = false;
  return r;
}

Tx::~Tx() {
  // This runs before lease_ is destroyed, so the rollback is finished when the connection goes
  // back to the pool. A moved-from Tx has open_ false and does not touch its empty lease.
  if (open_) (void)runCached(*lease_, "ROLLBACK");
}

}  // namespace velunor::store::sqlite
