/*
 * Checks the wording and the line counts of the plugin system messages. The first test hands
 * settings records straight to the field and summary functions. The next two fill a config in
 * memory, build the whole message and look at its lines. The last one reads /use lines out of a
 * chat and then, separately, turns a list of ids into the message for selected plugins. The
 * expected line counts are sums with one term per block, so a line added to or dropped from a
 * block means changing that block's term.
 */
#include "app/ui/chat/plugin_messages.hpp"

#include <gtest/gtest.h>

#include "app/store/live_config.hpp"
#include "app/store/records.hpp"
#include "app/store/settings.hpp"
#include "base/text.hpp"

namespace velunor::ui {
namespace {

using store::VelunorPluginSettings;

std::vector<std::string> lines(const std::string& s) { return base::split(s, "\n"); }

// Counts lines, not occurrences: the bool adds 0 or 1, so a phrase found twice on one line counts
// once. An expected 1 therefore also shows that no second line repeats the phrase.
size_t countWith(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (const auto& l : lines(text)) n += base::contains(l, part);
  return n;
}

// The customname extra alone is enough for the summaries to say "custom plugin". Configured keeps
// its default, so a test that wants a configured profile has to set it.
VelunorPluginSettings custom(std::string name) {
  VelunorPluginSettings p;
  p.Extras["customname"] = std::move(name);
  return p;
}

TEST(PluginFields, SummariesAndCards) {
  // Six entries go in and four come out: "1. ", "- " and the bare "4 " are stripped, the entries
  // are joined with commas, and five and six are dropped.
  EXPECT_EQ(compactPluginField("1. one\n2. two\r\n- three\n4 four\n5. five\n6. six"), "one, two, three, four");
  // A number with no text behind it is content, not a list marker, so it stays.
  EXPECT_EQ(compactPluginField(" 12. "), "12.");
  EXPECT_EQ(compactPluginField("   "), "");

  VelunorPluginSettings empty;
  EXPECT_EQ(velunorPluginConfiguredSummary("notion", empty), "notion: configured");
  VelunorPluginSettings oneExtra;
  oneExtra.Extras["region"] = "eu";
  // A blank extra counts as not saved: only region may be named in the summary.
  oneExtra.Extras["blank"] = "  ";
  EXPECT_EQ(velunorPluginConfiguredSummary("notion", oneExtra), "notion: extra fields saved (region)");
  // The finance profile text appears even for empty settings, so the plain "configured" wording is
  // not used for this id.
  EXPECT_EQ(velunorPluginConfiguredSummary("financial-datasets", empty), "financial-datasets: finance dataset access profile");
  VelunorPluginSettings fin;
  fin.APIKey = "k";
  fin.ProjectID = "AAPL";
  EXPECT_EQ(velunorPluginConfiguredSummary("financial-datasets", fin),
            "financial-datasets: project/site id saved; credentials saved; finance dataset access profile; api key "
            "saved; watchlist/research scope saved");
  VelunorPluginSettings cctv;
  cctv.CameraName = "porch";
  cctv.ZoneName = "door";
  EXPECT_EQ(velunorPluginConfiguredSummary("live-cctv", cctv), "live-cctv: camera name saved; watch zone saved");
  // The same record under another id still reports the camera, but the watch zone belongs to
  // live-cctv alone.
  EXPECT_EQ(velunorPluginConfiguredSummary("other", cctv), "other: camera name saved");

  // The padded name and description must come out trimmed. The capabilities mix numbered lines
  // with a comma list and flatten to "layouts, fonts, colours" on the card, while the summary only
  // says they are saved.
  auto c = custom(" Poster Bot ");
  c.Extras["customdescription"] = " Makes posters ";
  c.Extras["customcapabilities"] = "1. layouts\n2. fonts, colours";
  c.Extras["customcategory"] = "Design";
  c.Extras["customtoolflow"] = "- open\n- edit\n- export";
  c.Extras["customicon"] = "data:image/png;base64,xx";
  c.Password = "pw";
  EXPECT_EQ(velunorPluginConfiguredSummary("poster-bot", c),
            "Poster Bot (custom plugin) - Makes posters - capabilities saved - tool flow saved - custom icon saved - "
            "credentials saved");
  EXPECT_EQ(velunorCustomPluginSummary("poster-bot", c),
            "Poster Bot | category: Design | purpose: Makes posters | capabilities: layouts, fonts, colours | tool "
            "flow: open, edit, export | custom icon: saved");
}

TEST(PluginMessage, Classification) {
  store::VelunorConfig cfg;
  store::Settings s;
  EXPECT_EQ(velunorPluginSystemMessage(cfg, s), "");

  // Listed-only plugins: the library block, the Sample Data line and the MCP-off line.
  cfg.EnabledPlugins = {"notion", "figma-code-connect"};
  auto listed = lines(velunorPluginSystemMessage(cfg, s));
  // Five library lines and two single ones leave no room for a guidance-only or connector-ready
  // line, so listed-only plugins get neither.
  ASSERT_EQ(listed.size(), 5u + 1 + 1);
  EXPECT_EQ(listed[0], "Enabled Velunor plugin library: notion, figma-code-connect.");
  EXPECT_TRUE(base::startsWith(listed[5], "The Sample Data plugin is not enabled"));
  EXPECT_TRUE(base::startsWith(listed[6], "MCP is currently turned off"));

  // An enabled plugin without settings: connector-ready with MCP, guidance-only without.
  cfg.EnabledPlugins = {"acme-crm"};
  auto off = velunorPluginSystemMessage(cfg, s);
  EXPECT_EQ(countWith(off, "Guidance-only plugins: acme-crm."), 1u);
  EXPECT_EQ(countWith(off, "Connector-ready"), 0u);
  EXPECT_EQ(countWith(off, "Configured plugin profiles"), 0u);
  // Nothing but this switch changes between the two messages, so the move from one group to the
  // other is due to MCP alone.
  s.MCPEnabled = true;
  auto mcp = velunorPluginSystemMessage(cfg, s);
  EXPECT_EQ(countWith(mcp, "Connector-ready plugins: acme-crm. MCP is on"), 1u);
  EXPECT_EQ(countWith(mcp, "Guidance-only"), 0u);
  EXPECT_EQ(countWith(mcp, "MCP is currently turned off"), 0u);

  // Custom plugins are guidance-only whatever the switch; configured ones are also listed as such.
  cfg.EnabledPlugins = {"poster-bot", "game-studio", "notion", "rea"};
  auto bot = custom("Poster Bot");
  // This flag puts Poster Bot among the configured profiles. My Notes has a custom name too, but
  // without the flag it is missing from that line.
  bot.Configured = true;
  cfg.PluginSettings["poster-bot"] = bot;
  cfg.PluginSettings["notion"] = custom("My Notes");  // listed-only keeps its group, shows its name
  VelunorPluginSettings rea;
  rea.Extras["targetpath"] = " /srv/app.bin ";  // the store keeps extras keys lower-cased
  cfg.PluginSettings["rea"] = rea;
  auto text = velunorPluginSystemMessage(cfg, s);
  auto l = lines(text);
  EXPECT_EQ(l[0], "Enabled Velunor plugin library: Poster Bot, game-studio, My Notes, rea.");
  EXPECT_EQ(countWith(text, "npx --no rea-agents --help"), 1u);
  EXPECT_EQ(countWith(text, "User-saved default REA target path: /srv/app.bin. Treat it only"), 1u);
  EXPECT_EQ(countWith(text, "Built-in plugins you can actively use right now through Velunor tools and guidance: game-studio."), 1u);
  EXPECT_EQ(countWith(text, "Configured plugin profiles: Poster Bot."), 1u);
  EXPECT_EQ(countWith(text, "Configured plugin details available to you: Poster Bot (custom plugin)."), 1u);
  EXPECT_EQ(countWith(text, "Named custom plugin helpers you should actively remember in this chat: Poster Bot, My Notes."), 1u);
  EXPECT_EQ(countWith(text, "Enabled custom plugin cards available to you: Poster Bot."), 1u);
  // MCP is still on from the case above, so finding rea here shows that the switch does not make
  // it connector-ready.
  EXPECT_EQ(countWith(text, "Guidance-only plugins: Poster Bot, rea."), 1u);
  // library 5, REA 5, built-in 2, configured 3, Sample Data missing 1, custom 5, guidance-only 2.
  EXPECT_EQ(l.size(), 5u + 5 + 2 + 3 + 1 + 5 + 2);
}

TEST(PluginMessage, FixedBlocks) {
  store::VelunorConfig cfg;
  store::Settings s;
  s.MCPEnabled = true;
  cfg.EnabledPlugins = {"pexels", "freesound", "onedrive", "stripe", "shopify", "website-development", "zapier",
                        "expedia-travel", "outlook", "smtp-mail", "slack", "financial-datasets", "sample-data"};
  cfg.SampleDataMusicEnabled = true;
  auto text = velunorPluginSystemMessage(cfg, s);
  EXPECT_EQ(countWith(text, "Sample Data plugin guidance: Velunor may use only these bundled asset categories right now: music tracks."), 1u);
  EXPECT_EQ(countWith(text, std::string(kTravelAffiliateBaseURL)), 1u);
  // Both outlook and smtp-mail are enabled, yet the inbox tool is named on one line: the two share
  // a single mail block.
  EXPECT_EQ(countWith(text, "read_email_inbox"), 1u);
  // library 5, built-in 2, connector-ready 2, finance 2, pexels 4, freesound 6, onedrive 3, stripe 3, shopify 3,
  // website 6, zapier 2, expedia 4, mail 3, sample data 3, slack 3.
  EXPECT_EQ(lines(text).size(), 5u + 2 + 2 + 2 + 4 + 6 + 3 + 3 + 3 + 6 + 2 + 4 + 3 + 3 + 3);
  // The plugin itself stays enabled; with its music switch off too, the block says that no
  // category is left.
  cfg.SampleDataMusicEnabled = false;
  EXPECT_EQ(countWith(velunorPluginSystemMessage(cfg, s), "all its asset categories are off"), 1u);
}

TEST(PluginSelection, UseLines) {
  store::VelunorConfig cfg;
  cfg.EnabledPlugins = {"poster-bot", "pexels", "slack"};
  cfg.PluginSettings["poster-bot"] = custom("Poster Bot");
  VelunorPluginSettings px;
  px.APIKey = "secret";
  cfg.PluginSettings["pexels"] = px;
  store::Chat chat;
  store::Message u1, a1, u2;
  u1.Role = "User";
  // Line by line: a match despite case, indent and the text after the colon; no name; no space
  // after /use; a name that is not enabled; and a match despite extra spaces. Only the first and
  // the last select a plugin.
  u1.Content = "  /USE poster BOT: make it bold\n/use\n/usepexels\n/use nothing-here\n/use  pexels ";
  a1.Role = "assistant";
  // slack is enabled, so only the assistant role keeps this line from selecting it.
  a1.Content = "/use slack";
  u2.Role = "user";
  // Repeats a plugin already selected, which must not add a second poster-bot to the result.
  u2.Content = "/use Poster Bot";
  chat.Messages = std::vector<store::Message>{u1, a1, u2};
  auto ids = velunorSelectedPluginIDsFromChat(&chat, cfg);
  EXPECT_EQ(ids, (std::vector<std::string>{"poster-bot", "pexels"}));
  EXPECT_TRUE(velunorSelectedPluginIDsFromChat(nullptr, cfg).empty());

  EXPECT_EQ(velunorSelectedPluginsSystemMessage({}, cfg), "");
  // The ids are passed in directly, so slack can appear although the chat above did not select it.
  // Without settings it shows as its bare id, and for pexels the text says that credentials are
  // saved without showing the key.
  EXPECT_EQ(velunorSelectedPluginsSystemMessage({"poster-bot", "pexels", "slack"}, cfg),
            "The user explicitly selected these plugins for this task with /use directives: Poster Bot, pexels, slack. "
            "Treat those selected plugins as active task instructions, not decorative text. Use them together when "
            "they fit the request. If one selected plugin is for visuals and another is for audio or automation, "
            "combine them in the same workflow instead of only following the first one. Selected plugin details for "
            "this task: Poster Bot (custom plugin) || pexels: credentials saved || slack.");
}

}  // namespace
}  // namespace velunor::ui
