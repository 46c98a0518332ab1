// The program itself, started as the user starts it, with a data folder of the test's own and the
// stand-in runner beside it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <condition_variable>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <thread>

#include "api/client.hpp"
#include "api/types.hpp"
#include "app/cmd/app/test_support.hpp"
#include "platform/desktop/testing/desktop_session.hpp"
#include "base/text.hpp"
#include "net/http/client.hpp"
#include "net/http/server.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/process_table.hpp"
#include "platform/socket.hpp"

namespace velunor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const base::Context bg = base::Context::background();
const std::string kProgram = VELUNOR_BIN_DIR "/velunor-ai-app";

// A loopback port nobody was listening on a moment ago.
int freePort() {
  auto l = http::Listener::listen("127.0.0.1:0");
  EXPECT_TRUE(l) << (l ? "" : l.error().message());
  return l ? l->port() : 0;
}

// Our environment without the product's own variables and the user's desktop folders: the data
// folder given, a home, desktop configuration and runtime folder of the test's own beside it, and
// a runner port of its own (the default one may be taken by any runner on the machine).
std::vector<std::string> environmentWith(const std::string& localAppData, const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (const auto& [k, v] : platform::environment()) {
    std::string upper = base::toUpperAscii(k);
    if (base::startsWith(upper, "VELUNOR_") || base::startsWith(upper, "TARNIK_") || base::startsWith(k, "XDG_") ||
        k == "LOCALAPPDATA" || k == "HOME" || k == "DISPLAY" || k == "WAYLAND_DISPLAY" || k == "DBUS_SESSION_BUS_ADDRESS")
      continue;
    env.push_back(k + "=" + v);
  }
  const std::string root = localAppData + ".user";
  fs::create_directories(root + "/home");
  fs::create_directories(root + "/run");
  fs::permissions(root + "/run", fs::perms::owner_all, fs::perm_options::replace);
  env.push_back("LOCALAPPDATA=" + localAppData);
  env.push_back("HOME=" + root + "/home");
  env.push_back("XDG_RUNTIME_DIR=" + root + "/run");
  env.push_back("VELUNOR_HOST=http://127.0.0.1:" + std::to_string(freePort()));
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// One run of the program, its output collected as it comes.
class Program {
 public:
  Program(const std::string& localAppData, std::vector<std::string> args = {},
          const std::vector<std::string>& env = {}, const std::string& program = kProgram) {
    platform::ProcessOptions opts;
    opts.argv = {program};
    for (auto& a : args) opts.argv.push_back(std::move(a));
    opts.env = environmentWith(localAppData, env);
    opts.out = platform::Output::capture();
    opts.err = platform::Output::capture();
    opts.onOutput = [out = out_](platform::Stream s, std::string_view chunk) {
      std::lock_guard lk(out->mu);
      (s == platform::Stream::Stdout ? out->stdoutText : out->stderrText).append(chunk);
      out->cv.notify_all();
    };
    auto p = platform::Process::start(std::move(opts));
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    if (p) proc = std::move(*p);
  }

  // Waits until standard output holds `text`, or the program ends.
  bool waitForOutput(std::string_view text) {
    std::unique_lock lk(out_->mu);
    return out_->cv.wait_for(lk, 60s, [&] { return base::contains(out_->stdoutText, text) || proc.exited(); }) &&
           base::contains(out_->stdoutText, text);
  }
  // Waits until either stream holds `text`, or the program ends.
  bool waitForAnyOutput(std::string_view text) {
    std::unique_lock lk(out_->mu);
    auto seen = [&] { return base::contains(out_->stdoutText, text) || base::contains(out_->stderrText, text); };
    return out_->cv.wait_for(lk, 60s, [&] { return seen() || proc.exited(); }) && seen();
  }
  std::string output() {
    std::lock_guard lk(out_->mu);
    return out_->stdoutText + out_->stderrText;
  }
  std::string stderrText() {
    std::lock_guard lk(out_->mu);
    return out_->stderrText;
  }
  std::string stdoutText() {
    std::lock_guard lk(out_->mu);
    return out_->stdoutText;
  }

  platform::ExitStatus finish() {
    auto [ctx, cancel] = bg.withTimeout(30s);
    auto st = proc.wait(ctx);
    cancel();
    EXPECT_TRUE(st) << (st ? "" : st.error().message());
    return st.value_or(platform::ExitStatus{});
  }

  platform::Process proc;

 private:
  struct Out {
    std::mutex mu;
    std::condition_variable cv;
    std::string stdoutText, stderrText;
  };
  std::shared_ptr<Out> out_ = std::make_shared<Out>();
};

http::Response get(const std::string& url, const std::string& cookie = {}, std::string method = "GET") {
  http::ClientRequest req{.method = std::move(method), .url = url};
  if (!cookie.empty()) req.header.set("Cookie", cookie);
  auto resp = http::Client().send(bg, req);
  EXPECT_TRUE(resp) << (resp ? "" : resp.error().message());
  return resp.value_or(http::Response{});
}

// "Listening on 127.0.0.1:43127" in the runner's log.
std::string runnerAddress(const std::string& serverLog) {
  std::string log = platform::readFile(serverLog).value_or("");
  size_t at = log.rfind("Listening on ");
  if (at == std::string::npos) return {};
  at += 13;
  return log.substr(at, log.find_first_of(" \n", at) - at);
}

// Polls `cond` until it holds, `limit` at most: for states of other processes that come with no
// word of their own (a file written, a library mapped).
template <class F>
bool waitUntil(F cond, std::chrono::seconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

// The runner's pid from velunor.pid. The supervisor records it just after the start, so a quick
// runner may answer before; waited for, 30 s at most (0 then).
int recordedRunnerPid(const std::string& dataDir) {
  int pid = 0;
  waitUntil([&] { return (pid = std::atoi(platform::readFile(dataDir + "/velunor.pid").value_or("0").c_str())) > 0; }, 30s);
  return pid;
}

// Whether a file the runner makes at its start appeared, waited for 30 s at most.
bool waitForFile(const std::string& path) {
  return waitUntil([&] { return platform::fileExists(path); }, 30s);
}

bool listed(const http::Response& tags, std::string_view model) {
  auto j = nlohmann::json::parse(tags.body, nullptr, false);
  if (!j.is_object()) return false;
  for (const auto& m : j.value("models", nlohmann::json::array()))
    if (m.value("name", "") == model) return true;
  return false;
}

TEST(Program, ServesTheUIWithTheRunnerAndShutsDownOnSigterm) {
  platform::TempDir tmp;
  const std::string data = tmp.file("Velunor AI");
  std::string firstToken;
  int runnerPid = 0;

  {
    Program app(tmp.path());
    ASSERT_TRUE(app.waitForOutput("Open the sign-in link in " + data + "/ui-link\n")) << app.output();
    struct stat st{};
    ASSERT_EQ(::stat((data + "/ui-link").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string link = base::trim(platform::readFile(data + "/ui-link").value_or(""));
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_TRUE(base::startsWith(link, prefix)) << link;
    std::string port = link.substr(prefix.size(), link.find('/', prefix.size()) - prefix.size());
    const std::string site = prefix + port;
    ASSERT_TRUE(base::startsWith(link, site + "/auth?token=")) << link;
    firstToken = link.substr((site + "/auth?token=").size());
    ASSERT_EQ(firstToken.size(), 36u);
    EXPECT_TRUE(base::contains(app.stdoutText(), "Velunor AI is serving on " + site + "/\n")) << app.output();

    // The link signs the browser in; the cookie then reaches the runner through the proxy.
    auto signin = get(link);
    EXPECT_EQ(signin.statusCode, 302);
    EXPECT_EQ(signin.header.get("Set-Cookie"), "token=" + firstToken + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Strict");
    const std::string cookie = "token=" + firstToken;
    auto tags = get(site + "/api/tags", cookie);
    ASSERT_EQ(tags.statusCode, 200) << tags.body;

    std::string runner = runnerAddress(data + "/server.log");
    ASSERT_FALSE(runner.empty()) << platform::readFile(data + "/server.log").value_or("");
    api::Client direct{envconfig::URL{"http", runner, "", ""}, nullptr};
    api::PullRequest pull;
    pull.model = "velunor/echo";
    ASSERT_TRUE(direct.Pull(bg, pull, [](const api::ProgressResponse&) -> base::Result<> { return {}; }));
    EXPECT_TRUE(listed(get(site + "/api/tags", cookie), "velunor/echo:latest"));

    auto refused = get(site + "/api/tags");
    EXPECT_EQ(refused.statusCode, 403);
    EXPECT_EQ(refused.body, "{\"error\":\"Token is required\"}\n");

    // The runner's own chat route is not passed through, and no page stands in for it.
    auto chat = get(site + "/api/chat", cookie, "POST");
    EXPECT_EQ(chat.statusCode, 404);
    EXPECT_EQ(chat.header.get("Content-Type"), "application/json");
    EXPECT_EQ(chat.body, "{\"error\":\"not found\"}\n");

    runnerPid = recordedRunnerPid(data);
    ASSERT_GT(runnerPid, 0);
    ASSERT_TRUE(fs::exists("/proc/" + std::to_string(runnerPid)));

    ::kill(app.proc.pid(), SIGTERM);
    EXPECT_EQ(app.finish(), platform::ExitStatus::exited(0)) << app.output();
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(runnerPid)));
    EXPECT_FALSE(base::contains(app.output(), firstToken));
    EXPECT_TRUE(base::contains(app.output(), "shutting down tarnik server")) << app.output();
    // No session bus, no status-notifier host: the program runs without a tray.
    EXPECT_TRUE(base::contains(app.output(), "failed to initialize system tray, continuing without tray")) << app.output();
  }
  std::string log = platform::readFile(data + "/app.log").value_or("");
  EXPECT_TRUE(base::contains(log, "starting Velunor AI")) << log;
  EXPECT_FALSE(base::contains(log, firstToken));

  // A second start finds everything where the first left it, and makes a new token.
  {
    Program app(tmp.path());
    ASSERT_TRUE(app.waitForOutput("Open the sign-in link")) << app.output();
    std::string link = base::trim(platform::readFile(data + "/ui-link").value_or(""));
    std::string token = link.substr(link.find("token=") + 6);
    EXPECT_NE(token, firstToken);
    std::string site = link.substr(0, link.find("/auth"));
    EXPECT_TRUE(listed(get(site + "/api/tags", "token=" + token), "velunor/echo:latest"));
    EXPECT_EQ(get(site + "/api/tags", "token=" + firstToken).statusCode, 403);
    ::kill(app.proc.pid(), SIGINT);
    EXPECT_EQ(app.finish(), platform::ExitStatus::exited(0)) << app.output();
  }
  EXPECT_TRUE(fs::exists(data + "/app-1.log"));
  EXPECT_TRUE(fs::exists(data + "/db.sqlite"));
}

// SIGTERM at the very start, and at moments spread from the program's first log line (it has
// taken the signals over by then) to the opening of its window or link file, as an earlier run
// measured them: each one ends the program through the ordinary shutdown, runner included, or,
// before the program has taken the signals over, as SIGTERM ends any program.
void endsOnSigtermAtEveryMomentOfItsStart(const std::string& opened, const std::vector<std::string>& env) {
  using Clock = std::chrono::steady_clock;
  const std::string logged = "starting Velunor AI";
  platform::TempDir tmp;
  const std::string data = tmp.file("Velunor AI");
  // Measured on the second run: the first one also makes the database and the desktop entries.
  Clock::duration startUp{};
  for (int run = 0; run < 2; ++run) {
    Program app(tmp.path(), {}, env);
    ASSERT_TRUE(app.waitForAnyOutput(logged)) << app.output();
    auto began = Clock::now();
    ASSERT_TRUE(app.waitForAnyOutput(opened)) << app.output();
    startUp = Clock::now() - began;
    ::kill(app.proc.pid(), SIGTERM);
    ASSERT_EQ(app.finish(), platform::ExitStatus::exited(0)) << app.output();
  }
  constexpr int kMoments = 20;
  for (int i = 0; i < kMoments; ++i) {
    Program app(tmp.path(), {}, env);
    auto moment = i == 0 ? Clock::duration{} : startUp * (i - 1) / (kMoments - 2);
    SCOPED_TRACE(i == 0 ? std::string("SIGTERM at once")
                        : fmt::format("SIGTERM {} ms after the first log line",
                                      std::chrono::duration_cast<std::chrono::milliseconds>(moment).count()));
    if (i > 0) {
      ASSERT_TRUE(app.waitForAnyOutput(logged)) << app.output();
      std::this_thread::sleep_until(Clock::now() + moment);
    }
    ::kill(app.proc.pid(), SIGTERM);
    auto status = app.finish();
    if (i == 0 && status == platform::ExitStatus::signaled(SIGTERM)) continue;
    ASSERT_EQ(status, platform::ExitStatus::exited(0)) << app.output();
    EXPECT_TRUE(base::contains(app.output(), "shutting down tarnik server")) << app.output();
    int runner = std::atoi(platform::readFile(data + "/velunor.pid").value_or("0").c_str());
    if (runner > 0) {
      EXPECT_TRUE(platform::awaitTerminated(runner, 10s)) << "the runner outlived the program";
    }
  }
}

TEST(Program, EndsOnSigtermAtAnyMomentOfAHeadlessStart) { endsOnSigtermAtEveryMomentOfItsStart("Open the sign-in link", {}); }

TEST(Program, EndsOnSigtermAtAnyMomentOfAStartWithADisplay) {
  auto session = platform::testing::DesktopSession::start();
  ASSERT_TRUE(session) << session.error().message();
  endsOnSigtermAtEveryMomentOfItsStart("desktop window opened",
                                       {"DISPLAY=" + (*session)->display(),
                                        "DBUS_SESSION_BUS_ADDRESS=" + (*session)->busAddress(), "NO_AT_BRIDGE=1"});
}

TEST(Program, WithADisplayButNoWindowModuleServesAsWithoutADisplay) {
  auto session = platform::testing::DesktopSession::start();
  ASSERT_TRUE(session) << session.error().message();
  platform::TempDir tmp;
  // A copy of the program with the runner beside it and no window module.
  fs::create_directories(tmp.file("bin"));
  fs::copy_file(kProgram, tmp.file("bin/velunor-ai-app"));
  fs::create_symlink(VELUNOR_BIN_DIR "/velunor", tmp.file("bin/velunor"));
  Program app(tmp.file("data"), {}, {"DISPLAY=" + (*session)->display(), "DBUS_SESSION_BUS_ADDRESS=" + (*session)->busAddress(), "NO_AT_BRIDGE=1"},
              tmp.file("bin/velunor-ai-app"));
  ASSERT_TRUE(app.waitForOutput("Open the sign-in link")) << app.output();
  EXPECT_TRUE(base::contains(app.output(), "failed to load the desktop window")) << app.output();
  std::string link = base::trim(platform::readFile(tmp.file("data/Velunor AI/ui-link")).value_or(""));
  ASSERT_FALSE(link.empty());
  EXPECT_EQ(get(link.substr(0, link.find("/auth")) + "/").statusCode, 200);
  ::kill(app.proc.pid(), SIGTERM);
  EXPECT_EQ(app.finish(), platform::ExitStatus::exited(0)) << app.output();
}

// Bytes the kernel holds for the program on its end of the loopback connection from `clientPort`
// to its `serverPort` (the rx_queue of /proc/net/tcp); -1 when there is no such connection.
long unreadByServer(int serverPort, int clientPort) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  const std::string local = fmt::format(":{:04X} ", serverPort), remote = fmt::format(":{:04X} ", clientPort);
  while (std::getline(tcp, line)) {
    // "  N: 0100007F:PORT 0100007F:PORT ST TX:RX ..."
    size_t l = line.find(local), r = line.find(remote);
    if (l == std::string::npos || r == std::string::npos || l > r) continue;
    size_t queues = line.find(':', line.find(' ', r + remote.size()) + 1);
    return std::strtol(line.c_str() + queues + 1, nullptr, 16);
  }
  return -1;
}

// Handlers busy with their request (bodies of 400,000 keys each, read whole by the program) when
// the stop signal comes: the program still ends, and in a bounded time.
TEST(Program, EndsOnSigtermWhileItsHandlersAreBusy) {
  platform::TempDir tmp;
  Program app(tmp.path());
  ASSERT_TRUE(app.waitForOutput("Open the sign-in link")) << app.output();
  std::string link = base::trim(platform::readFile(tmp.file("Velunor AI/ui-link")).value_or(""));
  const int port = std::atoi(link.substr(link.rfind(':') + 1).c_str());
  const std::string token = link.substr(link.find("token=") + 6);
  std::string body = "{";
  for (int k = 0; k < 400'000; ++k) body += fmt::format("\"key{}\":{},", k, k);
  body.back() = '}';
  const std::string request = fmt::format(
      "POST /api/v1/settings HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: token={}\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
      port, token, body.size()) + body;
  std::vector<std::pair<int, int>> clients;  // descriptor, local port
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (size_t sent = 0; sent < request.size();) {
      ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      sent += static_cast<size_t>(n);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    clients.emplace_back(fd, ntohs(addr.sin_port));
  }
  // Every byte sent has been taken by the program.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  for (auto [fd, clientPort] : clients) {
    for (;;) {
      int unsent = 0;
      ::ioctl(fd, SIOCOUTQ, &unsent);
      if (unsent == 0 && unreadByServer(port, clientPort) == 0) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program never read the bodies";
      std::this_thread::sleep_for(10ms);
    }
  }
  ::kill(app.proc.pid(), SIGTERM);
  auto [ctx, cancel] = bg.withTimeout(20s);
  auto st = app.proc.wait(ctx);
  cancel();
  for (auto [fd, clientPort] : clients) ::close(fd);
  ASSERT_TRUE(st) << "still running 20 s after the stop signal\n" << app.output();
  EXPECT_EQ(*st, platform::ExitStatus::exited(0)) << app.output();
}

int modeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST(Program, KeepsItsDataPrivateClearsStaleFilesAndTakesTheRunnerAlongWhenKilled) {
  platform::TempDir tmp;
  {
    Program fresh(tmp.file("new"));
    ASSERT_TRUE(fresh.waitForOutput("Open the sign-in link")) << fresh.output();
    EXPECT_EQ(modeOf(tmp.file("new")), 0700);
    EXPECT_EQ(modeOf(tmp.file("new/Velunor AI")), 0700);
    ::kill(fresh.proc.pid(), SIGTERM);
    fresh.finish();
  }

  // What an earlier run, killed while replacing files, left; and a temporary file of a run that
  // is still going (this test's).
  const std::string data = tmp.file("Velunor AI");
  fs::create_directories(data + "/live");
  const std::string stale = ".velunor-live.json.tmp-" + std::to_string((1 << 22) + 1) + "-42";
  const std::string busy = ".ui-link.tmp-" + std::to_string(::getpid()) + "-7";
  for (const std::string& f : {data + "/" + stale, data + "/live/" + stale, data + "/" + busy})
    ASSERT_TRUE(platform::writeFileAtomic(f, "x"));

  Program app(tmp.path());
  ASSERT_TRUE(app.waitForOutput("Open the sign-in link")) << app.output();
  EXPECT_FALSE(fs::exists(data + "/" + stale));
  EXPECT_FALSE(fs::exists(data + "/live/" + stale));
  EXPECT_TRUE(fs::exists(data + "/" + busy));

  // Once the proxy has reached the runner, its pid is on record (or is about to be).
  std::string link = base::trim(platform::readFile(data + "/ui-link").value_or(""));
  std::string site = link.substr(0, link.find("/auth"));
  ASSERT_EQ(get(site + "/api/tags", "token=" + link.substr(link.find("token=") + 6)).statusCode, 200);
  int runner = recordedRunnerPid(data);
  ASSERT_GT(runner, 0);
  ::kill(app.proc.pid(), SIGKILL);
  EXPECT_EQ(app.finish(), platform::ExitStatus::signaled(SIGKILL));
  EXPECT_TRUE(platform::awaitTerminated(runner, 10s)) << "the runner outlived the program";
  ::kill(runner, SIGKILL);
}

TEST(Program, ServesTheWebBridgeOnItsOwnPortAndRunsOnWithoutIt) {
  platform::TempDir tmp;
  const int port = freePort();
  const std::string bridge = "http://127.0.0.1:" + std::to_string(port);
  for (const char* user : {"a", "b"}) {
    fs::create_directories(tmp.file(user) + "/Velunor AI/live");
    ASSERT_TRUE(platform::writeFileAtomic(tmp.file(user) + "/Velunor AI/live/velunor-live.json",
                                          "{\"desktopWebBridgePort\": " + std::to_string(port) + "}"));
  }

  Program app(tmp.file("a"));
  ASSERT_TRUE(app.waitForOutput("Open the sign-in link")) << app.output();
  EXPECT_TRUE(base::contains(app.output(), "msg=\"starting Velunor Raraviv Erezuri\" port=" + std::to_string(port)))
      << app.output();
  // The bridge's proxy waits for the runner before it forwards.
  http::ClientRequest tags{.url = bridge + "/api/tags"};
  tags.header.set("Origin", "https://www.velunor.ai");
  auto listed = http::Client().send(bg, tags);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->statusCode, 200) << listed->body;
  std::string runner = runnerAddress(tmp.file("a") + "/Velunor AI/server.log");
  api::Client direct{envconfig::URL{"http", runner, "", ""}, nullptr};
  api::PullRequest pull;
  pull.model = "velunor/echo";
  ASSERT_TRUE(direct.Pull(bg, pull, [](const api::ProgressResponse&) -> base::Result<> { return {}; }));

  // The site's page chats with the runner through the bridge; its stream arrives as lines.
  http::ClientRequest chat{.method = "POST", .url = bridge + "/api/chat",
                           .body = R"({"model":"velunor/echo","messages":[{"role":"user","content":"hello there"}]})"};
  chat.header.set("Origin", "https://velunor.ai");
  auto streamed = http::Client().send(bg, chat);
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(streamed->statusCode, 200) << streamed->body;
  EXPECT_EQ(streamed->header.get("Access-Control-Allow-Origin"), "https://velunor.ai");
  EXPECT_GT(base::split(base::trim(streamed->body), "\n").size(), 1u) << streamed->body;
  EXPECT_TRUE(base::contains(streamed->body, "\"done\":true")) << streamed->body;
  chat.header.set("Origin", "http://velunor.ai");
  EXPECT_EQ(http::Client().send(bg, chat)->statusCode, 403);

  // Another user's program finds the port taken: it says so and starts all the same.
  {
    Program other(tmp.file("b"));
    ASSERT_TRUE(other.waitForOutput("Open the sign-in link")) << other.output();
    EXPECT_TRUE(base::contains(other.output(), "msg=\"Velunor Raraviv Erezuri is unavailable\" port=" +
                                                   std::to_string(port)))
        << other.output();
    std::string link = base::trim(platform::readFile(tmp.file("b") + "/Velunor AI/ui-link").value_or(""));
    auto settings = get(link.substr(0, link.find("/auth")) + "/api/v1/settings", "token=" + link.substr(link.find("token=") + 6));
    EXPECT_EQ(settings.statusCode, 200) << settings.body;
    ::kill(other.proc.pid(), SIGTERM);
    EXPECT_EQ(other.finish(), platform::ExitStatus::exited(0)) << other.output();
  }
  EXPECT_EQ(get(bridge + "/api/tags").statusCode, 403) << "the first program still serves the bridge";

  ::kill(app.proc.pid(), SIGTERM);
  EXPECT_EQ(app.finish(), platform::ExitStatus::exited(0)) << app.output();
  EXPECT_FALSE(http::Client().send(bg, {.url = bridge + "/api/tags"}).has_value()) << "closed at shutdown";
}

TEST(Program, GivesUpWithStatusOneWhenStartUpCannotGoOn) {
  platform::TempDir tmp;
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file("not-a-folder"), "x"));
  // A database that cannot be opened leaves the runner without its settings.
  fs::create_directories(tmp.file("db-is-a-folder/Velunor AI/db.sqlite"));
  // A damaged database file.
  fs::create_directories(tmp.file("garbage-db/Velunor AI"));
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file("garbage-db/Velunor AI/db.sqlite"), std::string(4096, '\x5a')));
  // Development mode wants port 3001; whoever holds it now, it is taken.
  auto held = http::Listener::listen("127.0.0.1:3001");

  struct Case {
    std::string localAppData;
    std::vector<std::string> args;
    std::string logged;
  } cases[] = {
      {tmp.file("not-a-folder"), {}, "failed to create server log dir"},
      {tmp.file("db-is-a-folder"), {}, "Velunor AI could not read its database " + tmp.file("db-is-a-folder/Velunor AI/db.sqlite") + ". Move that file aside"},
      {tmp.file("garbage-db"), {}, "Velunor AI could not read its database " + tmp.file("garbage-db/Velunor AI/db.sqlite") + ". Move that file aside (rename it) and start Velunor AI again; it makes a new one."},
      {tmp.file("dev"), {"--dev"}, "failed to find available port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    Program app(c.localAppData, c.args);
    EXPECT_EQ(app.finish(), platform::ExitStatus::exited(1));
    EXPECT_TRUE(base::contains(app.output(), c.logged)) << app.output();
  }
}

TEST(Program, VersionWordsPrintAndServeIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;
  } cases[] = {
      {{"-v"}, 0, "3.7.0.40\n"},
      {{"--dev", "version"}, 0, "3.7.0.40\n"},
      {{"--version", "serve"}, 0, "3.7.0.40\n"},
      {{"--dev", "serve"}, 1, "serve command not supported here; use the Velunor model runner\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    platform::TempDir tmp;
    Program app(tmp.path(), c.args);
    EXPECT_EQ(app.finish(), platform::ExitStatus::exited(c.status));
    EXPECT_EQ(app.output(), c.output);
    EXPECT_FALSE(fs::exists(tmp.file("Velunor AI")));
  }
}

// The processes the program started, by pid.
// Children are listed under the thread that started them, which need not be the main one.
std::vector<int> childrenOf(int pid) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (int c; in >> c;) out.push_back(c);
  }
  return out;
}

std::string commandLineOf(int pid) {
  std::string raw = platform::readFile("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  std::replace(raw.begin(), raw.end(), '\0', ' ');
  return raw;
}

TEST(Program, ASecondStartHandsItsURLOrFocusRequestToTheRunningOne) {
  platform::TempDir tmp;
  const std::string data = tmp.file("Velunor AI");
  testing::BrowserStub browser(tmp);
  const std::vector<std::string> env = {"PATH=" + browser.binDir() + ":" + platform::getEnv("PATH"),
                                        "VELUNOR_DOT_COM_URL=https://site.example", "VELUNOR_DEBUG=1"};
  // The previous run started an installer.
  fs::create_directories(data + "/updates_v2/old");
  ASSERT_TRUE(platform::writeFileAtomic(data + "/updates_v2/old/VelunorAISetup.exe", "old"));
  ASSERT_TRUE(platform::writeFileAtomic(data + "/upgraded", ""));

  Program first(tmp.path(), {}, env);
  ASSERT_TRUE(first.waitForAnyOutput("registered URL handler")) << first.output();
  EXPECT_FALSE(fs::exists(data + "/upgraded"));
  EXPECT_FALSE(fs::exists(data + "/updates_v2/old"));
  // The first run registered the program for its URLs.
  const std::string home = tmp.path() + ".user/home";
  EXPECT_TRUE(base::contains(platform::readFile(home + "/.local/share/applications/VelunorAI.Desktop.desktop").value_or(""),
                             "\nExec=\"" + kProgram + "\" %u\n"));

  ASSERT_TRUE(waitForFile(data + "/id_ed25519")) << "the runner made no device key";
  {
    Program url(tmp.path(), {"velunor://connect"}, env);
    EXPECT_EQ(url.finish(), platform::ExitStatus::exited(0)) << url.output();
    EXPECT_FALSE(base::contains(url.output(), "starting ui server")) << url.output();
  }
  // Nobody is signed in at the runner: the browser opens the connect page with the device key the
  // runner made at its first start.
  const std::string connect = browser.next();
  EXPECT_TRUE(base::startsWith(connect, "https://site.example/connect?name=")) << connect;
  EXPECT_TRUE(base::contains(connect, "&key=") && base::endsWith(connect, "&launch=true\n")) << connect;

  for (const char* word : {"", "hidden"}) {
    SCOPED_TRACE(word);
    Program again(tmp.path(), *word ? std::vector<std::string>{word} : std::vector<std::string>{}, env);
    EXPECT_EQ(again.finish(), platform::ExitStatus::exited(0)) << again.output();
    EXPECT_TRUE(base::contains(again.output(), "existing instance found, exiting")) << again.output();
  }
  // Each start rotated the log: the first one's lines are in an older copy.
  std::string log;
  for (const char* name : {"app.log", "app-1.log", "app-2.log", "app-3.log", "app-4.log"})
    log += platform::readFile(data + "/" + name).value_or("");
  EXPECT_TRUE(base::contains(log, "first start after upgrade")) << log;
  EXPECT_TRUE(base::contains(log, "existing instance found, not focusing due to startHidden")) << log;
  // The plain start asked the first to show its window, once.
  EXPECT_EQ(base::split(log, "msg=\"headless window shown\"").size(), 2u) << log;

  ::kill(first.proc.pid(), SIGTERM);
  EXPECT_EQ(first.finish(), platform::ExitStatus::exited(0)) << first.output();
  EXPECT_TRUE(base::contains(first.output(), "shutting down tarnik server")) << first.output();

  // Once it has gone, a URL start is an ordinary start.
  Program next(tmp.path(), {"velunor://connect"}, env);
  ASSERT_TRUE(next.waitForOutput("Open the sign-in link")) << next.output();
  ::kill(next.proc.pid(), SIGINT);
  EXPECT_EQ(next.finish(), platform::ExitStatus::exited(0)) << next.output();
}

TEST(Program, BackgroundStartsItselfHiddenAndWaitsForThatRun) {
  platform::TempDir tmp;
  Program app(tmp.path(), {"background"});
  ASSERT_TRUE(app.waitForOutput("Open the sign-in link")) << app.output();
  EXPECT_TRUE(base::startsWith(app.stdoutText(), "starting in background\n")) << app.output();
  auto children = childrenOf(app.proc.pid());
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(commandLineOf(children[0]), kProgram + " hidden ");
  ::kill(children[0], SIGTERM);
  EXPECT_EQ(app.finish(), platform::ExitStatus::exited(0)) << app.output();
}

TEST(Program, DevelopmentModeEndsWithoutItsDevelopmentServer) {
  if (platform::canConnectTCP("127.0.0.1", 5173, 500ms) || platform::canConnectTCP("localhost", 5173, 500ms))
    GTEST_SKIP() << "something serves port 5173 here";
  if (!http::Listener::listen("127.0.0.1:3001")) GTEST_SKIP() << "port 3001 is taken here";
  platform::TempDir tmp;
  Program app(tmp.path(), {"--dev"});
  EXPECT_EQ(app.finish(), platform::ExitStatus::exited(1));
  EXPECT_TRUE(base::contains(app.stderrText(),
                             "Error: Vite dev server is not running on port 5173\n"
                             "Please run 'npm run dev' in the ui/app directory to start the UI in development mode\n"))
      << app.output();
  EXPECT_TRUE(base::contains(app.output(), "Vite dev server not running on port 5173")) << app.output();
}

TEST(Program, WithATrayItsMenuOpensPagesAndExitEndsTheProgram) {
  auto session = platform::testing::DesktopSession::start();
  ASSERT_TRUE(session) << session.error().message();
  auto desktop = platform::testing::DesktopServices::start(true, true);
  ASSERT_TRUE(desktop) << desktop.error().message();
  platform::TempDir tmp;
  const std::string data = tmp.file("Velunor AI");
  const std::vector<std::string> env = {"DISPLAY=" + (*session)->display(),
                                        "DBUS_SESSION_BUS_ADDRESS=" + (*session)->busAddress(), "NO_AT_BRIDGE=1",
                                        "VELUNOR_DEBUG=1"};

  // Hidden with a tray: no window until the menu asks for one.
  Program app(tmp.path(), {"hidden"}, env);
  ASSERT_TRUE((*desktop)->waitForItem(30s)) << app.output();
  using platform::testing::MenuEntry;
  const std::vector<MenuEntry> menu = {{"Open Velunor AI"}, {"Settings..."}, {"My Account"}, {"", true}, {"Exit"}};
  EXPECT_TRUE((*desktop)->waitForMenu(menu, 30s)) << app.output();
  ASSERT_TRUE(app.waitForAnyOutput("Created Startup shortcut")) << app.output();
  const std::string entry = tmp.path() + ".user/home/.config/autostart/velunor-ai.desktop";
  EXPECT_TRUE(base::contains(platform::readFile(entry).value_or(""), "Exec=\"env\" \"VELUNOR_STARTUP_LINK=" + entry + "\""));
  EXPECT_FALSE(base::contains(app.output(), "desktop window opened"));

  // With a display the window is the desktop one: it opens on the root page, then moves on.
  ASSERT_TRUE((*desktop)->press("Settings..."));
  ASSERT_TRUE(app.waitForAnyOutput("msg=\"desktop window navigated\" path=/settings")) << app.output();
  EXPECT_TRUE(base::contains(app.output(), "msg=\"desktop window opened\" path=/\n")) << app.output();
  EXPECT_FALSE(base::contains(app.output(), "headless window"));
  // Its page draws in software: the web process has an EGL display from our vendor and maps no
  // GL driver (Mesa's brings libLLVM); its script engine runs without the optimising compilers.
  // Only it may speak: the program and the network process map the speech stand-ins.
  // The web process loads the vendor as it makes its display, some time after it starts: read
  // once it has, and once the network process has mapped its libraries.
  const bool speechless = platform::fileExists(std::string(VELUNOR_BIN_DIR) + "/speechless/fits");
  std::string webMaps, webEnv, networkMaps;
  auto readChildren = [&] {
    webMaps.clear(), webEnv.clear(), networkMaps.clear();
    for (pid_t p : platform::allProcessIds()) {
      std::string stat = platform::readFile("/proc/" + std::to_string(p) + "/stat").value_or("");
      size_t close = stat.rfind(") ");
      if (close == std::string::npos || std::atoi(stat.c_str() + close + 4) != app.proc.pid()) continue;
      std::string maps = platform::readFile("/proc/" + std::to_string(p) + "/maps").value_or("");
      if (base::contains(stat.substr(0, close), "(WebKitNetworkP")) networkMaps = maps;
      if (!base::contains(stat.substr(0, close), "(WebKitWebProces")) continue;
      webMaps = maps;
      webEnv = platform::readFile("/proc/" + std::to_string(p) + "/environ").value_or("");
    }
    return base::contains(webMaps, "/velunor-ai-egl.so") && (!speechless || base::contains(networkMaps, "libflite"));
  };
  if (!waitUntil(readChildren, 60s)) {
    ASSERT_FALSE(webMaps.empty()) << "no web process of the program within 60 s";
    EXPECT_TRUE(base::contains(webMaps, "/velunor-ai-egl.so")) << "the web process never loaded velunor-ai-egl.so";
    if (speechless) {
      ASSERT_FALSE(networkMaps.empty()) << "no network process of the program within 60 s";
      EXPECT_TRUE(base::contains(networkMaps, "libflite")) << "the network process never mapped a speech library";
    }
  }
  constexpr std::string_view kNoDfg("\0JSC_useDFGJIT=false\0", 21);
  EXPECT_TRUE(base::contains(std::string(1, '\0') + webEnv, kNoDfg));
  for (const char* driver : {"_dri.so", "libLLVM", "libGLX_mesa", "libEGL_mesa"})
    EXPECT_FALSE(base::contains(webMaps, driver)) << driver;
  if (speechless) {
    const std::string ownMaps = platform::readFile("/proc/" + std::to_string(app.proc.pid()) + "/maps").value_or("");
    for (const std::string* maps : std::initializer_list<const std::string*>{&ownMaps, &networkMaps}) {
      EXPECT_TRUE(base::contains(*maps, "/speechless/libflite.so.1"));
      EXPECT_FALSE(base::contains(*maps, "-linux-gnu/libflite"));
    }
    EXPECT_TRUE(base::contains(webMaps, "-linux-gnu/libflite_cmu_us_kal.so"));
    EXPECT_FALSE(base::contains(webEnv, "/speechless")) << "the web process keeps the real voices";
  }

  int runnerPid = recordedRunnerPid(data);
  ASSERT_GT(runnerPid, 0) << "the runner's pid was never recorded";
  auto exit = (*desktop)->press("Exit");
  ASSERT_TRUE(exit) << exit.error().message();
  EXPECT_EQ(app.finish(), platform::ExitStatus::exited(0)) << app.output();
  std::string out = app.output();
  size_t ui = out.find("shutting down desktop server"), runner = out.find("shutting down tarnik server");
  ASSERT_NE(ui, std::string::npos) << out;
  EXPECT_LT(ui, runner);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(runnerPid)));
}

}  // namespace
}  // namespace velunor::app
