/*
 * Looks up places at a Nominatim service and routes at an OSRM service, then works out the bounds,
 * zoom levels and site links a map view needs. Both lookups go through get(), which turns
 * transport failures and statuses from 400 up into errors; the caller then decodes the JSON and
 * wraps decoding errors in its own phrase. The order of coordinates changes on the way: OSRM takes
 * and returns longitude first, while geoPoint, routeResult and computeBounds put latitude first.
 * No state is kept between calls.
 */
#include "app/tools/maps/geo_client.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <charconv>
#include <cmath>
#include <optional>

#include "app/tools/service_address.hpp"
#include "app/tools/tool.hpp"
#include "app/tools/user_agents.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "net/http/client.hpp"
#include "net/http/url.hpp"

namespace velunor::tools {

namespace {

namespace json = base::json;

// Each get() builds its own client with this limit, so it starts afresh for every request: a plan
// with one stop makes three searches and one route request, each with its own 25 seconds.
constexpr auto kExchangeLimit = std::chrono::seconds(25);

// Accepts only text that is a number from end to end: "12.5" and "+12.5" give 12.5, while "",
// "12.5N" and " 12.5" give nothing. Callers that want to allow surrounding blanks must trim first,
// as decodePlace does for lat and lon.
std::optional<double> parseFloat(std::string_view s) {
  // std::from_chars takes a leading minus but not a leading plus, so the plus is removed here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Checking the end pointer rejects trailing text, and ec rejects values out of range for a
  // double.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// One GET with the headers and limit both services get; errors worded by the caller.
struct Exchange {
  // Phrases for the three ways an exchange can fail: the address cannot be built, the send fails,
  // or the answer has an error status. The first two wrap an underlying error; the third is
  // followed by the status, as in "location lookup failed with 404 Not Found".
  std::string_view build, failed, status;
};

// A success means only that a response with a status below 400 arrived. The body is still
// unparsed, so callers must check its shape themselves.
base::Result<http::Response> get(const base::Context& ctx, std::string_view origin, const std::string& pathAndQuery,
                                 const Exchange& words) {
  auto u = serviceEndpoint("service address", origin, pathAndQuery, false);
  if (!u) return base::fail(u.error().wrap(words.build));
  http::ClientRequest req;
  req.url = u->toString();
  req.header.set("User-Agent", contactUserAgent());
  req.header.set("Accept", "application/json");
  http::Client client({.timeout = kExchangeLimit, .followRedirects = true, .maxRedirects = 10});
  auto resp = client.send(ctx, req);
  if (!resp) return base::fail(resp.error().wrap(words.failed));
  if (resp->statusCode >= 400) return base::fail(fmt::format("{} {}", words.status, resp->status));
  return resp;
}

// An absent key counts as 0, but a value of another type is an error, so a number sent as text is
// not silently read as 0.
base::Result<double> readNumber(const OJson& v, std::string_view record, std::string_view key) {
  const OJson* m = json::member(v, key);
  if (!m) return 0.0;
  if (!m->is_number()) return base::fail(json::memberTypeError(record, key, "number", *m));
  return m->get<double>();
}

// The kind of error matters to searchPlaces: NotFound marks a place without usable coordinates,
// which is skipped, while other kinds end the whole search.
base::Result<geoPoint> decodePlace(const OJson& v) {
  if (!v.is_object()) {
    return base::fail(fmt::format("cannot read place: expected object, got {}", json::typeName(v)), base::ErrorKind::Parse);
  }
  geoPoint p;
  // Coordinates are read as text and parsed at the end, so an unreadable latitude such as "north"
  // ends in NotFound and not in a type error.
  std::string lat, lon;
  for (auto [key, out] : {std::pair<std::string_view, std::string*>{"display_name", &p.DisplayName},
                          {"lat", &lat},
                          {"lon", &lon},
                          {"class", &p.Class},
                          {"type", &p.Type}}) {
    if (auto r = json::readString(v, "place", key, *out); !r) return base::fail(r.error());
  }
  auto importance = readNumber(v, "place", "importance");
  if (!importance) return base::fail(importance.error());
  p.Importance = *importance;
  std::vector<std::string> box;
  if (const OJson* b = json::member(v, "boundingbox")) {
    if (!b->is_array()) return base::fail(json::memberTypeError("place", "boundingbox", "array", *b));
    for (const auto& item : *b) {
      if (!item.is_string()) return base::fail(json::memberTypeError("place", "boundingbox", "array of strings", item));
      box.push_back(item.get<std::string>());
    }
  }
  // A box of the wrong length or with unreadable numbers leaves Bounds without a value and does
  // not reject the place. Only a wrong JSON type, checked above, does that.
  p.Bounds = parseNominatimBounds(box);
  auto la = parseFloat(base::trim(lat));
  auto lo = parseFloat(base::trim(lon));
  if (!la || !lo) return base::fail("no coordinates", base::ErrorKind::NotFound);
  p.Lat = *la;
  p.Lon = *lo;
  return p;
}

}  // namespace

// Blanks and case are ignored, and text that matches no known word, including empty text, means
// car. Transit keeps its own mode for display but uses the driving profile, and its note tells the
// user about the substitution.
transportMode normalizeTransportMode(std::string_view text) {
  std::string t = base::toLowerUnicode(base::trim(text));
  if (t == "bike" || t == "cycle" || t == "cycling") return {"bike", "cycling", ""};
  if (t == "foot" || t == "walk" || t == "walking") return {"foot", "walking", ""};
  if (t == "bus" || t == "train" || t == "transit" || t == "public transport") {
    return {"transit", "driving",
            "Transit-style planning is being approximated with car routing because a reliable no-key public transit "
            "router is not built in."};
  }
  return {"car", "driving", ""};
}

// Returns the matches in the order the service gave them. The list may be shorter than the limit,
// or empty without being an error, so callers must test for that before using the first one.
base::Result<std::vector<geoPoint>> searchPlaces(const base::Context& ctx, std::string_view query, int64_t limit) {
  http::Values q;
  q.set("addressdetails", "1");
  q.set("format", "jsonv2");
  q.set("limit", std::to_string(limit));
  q.set("q", query);
  auto resp = get(ctx, serviceOrigin(kNominatimBaseVariable, kNominatimBaseDefault), "/search?" + q.encode(),
                  {"build location request", "location lookup failed", "location lookup failed with"});
  if (!resp) return base::fail(resp.error());
  auto body = json::parseOrdered(resp->body);
  if (!body) return base::fail(body.error().wrap("decode location lookup"));
  if (!body->is_array()) {
    return base::fail(base::Error(fmt::format("expected array, got {}", json::typeName(*body)), base::ErrorKind::Parse)
                          .wrap("decode location lookup"));
  }
  std::vector<geoPoint> out;
  for (const auto& item : *body) {
    auto p = decodePlace(item);
    if (p) {
      // Only places without coordinates are dropped; a structural error in one item discards the
      // matches gathered so far.
      out.push_back(std::move(*p));
    } else if (!p.error().is(base::ErrorKind::NotFound)) {
      return base::fail(p.error().wrap("decode location lookup"));
    }
  }
  return out;
}

// Asks for a single match, so if that one has no coordinates the list comes back empty and the
// result is NotFound.
base::Result<geoPoint> geocodePlace(const base::Context& ctx, std::string_view query) {
  auto found = searchPlaces(ctx, query, 1);
  if (!found) return base::fail(found.error());
  if (found->empty()) return base::fail(fmt::format("could not map {}", base::quote(query)), base::ErrorKind::NotFound);
  return found->front();
}

// Coordinates are joined with ";" in travel order, for example
// "20.000000,10.000000;22.000000,12.000000". They go into the path without escaping, so each must
// already be a plain "lon,lat" pair.
base::Result<routeResult> fetchRoute(const base::Context& ctx, std::string_view profile,
                                     const std::vector<std::string>& coordinates) {
  std::string path = fmt::format("/route/v1/{}/{}?overview=full&geometries=geojson&steps=false", profile,
                                 base::join(coordinates, ";"));
  auto resp = get(ctx, serviceOrigin(kOSRMBaseVariable, kOSRMBaseDefault), path,
                  {"build route request", "route lookup failed", "route lookup failed with"});
  if (!resp) return base::fail(resp.error());
  auto body = json::parseOrdered(resp->body);
  if (!body) return base::fail(body.error().wrap("decode route lookup"));
  if (auto r = json::checkRecord(*body, "route answer"); !r) return base::fail(r.error().wrap("decode route lookup"));
  std::string code;
  if (auto r = json::readString(*body, "route answer", "code", code); !r) {
    return base::fail(r.error().wrap("decode route lookup"));
  }
  const OJson* routes = json::member(*body, "routes");
  if (routes && !routes->is_array()) {
    return base::fail(json::memberTypeError("route answer", "routes", "array", *routes).wrap("decode route lookup"));
  }
  // The service can report a refusal in the body under a successful status, so the code field is
  // checked as well as the list. This test also makes the front() below valid.
  if (code != "Ok" || !routes || routes->empty()) return base::fail("route lookup did not return a usable route");
  const OJson& first = routes->front();
  if (auto r = json::checkRecord(first, "route"); !r) return base::fail(r.error().wrap("decode route lookup"));
  routeResult out;
  auto distance = readNumber(first, "route", "distance");
  auto duration = readNumber(first, "route", "duration");
  if (!distance) return base::fail(distance.error().wrap("decode route lookup"));
  if (!duration) return base::fail(duration.error().wrap("decode route lookup"));
  out.distance = *distance;
  out.duration = *duration;
  const OJson* geometry = json::member(first, "geometry");
  // Geometry is optional: if it is missing or has another shape the route still succeeds with an
  // empty line, and the caller must find bounds elsewhere.
  const OJson* coords = geometry && geometry->is_object() ? json::member(*geometry, "coordinates") : nullptr;
  if (coords && coords->is_array()) {
    for (const auto& c : *coords) {
      if (c.is_array() && c.size() >= 2 && c[0].is_number() && c[1].is_number()) {
        // GeoJSON positions are longitude first, so [20.0, 10.0] is stored as {10.0, 20.0}.
        // Malformed positions are skipped one by one.
        out.geometry.push_back({c[1].get<double>(), c[0].get<double>()});
      }
    }
  }
  // Metres become miles and seconds become minutes. 1609.344 m and 90 s read "1.0 miles in about 2
  // minutes", as 1.5 is printed without decimals.
  out.summary = fmt::sprintf("%.1f miles in about %.0f minutes", out.distance / 1609.344, out.duration / 60);
  return out;
}

// The box lists south, north, west, east, which is the field order of mapBounds, so the values are
// copied straight across. One bad entry voids the whole box.
mapBounds parseNominatimBounds(const std::vector<std::string>& box) {
  if (box.size() != 4) return {};
  std::array<double, 4> v{};
  for (size_t i = 0; i < 4; ++i) {
    auto f = parseFloat(box[i]);
    if (!f) return {};
    v[i] = *f;
  }
  return {v[0], v[1], v[2], v[3], true};
}

mapBounds computeBounds(const std::vector<std::vector<double>>& pairs) {
  mapBounds b;
  for (const auto& p : pairs) {
    if (p.size() < 2) continue;
    if (!b.HasValue) {
      // The first usable pair sets all four edges. Starting from the zero defaults would stretch
      // every box to include 0,0.
      b = {p[0], p[0], p[1], p[1], true};
      continue;
    }
    b.MinLat = std::min(b.MinLat, p[0]);
    b.MaxLat = std::max(b.MaxLat, p[0]);
    b.MinLon = std::min(b.MinLon, p[1]);
    b.MaxLon = std::max(b.MaxLon, p[1]);
  }
  return b;
}

// Uses the larger span in degrees. The comparisons are strict, so a span of exactly 15 gives 5 and
// not 4; a single point has span 0 and gives 14.
int zoomForBounds(const mapBounds& b) {
  if (!b.HasValue) return 13;
  double span = std::max(std::fabs(b.MaxLat - b.MinLat), std::fabs(b.MaxLon - b.MinLon));
  if (span > 15) return 4;
  if (span > 8) return 5;
  if (span > 4) return 6;
  if (span > 2) return 7;
  if (span > 1) return 8;
  if (span > 0.5) return 10;
  if (span > 0.15) return 12;
  return 14;
}

// An unknown profile falls back to the car engine. Points are written latitude first here, the
// reverse of the order fetchRoute needs.
std::string openStreetMapDirectionsURL(const std::vector<geoPoint>& points, std::string_view profile) {
  if (points.size() < 2) return "";
  std::string engine = profile == "cycling"   ? "fossgis_osrm_bike"
                       : profile == "walking" ? "fossgis_osrm_foot"
                                              : "fossgis_osrm_car";
  std::vector<std::string> parts;
  for (const auto& p : points) parts.push_back(fmt::sprintf("%f,%f", p.Lat, p.Lon));
  return serviceOrigin(kOpenStreetMapSiteVariable, kOpenStreetMapSiteDefault) + "/directions?engine=" + engine +
         "&route=" + http::queryEscape(base::join(parts, ";"));
}

// The position appears twice: mlat and mlon place the marker, and the fragment sets the zoom and
// the centre of the view.
std::string mapMarkerURL(double lat, double lon, int zoom) {
  return serviceOrigin(kOpenStreetMapSiteVariable, kOpenStreetMapSiteDefault) +
         fmt::sprintf("/?mlat=%f&mlon=%f#map=%d/%f/%f", lat, lon, zoom, lat, lon);
}

std::string streetViewURL(double lat, double lon) {
  return serviceOrigin(kGoogleMapsSiteVariable, kGoogleMapsSiteDefault) + fmt::sprintf("/maps?layer=c&cbll=%f,%f", lat, lon);
}

}  // namespace velunor::tools
