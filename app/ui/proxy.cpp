#include "app/ui/proxy.hpp"

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/ui/cors.hpp"
#include "app/ui/runner_client.hpp"
#include "app/ui/server.hpp"
#include "base/text.hpp"
#include "envconfig/envconfig.hpp"
#include "envconfig/netaddr.hpp"
#include "net/http/client.hpp"
#include "net/http/upstream.hpp"

namespace velunor::ui {

namespace {

// Fields that belong to one connection, never passed on by a proxy.
constexpr std::array<std::string_view, 9> kHopByHop = {
    "Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
    "Te",         "Trailer",          "Transfer-Encoding", "Upgrade"};

bool hopByHop(const http::Header& h, std::string_view name) {
  for (auto n : kHopByHop)
    if (base::equalFoldAscii(n, name)) return true;
  // Fields the sender named in its Connection field are hop-by-hop too.
  for (const auto& v : h.values("Connection"))
    if (http::headerHasToken(v, name)) return true;
  return false;
}

http::Header endToEnd(const http::Header& h) {
  http::Header out;
  for (const auto& [k, v] : h)
    if (!hopByHop(h, k)) out.add(k, v);
  return out;
}

std::string joinPaths(std::string_view a, std::string_view b) {
  bool aSlash = !a.empty() && a.back() == '/';
  bool bSlash = !b.empty() && b.front() == '/';
  std::string out(a);
  if (aSlash && bSlash) {
    out.append(b.substr(1));
  } else if (!aSlash && !bSlash) {
    out.push_back('/');
    out.append(b);
  } else {
    out.append(b);
  }
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

// The text of a transport failure, without the client's "Get \"url\": " in front.
std::string transportText(const base::Error& e) { return e.cause() ? e.cause()->message() : e.message(); }

class ReverseProxy {
 public:
  ReverseProxy(const Server& s, envconfig::URL target)
      : s_(s), target_(std::move(target)) {
    // A plain-http runner (the usual, on this machine) gets the lean client with its kept
    // connections; anything else goes through the general one, which is not even made otherwise:
    // setting it up loads TLS, about 2 MB that a plain-http proxy never uses.
    if (target_.Scheme == "http") upstream_.emplace(target_.Host);
    else client_.emplace(http::ClientOptions{.forceHttp11 = true});
  }

  void serve(http::ResponseWriter& w, http::Request& r) const {
    http::ClientRequest out = direct(r);
    bool headPassed = false;
    bool clientGone = false;
    http::Client::HeadCallback onHead = [&](const http::ResponseHead& head) {
      auto& h = w.header();
      for (const auto& [k, v] : endToEnd(head.header)) h.add(k, v);
      w.writeHeader(head.statusCode);
      headPassed = true;
      return true;
    };
    http::Client::ChunkCallback onChunk = [&](std::string_view chunk) {
      // Each piece goes on at once: the runner's streams are read line by line.
      if (!w.write(chunk) || !w.flush()) {
        clientGone = true;
        return false;
      }
      return true;
    };
    auto result = upstream_ ? upstream_->stream(r.context(), out, onHead, onChunk)
                            : client_->stream(r.context(), out, onHead, onChunk);
    if (result || clientGone || r.context().done()) return;
    if (headPassed) {
      w.abort();  // a reply cut short must not look complete
      return;
    }
    onError(w, r, result.error());
  }

 private:
  http::ClientRequest direct(const http::Request& r) const {
    http::ClientRequest out;
    out.method = r.method;
    std::string query = target_.RawQuery;
    if (!query.empty() && !r.url.rawQuery.empty()) query.push_back('&');
    query += r.url.rawQuery;
    out.url = target_.Scheme + "://" + target_.Host + joinPaths(target_.Path, r.url.escapedPath());
    if (!query.empty()) out.url += "?" + query;

    out.header = endToEnd(r.header);
    // The runner checks the origin of what reaches it; the UI server has already checked it.
    out.header.del("Origin");
    // Host becomes the target's: the client names it from the URL.
    if (auto hp = envconfig::netaddr::splitHostPort(r.remoteAddr)) {
      std::string prior;
      for (const auto& v : r.header.values("X-Forwarded-For")) prior += (prior.empty() ? "" : ", ") + v;
      out.header.set("X-Forwarded-For", prior.empty() ? hp->first : prior + ", " + hp->first);
    }
    if (r.contentLength != 0) {
      out.bodyStream = r.body;
      out.contentLength = r.contentLength;
    }
    s_.log().debug("proxying request", {{"method", r.method}, {"path", r.url.path}, {"target", target_.Host}});
    return out;
  }

  void onError(http::ResponseWriter& w, const http::Request& r, const base::Error& err) const {
    std::string text = transportText(err);
    s_.log().error("proxy error", {{"error", text}, {"path", r.url.path}, {"target", target_.String()}});
    http::error(w, "proxy error: " + text, 502);
  }

  const Server& s_;
  envconfig::URL target_;
  std::optional<http::Client> client_;
  std::optional<http::Upstream> upstream_;
};

// One proxy instance: unbuilt until the runner is found ready, then built for good. One readiness
// attempt runs at a time, on a thread of its own under the instance's own context (ended when the
// instance goes); every request that finds the proxy unbuilt waits for that attempt, each only as
// long as its own context lasts, so neither a client that leaves nor a shutdown waits for it.
class LazyProxy {
 public:
  LazyProxy(const Server& s, ProxyWaits waits) : s_(s), waits_(waits) {
    auto [ctx, cancel] = base::Context::background().withCancel();
    life_ = ctx;
    end_ = cancel;
  }
  ~LazyProxy() {
    end_();
    std::thread t;
    {
      std::lock_guard lk(mu_);
      t = std::move(thread_);
    }
    if (t.joinable()) t.join();
  }

  // The built proxy; null when the attempt this request waited for failed or its context ended.
  std::shared_ptr<const ReverseProxy> get(const base::Context& ctx) {
    {
      std::lock_guard l(mu_);
      if (slot_) return slot_;
    }
    // Registered before the lock is taken: for a context that is already done the callback runs
    // at once on this thread, and would otherwise wait for the lock it holds.
    auto wake = ctx.onDone([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    if (slot_) return slot_;
    if (!running_) {
      if (thread_.joinable()) thread_.join();  // the last attempt has ended
      try {
        thread_ = std::thread([this] { attempt(); });
      } catch (const std::system_error& e) {
        s_.log().error("tarnik server not ready after retries", {{"error", e.what()}});
        return nullptr;
      }
      running_ = true;
      ++started_;
    }
    const uint64_t mine = started_;
    cv_.wait(lk, [&] { return slot_ || ended_ >= mine || ctx.done(); });
    return slot_;
  }

 private:
  void attempt() {
    base::Result<> ready;
    for (int attempt = 1; attempt <= 2 && !life_.done(); ++attempt) {
      if (attempt == 2) {
        s_.log().warn("tarnik server not ready, retrying", {{"attempt", attempt}});
        if (life_.waitFor(waits_.pause)) break;
      }
      ready = WaitForServer(life_, waits_.attempt);
      if (ready) break;
    }
    std::shared_ptr<const ReverseProxy> built;
    if (ready) {
      envconfig::URL target = envconfig::ConnectableHost();
      s_.log().info("configuring tarnik proxy", {{"target", target.String()}});
      built = std::make_shared<const ReverseProxy>(s_, std::move(target));
    } else if (!life_.done()) {
      s_.log().error("tarnik server not ready after retries", {{"error", ready.error()}});
    }
    std::lock_guard lk(mu_);
    slot_ = std::move(built);
    running_ = false;
    ended_ = started_;
    cv_.notify_all();
  }

  const Server& s_;
  const ProxyWaits waits_;
  base::Context life_ = base::Context::background();
  std::function<void()> end_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<const ReverseProxy> slot_;
  std::thread thread_;  // the current or last attempt
  bool running_ = false;
  uint64_t started_ = 0, ended_ = 0;  // attempts
};

}  // namespace

http::Handler newTarnikProxy(const Server& s, ProxyWaits waits) {
  auto lazy = std::make_shared<LazyProxy>(s, waits);
  return [lazy](http::ResponseWriter& w, http::Request& r) {
    auto proxy = lazy->get(r.context());
    if (!proxy) {
      if (r.context().done()) return;  // the client left, or the server is closing
      http::error(w, "Tarnik server is not ready", 503);
      return;
    }
    proxy->serve(w, r);
  };
}

http::Handler Server::tarnikProxy() { return newTarnikProxy(*this, ProxyWaits{}); }

http::Handler requireDesktopToken(const Server& s, http::Handler next) {
  return [&s, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (!originAllowed(r, s.Dev) || (!s.Dev && !s.requestHasValidDesktopToken(r))) {
      refuseWithoutToken(w);
      return;
    }
    next(w, r);
  };
}

}  // namespace velunor::ui
