/*
 * Exercises the share-link functions on temporary folders, a local fake web server and real child
 * processes, so nothing outside the machine is contacted. The cases go from pure text handling,
 * through building and verifying the links, to the shortener's cache and the ending of a tunnel by
 * its pid file. State lives in files inside each test's own folder, so later calls in a test see
 * what earlier ones wrote, and their order matters.
 */
#include "app/tools/devhost/share_links.hpp"

#include <gtest/gtest.h>

#include "app/tools/devhost/devhost_test_util.hpp"
#include "app/tools/devhost/process_table.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

TEST(ShareLinks, CodesPortsAndRoutes) {
  // Outer blanks go, the last folder name is lower-cased, and the space and the underscore each
  // turn into "-" before the port is added.
  EXPECT_EQ(shortShareCode(" /srv/My Shop_Site ", 8090), "my-shop-site-8090");
  EXPECT_EQ(shortShareCode("/srv/__x__/", 1), "x-1");
  // A folder name with no letter or digit leaves nothing to build on, so "site" stands in and the
  // code is never just a port.
  EXPECT_EQ(shortShareCode("/srv/___", 2), "site-2");
  EXPECT_EQ(extractPort("http://127.0.0.1:9001/x"), 9001);
  // Without a port in the URL, or with text that does not parse, the result is the fallback 8088
  // and not an error.
  EXPECT_EQ(extractPort("http://127.0.0.1/x"), 8088);
  EXPECT_EQ(extractPort("::bad"), 8088);
  // Leading blanks are skipped and digits are read up to the first other character; zero and
  // negative numbers are errors.
  EXPECT_EQ(*parsePositiveInt(" 42abc"), 42);
  EXPECT_FALSE(parsePositiveInt("0"));
  EXPECT_FALSE(parsePositiveInt("-3"));
  EXPECT_FALSE(parsePositiveInt("x"));

  platform::TempDir dir;
  auto local = buildVelunorShareDetails(dir.path(), "http://127.0.0.1:8090", "http://10.0.0.5:8090", false, "box");
  EXPECT_EQ(local.Alias, "/s/" + local.Code + "/");
  EXPECT_EQ(local.ShareURL, "http://127.0.0.1:8090" + local.Alias);
  EXPECT_EQ(local.NetworkShareURL, "");
  EXPECT_EQ(local.HostShareURL, "");
  // Building the details also writes the route to disk: a PHP page under s/ and the code, which
  // redirects to the site's root.
  auto route = platform::readFile(dir.path() + "/s/" + local.Code + "/index.php");
  ASSERT_TRUE(route);
  EXPECT_NE(route->find("Location: /"), std::string::npos);
  auto net = buildVelunorShareDetails(dir.path(), "http://127.0.0.1:8090", "http://10.0.0.5:8090", true, "box");
  EXPECT_EQ(net.NetworkShareURL, "http://10.0.0.5:8090" + net.Alias);
  EXPECT_EQ(net.HostShareURL, "http://box:8090" + net.Alias);
  // An IPv6 address has colons of its own, so it must be put in brackets before the port is added.
  EXPECT_EQ(buildVelunorShareDetails(dir.path(), "http://127.0.0.1:8090", "http://10.0.0.5:8090", true, "fe80::1").HostShareURL,
            "http://[fe80::1]:8090" + net.Alias);
}

TEST(ShareLinks, PublicURLComesOnlyFromTheService) {
  WorldwideShareSettings s;
  s.provider = "tunnel.example";
  s.domains = {"share.example", "share2.example"};
  // The first case shows that the provider's subdomains count too and that the earliest match
  // wins. In the last, "notshare.example" fails because an ending must start at a dot, and
  // "share.example.evil.com" because it must close the host name.
  struct {
    std::string log, want;
  } cases[] = {
      {"Connect to http://admin.tunnel.example/docs\nabc.share.example tunneled with tls termination, "
       "https://abc.share.example.\n",
       "http://admin.tunnel.example/docs"},
      {"see https://other.site/x then https://q.share2.example/'", "https://q.share2.example/"},
      {"only https://evil.example/phish here", ""},
      {"no urls at all", ""},
      {"https://notshare.example/ https://share.example.evil.com/", ""},
  };
  platform::TempDir dir;
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::writeFileAtomic(dir.file("log"), c.log));
    // A log with no matching URL is a success holding an empty string; only an unreadable log is
    // an error, as checked after the loop.
    EXPECT_EQ(*extractWorldwideShareURL(dir.file("log"), s), c.want) << c.log;
  }
  EXPECT_FALSE(extractWorldwideShareURL(dir.file("missing"), s));
}

