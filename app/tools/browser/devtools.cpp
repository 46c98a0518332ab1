/*
 * Talks to a browser child process over a pipe channel, in JSON messages that each end with a zero
 * byte. send() files a Pending under a new id, writes the command and waits; the channel's thread
 * cuts the incoming bytes into messages and either completes the Pending of that id or queues an
 * event for the subscribers of its session. When a session or the connection ends, its waiting
 * commands fail and its queues are marked as ended. mu_ guards the connection's tables, and it is
 * released before a Pending or a queue is locked to deliver something.
 */
#include "app/tools/browser/devtools.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "platform/pipe_channel.hpp"
#include "platform/process.hpp"

namespace velunor::tools::devtools {

using base::Error;
using base::fail;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at s[i], or -1.
int escapedUnit(std::string_view s, size_t i) {
  // A position too near the end also gives -1, so the caller can ask for the unit after a high
  // half without checking the length.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// UTF-16 writes a character above U+FFFF as a high unit and then a low one: D83D DE00 is U+1F600.
bool isHigh(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

const Error& targetClosed() {
  static const Error e("target closed");
  return e;
}

// Joins the parts that are present: message "No node", data "id 5" and code -32000 give "No node:
// id 5 (-32000)".
Error protocolError(const Json& err) {
  std::string text = err.value("message", std::string("unknown error"));
  if (auto d = err.find("data"); d != err.end() && d->is_string() && !d->get<std::string>().empty()) {
    text += ": " + d->get<std::string>();
  }
  if (auto c = err.find("code"); c != err.end() && c->is_number_integer()) {
    text += fmt::format(" ({})", c->get<int64_t>());
  }
  return Error(text);
}

}  // namespace

std::string repairLoneSurrogates(std::string_view s) {
  std::string out;
  size_t copied = 0;
  // Backslashes occur only inside strings in JSON, and "\\" is skipped as a whole, so every
  // "\u" seen here starts an escape.
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] != '\\') {
      ++i;
      continue;
    }
    int u = escapedUnit(s, i);
    if (u < 0) {
      i += 2;
      continue;
    }
    if (isHigh(u) && isLow(escapedUnit(s, i + 6))) {
      // Both escapes of a valid pair are skipped together; a step of 6 would meet the low half
      // alone and replace it.
      i += 12;
      continue;
    }
    if (isHigh(u) || isLow(u)) {
      out.append(s.substr(copied, i - copied)).append("\\ufffd");
      copied = i + 6;
    }
    i += 6;
  }
  // A replacement leaves `copied` at 6 or more, so 0 means there was none.
  if (copied == 0) return std::string(s);
  out.append(s.substr(copied));
  return out;
}

// ---- EventQueue ----

base::Result<std::optional<Event>> EventQueue::next(const base::Context& ctx, Clock::time_point until) {
  auto self = shared_from_this();
  // The waiter holds the mutex from its check of ctx.done() until it sleeps. Locking it once
  // before the notify keeps the wake-up from falling between the two and being lost.
  auto reg = ctx.onDone([self] {
    { std::lock_guard lk(self->mu_); }
    self->cv_.notify_all();
  });
  std::unique_lock lk(mu_);
  cv_.wait_until(lk, until, [&] { return !events_.empty() || ended_ || ctx.done(); });
  // Queued events go out before a cancel or an end is reported, so what arrived before the end can
  // still be read. An empty optional means that `until` has passed.
  if (!events_.empty()) {
    Event ev = std::move(events_.front());
    events_.pop_front();
    return ev;
  }
  if (auto e = ctx.err()) return fail(*e);
  if (ended_) return fail(*ended_);
  return std::optional<Event>();
}

// ---- Connection ----

void Connection::Pending::complete(base::Result<Json> r) {
  {
    std::lock_guard lk(mu);
    if (answer) return;
    answer = std::move(r);
  }
  cv.notify_all();
}

Connection::Connection() = default;

Connection::~Connection() {
  // The channel's thread calls into us: it goes first.
  channel_.reset();
  process_.reset();
}

