#pragma once
// Helpers for the store's tests: a database in a fresh folder, raw access to a file (foreign keys
// off, as another program would see it, with the time-key function that the file's triggers and
// index call), and the fixture files.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/store/database.hpp"
#include "app/store/sqlite.hpp"
#include "app/store/store.hpp"
#include "app/store/timestamp.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::store::testing {

inline std::string testdata(const std::string& name) {
  auto text = platform::readFile(std::string(VELUNOR_TESTDATA) + "/" + name);
  EXPECT_TRUE(text.has_value()) << name;
  return text ? *text : std::string();
}

class RawFile {
 public:
  explicit RawFile(const std::string& path) {
    auto c = sqlite::Conn::open(path);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message());
    if (c) conn_ = std::move(*c);
    if (conn_) {
      auto f = conn_->defineFunction("velunor_instant_key",
                                     [](std::string_view in, std::string& out) { return instantKey(in, out); });
      EXPECT_TRUE(f.has_value());
    }
  }
  void exec(const std::string& sql) {
    auto r = conn_->exec(sql.c_str());
    ASSERT_TRUE(r.has_value()) << r.error().message() << "\n" << sql;
  }
  // Every row's first column as text ("NULL" for NULL).
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    auto st = conn_->prepareOnce(sql);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message()) << "\n" << sql;
    if (!st) return out;
    for (;;) {
      auto row = st->step();
      EXPECT_TRUE(row.has_value()) << (row ? "" : row.error().message());
      if (!row || !*row) break;
      auto v = st->getOptText(0);
      out.push_back(v && *v ? **v : "NULL");
    }
    return out;
  }
  std::string text(const std::string& sql) {
    auto c = column(sql);
    return c.empty() ? "<no row>" : c.front();
  }
  // The first row, its columns joined by "|" as the sqlite3 shell prints them.
  std::string row(const std::string& sql) {
    auto st = conn_->prepareOnce(sql);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message()) << "\n" << sql;
    if (!st) return "";
    auto r = st->step();
    if (!r || !*r) return "<no row>";
    std::string out;
    for (int i = 0; i < st->columnCount(); ++i) {
      if (i) out += "|";
      auto v = st->getOptText(i);
      if (v && *v) out += **v;
    }
    return out;
  }
  std::vector<std::string> columnNames(const std::string& table) {
    return column("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
  }
  // The schema as the sqlite3 shell's .schema prints it.
  std::string schema() {
    std::string out;
    for (const auto& s : column("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid"))
      out += s + ";\n";
    return out;
  }

 private:
  std::unique_ptr<sqlite::Conn> conn_;
};

// A file of an older schema version: v1.sql, then the recorded steps up to that version.
inline void writeFixture(const std::string& path, int version) {
  RawFile f(path);
  f.exec("BEGIN");  // one sync for the whole fixture
  f.exec(testdata("v1.sql"));
  std::string steps = testdata("steps.sql");
  for (int v = 2; v <= version; ++v) {
    std::string mark = "-- v " + std::to_string(v) + "\n";
    size_t start = steps.find(mark);
    ASSERT_NE(start, std::string::npos) << mark;
    start += mark.size();
    size_t end = steps.find("-- v ", start);
    f.exec(steps.substr(start, end == std::string::npos ? std::string::npos : end - start));
  }
  f.exec("COMMIT");
}

struct TempDb {
  platform::TempDir dir;
  std::string path = dir.file("db.sqlite");
  std::unique_ptr<database> db;

  TempDb() { open(); }
  void open() {
    db.reset();
    auto r = newDatabase(path);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    db = std::move(*r);
  }
  database* operator->() const { return db.get(); }
  database& operator*() const { return *db; }
};

// Each test gets its own application-data folder, no product or runner variables, and the log.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, value] : platform::environment()) {
      std::string up = base::toUpperAscii(name);
      if (base::startsWith(up, "VELUNOR_") || base::startsWith(up, "TARNIK_")) env_.set(name, std::nullopt);
    }
    base::log::setSink([this](std::string_view line) {
      std::lock_guard lock(logMu_);
      log_ += line;
    });
  }
  void TearDown() override { base::log::resetSink(); }

  void setEnv(const std::string& name, std::optional<std::string> value) { env_.set(name, std::move(value)); }

  // A store on the test's folder (a new one models the next program run).
  std::unique_ptr<Store> open(StoreOptions o = {}) {
    if (!o.AppDataDir) o.AppDataDir = root.path();
    if (o.PasswordIterations == StoreOptions{}.PasswordIterations) o.PasswordIterations = 1000;
    return std::make_unique<Store>(std::move(o));
  }
  std::string dataDir() const { return root.path() + "/Velunor AI"; }
  std::string dataFile(const std::string& name) const { return dataDir() + "/" + name; }
  std::string log() {
    std::lock_guard lock(logMu_);
    return log_;
  }
  size_t logCount(std::string_view msg) {
    std::string all = log();
    size_t n = 0;
    for (size_t at = all.find(msg); at != std::string::npos; at = all.find(msg, at + 1)) ++n;
    return n;
  }

  platform::TempDir root;

 private:
  platform::ScopedEnv env_;
  std::mutex logMu_;
  std::string log_;
};

// A StoreTest with one store already open on the test's folder.
class OpenStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store = open();
  }

  std::unique_ptr<Store> store;
};

}  // namespace velunor::store::testing
