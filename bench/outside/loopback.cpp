/*
 * Sends requests to a server on the same machine and times the answers. A Loopback holds the
 * address, the cookie and its own upstream client; send() gathers a whole reply, while stream()
 * cuts it into timed lines. requestsPerSecond() gives each thread a Loopback of its own, so the
 * threads share only the ticket counter, the stop flag and the first failure. An HTTP status other
 * than 200 is no error in send() and stream(): their callers must check it.
 */
#include "bench/outside/loopback.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace velunor::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Built on first use, which C++ makes safe even when several client threads arrive at once.
const base::Context& bg() {
  static const base::Context ctx = base::Context::background();
  return ctx;
}

http::ClientRequest request(const std::string& address, const std::string& cookie, const std::string& method,
                            const std::string& path, const std::string& body) {
  http::ClientRequest req{.method = method, .url = "http://" + address + path, .body = body};
  if (!cookie.empty()) req.header.set("Cookie", cookie);
  if (!body.empty()) req.header.set("Content-Type", "application/json");
  return req;
}

}  // namespace

// `up_` is built from the member `address_`, as the parameter has been moved from by then. This
// relies on `address_` being declared before `up_`.
Loopback::Loopback(std::string address, std::string cookie)
    : address_(std::move(address)), cookie_(std::move(cookie)), up_(address_, http::UpstreamOptions{.maxIdle = 1}) {}

base::Result<Reply> Loopback::send(const std::string& method, const std::string& path, const std::string& body) const {
  Reply r;
  auto done = up_.stream(
      bg(), request(address_, cookie_, method, path, body),
      [&](const http::ResponseHead& h) {
        r.status = h.statusCode;
        return true;
      },
      [&](std::string_view chunk) {
        r.body.append(chunk);
        return true;
      });
  if (!done) return std::unexpected(done.error());
  return r;
}

base::Result<TimedLines> Loopback::stream(const std::string& method, const std::string& path,
                                          const std::string& body) const {
  TimedLines t;
  std::string partial;
  // Built before the clock starts, so that only sending and answering are timed.
  auto req = request(address_, cookie_, method, path, body);
  const auto start = Clock::now();
  auto done = up_.stream(
      bg(), req,
      [&](const http::ResponseHead& h) {
        t.status = h.statusCode;
        return true;
      },
      [&](std::string_view chunk) {
        // One time per chunk: lines completed by the same chunk share it.
        const double at = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        size_t from = 0;
        for (size_t nl = chunk.find('\n'); nl != std::string_view::npos; nl = chunk.find('\n', from)) {
          // A line may be spread over chunks: "ab\ncd" and then "e\nf" give "ab" and "cde", with
          // "f" left in `partial`.
          partial.append(chunk.substr(from, nl - from));
          t.lines.push_back(std::move(partial));
          t.atUs.push_back(at);
          partial.clear();
          from = nl + 1;
        }
        partial.append(chunk.substr(from));
        return true;
      });
  if (!done) return std::unexpected(done.error());
  // A last line without a line end is kept too, timed at the end of the stream.
  if (!partial.empty()) {
    t.lines.push_back(std::move(partial));
    t.atUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return t;
}

base::Result<double> requestsPerSecond(const std::string& address, const std::string& path, const std::string& cookie,
                                       int clients, int total) {
  std::atomic<int> next{0};
  std::mutex mu;
  std::optional<base::Error> failure;
  std::atomic<bool> stop{false};
  auto work = [&] {
    Loopback client(address, cookie);
    // Each request takes a ticket first. fetch_add gives the old value, so for a total of 5000 the
    // tickets 0 to 4999 are served and the threads then stop.
    while (!stop && next.fetch_add(1) < total) {
      auto r = client.get(path);
      if (!r || r->status != 200) {
        // Several threads may fail together; the lock lets the first one's error stand.
        std::lock_guard lk(mu);
        if (!failure)
          failure = r ? base::Error(path + " answered " + std::to_string(r->status) + ": " + r->body.substr(0, 200))
                      : r.error();
        stop = true;
      }
    }
  };
  // The time includes starting the threads and opening their connections.
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failure) return std::unexpected(*failure);
  return total / seconds;
}

}  // namespace velunor::bench
