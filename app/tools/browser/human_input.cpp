// The user's hand of the hidden browser: frames of the page and the user's keys, text, clicks and
// scrolls as browser input. Only a running browser is used; nothing here starts or restarts one.
#include <cmath>

#include "app/tools/browser/session.hpp"

namespace velunor::tools {

using base::fail;
using namespace std::chrono_literals;

namespace {

// One limit covers a whole call, not each command: the screenshot and the size query share these 8
// seconds, as do all the events of a key press.
constexpr auto kHumanLimit = 8s;
// The limit counts bytes of the string, so text outside ASCII reaches it with fewer characters.
constexpr size_t kMaxInsertBytes = 8192;
constexpr double kMaxClick = 8192;
constexpr double kMaxScroll = 1000;

struct Key {
  const char* name;
  int code;
  bool character;  // sends a character event with "\r"
};

// Each name serves both as the word the caller sends and as the event's key and code. Other keys
// are refused; ordinary characters go in as "text".
constexpr Key kKeys[] = {{"Enter", 13, true}, {"Tab", 9, false}, {"Backspace", 8, false}, {"Escape", 27, false}};

base::Error ended() { return base::Error("browser session has ended"); }

}  // namespace

// The frame carries the window size beside the image because clicks are given in the page's own
// pixels, which can differ from those of the screenshot.
base::Result<OJson> HeadlessBrowserSession::HumanFrame(const base::Context& parent) {
  auto page = livePage();
  if (!page) return fail(ended());
  auto [ctx, cancel] = parent.withTimeout(kHumanLimit);
  auto shot = page->send(ctx, "Page.captureScreenshot", {{"format", "png"}, {"fromSurface", true}});
  if (!shot) {
    cancel();
    return fail(shot.error());
  }
  OJson frame;
  auto view = evaluateAction("({url:location.href,width:innerWidth,height:innerHeight})", &frame)(ctx, *page);
  cancel();
  if (!view) return fail(view.error());
  // The image can only be added as a member of an object, so any other answer is turned into an
  // error first.
  if (!frame.is_object()) return fail("read the frame: the page answered " + std::string(frame.type_name()));
  frame["image"] = textMember(*shot, "data");
  return frame;
}

// Coordinates must be finite for every kind, even for keys and text, which do not use them.
base::Result<> HeadlessBrowserSession::HumanInput(const base::Context& parent, std::string_view kind,
                                                  std::string_view text, double x, double y) {
  auto page = livePage();
  if (!page) return fail(ended());
  if (!std::isfinite(x) || !std::isfinite(y)) return fail("invalid coordinates");
  auto [ctx, cancel] = parent.withTimeout(kHumanLimit);
  // The destructor releases the time limit on every return below.
  struct Cancel {
    std::function<void()> f;
    ~Cancel() { f(); }
  } done{cancel};
  auto send = [&](std::string_view method, OJson params) -> base::Result<> {
    auto r = page->send(ctx, method, std::move(params));
    if (!r) return fail(r.error());
    return {};
  };

  if (kind == "key") {
    const Key* key = nullptr;
    // The match is exact, so "enter" is refused.
    for (const auto& k : kKeys) {
      if (text == k.name) key = &k;
    }
    if (!key) return fail("unsupported key");
    auto event = [&](const char* type) {
      return OJson{{"type", type}, {"key", key->name}, {"code", key->name},
                   {"windowsVirtualKeyCode", key->code}, {"nativeVirtualKeyCode", key->code}};
    };
    if (auto r = send("Input.dispatchKeyEvent", event("keyDown")); !r) return r;
    // Enter sends three events, keyDown, char and keyUp; the other keys send only the first and
    // last.
    if (key->character) {
      OJson ch = event("char");
      ch["text"] = "\r";
      ch["unmodifiedText"] = "\r";
      if (auto r = send("Input.dispatchKeyEvent", ch); !r) return r;
    }
    return send("Input.dispatchKeyEvent", event("keyUp"));
  }
  if (kind == "text") {
    if (text.size() > kMaxInsertBytes) return fail("input is too long");
    return send("Input.insertText", {{"text", std::string(text)}});
  }
  if (kind == "click") {
    if (x < 0 || y < 0 || x > kMaxClick || y > kMaxClick) return fail("invalid coordinates");
    // The browser makes a click of a press and a release at the same point.
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      if (auto r = send("Input.dispatchMouseEvent",
                        {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}});
          !r) {
        return r;
      }
    }
    return {};
  }
  if (kind == "scroll") {
    // Here y is the distance, not a position: 1000 and -1000 pass, 1001 does not. The wheel turns
    // at a fixed point, and x is ignored.
    if (std::fabs(y) > kMaxScroll) return fail("invalid scroll");
    return send("Input.dispatchMouseEvent",
                {{"type", "mouseWheel"}, {"x", 100}, {"y", 100}, {"deltaX", 0}, {"deltaY", y}});
  }
  return fail("unsupported browser action");
}

base::Result<OJson> HeadlessBrowserSession::HumanState(const base::Context& ctx) { return pageState(ctx); }

}  // namespace velunor::tools
