// The store's database with long chats: a full save and read of 1,000 messages, and the list and
// an append when twenty such chats are kept (both order every chat by its last activity).
#include <benchmark/benchmark.h>

#include <string>

#include "app/store/database.hpp"
#include "platform/fs.hpp"

namespace {

using namespace velunor;

store::Chat longChat(const std::string& id, int messages) {
  store::Chat chat{.ID = id, .Messages = std::vector<store::Message>{}, .Title = "benchmark", .CreatedAt = base::Time::now()};
  for (int i = 0; i < messages; ++i) {
    store::Message m;
    m.Role = i % 2 ? "assistant" : "user";
    m.Content = std::string(200, 'a' + static_cast<char>(i % 26));
    m.CreatedAt = m.UpdatedAt = base::Time::now();
    if (i % 10 == 9) {
      m.ToolCalls = {{"function", {"web_search", R"({"query":"weather <today>"})", R"({"results":["a","b"]})"}}};
      m.ToolResult = R"({"ok":true})";
    }
    chat.Messages->push_back(std::move(m));
  }
  return chat;
}

std::unique_ptr<store::database> open(const platform::TempDir& dir) {
  auto db = store::newDatabase(dir.file("db.sqlite"));
  if (!db) std::abort();
  return std::move(*db);
}

void BM_SaveChat1000(benchmark::State& state) {
  platform::TempDir dir("velunor-bench-");
  auto db = open(dir);
  auto chat = longChat("c", 1000);
  for (auto _ : state) {
    if (!db->saveChat(chat)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveChat1000)->Unit(benchmark::kMillisecond);

void BM_ReadChat1000(benchmark::State& state) {
  platform::TempDir dir("velunor-bench-");
  auto db = open(dir);
  if (!db->saveChat(longChat("c", 1000))) std::abort();
  for (auto _ : state) {
    auto chat = db->getChatWithOptions("c", true);
    if (!chat || chat->Messages->size() != 1000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(chat);
  }
}
BENCHMARK(BM_ReadChat1000)->Unit(benchmark::kMillisecond);

class TwentyLongChats : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    dir = std::make_unique<platform::TempDir>("velunor-bench-");
    db = open(*dir);
    for (int i = 0; i < 20; ++i) {
      if (!db->saveChat(longChat("c" + std::to_string(i), 1000))) std::abort();
    }
  }
  void TearDown(const benchmark::State&) override {
    db.reset();
    dir.reset();
  }
  std::unique_ptr<platform::TempDir> dir;
  std::unique_ptr<store::database> db;
};

BENCHMARK_DEFINE_F(TwentyLongChats, ListChats)(benchmark::State& state) {
  for (auto _ : state) {
    auto chats = db->getAllChats();
    if (!chats || chats->size() != 20) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(chats);
  }
}
BENCHMARK_REGISTER_F(TwentyLongChats, ListChats)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(TwentyLongChats, AppendMessage)(benchmark::State& state) {
  store::Message m{.Role = "user", .Content = "one more", .CreatedAt = base::Time::now(), .UpdatedAt = base::Time::now()};
  for (auto _ : state) {
    if (!db->appendMessage("c3", m)) state.SkipWithError("append failed");
  }
}
BENCHMARK_REGISTER_F(TwentyLongChats, AppendMessage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
