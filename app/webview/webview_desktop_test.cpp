// The web view under an X server of the test's own, on a page served on loopback: bound calls,
// dispatch, zoom, links that leave, and loads the window refuses.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/webview/placement.hpp"
#include "app/webview/webview.hpp"
#include "base/text.hpp"
#include "platform/process.hpp"
#include "platform/screen/display.hpp"
#include "net/http/server.hpp"
#include "platform/desktop/main_loop.hpp"
#include "platform/desktop/testing/desktop_session.hpp"
#include "platform/fs.hpp"

namespace velunor::webview {
namespace {

using namespace std::chrono_literals;

// One X server for the whole run, left to end with the process: the toolkit keeps its connection.
platform::testing::DesktopSession* session() {
  static platform::testing::DesktopSession* s = [] {
    auto made = platform::testing::DesktopSession::start();
    return made ? made->release() : nullptr;
  }();
  return s;
}

// Runs the main loop until `done` or 90 s (a bound for a loaded machine, not a wait).
bool pumpUntil(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + 90s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    platform::MainLoop::main().iterate(50ms);
  }
  return true;
}

const char* kPage = R"(<!doctype html><html><body>
<a id="ext" href="https://example.com/somewhere?localhost">out</a>
<a id="own" href="/second">own</a>
<iframe sandbox="allow-scripts" srcdoc="<script>
try{window.webkit.messageHandlers.velunor.postMessage(JSON.stringify({kind:'call',id:'9',method:'report',params:['forged']}))}catch(e){}
try{window.parent.__velunorBridge.call('report',['through parent'])}catch(e){}
</script>"></iframe>
<script>
window.runCalls = async function() {
  const out = [];
  const settle = async (p) => { try { out.push({ok: await p}); } catch (e) { out.push({err: e}); } };
  await settle(window.pair(7, "x"));
  await settle(window.pair(7));
  await settle(window.pair("7", "x"));
  await settle(window.pair(1, "a", 3));
  window.report(out);
};
</script></body></html>)";

class WebViewDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session()) GTEST_SKIP() << "no X server for the test";
    server_ = std::make_unique<http::Server>([this](http::ResponseWriter& w, http::Request& r) {
      if (r.url.path == "/loaded") ++loadedHits_;
      w.header().set("Content-Type", "text/html; charset=utf-8");
      (void)w.write(kPage);
    });
    ASSERT_TRUE(server_->listen("127.0.0.1:0").has_value());
    WindowOptions o;
    o.dataDir = data_.path();
    o.origins = {server_->port(), false};
    o.openExternal = [this](const std::string& uri) {
      std::lock_guard lk(mu_);
      opened_.push_back(uri);
    };
    o.onCancelled = [this](const std::string& uri, platform::LoadFrame) {
      std::lock_guard lk(mu_);
      cancelled_.push_back(uri);
    };
    auto v = NewWindow(std::move(o));
    ASSERT_TRUE(v.has_value()) << v.error().message();
    view_ = std::move(*v);
    ASSERT_TRUE(view_->Bind("pair", [](int n, std::string s) { return nlohmann::json{{"n", n}, {"s", s}}; }));
    ASSERT_TRUE(view_->Bind("report", [this](nlohmann::json v) { report_ = v; }));
    view_->Bind("ready", [this] { ready_ = true; });
    view_->Init("window.addEventListener('load', () => window.ready());");
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  void open(const std::string& path = "/") {
    ready_ = false;
    view_->Navigate(base() + path);
    ASSERT_TRUE(pumpUntil([&] { return ready_; })) << "the page never loaded";
  }

  bool cancelledSeen(const std::string& uri) {
    std::lock_guard lk(mu_);
    return std::find(cancelled_.begin(), cancelled_.end(), uri) != cancelled_.end();
  }

  platform::TempDir data_{"velunor-webview-"};
  std::unique_ptr<http::Server> server_;
  std::unique_ptr<WebView> view_;
  bool ready_ = false;
  nlohmann::json report_;
  std::atomic<int> loadedHits_{0};
  std::mutex mu_;
  std::vector<std::string> opened_, cancelled_;
};

TEST_F(WebViewDesktop, BoundCallsAnswerJSONOrRejectWithTheBindingsErrors) {
  open();
  view_->Eval("window.runCalls()");
  ASSERT_TRUE(pumpUntil([&] { return !report_.is_null(); }));
  EXPECT_EQ(report_, nlohmann::json::parse(R"([
    {"ok": {"n": 7, "s": "x"}},
    {"err": "function arguments mismatch"},
    {"err": "json: cannot unmarshal string into value of type int"},
    {"err": "function arguments mismatch"}])"));
}

// The page draws in the web process; this one loads no GL driver, and what it set to keep the
// driver out is gone again, so programs it starts later get GL as usual.
TEST_F(WebViewDesktop, ThePageLoadsWithoutAGLDriverHereAndTheEnvironmentIsLeftAsItWas) {
  open();
  EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    EXPECT_EQ(line.find("_dri.so"), std::string::npos) << line;
    EXPECT_EQ(line.find("libLLVM"), std::string::npos) << line;
  }
}

