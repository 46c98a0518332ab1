/*
 * Lets a second start of the program find the one already running for the same data folder and
 * pass it a focus request or a URL. The sending side derives an address from the folder, checks
 * that an instance runs there, and waits a bounded time for a one-byte answer. The receiving side
 * claims the same address, and dispatch turns each message into calls on the application set with
 * setApp. The shared state sits in one Channel behind a mutex, which is released before the
 * application or the platform channel is called. The data folder must be set before the first
 * check or claim, as the address is worked out from it on each use.
 */
#include "app/wintray/instance.hpp"

#include <mutex>
#include <optional>

#include "app/wintray/callbacks.hpp"
#include "base/log.hpp"
#include "envconfig/envconfig.hpp"
#include "platform/desktop/instance.hpp"
#include "platform/desktop/main_loop.hpp"

namespace velunor::wintray {

namespace {

using namespace std::chrono_literals;

// These values travel between processes, so a running instance and a later start must agree on
// them.
enum Kind : uint8_t { kFocus = 1, kURL = 2 };

// How long a second start waits for the running one.
constexpr std::chrono::milliseconds kAnswerBound = 5s;

// The mutex guards the other fields. The application and the loop are borrowed and must outlive
// their use here; the server is owned.
struct Channel {
  std::mutex mu;
  std::string dataDir;
  AppCallbacks* app = nullptr;
  platform::MainLoop* loop = nullptr;
  std::unique_ptr<platform::InstanceServer> server;
};

Channel& channel() {
  static Channel c;
  return c;
}

std::optional<platform::InstanceAddress> address() {
  std::string dir;
  {
    // The folder is copied out so that the address lookup below runs without the lock.
    std::lock_guard lk(channel().mu);
    dir = channel().dataDir;
  }
  if (dir.empty()) dir = envconfig::VelunorDataDir();
  auto a = platform::instanceAddress(dir);
  if (!a) {
    base::log::warn("single-instance channel unavailable", {{"error", a.error()}});
    return std::nullopt;
  }
  return *a;
}

// The running instance, when there is one.
std::optional<platform::InstanceAddress> findExistingInstance() {
  auto a = address();
  // An address that cannot be worked out counts as no running instance.
  if (!a || !platform::instanceRunning(*a)) return std::nullopt;
  return a;
}

// The returned byte is the answer the sender gets: 1 once the handler of a known kind has run, 0
// for an unknown kind, which the sender logs as refused.
uint8_t dispatch(uint8_t kind, std::string payload) {
  switch (kind) {
    case kFocus:
      handleFocusRequest();
      return 1;
    case kURL:
      handleURLSchemeRequest(payload);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

void setInstanceDataDir(const std::string& dataDir) {
  std::lock_guard lk(channel().mu);
  channel().dataDir = dataDir;
}

// False means either that no instance runs or that one did not take the URL; the second case is
// logged as an error.
bool CheckAndSendToExistingInstance(const std::string& url) {
  auto a = findExistingInstance();
  if (!a) return false;
  auto answer = platform::sendInstanceMessage(*a, kURL, url, kAnswerBound);
  if (answer && *answer != 0) return true;
  base::log::error("failed to send URL scheme message to existing instance",
                   {{"error", answer ? std::string("refused") : answer.error().message()}});
  return false;
}

bool CheckAndFocusExistingInstance(bool focus) {
  auto a = findExistingInstance();
  if (!a) return false;
  // Without focus, a running instance is enough for true and no message is sent.
  if (!focus) {
    base::log::info("existing instance found, not focusing due to startHidden");
    return true;
  }
  auto answer = platform::sendInstanceMessage(*a, kFocus, {}, kAnswerBound);
  if (answer && *answer != 0) {
    base::log::info("sent focus request to existing instance");
    return true;
  }
  base::log::error("failed to send focus message to existing instance",
                   {{"error", answer ? std::string("refused") : answer.error().message()}});
  return false;
}

base::Result<> ListenForInstances(platform::MainLoop& loop) {
  // Called before the lock is taken: address() locks the same mutex, which is not recursive, so
  // the other order would deadlock.
  auto a = address();
  if (!a) return base::fail("single-instance channel unavailable");
  // An instance that is ending still holds the lock for a moment.
  auto server = platform::InstanceServer::claim(*a, loop, dispatch, kAnswerBound);
  if (!server) return std::unexpected(server.error());
  std::lock_guard lk(channel().mu);
  channel().loop = &loop;
  channel().server = std::move(*server);
  return {};
}

void StopListening() {
  std::unique_ptr<platform::InstanceServer> server;
  {
    std::lock_guard lk(channel().mu);
    // Moved out under the lock but destroyed after its release, so that ending the server never
    // happens with the mutex held, which app() needs while a message is handled.
    server = std::move(channel().server);
  }
}

void setApp(AppCallbacks* a) {
  std::lock_guard lk(channel().mu);
  channel().app = a;
}

void setMainLoop(platform::MainLoop* loop) {
  std::lock_guard lk(channel().mu);
  channel().loop = loop;
}

AppCallbacks* app() {
  std::lock_guard lk(channel().mu);
  return channel().app;
}

void SendUIRequestMessage(const std::string& path) {
  platform::MainLoop* loop;
  {
    std::lock_guard lk(channel().mu);
    loop = channel().loop;
  }
  if (!loop) loop = &platform::MainLoop::main();
  // The path travels inside the posted work: nothing outside the process can make one.
  loop->post([path] {
    // The application is looked up when the work runs, not when it is posted: one set in the
    // meantime gets the request, and with none set the request is dropped.
    if (AppCallbacks* a = app()) a->UIRun(path);
  });
}

void handleFocusRequest() {
  AppCallbacks* a = app();
  if (!a) return;
  // A window that exists is shown as it is; otherwise the UI starts at its root page.
  if (a->UIRunning()) {
    a->UIShow();
  } else {
    a->UIRun("/");
  }
}

void handleURLSchemeRequest(const std::string& url) {
  if (url.empty()) {
    base::log::warn("empty URL scheme request");
    return;
  }
  AppCallbacks* a = app();
  if (!a) {
    base::log::warn("wt.app is nil");
    return;
  }
  // Taking URLs is optional for an application, so the interface is looked for at run time and the
  // URL is dropped with a warning when it is absent.
  auto* handler = dynamic_cast<URLSchemeHandler*>(a);
  if (!handler) {
    base::log::warn("app does not implement URLSchemeHandler interface");
    return;
  }
  handler->HandleURLScheme(url);
}

}  // namespace velunor::wintray
