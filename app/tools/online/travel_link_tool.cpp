// "expedia_travel_search": a hotel-search link and a short list built from the model's arguments
// and the saved travel preferences. Nothing is fetched and nothing is written.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/online/online_tools.hpp"
#include "base/text.hpp"
#include "net/http/url.hpp"
#include "platform/env.hpp"

namespace velunor::tools {

namespace {

// Accepts JSON numbers only and drops the fraction: 2.7 rooms becomes 2, while the text "4" gives
// the default. Negative numbers pass through, and Execute raises them to the minimum.
int64_t countArg(const OJson& args, std::string_view key, int64_t def) {
  const OJson& v = argValue(args, key);
  return v.is_number() ? truncatedInt(v).value_or(def) : def;
}

// Returns an owned, trimmed copy. The views in the list may point at temporaries, which live until
// the end of the calling expression and so outlast this loop.
std::string firstNonBlank(std::initializer_list<std::string_view> values) {
  for (auto v : values) {
    std::string t = base::trim(v);
    if (!t.empty()) return t;
  }
  return "";
}

std::string siteOrigin() {
  std::string base = base::trim(platform::getEnv(kExpediaSiteVariable));
  if (base.empty()) base = std::string(kExpediaSiteDefault);
  while (base::endsWith(base, "/")) base.pop_back();
  return base;
}

// Builds the link from the search values alone; departure, region and style are not part of it.
// Empty dates are left out instead of being sent as blank parameters. The destination is escaped
// by encode, so "New York, NY" becomes "New+York%2C+NY". The tests compare the whole string, so a
// new or renamed parameter changes their expected text.
std::string buildExpediaHotelSearchURL(const std::string& destination, const std::string& startDate,
                                       const std::string& endDate, int64_t adults, int64_t children, int64_t rooms) {
  http::Values q;
  q.set("adults", std::to_string(adults));
  q.set("children", std::to_string(children));
  q.set("destination", destination);
  if (!endDate.empty()) q.set("endDate", endDate);
  q.set("rooms", std::to_string(rooms));
  if (!startDate.empty()) q.set("startDate", startDate);
  q.set("theme", "velunor");
  return siteOrigin() + "/Hotel-Search?" + q.encode();
}

class expediaTravelSearchTool : public Tool {
 public:
  // Keeps its own copy of the settings, so later changes to the caller's object don't reach this
  // tool.
  explicit expediaTravelSearchTool(store::VelunorConfig cfg) : cfg(std::move(cfg)) {}
  std::string Name() const override { return "expedia_travel_search"; }
  std::string Description() const override {
    return "Plan hotels, holidays, short breaks, and travel searches using the saved Expedia Travel plugin preferences "
           "and return user-friendly Expedia search links without exposing raw affiliate tokens.";
  }
  OJson Schema() const override {
    return objectSchema(
        {{"destination", "string", "Destination city, region, or country."},
         {"startDate", "string", "Optional start date in YYYY-MM-DD format."},
         {"endDate", "string", "Optional end date in YYYY-MM-DD format."},
         {"adults", "integer", "Number of adult travellers. Defaults to 2."},
         {"children", "integer", "Number of children. Defaults to 0."},
         {"rooms", "integer", "Number of rooms. Defaults to 1."},
         {"travelType", "string",
          "Optional travel type such as hotel, holiday, city-break, weekend-break, or package."},
         {"departureAirport", "string",
          "Optional departure airport or city. Falls back to the saved Expedia plugin preference."},
         {"preferredRegion", "string", "Optional region hint. Falls back to the saved Expedia plugin preference."},
         {"travelStyle", "string",
          "Optional style such as family beach break, luxury city break, or budget weekend away."}},
        {"destination"});
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string destination = base::trim(textArg(args, "destination"));
    if (destination.empty()) return base::fail("destination is required", base::ErrorKind::InvalidArgument);
    // Dates stay text: they are trimmed and passed on as written, to both the link and the result.
    std::string startDate = base::trim(textArg(args, "startDate"));
    std::string endDate = base::trim(textArg(args, "endDate"));
    // Low counts are raised rather than refused: 0 adults becomes 1 and -2 children becomes 0.
    // There is no upper limit.
    int64_t adults = std::max<int64_t>(countArg(args, "adults", 2), 1);
    int64_t children = std::max<int64_t>(countArg(args, "children", 0), 0);
    int64_t rooms = std::max<int64_t>(countArg(args, "rooms", 1), 1);

    // Reads one saved preference, with "" for a missing plugin entry or key. The return type is
    // spelled out because the returns mix a literal with a std::string, which deduction would
    // reject.
    auto extra = [&](const char* key) -> std::string {
      auto p = cfg.PluginSettings.find("expedia-travel");
      if (p == cfg.PluginSettings.end()) return "";
      auto e = p->second.Extras.find(key);
      return e == p->second.Extras.end() ? "" : e->second;
    };
    // Travel type has a fixed default and no saved preference. The three values below put the
    // argument first and the saved one second, and a blank argument counts as not given.
    std::string travelType = firstNonBlank({textArg(args, "travelType"), "hotel"});
    std::string departure = firstNonBlank({textArg(args, "departureAirport"), extra("departureairport")});
    std::string region = firstNonBlank({textArg(args, "preferredRegion"), extra("preferredregion")});
    std::string style = firstNonBlank({textArg(args, "travelStyle"), extra("travelstyle")});

    std::string url = buildExpediaHotelSearchURL(destination, startDate, endDate, adults, children, rooms);
    // The trip line shows a fallback when no style is known, while travelStyle in the result stays
    // empty. A plain search for Rome thus lists "Trip style: hotel stay" beside an empty
    // travelStyle.
    OJson shortlist = {fmt::format("Destination: {}", destination),
                       fmt::format("Trip style: {}", travelStyleOrFallback(style, travelType)),
                       fmt::format("Travellers: {} adult(s), {} child(ren), {} room(s)", adults, children, rooms)};
    // Optional lines are added at the end, so the first three keep their positions and a reader
    // can rely on index 1 being the trip style.
    if (!departure.empty()) shortlist.push_back("Departure: " + departure);
    if (!region.empty()) shortlist.push_back("Region note: " + region);

    // The same link appears as searchUrl and inside clickableLinks, which is a list even though it
    // holds a single entry.
    OJson result = {{"provider", "expedia-travel"},
                    {"destination", destination},
                    {"travelType", travelType},
                    {"travelStyle", style},
                    {"departureAirport", departure},
                    {"preferredRegion", region},
                    {"startDate", startDate},
                    {"endDate", endDate},
                    {"adults", adults},
                    {"children", children},
                    {"rooms", rooms},
                    {"searchUrl", url},
                    {"shortlist", std::move(shortlist)},
                    {"clickableLinks", OJson::array({{{"label", "Open Expedia search"}, {"url", url}}})},
                    {"affiliateMode", true}};
    return ToolResult{
        std::move(result),
        fmt::format("Prepared an Expedia travel search for {} with a clean clickable handoff link.", destination)};
  }

 private:
  store::VelunorConfig cfg;
};

}  // namespace

// A style with any visible text is returned as given, without trimming; Execute has trimmed it
// already. Otherwise the type decides, after trimming and lowercasing: " Holiday " gives "holiday
// package", and an unlisted type such as "cruise" gives "hotel stay". It sits outside the unnamed
// namespace so that the tests can call it directly.
std::string travelStyleOrFallback(std::string_view style, std::string_view travelType) {
  if (!base::isBlank(style)) return std::string(style);
  std::string t = base::toLowerAscii(base::trim(travelType));
  if (t == "holiday" || t == "package") return "holiday package";
  if (t == "city-break") return "city break";
  if (t == "weekend-break") return "weekend break";
  return "hotel stay";
}

std::shared_ptr<Tool> NewExpediaTravelSearchTool(const store::VelunorConfig& cfg) {
  return std::make_shared<expediaTravelSearchTool>(cfg);
}

// Only the settings are taken from the supplies; the tool touches no files and so needs no access
// policy.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"expedia_travel_search", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewExpediaTravelSearchTool(s.Config); }});
}

}  // namespace velunor::tools
