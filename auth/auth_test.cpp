#include "auth/auth.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "auth/openssh.hpp"
#include "auth/testkey.hpp"
#include "base/text.hpp"
#include "envconfig/envtest.hpp"
#include "platform/fs.hpp"

namespace velunor::auth {
namespace {

namespace fs = std::filesystem;

class KeyTest : public envconfig::testing::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    set("LOCALAPPDATA", tmp.file("appdata"));
    set("HOME", tmp.file("home"));
    fs::create_directories(dataKey().substr(0, dataKey().rfind('/')));
    fs::create_directories(homeKey().substr(0, homeKey().rfind('/')));
  }
  std::string dataKey() const { return tmp.file("appdata") + "/Velunor AI/id_ed25519"; }
  std::string homeKey() const { return tmp.file("home") + "/.tarnik/id_ed25519"; }
  void isolate() { set("VELUNOR_ISOLATED_RUNTIME", "1"); }
  // The "type blob" part of the .pub file ssh-keygen wrote.
  static std::string keygenPublicLine(const std::string& keyPath) {
    auto pub = platform::readFile(keyPath + ".pub");
    auto fields = base::split(base::trim(*pub), " ");
    return fields.at(0) + " " + fields.at(1);
  }

  platform::TempDir tmp;
};

TEST_F(KeyTest, PathFollowsTheMode) {
  EXPECT_EQ(PrivateKeyPath().value(), homeKey());
  isolate();
  EXPECT_EQ(PrivateKeyPath().value(), dataKey());
  // Isolated with no key anywhere: the read path is still the data-directory one.
  EXPECT_EQ(PrivateKeyReadPath().value(), dataKey());
}

TEST_F(KeyTest, IsolatedFallsBackToTheHomeKeyForSigningAndPublicKey) {
  isolate();
  ASSERT_TRUE(testing::makeKey(homeKey()));
  EXPECT_EQ(PrivateKeyReadPath().value(), homeKey());
  EXPECT_EQ(GetPublicKey().value(), keygenPublicLine(homeKey()));
  auto sig = Sign(base::Context::background(), "GET,/x?ts=1");
  ASSERT_TRUE(sig) << sig.error().message();
  EXPECT_TRUE(testing::verifySignatureText(*sig, "GET,/x?ts=1"));

  // A key in the data directory wins once it exists, and is picked up without a restart.
  ASSERT_TRUE(testing::makeKey(dataKey()));
  EXPECT_EQ(PrivateKeyReadPath().value(), dataKey());
  EXPECT_EQ(GetPublicKey().value(), keygenPublicLine(dataKey()));
}

TEST_F(KeyTest, MissingKeyIsLoggedAndNamesTheIsolatedPath) {
  isolate();
  auto pub = GetPublicKey();
  ASSERT_FALSE(pub);
  EXPECT_TRUE(pub.error().is(base::ErrorKind::NotFound));
  EXPECT_TRUE(base::contains(pub.error().message(), dataKey())) << pub.error().message();
  EXPECT_FALSE(base::contains(pub.error().message(), homeKey()));
  auto sig = Sign(base::Context::background(), "m");
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error().message(), pub.error().message());
  ASSERT_EQ(logLines.size(), 2u);
  EXPECT_TRUE(base::contains(logLines[0], "level=INFO"));
  EXPECT_TRUE(base::contains(logLines[0], "Failed to load private key: open " + dataKey()));
}

TEST_F(KeyTest, SignatureIsDeterministicAndCarriesThePublicBlob) {
  ASSERT_TRUE(testing::makeKey(homeKey()));
  auto line = GetPublicKey().value();
  EXPECT_EQ(line, keygenPublicLine(homeKey()));
  ASSERT_TRUE(base::startsWith(line, "ssh-ed25519 "));
  EXPECT_EQ(line.size(), 12u + 68u);

  const std::string message = "POST,/api/chat?ts=1700000000";
  auto a = Sign(base::Context::background(), message).value();
  auto b = Sign(base::Context::background(), message).value();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 157u);
  EXPECT_EQ(a.substr(0, a.find(':')), line.substr(12));
  EXPECT_TRUE(testing::verifySignatureText(a, message));
  EXPECT_FALSE(testing::verifySignatureText(a, message + "0"));
}

TEST_F(KeyTest, UnusableKeysAreParseErrorsWithoutLogLines) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"encrypted", [](const std::string& p) { ASSERT_TRUE(testing::makeKey(p, "ed25519", "secret words")); }},
      {"ecdsa", [](const std::string& p) { ASSERT_TRUE(testing::makeKey(p, "ecdsa")); }},
      {"not a key", [](const std::string& p) { ASSERT_TRUE(platform::writeFileAtomic(p, "hello\n")); }},
      {"other PEM", [](const std::string& p) {
         ASSERT_TRUE(platform::writeFileAtomic(p, "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n"));
       }},
      {"corrupt", [](const std::string& p) {
         ASSERT_TRUE(testing::makeKey(p));
         auto text = platform::readFile(p).value();
         std::string body;
         for (auto& l : base::split(text, "\n"))
           if (!l.empty() && l[0] != '-') body += l;
         auto raw = base::base64::decode(body).value();
         raw[raw.size() - 60] ^= 0x55;  // inside the private seed
         ASSERT_TRUE(platform::writeFileAtomic(p, "-----BEGIN OPENSSH PRIVATE KEY-----\n" + base::base64::encode(raw) +
                                                      "\n-----END OPENSSH PRIVATE KEY-----\n"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(homeKey());
    fs::remove(homeKey() + ".pub");
    c.make(homeKey());
    logLines.clear();
    auto pub = GetPublicKey();
    ASSERT_FALSE(pub);
    EXPECT_TRUE(pub.error().is(base::ErrorKind::Parse)) << pub.error().message();
    auto sig = Sign(base::Context::background(), "m");
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error().message(), pub.error().message());
    EXPECT_TRUE(logLines.empty());
  }
}

TEST(OpenSSHTest, ErrorTexts) {
  EXPECT_EQ(ParsePrivateKey("junk").error().message(), "ssh: no key found");
  EXPECT_EQ(ParsePrivateKey("-----BEGIN EC PRIVATE KEY-----\nAA==\n-----END EC PRIVATE KEY-----\n").error().message(),
            "ssh: unsupported key type \"EC PRIVATE KEY\"");
  platform::TempDir tmp;
  ASSERT_TRUE(testing::makeKey(tmp.file("k"), "ed25519", "pw"));
  EXPECT_EQ(ParsePrivateKey(platform::readFile(tmp.file("k")).value()).error().message(),
            "ssh: this private key is passphrase protected");
  ASSERT_TRUE(testing::makeKey(tmp.file("e"), "ecdsa"));
  EXPECT_EQ(ParsePrivateKey(platform::readFile(tmp.file("e")).value()).error().message(),
            "ssh: unsupported key type \"ecdsa-sha2-nistp256\"");
}

}  // namespace
}  // namespace velunor::auth