base::Result<std::shared_ptr<Connection>> Connection::start(const LaunchOptions& opts) {
  auto channel = platform::PipeChannel::open();
  if (!channel) return fail(channel.error().wrap("start browser"));
  platform::ProcessOptions po;
  po.argv.push_back(opts.program);
  po.argv.insert(po.argv.end(), opts.args.begin(), opts.args.end());
  po.env = opts.env;
  po.out = opts.copyOutput ? platform::Output::descriptor(2) : platform::Output::null();
  po.err = opts.copyOutput ? platform::Output::descriptor(2) : platform::Output::null();
  po.extraFds = (*channel)->childFds();
  // Our copies of the child's pipe ends are closed right after this, whether or not it worked.
  // While they stayed open, the browser's exit would not show as end of input.
  auto proc = platform::Process::start(std::move(po));
  (*channel)->closeChildEnds();
  if (!proc) return fail(proc.error());

  std::shared_ptr<Connection> c(new Connection());
  c->process_ = std::make_unique<platform::Process>(std::move(*proc));
  c->channel_ = std::move(*channel);
  // The callbacks hold a plain pointer, because a shared_ptr would make the connection own itself
  // through its channel. This relies on the destructor resetting the channel first.
  Connection* raw = c.get();
  auto started = c->channel_->start([raw](std::string_view bytes) { raw->onData(bytes); },
                                    [raw](const std::string& reason) {
                                      raw->onEnd(Error(reason == "end of input"
                                                           ? "browser closed: the DevTools pipe was closed"
                                                           : "browser closed: " + reason));
                                    });
  if (!started) return fail(started.error());
  return c;
}

pid_t Connection::pid() const { return process_ ? process_->pid() : -1; }

std::optional<Error> Connection::closedError() const {
  std::lock_guard lk(mu_);
  return closed_;
}

// Blocks until the answer comes, the context ends or kCommandLimit has passed. The Pending is
// shared with the reading side, so an answer that arrives just as the wait gives up still has a
// valid place to go.
base::Result<Json> Connection::send(const base::Context& ctx, std::string_view method, Json params,
                                    std::string_view session) {
  if (auto e = ctx.err()) return fail(*e);
  auto p = std::make_shared<Pending>();
  p->session = session;
  int64_t id;
  {
    std::lock_guard lk(mu_);
    if (closed_) return fail(*closed_);
    if (!session.empty() && endedSessions_.contains(p->session)) return fail(targetClosed());
    id = nextId_++;
    // Registered before the message is written, because the answer may come on the channel's
    // thread at once and onMessage drops ids it does not find. The closed check shares this lock,
    // so onEnd either finds the entry or has already made us return.
    pending_.emplace(id, p);
  }
  Json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) msg["sessionId"] = session;
  std::string text = base::json::write(msg, {.escapeHtml = false});
  // The zero byte ends the message. It cannot occur inside, since JSON text escapes control
  // characters.
  text.push_back('\0');
  if (!channel_->send(text)) {
    {
      std::lock_guard lk(mu_);
      pending_.erase(id);
    }
    // The recorded reason for the end says more than the general text below.
    if (auto e = closedError()) return fail(*e);
    return fail("browser closed: the browser no longer reads its DevTools pipe");
  }

  auto reg = ctx.onDone([p] {
    { std::lock_guard lk(p->mu); }
    p->cv.notify_all();
  });
  std::unique_lock lk(p->mu);
  p->cv.wait_until(lk, Clock::now() + kCommandLimit, [&] { return p->answer.has_value() || ctx.done(); });
  if (p->answer) return std::move(*p->answer);
  // Released before mu_ is taken, so the two locks are not held together.
  lk.unlock();
  {
    std::lock_guard g(mu_);
    pending_.erase(id);
  }
  if (auto e = ctx.err()) return fail(*e);
  return fail(fmt::format("{}: no answer from the browser within {} seconds", method, kCommandLimit.count()));
}

// An empty session gets the messages that carry no sessionId. A queue asked for after the end
// comes back already ended, so next() fails at once and does not wait. The table keeps weak
// references: dropping the queue unsubscribes it, and its entry goes at a later subscription.
std::shared_ptr<EventQueue> Connection::subscribe(std::string_view session) {
  auto q = std::make_shared<EventQueue>();
  q->session_ = session;
  std::lock_guard lk(mu_);
  if (closed_) {
    q->ended_ = *closed_;
  } else if (!session.empty() && endedSessions_.contains(q->session_)) {
    q->ended_ = targetClosed();
  }
  std::erase_if(queues_, [](const auto& w) { return w.expired(); });
  queues_.push_back(q);
  return q;
}

// Pieces may break anywhere. With "{a}" zero "{b", the first message is passed on straight from
// the piece and "{b" waits in inbox_ until a later piece brings its zero byte.
void Connection::onData(std::string_view bytes) {
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') continue;
    if (inbox_.empty()) {
      onMessage(bytes.substr(start, i - start));
    } else {
      inbox_.append(bytes.substr(start, i - start));
      onMessage(inbox_);
      inbox_.clear();
    }
    start = i + 1;
  }
  inbox_.append(bytes.substr(start));
}

