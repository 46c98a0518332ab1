#pragma once
// "manage_dev_web_stack": hosts a PHP project on the bundle's interpreter, with its admin pages,
// share links, optional worldwide share and optional project MySQL server.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"
#include "base/context.hpp"

namespace velunor::tools {

struct DevWebStackOptions {
  // The user's worldwide-share switch (live configuration).
  bool worldwideShareEnabled = false;
  // Where the bundle is looked for; nullopt: devHostBundleCandidates().
  std::optional<std::vector<std::string>> candidates;
};

std::shared_ptr<Tool> NewDevWebStackTool(const FileAccessPolicy& policy, DevWebStackOptions options = {});

// The LAN address: VELUNOR_LAN_ADDRESS when set, else the first non-loopback IPv4 address.
std::string firstLANIPv4();

struct HTTPReadiness {
  int status = 0;
  std::string body;
};
// Polls the URL until it answers with any HTTP status or `limit` passes: a server that answers
// 500 is up, and its error page is what the user needs to see. `alive` (when given) ends the wait
// early once it answers false.
base::Result<HTTPReadiness> waitForHTTPReady(const std::string& url, std::chrono::milliseconds limit,
                                             HTTPReadiness* last = nullptr,
                                             const std::function<bool()>& alive = nullptr);

// The router PHP's server runs before every request: 403 for the top "database" folder and for any
// path segment that begins with "." (.env, the log, the MySQL folder, the tunnel files), judged
// after percent-decoding and dropping empty and "." segments; else PHP serves as it would.
std::string devHostRouterScript();

}  // namespace velunor::tools
