// The online services' plugins as the Plugins screen shows them: the settings the tools read, and
// a check that makes one small search with the saved key through the tool itself (nothing is
// downloaded), at the address the tool would use.
#include <fmt/format.h>

#include "app/tools/online/online_tools.hpp"
#include "app/tools/plugin_catalogue.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Bounds the whole check, and the same constant is printed in the timeout message, so the limit
// and its wording change together.
constexpr auto kCheckTime = std::chrono::seconds(8);

// Turns a tool's outcome into the check's answer: any successful result gives the `accepted` text,
// whatever it found, and a failure gives the tool's own error text unless the time limit was the
// cause.
PluginCheckResult runSearch(const base::Context& ctx, const std::shared_ptr<Tool>& tool, const OJson& args,
                            std::string_view accepted) {
  auto [bounded, cancel] = ctx.withTimeout(kCheckTime);
  auto r = tool->Execute(bounded, args);
  // Late means the search failed, the caller's context is still live and the bounded one has
  // ended. If the caller gave up first, the tool's message is returned instead. It is settled
  // before cancel(), so that the cancel cannot pass for a timeout.
  bool late = !r && !ctx.err() && bounded.err();
  cancel();
  if (r) return {true, std::string(accepted)};
  if (late) return {false, fmt::format("no answer within {} seconds", kCheckTime.count())};
  return {false, r.error().message()};
}

}  // namespace

// An ID is also the key of the plugin's entry in PluginSettings. A field key is either a plain
// setting such as apiKey, or "extras/" plus the name under which the tool finds it in Extras.
VELUNOR_PLUGIN_ENTRIES(plugins) {
  plugins.add({.ID = "pexels",
               .Group = "media",
               .Label = "Pexels",
               .Description = "Find stock photos and video clips with your Pexels API key.",
               .Fields = {{"apiKey", "API key", "Your key from pexels.com/api"},
                          {"extras/preferredmedia", "Preferred media", "photo"},
                          {"extras/defaultorientation", "Default orientation", "landscape, portrait or square"}},
               .Check = [](const base::Context& ctx, const store::VelunorConfig& cfg) {
                 // An empty file policy is enough here, because the arguments do not ask for
                 // downloads.
                 return runSearch(ctx, NewPexelsMediaSearchTool({}, cfg), {{"query", "nature"}, {"perPage", 1}},
                                  "Pexels accepted the API key.");
               }});
  plugins.add({.ID = "freesound",
               .Group = "media",
               .Label = "Freesound",
               .Description = "Find sound effects, ambiences and audio textures with your Freesound API key.",
               .Fields = {{"apiKey", "API key", "Your key from freesound.org/apiv2/apply"},
                          {"extras/licensepreference", "Licence preference", "CC0, Attribution or Attribution NonCommercial"}},
               .Check = [](const base::Context& ctx, const store::VelunorConfig& cfg) {
                 return runSearch(ctx, NewFreesoundSearchTool({}, cfg), {{"query", "rain"}, {"perPage", 1}},
                                  "Freesound accepted the API key.");
               }});
  plugins.add({.ID = "opennews",
               .Group = "news",
               .Label = "OpenNews",
               .Description = "Read current market headlines; a free token adds keyword search.",
               .Fields = {{"apiKey", "API token", "Optional: needed for keyword search"}},
               .Check = [](const base::Context& ctx, const store::VelunorConfig& cfg) {
                 // The token may sit in APIKey or in the "apitoken" extra, and a blank value
                 // counts as none: an APIKey of two spaces with an apitoken of "t1" still gives
                 // true.
                 bool token = false;
                 if (auto it = cfg.PluginSettings.find("opennews"); it != cfg.PluginSettings.end()) {
                   auto e = it->second.Extras.find("apitoken");
                   token = !base::isBlank(it->second.APIKey) || (e != it->second.Extras.end() && !base::isBlank(e->second));
                 }
                 // With a token, one keyword search (the token's own request); without, the free list.
                 if (token) {
                   // The query matters: the free lists also answer without a token, so a request
                   // without keywords would not show that the token works.
                   return runSearch(ctx, NewOpenNewsTool(cfg), {{"query", "bitcoin"}, {"limit", 1}},
                                    "OpenNews accepted the token.");
                 }
                 return runSearch(ctx, NewOpenNewsTool(cfg), OJson::object(),
                                  "OpenNews answered; free headlines work without a token, keyword search needs one.");
               }});
  // There is no Check, since the tool builds links without calling a service.
  plugins.add({.ID = "expedia-travel",
               .Group = "travel",
               .Label = "Expedia Travel",
               .Description = "Plan trips and hotel stays with ready Expedia search links.",
               .Fields = {{"extras/departureairport", "Departure airport or city", "London Heathrow"},
                          {"extras/preferredregion", "Preferred region", "Southern Europe"},
                          {"extras/travelstyle", "Travel style", "Family beach break"}}});
}

}  // namespace velunor::tools