using testing::FakeWeb;

TEST(ShareLinks, VerificationEmptiesFailingLinks) {
  FakeWeb web;
  velunorShareDetails d;
  d.ShareURL = web.origin() + "/missing";
  d.NetworkShareURL = web.origin() + "/ok";
  // Each link is judged by itself: the 404 empties the local URL and adds a note, while the
  // network URL stays and becomes ready.
  d = verifyVelunorShareDetails(base::Context::background(), d);
  EXPECT_EQ(d.ShareURL, "");
  EXPECT_FALSE(d.ShareURLReady);
  EXPECT_TRUE(d.NetworkShareURLReady);
  EXPECT_EQ(d.VerificationNote, "local short URL unavailable: returned HTTP 404");
  EXPECT_EQ(verifiedVelunorURL(base::Context::background(), "  ").second, false);
}

TEST(ShareLinks, ShortURLIsCachedPerPublicURL) {
  FakeWeb web;
  platform::ScopedEnv env("VELUNOR_URL_SHORTENER", web.origin());
  platform::TempDir dir;
  auto ctx = base::Context::background();
  auto [a, via] = cachedOrCreateWorldwideTinyURL(ctx, dir.path(), "https://abc.share.example/");
  EXPECT_EQ(a, "http://short.localhost:" + std::to_string(web.port()) + "/s1");
  EXPECT_EQ(via, "127.0.0.1");
  EXPECT_EQ(web.lastQuery, "format=simple&url=https%3A%2F%2Fabc.share.example%2F");
  // The same public URL is answered from the cache, which the fake server's count of shortened
  // URLs, still 1, confirms.
  EXPECT_EQ(cachedOrCreateWorldwideTinyURL(ctx, dir.path(), "https://abc.share.example/").first, a);
  EXPECT_EQ(web.shortened, 1);
  // The cache file holds the public URL on its first line and the short one on its second, so a
  // changed public URL can be told from the cached one.
  EXPECT_EQ(*platform::readFile(dir.path() + "/.velunor-worldshare-short.txt"), "https://abc.share.example/\n" + a + "\n");
  // Another public URL is shortened again.
  EXPECT_NE(cachedOrCreateWorldwideTinyURL(ctx, dir.path(), "https://xyz.share.example/").first, a);
  EXPECT_EQ(web.shortened, 2);

  // Replaces the loopback origin for the rest of the test. A plain http shortener on another host
  // is refused with a message that names https.
  platform::ScopedEnv plain("VELUNOR_URL_SHORTENER", "http://shortener.example");
  auto refused = shortenPublicURL(ctx, "https://abc.share.example/");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("https"), std::string::npos);
  EXPECT_FALSE(shortenPublicURL(ctx, " "));
}

// A pid file is acted on only when it names a tunnel; anything else is left running.
TEST(ShareLinks, StopTrustsOnlyATunnelPid) {
  platform::TempDir dir;
  auto sleeper = platform::Process::start({.argv = {"sleep", "60"}});
  ASSERT_TRUE(sleeper);
  // This pid is alive but belongs to a plain sleep, so the stop must drop the pid file and return
  // false without signalling the process.
  ASSERT_TRUE(platform::writeFileAtomic(dir.file(".velunor-worldshare.pid"), std::to_string(sleeper->pid()) + "\n"));
  EXPECT_FALSE(stopVelunorWorldwideShare(dir.path()));
  EXPECT_FALSE(platform::fileExists(dir.file(".velunor-worldshare.pid")));
  EXPECT_TRUE(processAlive(sleeper->pid()));

  // A process whose arguments look like our tunnel is ended.
  auto tunnel = testing::startRunning("sleep 60; : -R 80:127.0.0.1:8088",
                                      {"ssh", "-R", "80:127.0.0.1:8088", "nokey@tunnel.example"});
  ASSERT_TRUE(tunnel);
  ASSERT_TRUE(platform::writeFileAtomic(dir.file(".velunor-worldshare.pid"), std::to_string(tunnel->pid())));
  EXPECT_TRUE(stopVelunorWorldwideShare(dir.path()));
  // Waiting collects the child's exit status, which shows that SIGKILL ended it.
  auto st = tunnel->wait(base::Context::background());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal(), SIGKILL);
  EXPECT_FALSE(stopVelunorWorldwideShare(dir.path()));
}

}  // namespace
}  // namespace velunor::tools
