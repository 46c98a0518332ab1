/*
 * Checks the maps client and the two map tools without touching the real services. The GeoClient
 * tests call the pure helpers directly. The Maps tests run against a local fake that answers both
 * place searches and route requests; the fixture points the origin settings at it, and a test
 * changes its canned answers before a call, then compares the result with the requests the fake
 * recorded. Expected numbers follow from the fixture's places and route, so changing those shifts
 * the assertions in several tests.
 */
#include <gtest/gtest.h>

#include "app/tools/fake_web_service.hpp"
#include "app/tools/maps/geo_client.hpp"
#include "app/tools/maps/maps_tools.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"

namespace velunor::tools {
namespace {

using testing::FakeWebService;
using testing::reply;

// Covers trimming, case folding, synonyms and the fallback to car for unknown or empty text. The
// transit note is spelled out in full because users see it, so a change of wording must be made
// here too.
TEST(GeoClient, TransportModes) {
  const std::string transitNote =
      "Transit-style planning is being approximated with car routing because a reliable no-key public transit router "
      "is not built in.";
  struct Case {
    const char* in;
    transportMode want;
  };
  for (const auto& c : std::vector<Case>{{" CYCLING ", {"bike", "cycling", ""}},
                                         {"cycle", {"bike", "cycling", ""}},
                                         {"Walk", {"foot", "walking", ""}},
                                         {"DRIVING", {"car", "driving", ""}},
                                         {"truck", {"car", "driving", ""}},
                                         {"", {"car", "driving", ""}},
                                         {"public transport", {"transit", "driving", transitNote}},
                                         {"bus", {"transit", "driving", transitNote}}}) {
    auto got = normalizeTransportMode(c.in);
    EXPECT_EQ(got.mode, c.want.mode) << c.in;
    EXPECT_EQ(got.profile, c.want.profile) << c.in;
    EXPECT_EQ(got.note, c.want.note) << c.in;
  }
}

TEST(GeoClient, BoundsAndZoom) {
  struct Span {
    double span;
    int zoom;
  };
  // Most spans sit exactly on a threshold, which fixes the strict comparison: 15.01 gives 4 but 15
  // gives 5. The longitude span stays at 0.01, so latitude decides, except in the last case, where
  // 0.01 still gives 14.
  for (const auto& c : std::vector<Span>{{15.01, 4}, {15, 5}, {8.5, 5}, {8, 6}, {4, 7}, {2, 8}, {1, 10}, {0.5, 12},
                                         {0.15, 14}, {0, 14}}) {
    EXPECT_EQ(zoomForBounds({0, c.span, 0, 0.01, true}), c.zoom) << c.span;
  }
  // Without bounds the zoom is 13, which differs from the 14 that a single point gets.
  EXPECT_EQ(zoomForBounds({}), 13);
  EXPECT_EQ(zoomForBounds({0, 0.1, -3, 2, true}), 6) << "the larger of the two spans counts";

  // Uneven values show the order of the box: the first two are latitudes, the last two longitudes.
  auto b = parseNominatimBounds({"51.1", "51.9", "-0.5", "0.25"});
  EXPECT_TRUE(b.HasValue);
  EXPECT_DOUBLE_EQ(b.MinLat, 51.1);
  EXPECT_DOUBLE_EQ(b.MaxLon, 0.25);
  EXPECT_FALSE(parseNominatimBounds({"1", "2", "3"}).HasValue);
  EXPECT_FALSE(parseNominatimBounds({"1", "2", "x", "4"}).HasValue);
  EXPECT_FALSE(parseNominatimBounds({"1", "2", " 3", "4"}).HasValue) << "no trimming";

  // The lone 5 is skipped; counted as a latitude, it would have raised the maximum from 3 to 5.
  // The other pairs put each extreme in a different place, so an edge updated from the wrong
  // column shows up.
  auto c = computeBounds({{5}, {1, 2}, {-1, 7}, {3, -4}});
  EXPECT_TRUE(c.HasValue);
  EXPECT_EQ(std::vector<double>({c.MinLat, c.MaxLat, c.MinLon, c.MaxLon}), std::vector<double>({-1, 3, -4, 7}));
  EXPECT_FALSE(computeBounds({{1}}).HasValue);
}

TEST(GeoClient, DirectionsLinks) {
  // The trailing slash is deliberate: the expected links contain no double slash, so the origin
  // must come back without it.
  platform::ScopedEnv env(kOpenStreetMapSiteVariable, "https://osm.test/");
  geoPoint a, b;
  a.Lat = 51.5, a.Lon = -0.1;
  b.Lat = 48.85, b.Lon = 2.35;
  EXPECT_EQ(openStreetMapDirectionsURL({a}, "driving"), "");
  // Commas and semicolons in the route value are percent-encoded, and each point is latitude
  // first.
  EXPECT_EQ(openStreetMapDirectionsURL({a, b}, "cycling"),
            "https://osm.test/directions?engine=fossgis_osrm_bike&route=51.500000%2C-0.100000%3B48.850000%2C2.350000");
  EXPECT_TRUE(base::startsWith(openStreetMapDirectionsURL({a, b}, "walking"), "https://osm.test/directions?engine=fossgis_osrm_foot&"));
  EXPECT_TRUE(base::startsWith(openStreetMapDirectionsURL({a, b}, "x"), "https://osm.test/directions?engine=fossgis_osrm_car&"));
  EXPECT_EQ(mapMarkerURL(1.5, -2, 14), "https://osm.test/?mlat=1.500000&mlon=-2.000000#map=14/1.500000/-2.000000");
}

// Builds one search match with lat and lon as text, the form decodePlace reads. A null box leaves
// the boundingbox key out altogether, so the tests can cover matches with and without one.
OJson place(const std::string& name, const std::string& lat, const std::string& lon, OJson box = nullptr) {
  OJson p = {{"display_name", name}, {"lat", lat}, {"lon", lon}, {"class", "place"}, {"type", "city"}, {"importance", 0.5}};
  if (!box.is_null()) p["boundingbox"] = std::move(box);
  return p;
}

// Nominatim and OSRM in one fake: places by query text, routes by the last path element.
class Maps : public ::testing::Test {
 protected:
  // The handler reads places and route at request time, so a test can replace them between calls.
  // An unknown query gets an empty list and any other path gets a 404.
  Maps()
      : web([this](http::ResponseWriter& w, http::Request& r) {
          if (r.url.path == "/search") {
            std::string q = r.url.queryValue("q");
            auto it = places.find(q);
            return reply(w, 200, "application/json", it == places.end() ? "[]" : it->second.dump());
          }
          if (base::startsWith(r.url.path, "/route/v1/")) return reply(w, 200, "application/json", route.dump());
          reply(w, 404, "text/plain", "no");
        }) {
    // One origin is set with a trailing slash and one without, and the exact request targets
    // checked later hold for both.
    env.set(kNominatimBaseVariable, web.origin() + "/");
    env.set(kOSRMBaseVariable, web.origin());
    env.set(kOpenStreetMapSiteVariable, "https://osm.test");
    env.set(kGoogleMapsSiteVariable, "https://maps.test");
    places["A"] = OJson::array({place("Alpha", "10.0", "20.0")});
    // Blanks around the latitude check that coordinates are trimmed before parsing.
    places["S"] = OJson::array({place("Stop", " 11.0 ", "21.0")});
    places["B"] = OJson::array({place("Beta", "12.0", "22.0")});
    // Chosen for easy arithmetic: 1609.344 m is one mile and 90 s is 1.5 minutes. The one-number
    // position {7} must be dropped from the line.
    route = {{"code", "Ok"},
             {"routes", OJson::array({{{"distance", 1609.344},
                                       {"duration", 90},
                                       {"geometry", {{"coordinates", {{20.0, 10.0}, {21.5, 11.5}, {7}, {22.0, 12.0}}}}}}})}};
  }
  base::Result<ToolResult> run(const std::shared_ptr<Tool>& tool, const OJson& args) {
    return tool->Execute(base::Context::background(), args);
  }

