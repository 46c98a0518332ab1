#pragma once
// A small RAII layer over the SQLite C API: connections, prepared statements (cached per
// connection), a pool of connections for use from many threads, and write transactions.
// Engine failures become base::Error values carrying the engine's own text.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velunor::store::sqlite {

// The engine's result codes, attached to every engine error so callers can tell busy from broken.
struct EngineError : base::ErrorDetail {
  EngineError(int c, int ext) : code(c), extendedCode(ext) {}
  int code;
  int extendedCode;
};

// The value type of a column in the current row.
enum class Type { Integer, Float, Text, Blob, Null };

class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& o) noexcept;
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Parameters are 1-based. A failing bind is reported by the next step().
  Stmt& bindInt(int i, int64_t v);
  Stmt& bindBool(int i, bool v);
  Stmt& bindText(int i, std::string_view v);
  Stmt& bindOptText(int i, const std::optional<std::string>& v);
  Stmt& bindBlob(int i, std::string_view bytes);
  Stmt& bindNull(int i);

  // True when a row is ready, false when the statement is done.
  base::Result<bool> step();
  // Runs to the end, discarding any rows.
  base::Result<> run();

  // Columns of the current row, 0-based.
  int columnCount() const;
  Type type(int i) const;
  bool isNull(int i) const { return type(i) == Type::Null; }
  std::string name(int i) const;
  base::Result<int64_t> getInt(int i) const;
  base::Result<bool> getBool(int i) const;
  // Text of a TEXT, number or BLOB value; NULL is an error.
  base::Result<std::string> getText(int i) const;
  // NULL gives nothing; other values as getText.
  base::Result<std::optional<std::string>> getOptText(int i) const;
  std::string getBlob(int i) const;

 private:
  friend class Conn;
  Stmt(sqlite3_stmt* s, sqlite3* db, bool* inUse) : s_(s), db_(db), inUse_(inUse) {}
  void release();
  base::Error columnError(int i, std::string_view what) const;

  sqlite3_stmt* s_ = nullptr;
  sqlite3* db_ = nullptr;
  bool* inUse_ = nullptr;  // set for a statement lent from the connection's cache
  int bindErr_ = 0;
};

class Conn {
 public:
  // Opens (creating when missing) the file at the path, read-write. The path is taken literally.
  static base::Result<std::unique_ptr<Conn>> open(const std::string& path);
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // Runs fixed SQL text of one or more statements, stopping at the first failure.
  base::Result<> exec(const char* sql);
  // A statement from the connection's cache: prepared once, reset when the handle goes. The text
  // must be a string literal (its address is the cache key).
  base::Result<Stmt> prepare(const char* sql);
  // A statement of its own, finalised when the handle goes (fixed text that is not a literal).
  base::Result<Stmt> prepareOnce(std::string_view sql);

  // A deterministic SQL function of one argument: NULL gives NULL, any other value is passed as
  // text; fn writes the result text into a reused buffer, or returns false for NULL.
  using TextFunction = bool (*)(std::string_view in, std::string& out);
  base::Result<> defineFunction(const char* name, TextFunction fn);

  // The absolute name of the open file, as the engine resolved it.
  std::string filename() const;
  int64_t lastInsertRowid() const;
  int64_t changes() const;
  sqlite3* raw() const { return db_; }
  base::Error error(int rc) const;

 private:
  explicit Conn(sqlite3* db) : db_(db) {}
  struct Cached {
    const char* sql;
    sqlite3_stmt* stmt;
    std::unique_ptr<bool> inUse;
  };
  sqlite3* db_;
  std::vector<Cached> cache_;
};

struct PoolLimits {
  size_t maxIdle = 64;
  size_t keepWarm = 4;
  std::chrono::steady_clock::duration idleFor = std::chrono::seconds(30);
  std::chrono::steady_clock::time_point (*now)() = &std::chrono::steady_clock::now;
};

// Connections to one file, handed out one per user at a time; new ones get `setup` applied.
// Every connection given back is kept, up to `maxIdle`, so a burst of concurrent requests
// reuses connections whose schema is read and whose statements are prepared already; the most
// recently used one goes out first. Beyond the first `keepWarm`, a connection left unused for
// `idleFor` is closed at the pool's next use, so the memory of a past burst does not stay.
class Pool {
 public:
  using Setup = std::function<base::Result<>(Conn&)>;

  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept : pool_(o.pool_), conn_(std::move(o.conn_)) { o.pool_ = nullptr; }
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    Conn& operator*() const { return *conn_; }
    Conn* operator->() const { return conn_.get(); }

   private:
    friend class Pool;
    Lease(Pool* p, std::unique_ptr<Conn> c) : pool_(p), conn_(std::move(c)) {}
    Pool* pool_ = nullptr;
    std::unique_ptr<Conn> conn_;
  };

  using Clock = std::chrono::steady_clock;
  using Limits = PoolLimits;
  Pool(std::string path, Setup setup, Limits limits = Limits());
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Puts an already prepared connection into the idle set.
  void adopt(std::unique_ptr<Conn> c);
  base::Result<Lease> acquire();
  // Connections opened so far (a figure for tests and benchmarks).
  size_t opened() const;

 private:
  void giveBack(std::unique_ptr<Conn> c);

  std::string path_;
  Setup setup_;
  std::vector<std::unique_ptr<Conn>> takeStale(Clock::time_point now);

  Limits limits_;
  mutable std::mutex mu_;
  struct Idle {
    std::unique_ptr<Conn> conn;
    Clock::time_point since;
  };
  std::vector<Idle> idle_;  // oldest use first
  size_t opened_ = 0;
};

// A write transaction on one leased connection. It takes the write lock at once (BEGIN
// IMMEDIATE), so a read-then-write never fails on a stale snapshot; the busy time-out applies
// to the wait. Rolled back unless committed.
class Tx {
 public:
  static base::Result<Tx> begin(Pool::Lease lease);
  Tx(Tx&& o) noexcept : lease_(std::move(o.lease_)), open_(o.open_) { o.open_ = false; }
  Tx& operator=(Tx&&) = delete;
  ~Tx();

  Conn& conn() const { return *lease_; }
  base::Result<> commit();

 private:
  explicit Tx(Pool::Lease l) : lease_(std::move(l)), open_(true) {}
  Pool::Lease lease_;
  bool open_ = false;
};

}  // namespace velunor::store::sqlite
