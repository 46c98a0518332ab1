// The supervision loop over the stand-in runner program.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/server/endpoint.hpp"
#include "app/server/inference.hpp"
#include "app/server/paths.hpp"
#include "app/server/server.hpp"
#include "app/server/test_support.hpp"
#include "app/store/store.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/http/client.hpp"
#include "net/http/server.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process_group_test_util.hpp"

namespace velunor::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the environment the process was started with, which is what the supervisor passed to it.
// An unreadable process gives an empty map, so the comparisons that follow fail instead of
// crashing.
std::map<std::string, std::string> environOf(pid_t pid) {
  std::map<std::string, std::string> env;
  auto text = platform::readFile("/proc/" + std::to_string(pid) + "/environ");
  if (!text) return env;
  // Entries are separated by NUL bytes. The explicit length is needed because a plain "\0" literal
  // would convert to an empty view.
  for (const auto& entry : base::split(*text, std::string_view("\0", 1))) {
    auto eq = entry.find('=');
    // Splits at the first equals sign, so a value that contains one stays whole.
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

// Nothing left in the group (zombies count: nobody may leave one behind).
bool groupEmpty(pid_t pgid) { return platform::testutil::groupMembers(pgid).empty(); }

// Runs Server::Run on a thread of its own against a real runner process. A test stores its
// settings, calls configure, then start, and ends with cancel_ followed by run_.get().
class RunnerLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runner program in a folder of its own, with a library folder beside it.
    fs::create_directories(program_.file("lib/velunor-runtime"));
    fs::create_symlink(std::string(VELUNOR_BIN_DIR) + "/velunor", program_.file("velunor"));
    // Points the pid file, the log and the program folder at temporary folders. The data folder's
    // name has a space in it, so the paths are exercised with one.
    setPathsForTesting(Paths::forDataDir(data_.file("Velunor AI"), program_.path()));
    env_.set("LOCALAPPDATA", data_.path());
    env_.set("VELUNOR_MODELS", data_.file("default-models"));
    // Cleared so that values from the shell running the tests cannot reach the runner and upset
    // the checks on its environment.
    env_.set("VELUNOR_ORIGINS", std::nullopt);
    env_.set("VELUNOR_CONTEXT_LENGTH", std::nullopt);
    env_.set("VELUNOR_MEMPALACE_PALACE_PATH", std::nullopt);
    env_.set("VELUNOR_MEMPALACE_WING", std::nullopt);
    env_.set("TARNIK_NO_CLOUD", std::nullopt);
    // The supervisor logs from its own thread while the test reads, so logs_ is touched only under
    // mu_.
    base::log::setSink([this](std::string_view line) {
      std::lock_guard lk(mu_);
      logs_ += line;
    });
    store_ = std::make_unique<store::Store>(store::StoreOptions{.AppDataDir = data_.path()});
  }
  // The sink captures this fixture, so it has to go before the mutex and the string it writes to.
  void TearDown() override { base::log::resetSink(); }

  // Publishes a free port as the runner's address, as start-up does.
  void configure() {
    // Port 0 lets the system pick a free port. The listener is closed again below so that the
    // runner can bind the same number.
    auto probe = http::Listener::listen("127.0.0.1:0");
    ASSERT_TRUE(probe.has_value());
    env_.set("TARNIK_HOST", "http://127.0.0.1:" + std::to_string(probe->port()));
    env_.set("VELUNOR_HOST", std::nullopt);
    probe->close();
    ASSERT_TRUE(ConfigureDesktopEndpoint(*store_).has_value());
    // Read back after the call, so url_ is the address that was published and not the one the test
    // asked for.
    url_ = platform::getEnv("VELUNOR_HOST");
  }

  void start() {
    server_.store = store_.get();
    server_.bin = program_.file("velunor");
    auto [ctx, cancel] = base::Context::background().withCancel();
    cancel_ = cancel;
    // The context is copied into the lambda because the local one ends when start returns, while
    // the thread keeps running.
    run_ = std::async(std::launch::async, [this, ctx = ctx] { return server_.Run(ctx); });
  }

  // One probe, limited to two seconds so that a runner that accepts but never replies cannot hold
  // up the polling. A failed connection counts as no answer.
  bool answers() {
    auto [ctx, cancel] = base::Context::background().withTimeout(2s);
    auto r = http::Client().send(ctx, {.method = "GET", .url = url_ + "/api/version"});
    return r && r->statusCode == 200;
  }

  // Gives 0 for a missing file or text without a leading number. No runner has pid 0, so callers
  // wait for a value above it.
  pid_t pidFromFile() {
    auto text = platform::readFile(paths().pidFile);
    return text ? std::atoi(text->c_str()) : 0;
  }

  std::string logs() {
    std::lock_guard lk(mu_);
    return logs_;
  }
  size_t count(std::string_view text) {
    std::string all = logs();
    size_t n = 0;
    // Searches a copy taken under the lock, so lines logged meanwhile do not disturb the count.
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  std::string serverLog() { return platform::readFile(paths().serverLog).value_or(""); }

  platform::TempDir data_, program_;
  platform::ScopedEnv env_;
  std::unique_ptr<store::Store> store_;
  Server server_;
  std::function<void()> cancel_;
  std::future<base::Error> run_;
  std::string url_;
  std::mutex mu_;
  std::string logs_;
};

TEST_F(RunnerLoop, StartsRestartsAndStopsTheRunner) {
  store::Settings s;
  s.Browser = true;
  s.Models = data_.file("models");
  s.ContextLength = 4096;
  s.MemPalaceEnabled = true;
  s.MemPalacePalacePath = data_.file("palace");
  s.MemPalaceWing = "wing";
  ASSERT_TRUE(store_->SetSettings(s).has_value());
  configure();
  start();

  // Both conditions are needed: the pid file is written after the process starts, so the runner
  // could answer before its pid can be read.
  ASSERT_TRUE(waitUntil([&] { return answers() && pidFromFile() > 0; })) << serverLog();
  pid_t first = pidFromFile();
  ASSERT_GT(first, 0);

  auto env = environOf(first);
  std::string lib = program_.file("lib/velunor-runtime");
  const std::pair<const char*, std::string> rows[] = {
      {"VELUNOR_HOST", url_},
      {"TARNIK_HOST", url_},
      {"VELUNOR_LIBRARY_PATH", lib},
      {"TARNIK_LIBRARY_PATH", lib},
      {"VELUNOR_ORIGINS", "*"},
      {"TARNIK_ORIGINS", "*"},
      {"VELUNOR_MODELS", s.Models},
      {"TARNIK_MODELS", s.Models},
      {"VELUNOR_CONTEXT_LENGTH", "4096"},
      {"TARNIK_CONTEXT_LENGTH", "4096"},
      {"VELUNOR_MEMPALACE_ENABLED", "1"},
      {"VELUNOR_MEMPALACE_PALACE_PATH", s.MemPalacePalacePath},
      {"VELUNOR_MEMPALACE_WING", "wing"},
      {"VELUNOR_NO_CLOUD", "0"},
      {"TARNIK_NO_CLOUD", "0"},
      {"TARNIK_RUNNERS_DIR", lib},
  };
  for (const auto& [name, value] : rows) EXPECT_EQ(env[name], value) << name;
  // The program folder comes first and the library folder second, ahead of whatever else the path
  // holds.
  EXPECT_TRUE(env["PATH"].starts_with(program_.path() + ":" + lib + ":")) << env["PATH"];

  // The devices the runner reported at start.
  auto [ictx, icancel] = base::Context::background().withTimeout(20s);
  auto info = GetInferenceInfo(ictx);
  ASSERT_TRUE(info.has_value()) << serverLog();
  EXPECT_FALSE(info->Computes.empty());
  EXPECT_FALSE(info->Computes[0].Library.empty());
  EXPECT_GT(info->DefaultContextLength, 0);

  // A crash is logged and followed by a new runner.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // The file keeps the dead runner's pid until the next one has started, at least kRestartDelay
  // later, so a changed pid together with an answer shows the restart.
  ASSERT_TRUE(waitUntil([&] { return pidFromFile() != first && answers(); })) << serverLog();
  pid_t second = pidFromFile();
  EXPECT_EQ(count("msg=\"Velunor engine exited\" err=\"signal: killed\""), 1u) << logs();
  EXPECT_TRUE(groupEmpty(first));

  // Cancelling stops it gracefully and logs no exit line for it.
  cancel_();
  // Run returns only after Wait has, so the checks below need no polling.
  base::Error err = run_.get();
  EXPECT_TRUE(err.is(base::ErrorKind::Cancelled)) << err.message();
  EXPECT_NE(serverLog().find("msg=\"received stop signal, shutting down\" signal=SIGINT"), std::string::npos)
      << serverLog();
  // Still the one line from the crash above. Run leaves its loop on a finished context before it
  // reaches the exit logging.
  EXPECT_EQ(count("Velunor engine exited"), 1u) << logs();
  EXPECT_EQ(count("timeout waiting for graceful shutdown"), 0u) << logs();
  EXPECT_TRUE(groupEmpty(second));
  EXPECT_FALSE(answers());
}

// Takes the slow way through stop: the interrupt is delivered but ignored, the grace period runs
// out, and the group is killed.
TEST_F(RunnerLoop, RunnerIgnoringInterruptsIsKilledAfterTheGracePeriod) {
  env_.set("VELUNOR_RUNNER_IGNORE_SIGNALS", "1");
  ASSERT_TRUE(store_->SetSettings({}).has_value());
  configure();
  start();
  ASSERT_TRUE(waitUntil([&] { return answers() && pidFromFile() > 0; })) << serverLog();
  pid_t pid = pidFromFile();
  ASSERT_GT(pid, 0);

  // With the settings off, the runner gets none of the conditional variables.
  auto env = environOf(pid);
  for (const char* absent : {"VELUNOR_ORIGINS", "TARNIK_ORIGINS", "VELUNOR_CONTEXT_LENGTH",
                             "TARNIK_CONTEXT_LENGTH", "VELUNOR_MEMPALACE_PALACE_PATH", "VELUNOR_MEMPALACE_WING"}) {
    // Uses count because operator[] would insert an empty value and hide the difference between
    // unset and empty.
    EXPECT_EQ(env.count(absent), 0u) << absent;
  }
  // With no models setting the store falls back to our own VELUNOR_MODELS.
  EXPECT_EQ(env["VELUNOR_MODELS"], data_.file("default-models"));
  EXPECT_EQ(env["VELUNOR_MEMPALACE_ENABLED"], "0");

  cancel_();
  EXPECT_TRUE(run_.get().is(base::ErrorKind::Cancelled));
  // Shows that the interrupt did reach the runner, so the kill below follows a real refusal and
  // not a lost signal.
  EXPECT_NE(serverLog().find("msg=\"ignoring stop signal\" signal=SIGINT"), std::string::npos) << serverLog();
  EXPECT_EQ(count("msg=\"timeout waiting for graceful shutdown; killing\""), 1u) << logs();
  // Being killed is no crash here: the context had already ended, so no exit line is written.
  EXPECT_EQ(count("Velunor engine exited"), 0u) << logs();
  EXPECT_TRUE(groupEmpty(pid));
}

}  // namespace
}  // namespace velunor::server
