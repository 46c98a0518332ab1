/*
 * Checks the port choice against real sockets and the real process environment. A listener held
 * open by a test makes a port busy, the host variables carry the wanted port in, and the same
 * variables show afterwards what was published. The last test goes through the settings store
 * instead, to show that a failed load stops before anything is published.
 */
#include "app/server/endpoint.hpp"

#include <gtest/gtest.h>

#include "app/server/server.hpp"
#include "app/store/store.hpp"
#include "net/http/server.hpp"
#include "platform/fs.hpp"
#include "platform/env.hpp"

namespace velunor::server {
namespace {

TEST(WantedPort, UpstreamDefaultBecomesOurs) {
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {
      {"127.0.0.1:11434", "11435"},
      {"127.0.0.1", "11435"},
      {"127.0.0.1:", "11435"},
      {"127.0.0.1:11435", "11435"},
      {"[::1]:40000", "40000"},
      {"0.0.0.0:80", "80"},
  };
  for (const auto& c : cases) EXPECT_EQ(wantedPort({"http", c.host, "", ""}), c.want) << c.host;
}

class Endpoint : public ::testing::Test {
 protected:
  // A port that was free a moment ago.
  static int freePort() {
    // The system picks the port, and the listener goes away with this scope, so the number can be
    // bound again by the code under test.
    auto l = http::Listener::listen("127.0.0.1:0");
    EXPECT_TRUE(l.has_value());
    return l->port();
  }
  // VELUNOR_HOST is removed because configureEndpoint writes both names, and a value left from an
  // earlier call would compete with the one set here.
  void want(const std::string& port) {
    env_.set("TARNIK_HOST", "http://127.0.0.1:" + port);
    env_.set("VELUNOR_HOST", std::nullopt);
  }
  // Compares the two variables on each read, so a test that looks at the address also checks that
  // both names agree.
  static std::string published() {
    std::string v = platform::getEnv("VELUNOR_HOST");
    EXPECT_EQ(platform::getEnv("TARNIK_HOST"), v);
    return v;
  }
  platform::ScopedEnv env_;
};

TEST_F(Endpoint, KeepsAFreePort) {
  std::string port = std::to_string(freePort());
  want(port);
  auto got = configureEndpoint(false);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, port);
  EXPECT_EQ(published(), "http://127.0.0.1:" + port);
}

TEST_F(Endpoint, BusyPortMovesToAFreeOne) {
  // Held until the test ends, so the first bind inside configureEndpoint fails and the fallback to
  // port 0 is taken.
  auto held = http::Listener::listen("127.0.0.1:0");
  ASSERT_TRUE(held.has_value());
  want(std::to_string(held->port()));
  auto got = configureEndpoint(false);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_NE(*got, std::to_string(held->port()));
  EXPECT_EQ(published(), "http://127.0.0.1:" + *got);
}

TEST_F(Endpoint, DefaultPortBusy) {
  // Whoever holds 11435 (this test or another runner on the machine), it is busy.
  auto held = http::Listener::listen("127.0.0.1:11435");
  env_.set("TARNIK_HOST", std::nullopt);
  auto got = configureEndpoint(false);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_NE(*got, "11435");
  EXPECT_EQ(published(), "http://127.0.0.1:" + *got);
}

TEST_F(Endpoint, ExposedProbeBindsAllInterfacesButPublishesLoopback) {
  // A listener on another loopback address leaves 127.0.0.1 free but not 0.0.0.0.
  auto held = http::Listener::listen("127.0.0.2:0");
  ASSERT_TRUE(held.has_value());
  std::string port = std::to_string(held->port());

  want(port);
  EXPECT_EQ(configureEndpoint(false).value(), port);

  // The first call has overwritten both variables; this puts the input back to TARNIK_HOST alone
  // before the exposed run.
  want(port);
  auto exposed = configureEndpoint(true);
  ASSERT_TRUE(exposed.has_value());
  EXPECT_NE(*exposed, port);
  EXPECT_EQ(published(), "http://127.0.0.1:" + *exposed);
}

TEST_F(Endpoint, UnreadableSettingsPublishNothing) {
  platform::TempDir dir;
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("file"), "x").has_value());
  // The database path goes through a regular file as if it were a folder, so the store cannot open
  // it and loading the settings fails.
  store::Store broken({.AppDataDir = dir.path(), .DBPath = dir.file("file/db.sqlite")});
  env_.set("VELUNOR_HOST", "unchanged");
  auto r = ConfigureDesktopEndpoint(broken);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("load settings: ")) << r.error().message();
  // A call that got as far as configureEndpoint would have replaced this marker value.
  EXPECT_EQ(platform::getEnv("VELUNOR_HOST"), "unchanged");
}

}  // namespace
}  // namespace velunor::server
