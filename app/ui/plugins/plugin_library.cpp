// The plugins whose settings no tool reads. Their fields are the ones the chat's plugin messages
// pass on to the model (the configured summary's endpoint, workspace, account … and notes); the
// built-in and library-only plugins have none, since the messages never read their settings.
#include "app/ui/plugins/plugin_library.hpp"

namespace velunor::ui {

namespace {

using tools::PluginEntry;
using tools::PluginField;

// Builds one entry from the texts that differ between plugins, leaving every other member of
// PluginEntry at its default. Leaving out the last argument gives a plugin with no settings, as
// for "notion". The id is what findPlugin compares, so it must be unique within the list: of two
// equal ids, only the first could be found.
PluginEntry plain(std::string id, std::string group, std::string label, std::string description,
                  std::vector<PluginField> fields = {}) {
  // Designated initialisers must follow the order in which PluginEntry declares its members, so
  // reordering them there means reordering them here. The arguments are taken by value and moved,
  // which spares a second copy of each text.
  return {.ID = std::move(id), .Group = std::move(group), .Label = std::move(label),
          .Description = std::move(description), .Fields = std::move(fields)};
}

// Shared by the plugins that take free notes, so that the key and wording stay the same in all of
// them. Each list that uses it gets its own copy and puts it last.
const PluginField kNotes{"notes", "Notes", "Anything Velunor should keep in mind"};

// Lists the entries in the order in which allPlugins hands them on. The group is repeated as text
// in every entry, and the section comments have no effect, so an entry moved to another section
// needs its second argument changed too. Field keys are reused with other labels: "projectId" is a
// watchlist for financial-datasets but a product or price id for stripe, and "account" is the
// default channel for slack. The label, not the key, tells the user what to enter.
std::vector<PluginEntry> makeLibrary() {
  // The elements of a braced list are const, so the vector copies every entry out of it rather
  // than moving it. That happens once, because guidancePlugins keeps the result.
  return {
      // Messaging and automation.
      plain("slack", "messaging", "Slack", "Draft Slack updates, thread summaries and announcements for your workspace.",
            {{"workspace", "Workspace", "your-team.slack.com"},
             {"account", "Default channel", "#general"},
             {"username", "Bot or app user", "velunor-bot"},
             kNotes}),
      plain("zapier", "messaging", "Zapier", "Plan cross-app automations, triggers and webhooks with your Zapier setup.",
            {{"endpoint", "Webhook URL", "https://hooks.zapier.com/hooks/catch/…"}, kNotes}),
      // Media.
      plain("sample-data", "media", "Sample Data",
            "Use the bundled images, icons, design templates and music; choose the categories in Settings."),
      plain("sora-video", "media", "Video studio", "Plan and build videos with Velunor's own media tools."),
      plain("speech-studio", "media", "Speech studio", "Voice and speech workflows."),
      plain("transcribe-audio", "media", "Transcribe audio", "Turn recordings into text."),
      plain("screenshot-capture", "media", "Screenshot capture", "Capture and annotate screenshots."),
      // News, data and research.
      plain("financial-datasets", "news", "Financial Datasets",
            "Prefer your finance data access for prices, filings, statements and market research.",
            {{"apiKey", "API key", "Your Financial Datasets key"},
             {"projectId", "Watchlist or research scope", "AAPL, MSFT, NVDA"},
             kNotes}),
      plain("life-science-research", "news", "Life science research", "Research workflows for the life sciences."),
      // Business.
      plain("stripe", "business", "Stripe", "Shape checkout, subscription, invoice and webhook flows around your Stripe setup.",
            {{"account", "Business account", "acct_…"},
             {"endpoint", "Webhook endpoint", "https://example.com/stripe/webhook"},
             {"projectId", "Product or price id", "price_…"},
             kNotes}),
      plain("shopify", "business", "Shopify", "Tailor product copy, collections, landing pages and campaigns to your store.",
            {{"endpoint", "Store URL", "https://your-store.myshopify.com"},
             {"workspace", "Store name", "Your store"},
             kNotes}),
      // Cameras.
      plain("live-cctv", "cameras", "Live CCTV", "Keep your camera feeds, snapshots and recording rules at hand.",
            {{"cameraName", "Camera name", "Front door"},
             {"snapshotUrl", "Snapshot URL", "http://camera.local/snapshot.jpg"},
             {"feedUrl", "Stream URL", "rtsp://camera.local/stream"},
             {"storagePath", "Recordings folder", "~/Videos/cctv"},
             {"pollSeconds", "Poll interval (seconds)", "10"},
             {"retentionDays", "Keep recordings (days)", "7"},
             {"motionThreshold", "Motion threshold", "0.2"},
             {"clipSeconds", "Clip length (seconds)", "30"},
             {"zoneName", "Watch zone", "Driveway"},
             kNotes}),
      // Documents and files.
      plain("onedrive", "documents", "OneDrive", "Find and organise shared folders and hand-off documents in your OneDrive.",
            {{"account", "Account", "you@outlook.com"},
             {"storagePath", "Shared folder", "Documents/Clients"},
             {"workspace", "Team or workspace", "Design team"},
             kNotes}),
      plain("notion", "documents", "Notion", "Notion pages and databases."),
      plain("excel", "documents", "Excel", "Work with spreadsheets through Velunor's own tools."),
      plain("docx-workflows", "documents", "Word documents", "Word document workflows."),
      plain("pdf-workflows", "documents", "PDF workflows", "PDF reading and editing workflows."),
      plain("jupyter-notebook", "documents", "Jupyter notebooks", "Notebook workflows."),
      // Development.
      plain("rea", "development", "REA Reverse Engineering",
            "Guide authorised static analysis with the REA command-line tool when it is installed.",
            {{"extras/targetpath", "Default analysis target", "/path/to/program"}}),
      plain("website-development", "development", "Website Development",
            "Build full websites, portals, dashboards and stores with a production-style stack."),
      plain("build-web-apps", "development", "Web apps", "Build web applications."),
      plain("build-ios-apps", "development", "iOS apps", "Build iPhone and iPad apps."),
      plain("build-macos-apps", "development", "macOS apps", "Build Mac apps."),
      plain("test-android-apps", "development", "Android app testing", "Test Android apps."),
      plain("aspnet-core", "development", "ASP.NET Core", "Build ASP.NET Core services and sites."),
      plain("game-studio", "development", "Game studio", "Build games with Velunor's game tools."),
      plain("develop-web-game", "development", "Web games", "Build browser games."),
      plain("winui-app", "development", "WinUI apps", "Build WinUI desktop apps."),
      plain("netlify", "development", "Netlify", "Netlify deployments."),
      plain("chatgpt-apps", "development", "Chat apps", "Chat app workflows."),
      plain("cli-creator", "development", "CLI creator", "Build command-line tools."),
      plain("openai-docs", "development", "API docs", "API documentation lookups."),
      plain("frontend-skill", "development", "Front-end", "Front-end development workflows."),
      plain("github-address-comments", "development", "GitHub review comments", "Work through review comments on a pull request."),
      plain("github-fix-ci", "development", "GitHub CI fixes", "Fix failing continuous-integration runs."),
      plain("playwright-skill", "development", "Playwright", "Browser test workflows with Playwright."),
      plain("playwright-interactive", "development", "Playwright interactive", "Interactive browser sessions with Playwright."),
      plain("yeet-pr-flow", "development", "Pull request flow", "Prepare and open pull requests quickly."),
      // Design.
      plain("figma-design-rules", "design", "Figma design rules", "Design-system rules from Figma."),
      plain("figma-code-connect", "design", "Figma Code Connect", "Connect Figma components to code."),
      plain("figma-generate-screens", "design", "Figma screens", "Generate screens in Figma."),
      plain("figma-generate-library", "design", "Figma library", "Generate a component library in Figma."),
      plain("figma-implement-design", "design", "Figma to code", "Implement Figma designs in code."),
      // Security.
      plain("security-best-practices", "security", "Security best practices", "Security reviews against best practices."),
      plain("security-ownership-map", "security", "Security ownership map", "Map who owns which security areas."),
      plain("security-threat-model", "security", "Threat model", "Threat-model a system."),
  };
}

}  // namespace

// The list is built on the first call, and C++ guarantees that this happens once even when several
// threads arrive together. It is const and lives until the program ends, so pointers to its
// entries stay valid between calls. allPlugins and findPlugin rely on that when they hand out
// addresses; returning the vector by value here would leave those pointers dangling.
const std::vector<tools::PluginEntry>& guidancePlugins() {
  static const std::vector<tools::PluginEntry> library = makeLibrary();
  return library;
}

// Puts the catalogue's entries first and the guidance ones after them: with 5 in the catalogue,
// "slack" is at index 5. Nothing is merged, so an id present in both lists would appear twice. The
// caller owns the vector but not the entries, which must be neither deleted nor changed.
std::vector<const tools::PluginEntry*> allPlugins() {
  std::vector<const tools::PluginEntry*> out = tools::pluginCatalogue().entries();
  // The loop variable has to be a reference. With a plain auto, the address pushed would be that
  // of a copy that is gone after each turn.
  for (const auto& e : guidancePlugins()) out.push_back(&e);
  return out;
}

// The catalogue is asked first, so its entry wins if an id is in both lists. The search through
// the guidance plugins compares ids exactly: "slack" is found there, "Slack" is not.
const tools::PluginEntry* findPlugin(std::string_view id) {
  if (const auto* e = tools::pluginCatalogue().find(id)) return e;
  for (const auto& e : guidancePlugins())
    if (e.ID == id) return &e;
  // An unknown id is an ordinary outcome and gives null, so callers must test the pointer before
  // using it.
  return nullptr;
}

}  // namespace velunor::ui