  // The server's handler uses places and route, so they are declared before web: they exist before
  // it is built and are destroyed after it.
  std::map<std::string, OJson> places;
  OJson route;
  FakeWebService web;
  platform::ScopedEnv env;
};

TEST_F(Maps, PlansARouteThroughThePlaces) {
  // Of the three stops only "S" is usable; the blank and the number must vanish without an error.
  auto got = run(NewMapsRoutePlanTool(), {{"origin", "A"}, {"stops", {"S", " ", 7}}, {"destination", "B"}});
  ASSERT_TRUE(got) << got.error().message();
  auto seen = web.seen();
  // Three searches, in travel order, and then one route request.
  ASSERT_EQ(seen.size(), 4u);
  const char* queries[] = {"A", "S", "B"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].target, std::string("/search?addressdetails=1&format=jsonv2&limit=1&q=") + queries[i]);
    EXPECT_EQ(seen[i].header.get("User-Agent"), "Velunor-AI-Desktop/3.9 (support@velunor.ai)");
    EXPECT_EQ(seen[i].header.get("Accept"), "application/json");
  }
  // The route path is longitude first, though the places were given latitude first.
  EXPECT_EQ(seen[3].target,
            "/route/v1/driving/20.000000,10.000000;21.000000,11.000000;22.000000,12.000000"
            "?overview=full&geometries=geojson&steps=false");

