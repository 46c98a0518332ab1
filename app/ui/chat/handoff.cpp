// The hidden browser handed to the user: the pending record, its wait, and the route the Computer
// panel reads the frame from and sends the user's input through.
#include "app/ui/chat/handoff.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/tools/hidden_browser_session.hpp"
#include "app/ui/chat/chat_routes.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/server.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"

namespace velunor::ui {

namespace {

// A longer body is cut here, not refused by size; JSON cut in the middle no longer parses, and the
// route answers that with 400.
constexpr size_t kHandoffBodyLimit = 16384;

class steadyClock final : public HandoffClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, time_point until) override {
    cv.wait_until(lk, until);
  }
};

void plainError(http::ResponseWriter& w, std::string_view text, int status) {
  // Cache-Control is already set; the standard error reply brings its own type and nosniff.
  http::error(w, text, status);
}

struct handoffAction {
  std::string kind, text;
  double x = 0, y = 0;
};

// The input object, read as a strict decoder would: a member of the wrong type fails.
std::optional<handoffAction> decodeAction(std::string_view body) {
  auto j = base::json::parseOrdered(body);
  if (!j || !j->is_object()) return std::nullopt;
  handoffAction a;
  // An absent member keeps its default, so {"kind":"continue"} decodes with empty text and x and y
  // of 0. Other members are ignored.
  for (auto [key, out] : {std::pair{"kind", &a.kind}, std::pair{"text", &a.text}}) {
    const auto* v = base::json::member(*j, key);
    if (!v) continue;
    if (!v->is_string()) return std::nullopt;
    *out = v->get<std::string>();
  }
  for (auto [key, out] : {std::pair{"x", &a.x}, std::pair{"y", &a.y}}) {
    const auto* v = base::json::member(*j, key);
    if (!v) continue;
    if (!v->is_number()) return std::nullopt;
    *out = v->get<double>();
  }
  return a;
}

// At most `limit` bytes; more than that reads as a body cut at the limit.
base::Result<std::string> readLimited(http::Request& r, size_t limit) {
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    // Never asks for more than is still allowed: with 16000 bytes of 16384 read, the next read
    // gets 384. A read of zero bytes is the end of the body.
    auto n = r.body->read(std::span<char>(buf, std::min(sizeof buf, limit - out.size())));
    if (!n) return base::fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace

void computerHandoff::put(bool value) {
  std::lock_guard lk(slotMu);
  // The first value stays; a later put changes nothing.
  if (!slot) slot = value;
  slotCv.notify_all();
}

std::shared_ptr<HandoffClock> steadyHandoffClock() {
  static auto clock = std::make_shared<steadyClock>();
  return clock;
}

base::Result<std::pair<std::string, std::shared_ptr<computerHandoff>>> startComputerHandoff(
    HandoffTable& table, std::shared_ptr<tools::HiddenBrowserSession> session) {
  auto bytes = base::crypto::randomBytes(24);
  if (!bytes) return base::fail(bytes.error());
  std::string id = base::crypto::hex(*bytes);
  auto h = std::make_shared<computerHandoff>();
  h->browser = std::move(session);
  // The record is shared between the table and the caller, so the waiter can still use it after
  // erasing the id.
  table.store(id, h);
  return std::pair{std::move(id), std::move(h)};
}

base::Result<> waitComputerHandoff(HandoffTable& table, std::shared_ptr<HandoffClock> clock, const base::Context& ctx,
                                   const std::string& id, const std::shared_ptr<computerHandoff>& h) {
  if (!clock) clock = steadyHandoffClock();
  // The deadline is fixed once, so early wake-ups in the loop below do not extend it.
  const auto until = clock->now() + kHandoffLimit;
  // The flag is set under slotMu, so the end of ctx cannot slip in between the loop's check and
  // its wait. The captured pointer keeps the record alive for the callback.
  auto watch = ctx.onDone([h] {
    std::lock_guard lk(h->slotMu);
    h->contextEnded = true;
    h->slotCv.notify_all();
  });
  base::Result<> result;
  {
    std::unique_lock lk(h->slotMu);
    for (;;) {
      // The order of the checks decides ties: an answer already in the slot wins over an ended
      // context, and that wins over the deadline.
      if (h->slot) {
        if (!*h->slot) result = base::fail("browser handoff cancelled by user");
        break;
      }
      if (h->contextEnded) {
        result = base::fail(ctx.err().value_or(base::Context::canceledError()));
        break;
      }
      if (clock->now() >= until) {
        result = base::fail("browser handoff expired after ten minutes");
        break;
      }
      // May return early or for no reason; the loop then checks everything again.
      clock->waitUntil(h->slotCv, lk, until);
    }
  }
  watch.reset();
  {
    // Waits for a browser action of the route that is still running.
    std::lock_guard lk(h->mu);
    // A route call that loaded the record before the erase below, and is blocked on mu, will see
    // this and answer 410.
    h->closed = true;
  }
  table.erase(id);
  return result;
}

base::Result<> computerHandoffControl(Server& s, http::ResponseWriter& w, http::Request& r) {
  w.header().set("Cache-Control", "no-store");
  w.header().set("Content-Type", "application/json");
  if (r.header.get("Sec-Fetch-Site") == "cross-site") {
    plainError(w, "forbidden", 403);
    return {};
  }
  constexpr std::string_view ended = "This browser handoff has ended.";
  auto h = s.computerHandoffs.load(r.pathValue("id"));
  if (!h) {
    plainError(w, ended, 410);
    return {};
  }
  // Held to the end of the call, browser work included, so actions on one hand-off run one at a
  // time. put() takes slotMu inside mu; the waiter releases slotMu before it takes mu, so the two
  // cannot deadlock.
  std::lock_guard lk(h->mu);
  if (h->closed) {
    plainError(w, ended, 410);
    return {};
  }
  if (r.method == "GET") {
    auto frame = h->browser ? h->browser->HumanFrame(r.context()) : base::fail("browser session has ended");
    if (!frame) {
      plainError(w, "Unable to read the active browser. Try again or cancel the handoff.", 502);
      return {};
    }
    return writeJSON(w, *frame);
  }
  auto body = readLimited(r, kHandoffBodyLimit);
  // A failed read and a malformed body end in the same 400, and the hand-off stays open.
  auto action = body ? decodeAction(*body) : std::nullopt;
  if (!action) {
    plainError(w, "invalid action", 400);
    return {};
  }
  if (action->kind == "continue" || action->kind == "cancel") {
    // Set before mu is released, so a second answer gets 410 even while the id is still in the
    // table.
    h->closed = true;
    h->put(action->kind == "continue");
  } else {
    auto done = h->browser ? h->browser->HumanInput(r.context(), action->kind, action->text, action->x, action->y)
                           : base::fail("browser session has ended");
    // `closed` is still false here, which lets the user retry or cancel.
    if (!done) {
      plainError(w, "Browser action failed. Retry or cancel the handoff.", 400);
      return {};
    }
  }
  return writeJSON(w, nlohmann::ordered_json{{"ok", true}});
}

}  // namespace velunor::ui