void Connection::onMessage(std::string_view text) {
  auto parsed = base::json::parseOrdered(repairLoneSurrogates(text));
  // A message we cannot read is dropped: its command then runs into its time limit.
  if (!parsed || !parsed->is_object()) return;
  Json& m = *parsed;
  std::string session = m.value("sessionId", std::string());
  // An integer id marks an answer. An id not in the table can belong to a command that has stopped
  // waiting, so it is ignored.
  if (auto id = m.find("id"); id != m.end() && id->is_number_integer()) {
    std::shared_ptr<Pending> p;
    {
      std::lock_guard lk(mu_);
      auto it = pending_.find(id->get<int64_t>());
      if (it == pending_.end()) return;
      p = std::move(it->second);
      pending_.erase(it);
    }
    if (auto err = m.find("error"); err != m.end() && err->is_object()) {
      p->complete(fail(protocolError(*err)));
    } else {
      auto res = m.find("result");
      p->complete(res != m.end() && res->is_object() ? std::move(*res) : Json::object());
    }
    return;
  }
  auto method = m.find("method");
  if (method == m.end() || !method->is_string()) return;
  Event ev{method->get<std::string>(), Json::object()};
  if (auto params = m.find("params"); params != m.end() && params->is_object()) ev.params = std::move(*params);
  // The session that ended is named in the parameters, while the event itself still goes to the
  // session that carried it. A crash ends the carrying session, and its queues get the error in
  // place of the event.
  if (ev.method == "Target.detachedFromTarget") {
    endSession(ev.params.value("sessionId", std::string()), targetClosed());
  } else if (ev.method == "Inspector.targetCrashed" && !session.empty()) {
    endSession(session, Error("target closed: the page crashed"));
    return;
  }
  dispatch(session, std::move(ev));
}

void Connection::dispatch(const std::string& session, Event ev) {
  std::vector<std::shared_ptr<EventQueue>> targets;
  {
    std::lock_guard lk(mu_);
    for (auto& w : queues_) {
      if (auto q = w.lock(); q && q->session_ == session) targets.push_back(std::move(q));
    }
  }
  for (size_t i = 0; i < targets.size(); ++i) {
    auto& q = targets[i];
    {
      std::lock_guard lk(q->mu_);
      // Each queue but the last gets a copy; the last takes the event by move.
      q->events_.push_back(i + 1 == targets.size() ? std::move(ev) : ev);
    }
    q->cv_.notify_all();
  }
}

void Connection::endSession(const std::string& session, const Error& why) {
  if (session.empty()) return;
  std::vector<std::shared_ptr<Pending>> failed;
  std::vector<std::shared_ptr<EventQueue>> queues;
  {
    std::lock_guard lk(mu_);
    // Only the first end of a session counts: a detach after a crash keeps the crash as the
    // reason. The insert shares the lock with the check in send(), so no command can be filed for
    // the session after this sweep.
    if (!endedSessions_.insert(session).second) return;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second->session == session) {
        failed.push_back(std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& w : queues_) {
      if (auto q = w.lock(); q && q->session_ == session) queues.push_back(std::move(q));
    }
  }
  for (auto& p : failed) p->complete(fail(why));
  for (auto& q : queues) {
    {
      std::lock_guard lk(q->mu_);
      if (!q->ended_) q->ended_ = why;
    }
    q->cv_.notify_all();
  }
}

// Reached from the channel's thread and from close(). The first reason stays in closed_ and is the
// one given to everything that fails here; from then on send() files no commands.
void Connection::onEnd(const Error& why) {
  std::unordered_map<int64_t, std::shared_ptr<Pending>> failed;
  std::vector<std::shared_ptr<EventQueue>> queues;
  Error e = why;
  {
    std::lock_guard lk(mu_);
    if (!closed_) closed_ = why;
    e = *closed_;
    failed.swap(pending_);
    for (auto& w : queues_) {
      if (auto q = w.lock()) queues.push_back(std::move(q));
    }
  }
  for (auto& [id, p] : failed) p->complete(fail(e));
  for (auto& q : queues) {
    {
      std::lock_guard lk(q->mu_);
      if (!q->ended_) q->ended_ = e;
    }
    q->cv_.notify_all();
  }
}

// Asks the browser to quit, fails whatever still waits, then stops the process. The reply is
// ignored because the stop follows in any case. The grace is applied twice, to the reply and to
// the stop.
void Connection::close(std::chrono::milliseconds grace) {
  if (!closedError()) {
    auto [ctx, cancel] = base::Context::background().withTimeout(grace);
    (void)send(ctx, "Browser.close");
    cancel();
  }
  onEnd(Error("browser closed: the session was closed"));
  if (process_) process_->stop(grace);
}

// Does not mark the connection as closed; that happens when the channel reports the end of the
// pipe to onEnd.
void Connection::kill() {
  if (process_) process_->kill();
}

}  // namespace velunor::tools::devtools
