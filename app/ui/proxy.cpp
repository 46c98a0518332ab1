#include "app/ui/proxy.hpp"

#include <array>
#include <memory>
#include <mutex>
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
      : s_(s), target_(std::move(target)), client_(http::ClientOptions{.forceHttp11 = true}) {}

  void serve(http::ResponseWriter& w, http::Request& r) const {
    http::ClientRequest out = direct(r);
    bool headPassed = false;
    bool clientGone = false;
    auto result = client_.stream(
        r.context(), out,
        [&](const http::ResponseHead& head) {
          auto& h = w.header();
          for (const auto& [k, v] : endToEnd(head.header)) h.add(k, v);
          w.writeHeader(head.statusCode);
          headPassed = true;
          return true;
        },
        [&](std::string_view chunk) {
          // Each piece goes on at once: the runner's streams are read line by line.
          if (!w.write(chunk) || !w.flush()) {
            clientGone = true;
            return false;
          }
          return true;
        });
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
  http::Client client_;
};

// One proxy instance: unbuilt until a request finds the runner ready, then built for good.
struct LazyProxy {
  LazyProxy(const Server& s, ProxyWaits waits) : s(s), waits(waits) {}

  // The proxy, built by the first call that finds the runner ready. Holds the lock for the whole
  // wait, so that waiting requests do not each start one.
  std::shared_ptr<const ReverseProxy> build() {
    std::unique_lock lk(mu);
    if (slot) return slot;
    base::Result<> ready;
    for (int attempt = 1; attempt <= 2; ++attempt) {
      if (attempt == 2) {
        s.log().warn("tarnik server not ready, retrying", {{"attempt", attempt}});
        std::this_thread::sleep_for(waits.pause);
      }
      ready = WaitForServer(base::Context::background(), waits.attempt);
      if (ready) break;
    }
    if (!ready) {
      lk.unlock();
      s.log().error("tarnik server not ready after retries", {{"error", ready.error()}});
      return nullptr;
    }
    envconfig::URL target = envconfig::ConnectableHost();
    s.log().info("configuring tarnik proxy", {{"target", target.String()}});
    slot = std::make_shared<const ReverseProxy>(s, std::move(target));
    return slot;
  }

  const Server& s;
  const ProxyWaits waits;
  std::mutex mu;
  std::shared_ptr<const ReverseProxy> slot;
};

}  // namespace

http::Handler newTarnikProxy(const Server& s, ProxyWaits waits) {
  auto lazy = std::make_shared<LazyProxy>(s, waits);
  return [lazy](http::ResponseWriter& w, http::Request& r) {
    auto proxy = lazy->build();
    if (!proxy) {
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
