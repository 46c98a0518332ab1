// "maps_route_plan" (places geocoded in order, then one route through them) and
// "maps_location_research" (the matches of one place search), both shaped for the chat's map view.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <cmath>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/maps/geo_client.hpp"
#include "app/tools/maps/maps_tools.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Without bounds the four edges are still written, as zeros, so a reader of the result must look
// at hasValue before using them.
OJson boundsObject(const mapBounds& b) {
  return {{"hasValue", b.HasValue},
          {"maxLatitude", b.MaxLat},
          {"maxLongitude", b.MaxLon},
          {"minLatitude", b.MinLat},
          {"minLongitude", b.MinLon}};
}

// Halves round away from zero: 1.25 becomes 1.3. The result is still a number, so it goes into the
// JSON as one.
double oneDecimal(double v) { return std::round(v * 10) / 10; }

// Absent: on; present: only the boolean true.
bool streetViewWanted(const OJson& args) {
  // Arguments that are not an object count as an absent flag, and the contains test must come
  // before the lookup on the const object below.
  if (!args.is_object() || !args.contains("includeStreetViewLink")) return true;
  const OJson& v = args["includeStreetViewLink"];
  // The text "true" or the number 1 turns the link off, since only a JSON boolean is accepted.
  return v.is_boolean() && v.get<bool>();
}