  const OJson& r = got->result;
  std::vector<std::string> roles;
  for (const auto& w : r["waypoints"]) roles.push_back(w["role"]);
  EXPECT_EQ(roles, std::vector<std::string>({"origin", "stop", "destination"}));
  EXPECT_EQ(r["stops"].size(), 1u);
  EXPECT_EQ(r["origin"]["label"], "Alpha");
  EXPECT_EQ(r["origin"]["openStreetMapUrl"], "https://osm.test/?mlat=10.000000&mlon=20.000000#map=14/10.000000/20.000000");
  EXPECT_EQ(r["distanceMiles"], 1.0);
  EXPECT_EQ(r["durationMinutes"], 1.5);
  // The positions come back latitude first, with the malformed one gone.
  EXPECT_EQ(r["routeGeometry"], OJson({{10.0, 20.0}, {11.5, 21.5}, {12.0, 22.0}}));
  EXPECT_EQ(r["center"], OJson({{"latitude", 11.0}, {"longitude", 21.0}}));
  // The line spans 10 to 12 and 20 to 22 degrees. The centre is therefore 11, 21, and a span of
  // exactly 2 is not above 2, so the zoom is 8.
  EXPECT_EQ(r["openStreetMapUrl"], "https://osm.test/?mlat=11.000000&mlon=21.000000#map=8/11.000000/21.000000");
  EXPECT_TRUE(base::startsWith(r["directionsUrl"].get<std::string>(),
                               "https://osm.test/directions?engine=fossgis_osrm_car&route="));
  EXPECT_EQ(r["streetViewUrl"], "https://maps.test/maps?layer=c&cbll=12.000000,22.000000");
  // The same 90 seconds read "about 2 minutes" in the route's own summary and 1.5 min in the
  // tool's, which keeps one decimal.
  EXPECT_EQ(r["summary"], "1.0 miles in about 2 minutes");
  EXPECT_EQ(r["transportNote"], "");
  EXPECT_EQ(got->summary, "Planned a car route from A to B (1.0 miles, 1.5 min).");

  // Transit rides the car profile and says so; a text street-view flag turns the link off.
  route["routes"][0]["geometry"]["coordinates"] = OJson::array();
  auto bus = run(NewMapsRoutePlanTool(),
                 {{"origin", " A "}, {"destination", "B"}, {"transportMode", "bus"}, {"includeStreetViewLink", "true"}});
  ASSERT_TRUE(bus) << bus.error().message();
  EXPECT_TRUE(base::startsWith(web.seen().back().target, "/route/v1/driving/20.000000,10.000000;22.000000,12.000000?"));
  EXPECT_EQ(bus->result["transportMode"], "transit");
  EXPECT_FALSE(bus->result.contains("streetViewUrl"));
  EXPECT_TRUE(base::endsWith(bus->summary, "min). " + normalizeTransportMode("bus").note));
  EXPECT_EQ(bus->result["bounds"]["minLatitude"], 10.0) << "an empty geometry takes the places' bounds";
  EXPECT_EQ(bus->result["bounds"]["maxLongitude"], 22.0);
}

// The three failures come at different stages: a place that cannot be found, a route the service
// refuses, and arguments rejected before any lookup.
TEST_F(Maps, RouteFailures) {
  places["B"] = OJson::array();
  auto unmapped = run(NewMapsRoutePlanTool(), {{"origin", "A"}, {"destination", "B"}});
  ASSERT_FALSE(unmapped);
  EXPECT_EQ(unmapped.error().message(), "could not map \"B\"");
  for (const auto& s : web.seen()) EXPECT_EQ(s.path, "/search") << "no route request";

  places["B"] = OJson::array({place("Beta", "12.0", "22.0")});
  // The fake still answers with status 200, so the refusal has to be read from the body.
  route = {{"code", "NoRoute"}, {"routes", OJson::array()}};
  auto noRoute = run(NewMapsRoutePlanTool(), {{"origin", "A"}, {"destination", "B"}});
  ASSERT_FALSE(noRoute);
  EXPECT_EQ(noRoute.error().message(), "route lookup did not return a usable route");

  EXPECT_EQ(run(NewMapsRoutePlanTool(), {{"origin", "A"}, {"destination", 3}}).error().message(),
            "origin and destination are required");
}

