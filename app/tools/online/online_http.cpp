/*
 * Turns a service base and path into a checked URL, sends requests with a size limit, and streams
 * remote files into the folder a policy permits. API calls go through serviceBase, serviceURL and
 * sendCapped in that order, and the caller judges the HTTP status. downloadAsset stands apart: it
 * derives a file name from the URL, resolves the target against the policy before connecting, and
 * commits the file only after the whole body has arrived. No state is kept between calls, as each
 * request creates its own client.
 */
#include "app/tools/online/online_http.hpp"

#include <fmt/format.h>

#include <optional>

#include "app/tools/user_agents.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "platform/env.hpp"

namespace velunor::tools {

// An unset variable and a blank one are treated alike, and both select the default.
std::string serviceBase(std::string_view variable, std::string_view def) {
  std::string v = base::trim(platform::getEnv(variable));
  return v.empty() ? std::string(def) : v;
}

base::Result<http::URL> serviceURL(std::string_view base, std::string_view path, const http::Values& query,
                                   bool keyed) {
  // Callers pass paths that begin with a slash, so trailing slashes are dropped to avoid doubling:
  // "host/" plus "/open" gives "host/open".
  std::string b(base);
  while (base::endsWith(b, "/")) b.pop_back();
  auto u = http::parseURL(b + std::string(path));
  if (!u) return base::fail(u.error());
  if ((u->scheme != "http" && u->scheme != "https") || u->hostname().empty()) {
    return base::fail(fmt::format("{} is not an http(s) address", base::quote(b)), base::ErrorKind::InvalidArgument);
  }
  // Loopback hosts are exempt, so a service on the same machine can be used over plain http.
  if (keyed && u->scheme != "https" && !http::isLoopbackHost(u->hostname())) {
    return base::fail(fmt::format("{} must use https, since the key goes with the request", base::quote(b)),
                      base::ErrorKind::InvalidArgument);
  }
  // Replaces any query string that came with the configured base instead of adding to it.
  u->rawQuery = query.encode();
  u->fragment.clear();
  return u;
}

base::Result<http::Response> sendCapped(const base::Context& ctx, const http::ClientRequest& req,
                                        std::chrono::seconds timeout, size_t cap) {
  http::Client client({.timeout = timeout, .followRedirects = true, .maxRedirects = 10});
  auto sent = client.sendCapped(ctx, req, cap);
  if (!sent) return base::fail(sent.error());
  if (sent->statusCode == 0) return base::fail("no response");
  return sent;
}

// Separators and a few reserved characters become '-', while ?, ", < and > are dropped:
// "a/b:c?.mp3" becomes "a-b-c.mp3".
std::string sanitizeAssetFilename(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '|') {
      out.push_back('-');
    } else if (c == '?' || c == '"' || c == '<' || c == '>') {
      continue;
    } else {
      out.push_back(c);
    }
  }
  out = base::trim(out);
  if (out.empty()) out = fmt::format("pexels-{}.bin", base::Time::now().unixNano());
  return out;
}

base::Result<std::string> downloadAsset(const base::Context& ctx, const FileAccessPolicy& policy,
                                        const AssetDownload& d, const std::string& folder) {
  auto u = http::parseURL(d.url);
  if (!u || (u->scheme != "http" && u->scheme != "https")) {
    return base::fail((u ? base::Error("only http and https URLs are supported") : u.error()).wrap(d.buildError));
  }
  std::string p = u->path;
  // Without this, a path such as "/sounds/12/download/" would give an empty last segment and lose
  // its name to the timestamp fallback; with it the name is "download".
  if (d.ignoreTrailingSlash) {
    while (p.size() > 1 && base::endsWith(p, "/")) p.pop_back();
  }
  size_t slash = p.rfind('/');
  std::string name = base::trim(slash == std::string::npos ? p : p.substr(slash + 1));
  if (name.empty() || name == "." || name == ".." || name == "/") {
    name = fmt::format("{}-{}.bin", d.fallbackPrefix, base::Time::now().unixNano());
  }
  name = sanitizeAssetFilename(name);
  // The joined name is checked again: the folder may be a link, the name may not stay a name.
  auto path = resolvePath(policy, base::path::join(folder, name));
  if (!path) return base::fail(path.error().wrap(d.saveError));
  auto files = ScopedFiles::open(policy);
  if (!files) return base::fail(files.error().wrap(d.saveError));

  http::ClientRequest req;
  req.url = u->toString();
  req.header.set("User-Agent", std::string(kDesktopUserAgent));
  if (!d.authorization.empty()) req.header.set("Authorization", d.authorization);
  http::Client client({.timeout = std::chrono::seconds(90), .followRedirects = true, .maxRedirects = 10});

  std::optional<http::ResponseHead> head;
  // The stream callbacks can only return true or false, so the reason for stopping is stored here
  // and reported once the stream call returns.
  std::optional<base::Error> failure;
  std::optional<platform::Replacement> out;
  uint64_t written = 0;
  auto sent = client.stream(
      ctx, req,
      [&](const http::ResponseHead& h) {
        head = h;
        // An error reply stops here, before beginOverwrite, so its body is not written as if it
        // were the asset.
        if (!successStatus(h.statusCode)) return false;
        auto file = files->beginOverwrite(*path);
        if (!file) {
          failure = file.error().wrap(d.saveError);
          return false;
        }
        out.emplace(std::move(*file));
        return true;
      },
      [&](std::string_view piece) {
        // Tested before writing, so the bytes written cannot exceed kMaxAssetBytes even when a
        // single piece is large.
        if (written + piece.size() > kMaxAssetBytes) {
          failure = base::Error(fmt::format("the asset is larger than {} bytes", kMaxAssetBytes)).wrap(d.readError);
          return false;
        }
        if (auto w = out->write(piece); !w) {
          failure = w.error().wrap(d.saveError);
          return false;
        }
        written += piece.size();
        return true;
      });
  if (!sent) return base::fail(sent.error().wrap(d.sendError));
  if (!head) return base::fail(base::Error("no response").wrap(d.sendError));
  if (!successStatus(head->statusCode)) return base::fail(fmt::format("{} {}", d.statusError, head->status));
  if (failure) return base::fail(*failure);
  // Reached only after a success status with no recorded failure, which means the head callback
  // has filled out.
  if (auto c = out->commit(); !c) return base::fail(c.error().wrap(d.saveError));
  return *path;
}

}  // namespace velunor::tools
