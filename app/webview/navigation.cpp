#include "app/webview/navigation.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/text.hpp"
#include "net/http/url.hpp"

namespace velunor::webview {

namespace {

bool hasSchemePrefix(std::string_view uri, std::string_view scheme) {
  return uri.size() >= scheme.size() && base::equalFoldAscii(uri.substr(0, scheme.size()), scheme);
}

bool isAboutBlank(std::string_view uri) {
  if (!hasSchemePrefix(uri, "about:blank")) return false;
  std::string_view rest = uri.substr(11);
  return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

bool isAboutSrcdoc(std::string_view uri) {
  if (!hasSchemePrefix(uri, "about:srcdoc")) return false;
  std::string_view rest = uri.substr(12);
  return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

std::vector<std::string> UIOrigins::list() const {
  std::string p = std::to_string(port);
  std::vector<std::string> out = {"http://127.0.0.1:" + p, "http://localhost:" + p};
  if (dev) {
    for (const char* o : {"http://localhost:5173", "http://127.0.0.1:5173", "http://localhost:3001",
                          "http://127.0.0.1:3001"})
      if (std::find(out.begin(), out.end(), o) == out.end()) out.emplace_back(o);
  }
  return out;
}

std::string originOf(std::string_view uri) {
  auto u = http::parseURL(uri);
  if (!u || (u->scheme != "http" && u->scheme != "https") || !u->userinfo.empty() || u->host.empty()) return "";
  return u->scheme + "://" + base::toLowerAscii(u->host);
}

bool UIOrigins::contains(std::string_view uri) const {
  std::string origin = originOf(uri);
  if (origin.empty()) return false;
  auto all = list();
  return std::find(all.begin(), all.end(), origin) != all.end();
}

bool mainFrameLoadAllowed(const UIOrigins& o, std::string_view uri) { return o.contains(uri) || isAboutBlank(uri); }

bool subframeLoadAllowed(const UIOrigins& o, std::string_view uri) {
  return mainFrameLoadAllowed(o, uri) || isAboutSrcdoc(uri) || hasSchemePrefix(uri, "blob:") ||
         hasSchemePrefix(uri, "data:");
}

LeaveAction leaveAction(const UIOrigins& o, std::string_view uri, bool userGesture) {
  if (o.contains(uri)) return LeaveAction::PathChange;
  if (!userGesture) return LeaveAction::Ignore;
  if (hasSchemePrefix(uri, "http:") || hasSchemePrefix(uri, "https:") || hasSchemePrefix(uri, "mailto:"))
    return LeaveAction::OpenExternal;
  return LeaveAction::Ignore;
}

std::string localPath(std::string_view uri) {
  auto scheme = uri.find("://");
  if (scheme == std::string_view::npos) return "/";
  auto slash = uri.find('/', scheme + 3);
  if (slash == std::string_view::npos) return "/";
  return std::string(uri.substr(slash));
}

std::string pushStateScript(std::string_view path) {
  return "history.pushState({}, '', " + base::json::write(nlohmann::json(std::string(path))) +
         "); window.dispatchEvent(new PopStateEvent('popstate'));";
}

}  // namespace velunor::webview