TEST_F(Maps, ResearchesALocation) {
  // The fake ignores the limit and returns three matches; the one whose latitude is "north" must
  // be left out. The key also shows how the query and the nearby area are joined.
  places["Q, near N"] = OJson::array({place("Top", "1.0", "2.0"), place("Bad", "north", "2.0"), place("Far", "9.0", "8.0")});
  auto got = run(NewMapsLocationResearchTool(), {{"query", " Q "}, {"near", " N "}, {"maxResults", 25}});
  ASSERT_TRUE(got) << got.error().message();
  // The requested 25 is capped at 10.
  EXPECT_EQ(web.seen().back().target, "/search?addressdetails=1&format=jsonv2&limit=10&q=Q%2C+near+N");
  const OJson& r = got->result;
  EXPECT_EQ(r["query"], "Q");
  EXPECT_EQ(r["near"], "N");
  ASSERT_EQ(r["matches"].size(), 2u) << "a match without coordinates is dropped";
  for (const auto& m : r["matches"]) EXPECT_EQ(m["query"], "Q");
  EXPECT_EQ(r["markers"], r["matches"]);
  EXPECT_EQ(r["topResult"]["label"], "Top");
  EXPECT_EQ(r["topResult"]["openStreetMapUrl"], "https://osm.test/?mlat=1.000000&mlon=2.000000#map=15/1.000000/2.000000");
  // No match has a box of its own, so the bounds cover the two remaining points.
  EXPECT_EQ(r["bounds"], OJson({{"hasValue", true}, {"maxLatitude", 9.0}, {"maxLongitude", 8.0}, {"minLatitude", 1.0},
                                {"minLongitude", 2.0}}));
  EXPECT_EQ(r["streetViewUrl"], "https://maps.test/maps?layer=c&cbll=1.000000,2.000000");
  EXPECT_EQ(got->summary, "Researched \"Q\" and found 2 map match(es).");

  // The top result's own box wins, even over matches outside it.
  places["Q"] = OJson::array({place("Top", "1.0", "2.0", {"0.5", "1.5", "1.5", "2.5"}), place("Far", "9.0", "8.0")});
  // 3.9 is cut to 3, not rounded to 4.
  auto boxed = run(NewMapsLocationResearchTool(), {{"query", "Q"}, {"maxResults", 3.9}, {"includeStreetViewLink", false}});
  ASSERT_TRUE(boxed);
  EXPECT_EQ(web.seen().back().query, "addressdetails=1&format=jsonv2&limit=3&q=Q");
  EXPECT_EQ(boxed->result["bounds"]["maxLatitude"], 1.5);
  // The box spans one degree each way. A span of exactly 1 is not above 1, so the zoom is 10.
  EXPECT_EQ(boxed->result["openStreetMapUrl"], "https://osm.test/?mlat=1.000000&mlon=2.000000#map=10/1.000000/2.000000");
  EXPECT_FALSE(boxed->result.contains("streetViewUrl"));

  places["Q"] = OJson::array({place("Only", "1.0", "2.0")});
  // A number given as text is not accepted, so the default of 5 applies.
  auto single = run(NewMapsLocationResearchTool(), {{"query", "Q"}, {"maxResults", "7"}});
  ASSERT_TRUE(single);
  EXPECT_EQ(web.seen().back().query, "addressdetails=1&format=jsonv2&limit=5&q=Q");
  EXPECT_TRUE(base::endsWith(single->result["openStreetMapUrl"].get<std::string>(), "#map=14/1.000000/2.000000"));

  auto none = run(NewMapsLocationResearchTool(), {{"query", "nowhere"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no map matches found for \"nowhere\"");
}

TEST_F(Maps, ServiceFailuresAreWorded) {
  // The extra path segment is kept in front of /search, so the fake sees a path it does not know
  // and answers 404.
  env.set(kNominatimBaseVariable, web.origin() + "/missing");
  auto failed = searchPlaces(base::Context::background(), "A", 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "location lookup failed with 404 Not Found");
  env.set(kNominatimBaseVariable, web.origin());
  // An object where a list belongs is valid JSON, so this reaches the shape check and not the
  // parser's error.
  places["odd"] = OJson{{"not", "a list"}};
  auto odd = searchPlaces(base::Context::background(), "odd", 1);
  ASSERT_FALSE(odd);
  EXPECT_TRUE(base::startsWith(odd.error().message(), "decode location lookup: ")) << odd.error().message();
}

}  // namespace
}  // namespace velunor::tools
