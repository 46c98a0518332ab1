/*
 * Checks the phone bridge helpers by plain calls, with no phone or network involved. Most tests
 * are tables of inputs and expected results, each row printed on failure so that it can be found.
 * The configured-model test starts from one fully paired configuration and changes single fields
 * to reach the fallbacks. The request test builds a conversation whose unwanted messages would
 * each show up if a filter rule were lost.
 */
#include "app/ui/providers/phone_bridge.hpp"

#include <gtest/gtest.h>

#include "api/types.hpp"
#include "app/store/live_config.hpp"

namespace velunor::ui {
namespace {

TEST(PhoneBridge, LoopbackHosts) {
  struct Case {
    const char* host;
    bool want;
  } cases[] = {
      {"", true},          {" [::1] ", true},      {"LocalHost", true},   {"127.8.9.10", true},
      {"::ffff:127.0.0.1", true}, {"192.168.1.5", false}, {"phone.lan", false}, {"::2", false},
      {"[]", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.want) << c.host;
}

// The unbracketed "fe80::1" must survive whole: splitting at its last colon would turn the final
// group into a port. Loopback rows expect an empty string, with or without a port.
TEST(PhoneBridge, RemoteHostOfAnAddress) {
  struct Case {
    const char* address;
    const char* want;
  } cases[] = {
      {"192.168.1.20:51234", "192.168.1.20"},
      {"[fe80::1]:8080", "fe80::1"},
      {"fe80::1", "fe80::1"},
      {" phone.lan ", "phone.lan"},
      {"127.0.0.1:5000", ""},
      {"[::1]", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(velunorConnectRemoteHost(c.address), c.want) << c.address;
}

// Covers each part that is rebuilt: a missing or foreign scheme becomes http, a missing port
// becomes 13940, and user info, path and query vanish. When both the reported host and the device
// address are loopback there is nothing to swap in, so the result is empty. The host keeps its
// capitals while the scheme is lower-cased.
TEST(PhoneBridge, ReportedBridgeURLsAreNormalised) {
  struct Case {
    const char* reported;
    const char* address;
    const char* want;
  } cases[] = {
      {"127.0.0.1:13940", "192.168.1.20:51234", "http://192.168.1.20:13940"},
      {"ftp://phone.lan", "", "http://phone.lan:13940"},
      {"HTTPS://Phone.lan:9000/bridge?x=1", "", "https://Phone.lan:9000"},
      {"http://user:pw@10.0.0.7:8000/path", "", "http://10.0.0.7:8000"},
      {"http://localhost:13940", "127.0.0.1:40000", ""},
      {"http://[::1]:7000", "[fe80::2]:50000", "http://[fe80::2]:7000"},
      {"   ", "192.168.1.20:1", ""},
      {"http://:9000", "192.168.1.20:1", ""},
      {"http://%zz", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalizeVelunorConnectDeviceBridgeURL(c.reported, c.address), c.want) << c.reported;
}

// In the row where both values are loopback, normalising the stored URL yields nothing, and the
// fallback then builds a URL from the address anyway. An address without a stored URL always gets
// the fixed bridge port, so 50000 does not appear in the result.
TEST(PhoneBridge, BridgeURLFallsBackToTheDeviceAddress) {
  struct Case {
    const char* stored;
    const char* address;
    const char* want;
  } cases[] = {
      {"http://192.168.1.20:13940/", "", "http://192.168.1.20:13940"},
      {"", "[fe80::1]:50000", "http://[fe80::1]:13940"},
      {"", "fe80::1", "http://[fe80::1]:13940"},
      {"", "127.0.0.1:40000", "http://127.0.0.1:13940"},  // the fallback does not test for loopback
      {"http://127.0.0.1:13940", "127.0.0.1:40000", "http://127.0.0.1:13940"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // A fresh configuration for each row keeps one row's values from reaching the next.
    store::VelunorConfig cfg;
    cfg.VelunorConnectDeviceBridgeURL = c.stored;
    cfg.VelunorConnectDeviceAddress = c.address;
    EXPECT_EQ(velunorConnectBridgeURL(cfg), c.want) << c.stored << " / " << c.address;
  }
}

// A configuration that passes the provider check. Each call returns a new value, so a test can
// alter its copy freely.
store::VelunorConfig pairedPhone() {
  store::VelunorConfig cfg;
  cfg.VelunorConnectEnabled = true;
  cfg.VelunorConnectStatus = "connected";
  cfg.VelunorConnectLocalLLMEnabled = true;
  cfg.VelunorConnectRuntimeReady = true;
  cfg.VelunorConnectDeviceBridgeURL = "http://192.168.1.20:13940";
  cfg.VelunorConnectSelectedMobileModel = "gemma-4-e4b";
  cfg.VelunorConnectDeviceName = "Pixel 9";
  return cfg;
}

TEST(PhoneBridge, TheConfiguredPhoneModel) {
  auto m = velunorConnectConfiguredModel(pairedPhone());
  // Stops the test here if there is no model, since the lines below dereference it.
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Model, "velunor-connect/gemma-4-e4b");
  EXPECT_EQ(m->Provider, "velunorconnect");
  EXPECT_EQ(m->DisplayName, "Velunor Connect Mobile");
  EXPECT_EQ(m->Description,
            "Use Gemma 4 E4B through Velunor Connect on Pixel 9. The desktop only offers this mobile model while the "
            "paired bridge is connected.");
  EXPECT_TRUE(m->Vision);
  EXPECT_FALSE(m->Cloud);

  // A blank device name and an id missing from the table reach both fallbacks in one go: "Paired
  // Android phone" and the label of the fallback row.
  auto cfg = pairedPhone();
  cfg.VelunorConnectDeviceName = "   ";
  cfg.VelunorConnectSelectedMobileModel = "tiny-phone-model";
  m = velunorConnectConfiguredModel(cfg);
  ASSERT_TRUE(m.has_value());
  EXPECT_NE(m->Description.find("Use Gemma 4 E2B through Velunor Connect on Paired Android phone."),
            std::string::npos);
  // The label reads "Gemma 4 E2B", whose own row supports images, but the fallback row does not.
  EXPECT_FALSE(m->Vision);

  // The loopback URL needs a device address to replace its host. With none set, no bridge URL
  // results and the phone is no longer offered as a model.
  cfg.VelunorConnectDeviceBridgeURL = "http://127.0.0.1:13940";  // and no address to reach it at
  EXPECT_FALSE(velunorConnectConfiguredModel(cfg).has_value());
}

// " GEMMA-4-E2B " shows that lookup ignores case and outer blanks. It shares its label with
// "other" but not its vision flag, which tells the real row from the fallback.
TEST(PhoneBridge, MobileModelLabelsAndVision) {
  struct Case {
    const char* id;
    const char* label;
    bool vision;
  } cases[] = {
      {"phi-4-mini", "Phi-4 Mini", false},    {" GEMMA-4-E2B ", "Gemma 4 E2B", true},
      {"gemma-4-12b", "Gemma 4 12B", true},   {"qwen2.5-0.5b", "Qwen2.5 0.5B", false},
      {"qwen2.5-1.5b", "Qwen2.5 1.5B", false}, {"other", "Gemma 4 E2B", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velunorConnectModelProfileLabel(c.id), c.label) << c.id;
    EXPECT_EQ(velunorConnectModelVision(c.id), c.vision) << c.id;
  }
}

// Limits above 3 reserve room for the dots: "hello world" at 10 keeps 7 bytes, "hello w". Limits
// up to 3 cut without dots, so "abc def" at 2 is "ab". In the last row 3 bytes would split the
// second "é", so only the first one, 2 bytes long, stays.
TEST(PhoneBridge, TrimTextCutsBytesOnCharacterBoundaries) {
  struct Case {
    std::string text;
    int max;
    std::string want;
  } cases[] = {
      {"  hello  ", 0, "hello"},
      {"hello", 5, "hello"},
      {"hello world", 8, "hello..."},
      {"hello world", 10, "hello w..."},
      {"abc def", 2, "ab"},
      {"a  b c", 6, "a  b c"},
      {"ab   cdef", 7, "ab..."},      // the cut is trimmed before the dots
      {"x\xC3\xA9y" "zzzz", 5, "x..."},  // "é" would be split at byte 2
      {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(velunorConnectTrimText(c.text, c.max), c.want) << c.text << " " << c.max;
}

api::Message msg(const char* role, std::string content) {
  api::Message m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

TEST(PhoneBridge, RequestKeepsTheFirstSystemAndLastUserMessage) {
  api::ChatRequest req;
  req.model = "velunor-connect/gemma-4-e2b";
  req.stream = false;
  req.tools.push_back(api::Tool{});
  // The blank system message must be skipped for "be brief" to count as the first. The blank
  // "USER" message at the end must likewise not replace the long one before it.
  req.messages = {msg("system", "  "), msg("System", "be brief"), msg("system", "second system"),
                  msg("user", "first"), msg("assistant", "answer"), msg("tool", "result"),
                  msg("user", std::string(1000, 'q')), msg("USER", "   ")};
  // Index 6 is the long user message, the one that survives, so the checks below prove that its
  // extras are cleared and not merely dropped with the message.
  req.messages[6].thinking = "hidden";
  req.messages[6].images.push_back(api::ImageData{});

  auto out = velunorConnectRequest(req);
  ASSERT_EQ(out.messages.size(), 2u);
  // The capital shows that the role was folded for matching only.
  EXPECT_EQ(out.messages[0].role, "System");
  EXPECT_EQ(out.messages[0].content, "be brief");
  // 1000 bytes exceed the 900-byte limit, so 897 are kept and three dots fill the rest.
  EXPECT_EQ(out.messages[1].content, std::string(897, 'q') + "...");
  EXPECT_TRUE(out.messages[1].thinking.empty());
  EXPECT_TRUE(out.messages[1].images.empty());
  EXPECT_TRUE(out.tools.empty());
  EXPECT_EQ(out.model, req.model);
  EXPECT_EQ(out.stream, std::optional<bool>(false));
  EXPECT_EQ(req.messages.size(), 8u);  // the request given stays as it was
  EXPECT_EQ(req.tools.size(), 1u);

  // With neither a system nor a user message nothing is kept, so the filler user message must
  // appear.
  api::ChatRequest onlyAssistant;
  onlyAssistant.messages = {msg("assistant", "hi")};
  auto cont = velunorConnectRequest(onlyAssistant);
  ASSERT_EQ(cont.messages.size(), 1u);
  EXPECT_EQ(cont.messages[0].role, "user");
  EXPECT_EQ(cont.messages[0].content, "Continue with the last request.");
}

}  // namespace
}  // namespace velunor::ui
