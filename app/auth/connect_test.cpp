/*
 * Checks the connect link from both sides: BuildConnectURL runs against a temporary data folder,
 * with and without a key file in it, and connectURL gets fixed inputs whose exact output is known.
 */
#include "app/auth/connect.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "auth/auth.hpp"
#include "auth/testkey.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "envconfig/envtest.hpp"
#include "net/http/url.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::appauth {
namespace {

class ConnectTest : public envconfig::testing::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    set("VELUNOR_ISOLATED_RUNTIME", "1");
    set("LOCALAPPDATA", tmp.path());
    // The folder is made without a key in it: the first test adds one, the second relies on its
    // absence.
    std::filesystem::create_directories(tmp.file("Velunor AI"));
  }
  platform::TempDir tmp;
};

TEST_F(ConnectTest, LinkCarriesHostNameAndWholePublicKeyLine) {
  ASSERT_TRUE(auth::testing::makeKey(tmp.file("Velunor AI/id_ed25519")));
  auto link = BuildConnectURL("https://site.example");
  ASSERT_TRUE(link) << link.error().message();
  auto u = http::parseURL(*link).value();
  EXPECT_EQ(u.path, "/connect");
  EXPECT_EQ(u.queryValue("name"), platform::hostName());
  EXPECT_EQ(u.queryValue("launch"), "true");
  auto key = u.queryValue("key");
  // Padding would show as '='. The decode below then proves that the key line came through whole.
  EXPECT_EQ(key.find('='), std::string::npos);
  EXPECT_EQ(base::base64::decode(key, base::base64::RawURLEncoding).value(), auth::GetPublicKey().value());
}

TEST_F(ConnectTest, MissingKeyIsWrapped) {
  auto link = BuildConnectURL("https://site.example");
  ASSERT_FALSE(link);
  EXPECT_TRUE(base::startsWith(link.error().message(), "failed to get public key: open "));
  EXPECT_TRUE(link.error().is(base::ErrorKind::NotFound));
}

TEST(ConnectURLTest, EscapesTheNameAndKeepsTheBase) {
  // Bytes 0xfb 0xff encode to "-_" in the URL-safe alphabet.
  EXPECT_EQ(connectURL("https://s.example/", "my pc/ä", "\xfb\xff"),
            "https://s.example//connect?name=my+pc%2F%C3%A4&key=-_8&launch=true");
  // "k" is the byte 0x6b, which padded base64 would write as "aw=="; an empty name still keeps its
  // parameter.
  EXPECT_EQ(connectURL("https://s.example", "", "k"), "https://s.example/connect?name=&key=aw&launch=true");
}

}  // namespace
}  // namespace velunor::appauth