TEST_F(WebViewDesktop, DispatchFromAWorkerRunsOnTheMainThreadAndZoomIsClamped) {
  open();
  std::thread::id ranOn;
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    view_->Dispatch([&] {
      ranOn = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  ASSERT_TRUE(pumpUntil([&] { return ran.load(); }));
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  EXPECT_DOUBLE_EQ(view_->GetZoom(), 1.0);
  for (auto [set, want] : {std::pair{2.0, 1.2}, {0.5, 0.9}, {1.05, 1.05}}) {
    view_->SetZoom(set);
    EXPECT_DOUBLE_EQ(view_->GetZoom(), want) << set;
  }
}

TEST_F(WebViewDesktop, AnExternalLinkGoesToTheOpenerAndTheWindowStays) {
  open();
  std::string before = view_->engine().uri();
  view_->Eval("document.getElementById('ext').click()");
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard lk(mu_);
    return !opened_.empty();
  }));
  EXPECT_EQ(opened_.front(), "https://example.com/somewhere?localhost");
  EXPECT_EQ(view_->engine().uri(), before);
  // A script's own navigation elsewhere is refused silently, never handed out.
  view_->Eval("location.href = 'https://example.org/'");
  ASSERT_TRUE(pumpUntil([&] { return cancelledSeen("https://example.org/"); }));
  std::lock_guard lk(mu_);
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(WebViewDesktop, DataAndFileAddressesNeverLoadInTheMainFrame) {
  open();
  std::string before = view_->engine().uri();
  std::string data = "data:text/html,<script>fetch('" + base() + "/loaded')</script>";
  view_->Navigate(data);
  ASSERT_TRUE(pumpUntil([&] { return cancelledSeen(data); }));
  view_->Navigate("file:///etc/hostname");
  ASSERT_TRUE(pumpUntil([&] { return cancelledSeen("file:///etc/hostname"); }));
  // The page is still ours and still answers.
  report_ = nullptr;
  view_->Eval("window.report(location.href)");
  ASSERT_TRUE(pumpUntil([&] { return !report_.is_null(); }));
  EXPECT_EQ(report_, before);
  EXPECT_EQ(loadedHits_, 0);
}

TEST_F(WebViewDesktop, ASandboxedFrameCannotReachTheBridge) {
  // The frame loads before the page's load event: a message it forges without the window's
  // nonce, or a call through the top frame's bridge, would arrive before the page is ready.
  open("/framed");
  EXPECT_TRUE(report_.is_null()) << report_.dump();
  view_->Eval("window.report(typeof window.pair)");
  ASSERT_TRUE(pumpUntil([&] { return !report_.is_null(); }));
  EXPECT_EQ(report_, "function");
}

// The window's geometry as the X server has it, through xdotool.
WindowRect xGeometry(unsigned long xid) {
  platform::ProcessOptions o;
  o.argv = {"xdotool", "getwindowgeometry", "--shell", std::to_string(xid)};
  o.out = platform::Output::capture();
  auto r = platform::run(base::Context::background(), std::move(o));
  if (!r || !r->status.success()) return {};
  std::map<std::string, int> v;
  for (const auto& line : base::split(r->out, "\n")) {
    auto eq = line.find('=');
    if (eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  return {v["X"], v["Y"], v["X"] + v["WIDTH"], v["Y"] + v["HEIGHT"]};
}

// Width and height from a PNG's header.
std::pair<int, int> pngSize(const std::string& png) {
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be = [&](size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  return {static_cast<int>(be(16)), static_cast<int>(be(20))};
}

TEST_F(WebViewDesktop, ThePanelLandsAtTheRightEdgeAndTheWindowComesBack) {
  open();
  auto& w = view_->engine();
  w.setRect({100, 80, 900, 680});
  w.show();
  unsigned long xid = view_->Window();
  ASSERT_TRUE(pumpUntil([&] { return xGeometry(xid) == WindowRect{100, 80, 900, 680}; })) << xGeometry(xid).left;

  auto metrics = getDesktopMetrics();
  EXPECT_EQ(metrics["screenWidth"], 1280);
  EXPECT_EQ(metrics["screenHeight"], 800);
  EXPECT_EQ(metrics["screenshotWidth"], metrics["virtualWidth"]);

  ASSERT_TRUE(setAutomationWindowMode(&w, "  FULL "));
  WindowRect panel = automationPanelRect(1280, 800);
  EXPECT_EQ(panel, (WindowRect{708, 6, 1268, 790}));
  ASSERT_TRUE(pumpUntil([&] { return xGeometry(xid) == panel; }));
  EXPECT_TRUE(w.keepAbove());
  EXPECT_EQ(w.opacity(), 210);
  // Entering twice keeps the place from before the first time.
  ASSERT_TRUE(setAutomationWindowMode(&w, "full"));

  auto shot = captureDesktopScreenshot();
  ASSERT_TRUE(shot.has_value()) << shot.error().message();
  EXPECT_EQ((*shot)["filename"], "desktop-screenshot.png");
  auto file = platform::readFile((*shot)["path"]);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(pngSize(*file), (std::pair{1280, 800}));
  EXPECT_TRUE(base::startsWith((*shot)["dataURL"], "data:image/png;base64,iVBOR"));
  // Every capture, the desktop tools' too, blanks the panel.
  auto pixel = [](int x, int y) {
    auto img = platform::openXDisplay().value()->capture().value();
    const uint8_t* p = img.rgb.data() + (static_cast<size_t>(y) * img.width + x) * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(pixel(900, 300), (std::array<int, 3>{0, 0, 0}));

  ASSERT_TRUE(setAutomationWindowMode(&w, "compact"));
  // 800 × 600 was too small to come back as it was: 960 × 720 at the remembered corner.
  ASSERT_TRUE(pumpUntil([&] { return xGeometry(xid) == WindowRect{100, 80, 1060, 800}; }))
      << xGeometry(xid).width() << "x" << xGeometry(xid).height();
  EXPECT_FALSE(w.keepAbove());
  EXPECT_EQ(w.opacity(), 255);
  ASSERT_TRUE(pumpUntil([&] { return pixel(500, 400) == std::array<int, 3>{255, 255, 255}; }));
  EXPECT_FALSE(setAutomationWindowMode(nullptr, "full"));
}

}  // namespace
}  // namespace velunor::webview
