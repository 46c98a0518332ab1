#pragma once
// Short share routes of a hosted project (local, network and host-name forms, each checked before
// it is reported) and the worldwide share: a reverse SSH tunnel to a public tunnel service, with
// one shortened form of its public URL.
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {

struct velunorShareDetails {
  std::string Code;
  std::string Alias;
  std::string ShareURL;
  std::string NetworkShareURL;
  std::string HostShareURL;
  bool ShareURLReady = false;
  bool NetworkShareURLReady = false;
  bool HostShareURLReady = false;
  std::string VerificationNote;
};

struct velunorWorldwideShare {
  bool Enabled = false;
  bool Ready = false;
  std::string Provider;
  std::string PublicURL;
  std::string TinyURL;
  std::string TinyURLVia;
  std::string LogPath;
  std::string Error;
  bool Verified = false;
  bool TinyURLVerified = false;
  std::string Note;
};

// The tunnel service and the shortener, from the environment: VELUNOR_WORLDSHARE_LOGIN,
// VELUNOR_WORLDSHARE_DOMAINS (comma-separated endings) and VELUNOR_URL_SHORTENER (an origin).
struct WorldwideShareSettings {
  std::string provider;  // the service's host name
  std::string login;     // user@host for ssh
  std::vector<std::string> domains;
  std::string shortenerOrigin;
};
WorldwideShareSettings worldwideShareSettings();

inline constexpr std::string_view kWorldwideShareOffError =
    "Worldwide sharing is turned off in Settings, so Velunor did not create a public share link.";

std::string shortShareCode(std::string_view webRoot, int port);
int extractPort(std::string_view url);
base::Result<int> parsePositiveInt(std::string_view text);

base::Result<> ensureVelunorShortShareRoute(const std::string& webRoot, const std::string& code);
velunorShareDetails buildVelunorShareDetails(const std::string& webRoot, const std::string& localURL,
                                             const std::string& networkURL, bool shareOverNetwork);
// The host name used for the host-name share URL (platform::hostName unless replaced).
velunorShareDetails buildVelunorShareDetails(const std::string& webRoot, const std::string& localURL,
                                             const std::string& networkURL, bool shareOverNetwork,
                                             const std::string& hostName);
velunorShareDetails verifyVelunorShareDetails(const base::Context& ctx, velunorShareDetails d);

base::Result<> velunorVerifyURL(const base::Context& ctx, std::string_view url);
std::pair<std::string, bool> verifiedVelunorURL(const base::Context& ctx, std::string_view url);

// The public URL in a tunnel log: the first URL on the service's host or one of its domains.
base::Result<std::string> extractWorldwideShareURL(const std::string& logPath, const WorldwideShareSettings& s);

velunorWorldwideShare startVelunorWorldwideShare(const base::Context& ctx, const std::string& projectDir,
                                                 const std::string& localURL);
velunorWorldwideShare detectVelunorWorldwideShare(const std::string& projectDir);
velunorWorldwideShare verifyVelunorWorldwideShare(const base::Context& ctx, velunorWorldwideShare w);
bool stopVelunorWorldwideShare(const std::string& projectDir);

std::pair<std::string, std::string> cachedOrCreateWorldwideTinyURL(const base::Context& ctx,
                                                                   const std::string& projectDir,
                                                                   const std::string& publicURL);
struct ShortenedURL {
  std::string url;
  std::string via;
};
base::Result<ShortenedURL> shortenPublicURL(const base::Context& ctx, std::string_view url);

// Adds the share record's keys to a tool result.
void addShareDetails(OJson& result, const velunorShareDetails& d, bool withFlags);
void addWorldwideShare(OJson& result, const velunorWorldwideShare& w, bool withFlags);

}  // namespace velunor::tools
