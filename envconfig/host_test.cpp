#include <optional>
#include <string>

#include "envconfig/envconfig.hpp"
#include "envconfig/envtest.hpp"

namespace velunor::envconfig {
namespace {

using testing::EnvTest;

struct HostCase {
  std::optional<std::string> value;  // TARNIK_HOST; nullopt = unset
  std::string scheme, host, path;
  std::string connectable;  // ConnectableHost's host
  bool warns = false;
};

class HostTest : public EnvTest {};

TEST_F(HostTest, AddressForms) {
  const HostCase cases[] = {
      {std::nullopt, "http", "127.0.0.1:11434", "", "127.0.0.1:11434"},
      {"", "http", "127.0.0.1:11434", "", "127.0.0.1:11434"},
      {"0.0.0.0", "http", "0.0.0.0:11434", "", "127.0.0.1:11434"},
      {"::", "http", "[::]:11434", "", "[::1]:11434"},
      {"0.0.0.0:9000", "http", "0.0.0.0:9000", "", "127.0.0.1:9000"},
      {"::ffff:0.0.0.0", "http", "0.0.0.0:11434", "", "127.0.0.1:11434"},
      {"[::ffff:127.0.0.1]", "http", "127.0.0.1:11434", "", "127.0.0.1:11434"},
      {"[0:0::0]", "http", "[::]:11434", "", "[::1]:11434"},
      {"example.com", "http", "example.com:11434", "", "example.com:11434"},
      {"http://example.com", "http", "example.com:80", "", "example.com:80"},
      {"https://example.com", "https", "example.com:443", "", "example.com:443"},
      {"ftp://example.com", "ftp", "example.com:11434", "", "example.com:11434"},
      {"HTTP://example.com", "HTTP", "example.com:11434", "", "example.com:11434"},
      {"[::1]:8080", "http", "[::1]:8080", "", "[::1]:8080"},
      {"[::1]", "http", "[::1]:11434", "", "[::1]:11434"},
      {"::1", "http", "[::1]:11434", "", "[::1]:11434"},
      {"example.com/api", "http", "example.com:11434", "api", "example.com:11434"},
      {"https://example.com:8443/a/b", "https", "example.com:8443", "a/b", "example.com:8443"},
      {"\"http://example.com:1234\"", "http", "example.com:1234", "", "example.com:1234"},
      {"  'example.com:5'  ", "http", "example.com:5", "", "example.com:5"},
      {"tarnik.com", "https", "tarnik.com:443", "", "tarnik.com:443"},
      {"tarnik.com:8080", "http", "tarnik.com:8080", "", "tarnik.com:8080"},
      {"tarnik.com/api", "http", "tarnik.com:11434", "api", "tarnik.com:11434"},
      {"example.com:+80", "http", "example.com:80", "", "example.com:80"},
      {"example.com:65535", "http", "example.com:65535", "", "example.com:65535"},
      {":8080", "http", ":8080", "", ":8080"},
      {"example.com:99999", "http", "example.com:11434", "", "example.com:11434", true},
      {"http://example.com:99999", "http", "example.com:80", "", "example.com:80", true},
      {"example.com:-1", "http", "example.com:11434", "", "example.com:11434", true},
      {"example.com:", "http", "example.com:11434", "", "example.com:11434", true},
      {"example.com:http", "http", "example.com:11434", "", "example.com:11434", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    set("TARNIK_HOST", c.value);
    logLines.clear();
    URL u = Host();
    EXPECT_EQ(u.Scheme, c.scheme);
    EXPECT_EQ(u.Host, c.host);
    EXPECT_EQ(u.Path, c.path);
    EXPECT_EQ(ConnectableHost().Host, c.connectable);
    if (c.warns) {
      EXPECT_NE(allLog().find("invalid port, using default"), std::string::npos) << allLog();
    } else {
      EXPECT_TRUE(logLines.empty()) << allLog();
    }
  }
}

TEST_F(HostTest, InvalidPortWarningNamesPortAndDefault) {
  set("TARNIK_HOST", "https://example.com:70000");
  EXPECT_EQ(Host().String(), "https://example.com:443");
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_NE(logLines[0].find("level=WARN"), std::string::npos);
  EXPECT_NE(logLines[0].find("msg=\"invalid port, using default\" port=70000 default=443"), std::string::npos)
      << logLines[0];
}

TEST_F(HostTest, URLText) {
  set("TARNIK_HOST", "example.com:1/api/x");
  EXPECT_EQ(Host().String(), "http://example.com:1/api/x");
  EXPECT_EQ((URL{"https", "h:1", "/p", "a=b"}).String(), "https://h:1/p?a=b");
}

struct ExternalCase {
  std::optional<std::string> value;  // VELUNOR_EXTERNAL_TARNIK_HOST
  std::string text;                  // String() of the result
};

TEST_F(HostTest, ExternalRunnerAddress) {
  const ExternalCase cases[] = {
      {std::nullopt, "http://127.0.0.1:11434"},
      {"   ", "http://127.0.0.1:11434"},
      {"10.0.0.5", "http://10.0.0.5:11434"},
      {" 10.0.0.5:8000 ", "http://10.0.0.5:8000"},
      {"gpu-box", "http://gpu-box:11434"},
      {"HTTPS://gpu-box", "https://gpu-box:11434"},
      {"https://gpu-box:99999/base?x=1", "https://gpu-box:99999/base?x=1"},
      {"http://gpu-box:", "http://gpu-box:11434"},
      {"[::1]", "http://[::1]:11434"},
      {"http://[fe80::1]:90", "http://[fe80::1]:90"},
      {"http://user:secret@gpu-box", "http://gpu-box:11434"},
      {"http://gpu-box/#frag", "http://gpu-box:11434/"},
      // Unusable values all give the default.
      {"ftp://gpu-box", "http://127.0.0.1:11434"},
      {"http://:8080", "http://127.0.0.1:11434"},
      {"http://gpu-box:80a", "http://127.0.0.1:11434"},
      {"http://gpu box", "http://127.0.0.1:11434"},
      {"http://[::1", "http://127.0.0.1:11434"},
      {"http://gpu-box/%zz", "http://127.0.0.1:11434"},
      {"'http://gpu-box'", "http://127.0.0.1:11434"},
      {"1http://gpu-box", "http://127.0.0.1:11434"},
      {"http:gpu-box", "http://127.0.0.1:11434"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    set("VELUNOR_EXTERNAL_TARNIK_HOST", c.value);
    EXPECT_EQ(ExternalTarnikHost().String(), c.text);
  }
  EXPECT_TRUE(logLines.empty()) << allLog();
}

TEST_F(HostTest, ExternalRunnerSurvivesConfiguration) {
  set("TARNIK_HOST", "192.168.1.20");
  ConfigureVelunorEnvironment("/opt/velunor/velunor-ai-app");
  EXPECT_EQ(ExternalTarnikHost().String(), "http://192.168.1.20:11434");
  EXPECT_EQ(Host().String(), "http://127.0.0.1:11435");
  EXPECT_EQ(ConnectableHost().String(), "http://127.0.0.1:11435");
}

}  // namespace
}  // namespace velunor::envconfig
