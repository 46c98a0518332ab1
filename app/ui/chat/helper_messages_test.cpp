/*
 * Checks the three message builders by splitting their text into lines and looking at the count,
 * the position and the opening words. Each test starts from a default configuration and changes a
 * few fields between calls, so later checks build on the values set earlier in the same test. A
 * new, moved or removed line in a builder shifts the counts and indexes here.
 */
#include "app/ui/chat/helper_messages.hpp"

#include <gtest/gtest.h>

#include "app/store/live_config.hpp"
#include "app/store/settings.hpp"
#include "base/text.hpp"

namespace velunor::ui {
namespace {

std::vector<std::string> lines(const std::string& s) { return base::split(s, "\n"); }

TEST(HelperAgents, GatedLines) {
  store::VelunorConfig cfg;
  auto minimal = lines(velunorHelperAgentsMessage(cfg));
  ASSERT_EQ(minimal.size(), 3u);
  EXPECT_TRUE(base::startsWith(minimal[0], "Task completion gate:"));
  EXPECT_TRUE(base::startsWith(minimal[1], "Form manager workflow:"));
  EXPECT_EQ(minimal[2], "Treat these helpers as built-in internal support arms for the current task. Use them quietly "
                     "without asking the user to choose them.");

  cfg.OpenRouterEnabled = true;
  cfg.OpenRouterAPIKey = "  ";
  cfg.OpenRouterImageModel = "img";
  cfg.OpenRouterVideoModel = "vid";
  cfg.TwilioEnabled = true;
  cfg.TwilioAccountSID = "AC1";
  // Still the three unconditional lines: the OpenRouter key is only spaces, and Twilio has an
  // account but no sender number.
  EXPECT_EQ(lines(velunorHelperAgentsMessage(cfg)).size(), 3u);  // blank key, no sender number

  cfg.OpenRouterAPIKey = "sk-secret-value";
  cfg.TwilioFromNumber = "+1555";
  cfg.GoogleAIEnabled = true;
  cfg.GoogleAIAPIKey = "g-secret";
  // The only Google model set, so that service adds one line and not three.
  cfg.GoogleAIMusicModel = "lyria";
  cfg.ThreeDEditorAgentEnabled = true;
  cfg.DeepResearchAgentEnabled = true;
  cfg.SandboxAgentEnabled = true;
  auto text = velunorHelperAgentsMessage(cfg);
  auto all = lines(text);
  // Three fixed lines, then one for research, one for the sandbox, three for the 3D editor, two
  // for OpenRouter, one for music and one for SMS: twelve in all.
  ASSERT_EQ(all.size(), 3u + 1 + 1 + 3 + 2 + 1 + 1);
  EXPECT_TRUE(base::startsWith(all[0], "Deep research helper"));
  EXPECT_TRUE(base::startsWith(all[1], "Task completion gate:"));
  EXPECT_TRUE(base::startsWith(all[2], "Sandbox helper"));
  EXPECT_NE(all[3].find("velunor_3d_image_maker"), std::string::npos);
  // The 3D editor fills indexes 3 to 5, which puts the form line at 6.
  EXPECT_TRUE(base::startsWith(all[6], "Form manager workflow:"));
  EXPECT_NE(all[7].find("kind=image"), std::string::npos);
  EXPECT_NE(all[8].find("kind=video"), std::string::npos);
  EXPECT_NE(all[9].find("kind=music"), std::string::npos);
  EXPECT_NE(all[10].find("send_sms"), std::string::npos);
  EXPECT_EQ(text.find("sk-secret-value"), std::string::npos);
  EXPECT_EQ(text.find("g-secret"), std::string::npos);
  EXPECT_EQ(text.find("AC1"), std::string::npos);
}

TEST(BusinessProfile, Details) {
  store::VelunorConfig cfg;
  cfg.BusinessProfile.Website = "https://shop.example";
  // A filled-in website is not enough while the mode is off.
  EXPECT_EQ(velunorBusinessProfileMessage(cfg), "");
  cfg.BusinessProfileEnabled = true;
  auto l = lines(velunorBusinessProfileMessage(cfg));
  // Three introductory lines and the single detail, which is therefore at index 3.
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[3], "Business website: https://shop.example");
  cfg.BusinessProfile.Name = " ";
  l = lines(velunorBusinessProfileMessage(cfg));
  ASSERT_EQ(l.size(), 5u);
  // The stored space follows the one in the label, hence two. The name comes ahead of the website
  // and takes over index 3.
  EXPECT_EQ(l[3], "Business name:  ");
  // Clears the details but leaves the mode on, which is the second way to an empty message.
  cfg.BusinessProfile = {};
  EXPECT_EQ(velunorBusinessProfileMessage(cfg), "");
}

TEST(DevHosting, SharingLines) {
  store::VelunorConfig cfg;
  store::Settings s;
  cfg.WorldwideShareEnabled = true;
  auto l = lines(velunorDevHostingSystemMessage(cfg, s));
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0], "Velunor dev host LAN sharing is currently disabled.");
  EXPECT_TRUE(base::startsWith(l[1], "Local dev previews are not exposed"));
  EXPECT_NE(l[2].find("shareWorldwide=true"), std::string::npos);
  // Both switches are now the reverse of the first half, so each wording is seen once.
  s.Expose = true;
  cfg.WorldwideShareEnabled = false;
  l = lines(velunorDevHostingSystemMessage(cfg, s));
  EXPECT_EQ(l[0], "Velunor dev host LAN sharing is currently enabled.");
  EXPECT_NE(l[1].find("shareOverNetwork=true"), std::string::npos);
  EXPECT_TRUE(base::startsWith(l[2], "Worldwide sharing is disabled"));
}

}  // namespace
}  // namespace velunor::ui
