/*
 * Turns the plugin configuration into text for the assistant's system messages and finds which
 * plugins the user picked with "/use" lines in a chat. The main message sorts the enabled plugins
 * into readiness groups, describes saved settings through the summary functions and adds guidance
 * for particular plugins. The selection goes in two steps: the ids are first collected from the
 * messages, then passed on to be worded as a second system message. Results depend on the
 * arguments alone; the only state at file level is two constant id sets. Stored API keys and
 * passwords are tested for being blank, but their values are not written into any text here.
 */
#include "app/ui/chat/plugin_messages.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "app/store/live_config.hpp"
#include "app/store/records.hpp"
#include "app/store/settings.hpp"
#include "base/text.hpp"

namespace velunor::ui {

namespace {

using store::VelunorPluginSettings;
using Lines = std::vector<std::string>;

// Ids that the system message names in its opening list but puts in none of the readiness groups.
// This set is tested before the others, so an id added here loses its readiness line, its
// configured details and, if it has a custom name, its card. The transparent comparator
// std::less<> lets callers look up a string_view without building a string.
const std::set<std::string, std::less<>> kListedOnlyPlugins = {
    "netlify",         "notion",          "life-science-research", "chatgpt-apps",     "cli-creator",
    "figma-code-connect", "figma-design-rules", "figma-generate-screens", "figma-generate-library",
    "figma-implement-design", "openai-docs", "docx-workflows",     "frontend-skill",   "github-address-comments",
    "github-fix-ci",   "jupyter-notebook", "pdf-workflows",        "playwright-skill", "playwright-interactive",
    "screenshot-capture", "security-best-practices", "security-ownership-map", "security-threat-model",
    "speech-studio",   "transcribe-audio", "winui-app",            "yeet-pr-flow"};

// Ids reported as usable at once, whatever the MCP setting. They skip the configured group too, so
// settings saved for one of them are not summarised in the main system message.
const std::set<std::string, std::less<>> kBuiltInPlugins = {
    "game-studio",       "build-ios-apps", "build-macos-apps", "build-web-apps", "website-development",
    "test-android-apps", "excel",          "aspnet-core",      "develop-web-game", "sora-video"};

bool blank(const std::string& s) { return base::isBlank(s); }

// An absent key and an empty value look the same to callers, which is why they test the result for
// blankness and not the map for the key. The result is a copy, so it may outlive the settings.
std::string extra(const VelunorPluginSettings& p, const std::string& key) {
  auto it = p.Extras.find(key);
  return it == p.Extras.end() ? std::string() : it->second;
}

// A non-blank "customname" is what makes a plugin custom; there is no separate flag. True also
// proves that the id has a settings entry, and the system message relies on this when it
// dereferences its iterator.
bool isCustom(const std::string& id, const PluginSettingsMap& settings) {
  auto it = settings.find(id);
  return it != settings.end() && !blank(extra(it->second, "customname"));
}

// Strips the leading list marks (hyphens, digits, full stops, spaces) of a list item, then trims.
std::string listItem(std::string_view piece) {
  size_t i = 0;
  while (i < piece.size() && std::string_view("-0123456789. ").find(piece[i]) != std::string_view::npos) ++i;
  return base::trim(piece.substr(i));
}

// Splits at any single byte of seps and drops empty pieces, so "a\r\nb" split at "\n\r" gives "a"
// and "b" with nothing between. The pieces are copies and not views, which lets callers pass a
// temporary string.
std::vector<std::string> splitAny(std::string_view text, std::string_view seps) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs one step past the last byte so that the end of the text closes the final piece. The end
  // test has to come first in the condition below, or text[i] would read out of range.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || seps.find(text[i]) != std::string_view::npos) {
      if (i > start) out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Each argument becomes one line of the message. Adjacent string literals merge into one argument,
// so the commas in the calls decide where lines end: a lost comma joins two instructions into one
// line.
void add(Lines& out, std::initializer_list<std::string_view> lines) {
  for (auto l : lines) out.emplace_back(l);
}

}  // namespace

const std::set<std::string, std::less<>>& velunorListedOnlyPluginIDs() { return kListedOnlyPlugins; }
const std::set<std::string, std::less<>>& velunorBuiltInPluginIDs() { return kBuiltInPlugins; }

// The trimmed custom name if there is one, otherwise the id unchanged, so an unknown id is still
// shown as something.
std::string velunorPluginDisplayName(const std::string& id, const PluginSettingsMap& settings) {
  auto it = settings.find(id);
  if (it != settings.end()) {
    auto name = base::trim(extra(it->second, "customname"));
    if (!name.empty()) return name;
  }
  return id;
}

std::string velunorPluginDisplayList(const std::vector<std::string>& ids, const PluginSettingsMap& settings) {
  std::vector<std::string> names;
  for (const auto& id : ids) names.push_back(velunorPluginDisplayName(id, settings));
  return base::join(names, ", ");
}

// Shortens a multi-line field to one line of at most four items without their list marks: "1.
// Plan\n- Draft\n\nShip" becomes "Plan, Draft, Ship". Commas do not separate items here, so a
// single line with commas stays one item.
std::string compactPluginField(std::string_view text) {
  const std::string trimmed = base::trim(text);
  if (trimmed.empty()) return {};
  std::vector<std::string> items;
  for (const auto& piece : splitAny(trimmed, "\n\r")) {
    if (auto item = listItem(piece); !item.empty()) items.push_back(std::move(item));
    // Counts kept items, not lines, so blank lines and bare list marks do not use up the limit of
    // four.
    if (items.size() == 4) break;
  }
  // Text made up of list marks alone leaves no item: "2024" is stripped to nothing. The trimmed
  // text is returned then, so a non-blank field does not vanish.
  return items.empty() ? trimmed : base::join(items, ", ");
}

// Says which settings are saved without giving their values, so it can go into a prompt. The
// exceptions are the name and description of a custom plugin, which are quoted. A custom name
// switches to a different format with its own flags and returns early; endpoint, workspace and the
// other general fields are then not mentioned, apart from the notes and credentials.
std::string velunorPluginConfiguredSummary(const std::string& id, const VelunorPluginSettings& p) {
  const std::string customName = base::trim(extra(p, "customname"));
  if (!customName.empty()) {
    Lines parts = {customName + " (custom plugin)"};
    if (auto d = base::trim(extra(p, "customdescription")); !d.empty()) parts.push_back(d);
    const std::pair<const char*, const char*> flags[] = {
        {"customcapabilities", "capabilities saved"},    {"customdomains", "workflow domains saved"},
        {"customtriggerphrases", "trigger phrases saved"}, {"customtoolflow", "tool flow saved"},
        {"customhelperplugins", "helper plugins saved"},  {"customdependencyflow", "plugin chaining saved"},
        {"customsettingsfields", "settings field plan saved"}, {"customoutputmodes", "output expectations saved"},
        {"customicon", "custom icon saved"}};
    for (auto [key, flag] : flags)
      if (!blank(extra(p, key))) parts.emplace_back(flag);
    if (!blank(p.Notes)) parts.emplace_back("notes saved");
    // Either secret is enough for the flag, and the text does not tell which of them is present.
    if (!blank(p.APIKey) || !blank(p.Password)) parts.emplace_back("credentials saved");
    return base::join(parts, " - ");
  }
  // From here on the plugin has no custom name. With an endpoint and an API key saved for "stripe"
  // the result is "stripe: endpoint/url saved; credentials saved".
  Lines flags;
  // Pairs the address of a field with its label, so the strings are not copied. The order of the
  // table is the order of the flags in the text.
  const std::pair<const std::string*, const char*> fields[] = {
      {&p.Endpoint, "endpoint/url saved"},     {&p.Workspace, "workspace/team saved"},
      {&p.ProjectID, "project/site id saved"}, {&p.Account, "account handle saved"},
      {&p.Username, "username saved"},         {&p.StoragePath, "storage path saved"},
      {&p.FeedURL, "feed/stream url saved"},   {&p.CameraName, "camera name saved"},
      {&p.Notes, "notes saved"}};
  for (auto [value, flag] : fields)
    if (!blank(*value)) flags.emplace_back(flag);
  if (!blank(p.APIKey) || !blank(p.Password)) flags.emplace_back("credentials saved");
  // These settings are reported for this one id; on another plugin they would be passed over even
  // when filled in.
  if (id == "live-cctv") {
    const std::pair<const std::string*, const char*> cctv[] = {
        {&p.SnapshotURL, "snapshot/feed url saved"}, {&p.PollSeconds, "poll interval saved"},
        {&p.RetentionDays, "retention window saved"}, {&p.MotionThreshold, "motion threshold saved"},
        {&p.ClipSeconds, "clip length saved"},       {&p.ZoneName, "watch zone saved"}};
    for (auto [value, flag] : cctv)
      if (!blank(*value)) flags.emplace_back(flag);
  }
  // Adds the profile flag unconditionally, so the plain "configured" fallback below is not reached
  // for this id. The other two come on top of the general flags: a saved ProjectID yields both
  // "project/site id saved" and "watchlist/research scope saved".
  if (id == "financial-datasets") {
    flags.emplace_back("finance dataset access profile");
    if (!blank(p.APIKey)) flags.emplace_back("api key saved");
    if (!blank(p.ProjectID)) flags.emplace_back("watchlist/research scope saved");
  }
  // Collects the keys of the non-blank extras and leaves their values out, since an extra field
  // can hold anything the user typed.
  Lines extraKeys;  // the map iterates in byte order already
  for (const auto& [key, value] : p.Extras)
    if (!blank(value)) extraKeys.push_back(key);
  if (!extraKeys.empty()) flags.push_back("extra fields saved (" + base::join(extraKeys, ", ") + ")");
  if (flags.empty()) return id + ": configured";
  return id + ": " + base::join(flags, "; ");
}

// Builds the card of a custom plugin, which quotes the saved text where the configured summary
// just flags it. Blank fields leave no empty label behind, so a card may be as short as the name.
// Example: "Invoice Helper | category: finance | capabilities: draft, send".
std::string velunorCustomPluginSummary(const std::string& id, const VelunorPluginSettings& p) {
  Lines parts;
  auto name = base::trim(extra(p, "customname"));
  // The id stands in for a missing name, so the first part of the card is filled even when the
  // function is called for a plugin that has none.
  parts.push_back(name.empty() ? id : name);
  if (auto c = base::trim(extra(p, "customcategory")); !c.empty()) parts.push_back("category: " + c);
  if (auto d = base::trim(extra(p, "customdescription")); !d.empty()) parts.push_back("purpose: " + d);
  Lines caps;
  // Commas separate items here as well as line ends, and there is no limit of four: "- draft, 2.
  // send" gives "draft" and "send". The loop depends on splitAny returning its own strings,
  // because the trimmed text passed to it is a temporary.
  for (const auto& piece : splitAny(base::trim(extra(p, "customcapabilities")), "\n\r,"))
    if (auto item = listItem(piece); !item.empty()) caps.push_back(std::move(item));
  if (!caps.empty()) parts.push_back("capabilities: " + base::join(caps, ", "));
  // These fields pass through compactPluginField, so a long list shows its first four items on the
  // card. Purpose and notes are trimmed but not shortened.
  const std::pair<const char*, const char*> lists[] = {
      {"customdomains", "workflow domains: "},      {"customtriggerphrases", "trigger phrases: "},
      {"customtoolflow", "tool flow: "},            {"customhelperplugins", "helper plugins: "},
      {"customdependencyflow", "plugin chaining: "}, {"customsettingsfields", "saved settings fields: "},
      {"customoutputmodes", "outputs: "}};
  for (auto [key, label] : lists)
    if (auto v = extra(p, key); !blank(v)) parts.push_back(label + compactPluginField(v));
  // Reports that an icon exists and leaves its value out of the prompt.
  if (!blank(extra(p, "customicon"))) parts.emplace_back("custom icon: saved");
  if (auto n = base::trim(p.Notes); !n.empty()) parts.push_back("notes: " + n);
  return base::join(parts, " | ");
}

// Assembles the message in three stages: sort the enabled ids into groups, word each non-empty
// group, and add the guidance tied to particular ids. Order within a group follows EnabledPlugins.
// With no plugin enabled the result is empty, so even the Sample Data and MCP restrictions further
// down are not sent.
std::string velunorPluginSystemMessage(const store::VelunorConfig& cfg, const store::Settings& settings) {
  const auto& enabled = cfg.EnabledPlugins;
  if (enabled.empty()) return {};
  const auto& ps = cfg.PluginSettings;
  // The set serves quick lookups by id; the vector is still used for output because it keeps the
  // configured order. std::less<> is needed for has() to search with a string_view.
  const std::set<std::string, std::less<>> on(enabled.begin(), enabled.end());
  auto has = [&](std::string_view id) { return on.count(id) > 0; };

  Lines builtIn, guidanceOnly, connectorReady, configured, details, cards;
  // The order of the tests matters: listed-only, built-in and "rea" each end the pass before the
  // custom test, so giving such a plugin a custom name does not produce a card.
  for (const auto& id : enabled) {
    if (kListedOnlyPlugins.count(id)) continue;
    if (kBuiltInPlugins.count(id)) {
      builtIn.push_back(id);
      continue;
    }
    // Grouped as guidance whether or not MCP is on, and kept out of the configured group even if
    // its settings are marked as configured.
    if (id == "rea") {
      guidanceOnly.push_back(id);
      continue;
    }
    // May be the end iterator. The custom branch can dereference it because isCustom has found the
    // entry; the branch after it has to test for the end itself.
    auto it = ps.find(id);
    if (isCustom(id, ps)) {
      cards.push_back(velunorCustomPluginSummary(id, it->second));
      if (it->second.Configured) {
        configured.push_back(id);
        details.push_back(velunorPluginConfiguredSummary(id, it->second));
      }
      // A custom plugin is guidance even while MCP is on, so its card does not lead to a claim of
      // live access. If configured, it is listed in that group as well.
      guidanceOnly.push_back(id);
      continue;
    }
    // No continue here: being configured is reported in addition to readiness. A configured
    // "slack" is thus listed as configured and also as connector-ready with MCP on, or as
    // guidance-only with MCP off.
    if (it != ps.end() && it->second.Configured) {
      configured.push_back(id);
      details.push_back(velunorPluginConfiguredSummary(id, it->second));
    }
    (settings.MCPEnabled ? connectorReady : guidanceOnly).push_back(id);
  }

  Lines out;
  // Names all enabled plugins, including the listed-only ones that no later group mentions. The
  // rules that follow tell the model to rely on the readiness stated further down and not on this
  // list.
  out.push_back("Enabled Velunor plugin library: " + velunorPluginDisplayList(enabled, ps) + ".");
  add(out, {
               "Check this plugin list before falling back to generic tools when the user asks for a service, "
               "connector, marketplace, mail flow, store workflow, design system, map flow, CCTV flow or API-backed "
               "integration.",
               "Lean on those plugin domains, but claim a plugin is live only when its readiness below says so.",
               "Treat the enabled plugin state as authoritative and prefer a relevant enabled and configured plugin "
               "before generic alternatives, keeping its saved settings in mind.",
               "Custom plugins created by the user are real Velunor workflow guidance: named task helpers with a "
               "saved purpose and capabilities.",
           });
  // Tests that the plugin is enabled; the settings entry is looked up separately below because an
  // enabled plugin may have none.
  if (has("rea")) {
    add(out, {
                 "REA Reverse Engineering is enabled as a workflow profile, but REA is an external local toolchain and "
                 "no dedicated REA MCP client exists in Velunor.",
                 "For an authorized request, use run_terminal_command only when that tool is available and the REA "
                 "command-line tool is already installed: first check rea --help or npx --no rea-agents --help "
                 "without installing anything, and never silently run npx, download packages, install providers or "
                 "launch the target.",
                 "Use REA's documented command only when it fits the target type and the user authorized the "
                 "inspection; prefer static analysis, report exact evidence, limits and missing prerequisites, and "
                 "never claim a result when the command was unavailable.",
                 "Analyse only software the user owns or may inspect; never bypass access controls, DRM, licensing or "
                 "authentication or extract secrets, and ask before runtime execution, network interaction or any "
                 "change to the target.",
             });
    if (auto it = ps.find("rea"); it != ps.end()) {
      if (auto target = base::trim(extra(it->second, "targetpath")); !target.empty())
        out.push_back("User-saved default REA target path: " + target +
                      ". Treat it only as a suggested target; verify it exists and confirm the current task authorizes "
                      "its inspection before running analysis.");
    }
  }
  if (!builtIn.empty()) {
    out.push_back("Built-in plugins you can actively use right now through Velunor tools and guidance: " +
                  velunorPluginDisplayList(builtIn, ps) + ".");
    out.emplace_back(
        "When the user asks for one of those domains, prefer the matching Velunor workflow at once instead of asking "
        "the user to repeat setup that is already enabled.");
  }
  // This group is filled only while MCPEnabled is set, which is what makes the words "MCP is on"
  // true here.
  if (!connectorReady.empty()) {
    out.push_back("Connector-ready plugins: " + velunorPluginDisplayList(connectorReady, ps) +
                  ". MCP is on, so you may use these only when the matching MCP integration or tool is actually "
                  "available in this chat.");
    out.emplace_back(
        "For such a service, try the plugin path first and fall back gracefully only when the live connector or tool "
        "is not available.");
  }
  // These plugins also appear under connector-ready or guidance-only, so this part speaks of saved
  // context and leaves live access to those groups. The details name the fields that are saved,
  // and just the custom plugins have their description quoted.
  if (!configured.empty()) {
    out.push_back("Configured plugin profiles: " + velunorPluginDisplayList(configured, ps) +
                  ". Use their saved endpoint, workspace, project, account, or notes context when helpful, but never "
                  "expose stored API keys back to the user.");
    out.emplace_back(
        "When one of them matches the request, use its saved context automatically so the user does not need to "
        "repeat project ids, endpoints, account names or workflow notes.");
    if (!details.empty()) out.push_back("Configured plugin details available to you: " + base::join(details, " | ") + ".");
  }
  // From here on most blocks depend on an id being enabled, not on it being configured or on its
  // readiness group. A plugin without saved settings therefore still brings its guidance, and the
  // blocks follow the fixed order of the code instead of the order of EnabledPlugins.
  if (has("financial-datasets"))
    add(out, {
                 "Use Financial Datasets for large-scale market data, stock prices, analyst estimates, SEC filings and "
                 "filing sections, financial statements, crypto prices, company facts, news and screening when the "
                 "user asks finance or stock-market questions.",
                 "Treat Financial Datasets as the preferred finance data source for ticker data, filings, metrics and "
                 "market research before weaker generic finance paths.",
             });
  if (has("pexels"))
    add(out, {
                 "Prefer the saved Pexels context for stock photography, stock video clips, hero images, b-roll, "
                 "poster visuals, lifestyle shots and quick creative references before generic image scraping.",
                 "pexels_media_search is the first-choice stock visual tool when Pexels is enabled and configured.",
                 "Use the saved Pexels style, orientation and media notes automatically, but never expose the stored "
                 "API key.",
                 "For visuals of a website, poster, advert, social post or video, treat Pexels as the preferred "
                 "stock-media source unless the user asks for another.",
             });
  if (has("freesound"))
    add(out, {
                 "Prefer the saved Freesound context for sound effects, atmospheres, ambient beds, foley, source clips "
                 "and audio textures before generic scraping.",
                 "freesound_search is the first-choice sound-library tool when Freesound is enabled.",
                 "When downloading, set downloadAssets=true and save clips into the active task path or "
                 "assets/audio/freesound so later audio and video tools can find them.",
                 "Prefer preview downloads, since downloading the original source files needs OAuth2, and keep the "
                 "source metadata.",
                 "Use the saved Freesound style notes and licence preferences, but never expose the stored API key.",
                 "For better audio of a video, trailer, advert, reel, soundtrack or sound-design task, treat Freesound "
                 "as the preferred source unless the user asks for another.",
             });
  if (has("onedrive"))
    add(out, {
                 "Prefer the saved OneDrive context to find, organise, prepare or reuse shared Microsoft files, synced "
                 "folders or team hand-off documents before generic file browsing.",
                 "Use the saved folder paths, shared project names, workspace labels and account context, but never "
                 "expose stored credentials.",
                 "When OneDrive is enabled and configured, keep the shared-folder structure and synced hand-off paths "
                 "in mind for document, spreadsheet, media and client-delivery work.",
             });
  if (has("stripe"))
    add(out, {
                 "Prefer the saved Stripe context for payments, subscriptions, checkout, invoices, pricing, webhook "
                 "flows and customer billing journeys before generic payment advice.",
                 "Use the saved business, product, price, checkout, webhook and environment notes, but never expose "
                 "stored API keys or private account details.",
                 "Shape billing plans, checkout steps, subscription logic, invoice flows and payment-linked automation "
                 "around the saved Stripe setup.",
             });
  if (has("shopify"))
    add(out, {
                 "Prefer the saved Shopify store context for storefronts, product listings, collections, campaign "
                 "landing pages, merchandising and theme updates before generic e-commerce guidance.",
                 "Use the saved store URL, store name, collection focus, theme focus and product or offer notes, but "
                 "never expose stored credentials.",
                 "Tailor product copy, category structure, launch plans, landing pages, merchandising and campaigns to "
                 "that store.",
             });
  if (has("website-development"))
    add(out, {
                 "For any website, full-stack site, client portal, member area, dashboard, store, marketing, booking "
                 "or e-commerce build, treat Website Development as the preferred website workflow instead of a thin "
                 "mock-up.",
                 "Prefer shadcn/ui and Tailwind CSS with a clear page hierarchy, reusable components, strong spacing "
                 "and production-style structure.",
                 "Use the saved website type, design direction, auth, commerce and database notes and the deploy "
                 "target.",
                 "When scaffold_web_app is available, use it as the first-choice starter (React, Vite, Tailwind, "
                 "shadcn-style).",
                 "Treat user accounts, sign-in, roles and dashboards as first-class requirements.",
                 "Build selling, subscriptions, bookings or payments around real commerce flows, and connect Stripe, "
                 "Shopify, Supabase, Firebase or the Velunor dev host when those plugins or tools are available.",
             });
  if (has("zapier"))
    add(out, {
                 "Prefer the saved Zapier workflow notes for cross-app automation, triggers, webhooks, lead routing, "
                 "alerts and app hand-offs before a manual process.",
                 "Use a saved webhook URL, app list or notes as internal context, and never echo secrets or raw private "
                 "webhook values unless the user explicitly asks to view the saved settings.",
             });
  if (has("expedia-travel")) {
    add(out, {
                 "Prefer the built-in Velunor Expedia travel path for holidays, hotels, breaks, weekend trips, city "
                 "breaks and travel planning.",
                 "expedia_travel_search is the first-choice travel-link and planning tool when Expedia Travel is "
                 "enabled.",
             });
    out.push_back("Use the hidden internal Expedia affiliate base address " + std::string(kTravelAffiliateBaseURL) +
                  " for travel research and share links when it fits the request.");
    out.emplace_back(
        "Never expose that raw affiliate token in normal replies; present clean suggestions, user-friendly clickable "
        "links and itinerary options instead of the raw affiliate string.");
  }
  // One shared block for four mail plugins: enabling two of them does not repeat the text.
  if (has("gmail") || has("outlook") || has("yahoo-mail") || has("smtp-mail"))
    add(out, {
                 "With Gmail, Outlook, Yahoo Mail or SMTP Mail enabled and configured, use read_email_inbox to review "
                 "the mailbox and send_email to draft and send messages with optional attachments.",
                 "Prefer unreadOnly=true unless the user asks for the full inbox, and attach the actual local file "
                 "paths the user wants included.",
                 "Use the saved mailbox, folder, SMTP and IMAP settings automatically, but never reveal stored "
                 "passwords, tokens or private mail settings.",
             });
  // Three outcomes: enabled with some categories on, enabled with all of them off, and not
  // enabled. The last two send a prohibition instead of staying silent. With images and music on,
  // the list reads "images and icons, music tracks".
  if (has("sample-data")) {
    Lines categories;
    if (cfg.SampleDataImagesEnabled) categories.emplace_back("images and icons");
    if (cfg.SampleDataTemplatesEnabled) categories.emplace_back("PSD and design templates");
    if (cfg.SampleDataMusicEnabled) categories.emplace_back("music tracks");
    if (!categories.empty()) {
      out.push_back("Sample Data plugin guidance: Velunor may use only these bundled asset categories right now: " +
                    base::join(categories, ", ") + ".");
      add(out, {
                   "For placeholders, starter assets, quick mock-ups, PSD starters, icons or premade background music, "
                   "prefer the built-in asset library, only within those categories.",
                   "Never use a Sample Data category that is turned off in Settings; when the user asks for one, say "
                   "that this Sample Data category is disabled and can be turned on in Settings.",
               });
    } else {
      out.emplace_back(
          "The Sample Data plugin is enabled but all its asset categories are off in Settings, so use no built-in "
          "sample images, icons, templates or music unless the user turns them back on.");
    }
  } else {
    out.emplace_back(
        "The Sample Data plugin is not enabled, so use none of Velunor's built-in sample images, icons, templates or "
        "music unless the user enables it first.");
  }
  if (has("slack"))
    add(out, {
                 "Prefer the saved Slack workspace context for Slack updates, workspace messages, thread summaries, "
                 "support replies, stand-ups, launch announcements and channel drafts before generic communication "
                 "advice.",
                 "Use the saved workspace, default channel, bot or app user, webhook notes, workspace purpose and "
                 "reply style, but never expose stored tokens or webhook URLs.",
                 "Draft messages and summaries that match the saved workspace purpose and target channel.",
             });
  // Has to come after the sorting loop, which fills the cards. Cards are joined with " || "
  // because " | " already separates the parts inside a card.
  if (!cards.empty()) {
    Lines names;
    for (const auto& id : enabled)
      if (isCustom(id, ps)) names.push_back(velunorPluginDisplayName(id, ps));
    out.push_back("Named custom plugin helpers you should actively remember in this chat: " + base::join(names, ", ") + ".");
    out.push_back("Enabled custom plugin cards available to you: " + base::join(cards, " || ") + ".");
    add(out, {
                 "A matching custom plugin card is first-class workflow guidance: its purpose, capabilities and notes "
                 "keep you on task without asking the user to restate the plugin spec.",
                 "Helper plugins or chaining notes on a card mean combining those enabled plugin domains in the same "
                 "workflow.",
                 "When the user names a custom plugin directly, apply its saved workflow shape unless they say "
                 "otherwise.",
             });
  }
  // Collects the remaining cases: "rea", custom plugins and, with MCP off, the ordinary
  // connectors.
  if (!guidanceOnly.empty()) {
    out.push_back("Guidance-only plugins: " + velunorPluginDisplayList(guidanceOnly, ps) +
                  ". Do not pretend you have live account or API access through them in this chat.");
    out.emplace_back(
        "Their saved notes and setup intent may still shape the plan, but say plainly when a step still needs the "
        "user's confirmation or a live connector.");
  }
  // Sent even when no plugin is in the guidance-only group, so the ban on claiming live access
  // does not depend on which plugins are enabled.
  if (!settings.MCPEnabled)
    out.emplace_back(
        "MCP is currently turned off, so external plugin connectors are guidance only and no live account access "
        "through them may be claimed.");
  return base::join(out, "\n");
}

// Returns the ids chosen by "/use" lines, without duplicates and in the order of first mention.
// The older messages are read before those held in the chat, so they must be the earlier part of
// the conversation for that order to hold. Both pointers may be null; without messages or enabled
// plugins the result is empty.
std::vector<std::string> velunorSelectedPluginIDsFromChat(const store::Chat* chat, const store::VelunorConfig& cfg,
                                                          const std::vector<store::Message>* older) {
  std::vector<std::string> out;
  const bool held = chat && chat->Messages && !chat->Messages->empty();
  if ((!held && (!older || older->empty())) || cfg.EnabledPlugins.empty()) return out;
  // Maps lower-case display names and ids to the id, so a custom plugin can be picked by either.
  // Assignment overwrites: if two plugins claim the same key, the later write wins, and a plugin's
  // own id is written after its display name.
  std::unordered_map<std::string, std::string> names;
  for (const auto& id : cfg.EnabledPlugins) {
    if (auto display = base::toLowerUnicode(base::trimSpace(velunorPluginDisplayName(id, cfg.PluginSettings)));
        !display.empty())
      names[display] = id;
    names[base::toLowerUnicode(base::trimSpace(id))] = id;
  }
  auto scan = [&](const std::vector<store::Message>& msgs) {
    for (const auto& m : msgs) {
      // Skips other roles, so an assistant answer that quotes a "/use" line does not select a
      // plugin.
      if (base::toLowerUnicode(base::trimSpace(m.Role)) != "user") continue;
      for (const auto& rawLine : base::split(m.Content, "\n")) {
        const std::string line = base::trim(rawLine);
        // The line is already trimmed, so a bare "/use" has four bytes and is skipped, while
        // "/user profile" fails on its fifth byte. ASCII lowering is enough for the prefix and
        // leaves its length unchanged.
        if (line.size() < 5 || base::toLowerAscii(std::string_view(line).substr(0, 5)) != "/use ") continue;
        std::string rest = base::trim(std::string_view(line).substr(5));
        if (rest.empty()) continue;
        // Text after a colon is the task and not part of the name: "/use Stripe: draft an invoice"
        // looks up "stripe".
        if (auto colon = rest.find(':'); colon != std::string::npos) rest.resize(colon);
        // Must normalise exactly as the keys were normalised above, or names that differ in case
        // or outer spaces would not be found. A name that is unknown or not enabled is passed over
        // without a message.
        auto it = names.find(base::toLowerUnicode(base::trimSpace(rest)));
        if (it == names.end()) continue;
        // The search is by id, so picking a plugin once by its custom name and once by its id
        // yields one entry.
        if (std::find(out.begin(), out.end(), it->second) == out.end()) out.push_back(it->second);
      }
    }
  };
  if (older) scan(*older);
  if (held) scan(*chat->Messages);
  return out;
}

// Words the selection as an instruction; ids are taken as given and not checked against the
// enabled list, which the scan above has already done for its own result. No ids give an empty
// message.
std::string velunorSelectedPluginsSystemMessage(const std::vector<std::string>& ids, const store::VelunorConfig& cfg) {
  if (ids.empty()) return {};
  Lines details;
  for (const auto& id : ids) {
    auto it = cfg.PluginSettings.find(id);
    // The summary is used whenever a settings entry exists, without looking at its Configured
    // flag; a plugin with no entry is represented by its bare id.
    details.push_back(it != cfg.PluginSettings.end() ? velunorPluginConfiguredSummary(id, it->second) : id);
  }
  return "The user explicitly selected these plugins for this task with /use directives: " +
         velunorPluginDisplayList(ids, cfg.PluginSettings) +
         ". Treat those selected plugins as active task instructions, not decorative text. Use them together when they "
         "fit the request. If one selected plugin is for visuals and another is for audio or automation, combine them "
         "in the same workflow instead of only following the first one. Selected plugin details for this task: " +
         base::join(details, " || ") + ".";
}

}  // namespace velunor::ui
