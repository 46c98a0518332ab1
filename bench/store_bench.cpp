// The store's database with long chats: a full save and read of 1,000 messages, and the list and
// an append when twenty such chats are kept (both order every chat by its last activity); a
// chat's history as a model pass loads it, over 10 to 10,000 messages; the list over 10 to 10,000
// chats (written straight into the file, as the cap would keep only 20).
#include <benchmark/benchmark.h>

#include <string>

#include "app/store/database.hpp"
#include "app/store/sqlite.hpp"
#include "app/store/timestamp.hpp"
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

// The stream callback's write: the newest message of a long chat rewritten, its time moving on.
BENCHMARK_DEFINE_F(TwentyLongChats, UpdateNewestMessage)(benchmark::State& state) {
  store::Message m{.Role = "assistant", .Content = "streamed so far", .CreatedAt = base::Time::now()};
  auto id = db->appendMessage("c3", m);
  if (!id) std::abort();
  for (auto _ : state) {
    m.UpdatedAt = base::Time::now();
    if (!db->updateMessage("c3", *id, m)) state.SkipWithError("update failed");
  }
}
BENCHMARK_REGISTER_F(TwentyLongChats, UpdateNewestMessage)->Unit(benchmark::kMicrosecond);

// A chat as the chat route loads it for a pass: every message with its attachments (a small image
// every 50 messages) and tool calls (every 10).
void BM_HistoryLoad(benchmark::State& state) {
  platform::TempDir dir("velunor-bench-");
  auto db = open(dir);
  const int n = static_cast<int>(state.range(0));
  auto chat = longChat("c", n);
  for (int i = 0; i < n; i += 50) (*chat.Messages)[static_cast<size_t>(i)].Attachments = {{"photo.png", std::string(4096, 'p')}};
  if (!db->saveChat(chat)) std::abort();
  for (auto _ : state) {
    auto got = db->getChatWithOptions("c", true);
    if (!got || got->Messages->size() != static_cast<size_t>(n)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HistoryLoad)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// `chats` chats of `messages` messages each, inserted on a connection of the bench's own (with the
// store's time-key function, which the file's own objects may call).
void fillChats(const std::string& path, int chats, int messages) {
  auto c = store::sqlite::Conn::open(path);
  if (!c) std::abort();
  auto& conn = **c;
  if (!conn.defineFunction("velunor_instant_key", [](std::string_view in, std::string& out) {
        return store::instantKey(in, out);
      }))
    std::abort();
  if (!conn.exec("BEGIN")) std::abort();
  const base::Time t0 = base::Time::fromUnix(1714557600, 0, 3600);
  for (int i = 0; i < chats; ++i) {
    std::string id = "chat-" + std::to_string(i);
    {
      auto chat = conn.prepare("INSERT INTO chats (id, title, created_at) VALUES (?, ?, ?)");
      if (!chat) std::abort();
      chat->bindText(1, id).bindText(2, "Chat " + std::to_string(i)).bindText(3, store::formatTimestamp(t0));
      if (!chat->run()) std::abort();
    }
    for (int k = 0; k < messages; ++k) {
      auto msg = conn.prepare(
          "INSERT INTO messages (chat_id, role, content, created_at, updated_at) VALUES (?, ?, ?, ?, ?)");
      if (!msg) std::abort();
      std::string at = store::formatTimestamp(t0.add(std::chrono::seconds((i * 7919 + k) % 100000)));
      msg->bindText(1, id).bindText(2, k % 2 ? "assistant" : "user").bindText(3, std::string(120, 'm'));
      msg->bindText(4, at).bindText(5, at);
      if (!msg->run()) std::abort();
    }
  }
  if (!conn.exec("COMMIT")) std::abort();
}

void BM_ListChats(benchmark::State& state) {
  platform::TempDir dir("velunor-bench-");
  auto db = open(dir);
  fillChats(dir.file("db.sqlite"), static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto chats = db->getAllChats();
    if (!chats || chats->size() != std::min<size_t>(20, static_cast<size_t>(state.range(0))))
      state.SkipWithError("list failed");
    benchmark::DoNotOptimize(chats);
  }
}
BENCHMARK(BM_ListChats)
    ->Args({10, 4})
    ->Args({1000, 4})
    ->Args({10000, 4})
    ->Args({20, 10000})
    ->ArgNames({"chats", "messages"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