// Makes one search per place and then one route request, all in sequence, and returns nothing
// partial: the first failure ends the call with that error.
class mapsRoutePlanTool : public Tool {
 public:
  std::string Name() const override { return "maps_route_plan"; }
  std::string Description() const override {
    return "Plan a route with no API key using OpenStreetMap-compatible geocoding and routing, then return live map "
           "data, timing, links, and waypoints for travel planning or development.";
  }
  // The final list names the required arguments. Execute checks them again itself, because a value
  // of blanks would satisfy the schema.
  OJson Schema() const override {
    return objectSchema(
        {{"origin", "string", "Starting point for the route."},
         {"destination", "string", "Destination for the route."},
         {"stops", "array", "Optional intermediate stops in order.", "string"},
         {"transportMode", "string",
          "car, foot, bike, or transit-like planning. Transit falls back to car with guidance because no-key OSM "
          "transit routing is not guaranteed."},
         {"includeStreetViewLink", "boolean",
          "Whether to include external street-view-style links for the destination area."}},
        {"origin", "destination"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string origin = base::trim(textArg(args, "origin"));
    std::string destination = base::trim(textArg(args, "destination"));
    // Checked before any request is sent, so incomplete arguments cost no network traffic.
    if (origin.empty() || destination.empty()) {
      return base::fail("origin and destination are required", base::ErrorKind::InvalidArgument);
    }
    // Entries that are blank or not text do not become stops: the test's "S", " " and 7 leave one.
    std::vector<std::string> stops = stringSliceValue(argValue(args, "stops"));
    transportMode mode = normalizeTransportMode(base::trim(textArg(args, "transportMode")));
    bool streetView = streetViewWanted(args);

    // Travel order is fixed here and kept in waypoints, coordinates and points, which share the
    // same indexes. Origin and destination are both present, so there are at least two entries and
    // the front() and back() calls below are valid.
    std::vector<std::string> places;
    places.push_back(origin);
    places.insert(places.end(), stops.begin(), stops.end());
    places.push_back(destination);

    OJson waypoints = OJson::array();
    std::vector<std::string> coordinates;
    std::vector<geoPoint> points;
    for (size_t i = 0; i < places.size(); ++i) {
      auto p = geocodePlace(ctx, places[i]);
      if (!p) return base::fail(p.error());
      // The role comes from the position alone, so a stop with the same text as the origin is
      // still a stop.
      std::string role = i == 0 ? "origin" : i + 1 == places.size() ? "destination" : "stop";
      waypoints.push_back({{"label", p->DisplayName},
                           {"latitude", p->Lat},
                           {"longitude", p->Lon},
                           {"openStreetMapUrl", mapMarkerURL(p->Lat, p->Lon, 14)},
                           {"query", places[i]},
                           {"role", role}});
      // Longitude first, as fetchRoute expects, while points keeps named fields for the links.
      // This must stay above the move of *p on the next line.
      coordinates.push_back(fmt::sprintf("%f,%f", p->Lon, p->Lat));
      points.push_back(std::move(*p));
    }

    auto route = fetchRoute(ctx, mode.profile, coordinates);
    if (!route) return base::fail(route.error());

    std::vector<std::vector<double>> pairs;
    for (const auto& g : route->geometry) pairs.push_back({g[0], g[1]});
    // A route may come back without a usable line. The places themselves then set the bounds, so
    // the map still has an area to show.
    if (pairs.empty()) {
      for (const auto& p : points) pairs.push_back({p.Lat, p.Lon});
    }
    mapBounds bounds = computeBounds(pairs);
    // The centre is the middle of the bounding box, not a point on the route: latitudes 10 and 12
    // give 11.
    double centerLat = bounds.HasValue ? (bounds.MinLat + bounds.MaxLat) * 0.5 : 0;
    double centerLon = bounds.HasValue ? (bounds.MinLon + bounds.MaxLon) * 0.5 : 0;
    // Rounded once here, so the numbers in the result and in the summary sentence agree.
    double miles = oneDecimal(route->distance / 1609.344);
    double minutes = oneDecimal(route->duration / 60);

    OJson geometry = OJson::array();
    for (const auto& g : route->geometry) geometry.push_back({g[0], g[1]});
    OJson between = OJson::array();
    // Leaves out the first and last waypoints. Writing i + 1 < size() avoids subtracting from an
    // unsigned size, and with only two waypoints the loop does not run.
    for (size_t i = 1; i + 1 < waypoints.size(); ++i) between.push_back(waypoints[i]);

    // The directions link goes through the places the user named and not the returned line, so the
    // site may work out a different path. The origin and destination entries are copies of
    // waypoints, taken while that array is still intact.
    OJson result = {{"bounds", boundsObject(bounds)},
                    {"center", {{"latitude", centerLat}, {"longitude", centerLon}}},
                    {"destination", waypoints.back()},
                    {"directionsUrl", openStreetMapDirectionsURL(points, mode.profile)},
                    {"distanceMiles", miles},
                    {"durationMinutes", minutes},
                    {"kind", "map_route"},
                    {"ok", true},
                    {"openStreetMapUrl", mapMarkerURL(centerLat, centerLon, zoomForBounds(bounds))},
                    {"origin", waypoints.front()},
                    {"routeGeometry", std::move(geometry)},
                    {"stops", std::move(between)}};
    // The view is placed at the destination's own coordinates, not at the centre of the map.
    if (streetView) result["streetViewUrl"] = streetViewURL(points.back().Lat, points.back().Lon);
    result["summary"] = route->summary;
    result["transportMode"] = mode.mode;
    result["transportNote"] = mode.note;
    // Moved last, because origin, destination and stops were all read from this array above.
    result["waypoints"] = std::move(waypoints);

    // Uses the place names as the user typed them, trimmed, and not the service's longer labels.
    std::string summary =
        fmt::sprintf("Planned a %s route from %s to %s (%.1f miles, %.1f min).", mode.mode, origin, destination, miles, minutes);
    if (!mode.note.empty()) summary += " " + mode.note;
    return ToolResult{std::move(result), std::move(summary)};
  }
};

// Makes a single search and describes all its matches, treating the first as the main result: it
// sets the centre, the links and, if it has a box, the bounds.
class mapsLocationResearchTool : public Tool {
 public:
  std::string Name() const override { return "maps_location_research"; }
  std::string Description() const override {
    return "Research a location or area with no API key, returning map-ready place data, nearby points, links, and a "
           "live map preview payload that Velunor can show directly in chat.";
  }
  OJson Schema() const override {
    return objectSchema(
        {{"query", "string", "Place, area, address, landmark, or business to research."},
         {"near", "string", "Optional nearby anchor area to disambiguate the query."},
         {"maxResults", "integer", "Maximum result matches to return. Defaults to 5."},
         {"includeStreetViewLink", "boolean", "Whether to include an external street-view-style link for the top result."}},
        {"query"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string query = base::trim(textArg(args, "query"));
    if (query.empty()) return base::fail("query is required", base::ErrorKind::InvalidArgument);
    std::string near = base::trim(textArg(args, "near"));
    // The nearby area is only added to the search text, as in "Q, near N". It steers the service
    // but does not filter matches by distance.
    std::string searchText = near.empty() ? query : query + ", near " + near;
    // A missing or unusable value means 5, and the rest is held between 1 and 10: 25 becomes 10,
    // 3.9 becomes 3 and 0 becomes 1.
    int64_t limit = std::clamp<int64_t>(truncatedInt(argValue(args, "maxResults")).value_or(5), 1, 10);
    bool streetView = streetViewWanted(args);

    auto found = searchPlaces(ctx, searchText, limit);
    if (!found) return base::fail(found.error());
    // Also reached when the service found places but none had coordinates. Past this line the
    // front() calls are valid.
    if (found->empty()) return base::fail(fmt::format("no map matches found for {}", base::quote(searchText)));

    OJson matches = OJson::array();
    std::vector<std::vector<double>> pairs;
    // Each match carries the user's bare query, without the added nearby area, and its link uses a
    // fixed zoom of 15.
    for (const auto& p : *found) {
      matches.push_back({{"boundingBox", boundsObject(p.Bounds)},
                         {"class", p.Class},
                         {"importance", p.Importance},
                         {"label", p.DisplayName},
                         {"latitude", p.Lat},
                         {"longitude", p.Lon},
                         {"openStreetMapUrl", mapMarkerURL(p.Lat, p.Lon, 15)},
                         {"query", query},
                         {"type", p.Type}});
      pairs.push_back({p.Lat, p.Lon});
    }
    // A reference into found, so found must stay alive and unchanged until the result is built.
    const geoPoint& top = found->front();
    // The first match's own box is preferred because it shows the extent of that place, even if
    // other matches fall outside it. Otherwise the box covers every match; with one match its span
    // is 0 and the zoom is 14.
    mapBounds bounds = top.Bounds.HasValue ? top.Bounds : computeBounds(pairs);

    // The centre is the first match's point, which need not be the middle of the bounds. The same
    // list is stored under both markers and matches.
    OJson result = {{"bounds", boundsObject(bounds)},
                    {"center", {{"latitude", top.Lat}, {"longitude", top.Lon}}},
                    {"kind", "map_location"},
                    {"markers", matches},
                    {"matches", matches},
                    {"near", near},
                    {"ok", true},
                    {"openStreetMapUrl", mapMarkerURL(top.Lat, top.Lon, zoomForBounds(bounds))},
                    {"query", query}};
    if (streetView) result["streetViewUrl"] = streetViewURL(top.Lat, top.Lon);
    result["topResult"] = matches.front();
    // Counts the matches that were kept, so places dropped for lack of coordinates are not
    // included.
    std::string summary = fmt::format("Researched {} and found {} map match(es).", base::quote(query), found->size());
    return ToolResult{std::move(result), std::move(summary)};
  }
};

}  // namespace

// The tool classes are local to this file, so other code, the tests included, creates them through
// these two functions and sees only the Tool interface.
std::shared_ptr<Tool> NewMapsRoutePlanTool() { return std::make_shared<mapsRoutePlanTool>(); }
std::shared_ptr<Tool> NewMapsLocationResearchTool() { return std::make_shared<mapsLocationResearchTool>(); }

// The names given here repeat what each tool's Name() returns, so a rename has to change both. The
// factories ignore the supplies they are passed, since the tools hold no state and read their
// service origins at call time.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"maps_route_plan", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies&) { return NewMapsRoutePlanTool(); }});
  catalogue.add(
      {"maps_location_research", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies&) { return NewMapsLocationResearchTool(); }});
}

}  // namespace velunor::tools
