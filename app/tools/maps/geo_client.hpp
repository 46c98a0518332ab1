#pragma once
// The place-search and routing client of the maps tools: places from a Nominatim search service,
// routes from an OSRM service, and what a map view derives from them (bounds, zoom, links).
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {

// Service and site origins, replaced by these settings (tests point them at servers of their own).
inline constexpr std::string_view kNominatimBaseVariable = "VELUNOR_NOMINATIM_API_BASE";
inline constexpr std::string_view kNominatimBaseDefault = "https://nominatim.openstreetmap.org";
inline constexpr std::string_view kOSRMBaseVariable = "VELUNOR_OSRM_API_BASE";
inline constexpr std::string_view kOSRMBaseDefault = "https://router.project-osrm.org";
inline constexpr std::string_view kOpenStreetMapSiteVariable = "VELUNOR_OPENSTREETMAP_SITE_BASE";
inline constexpr std::string_view kOpenStreetMapSiteDefault = "https://www.openstreetmap.org";
inline constexpr std::string_view kGoogleMapsSiteVariable = "VELUNOR_GOOGLE_MAPS_SITE_BASE";
inline constexpr std::string_view kGoogleMapsSiteDefault = "https://www.google.com";

struct mapBounds {
  double MinLat = 0, MaxLat = 0, MinLon = 0, MaxLon = 0;
  bool HasValue = false;
};

struct geoPoint {
  std::string DisplayName;
  double Lat = 0, Lon = 0;
  std::string Class, Type;
  double Importance = 0;
  mapBounds Bounds;
};

struct transportMode {
  std::string mode;     // car, bike, foot, transit
  std::string profile;  // driving, cycling, walking
  std::string note;
};

struct routeResult {
  std::vector<std::array<double, 2>> geometry;  // [latitude, longitude]
  std::string summary;
  double distance = 0;  // metres
  double duration = 0;  // seconds
};

transportMode normalizeTransportMode(std::string_view text);
base::Result<std::vector<geoPoint>> searchPlaces(const base::Context& ctx, std::string_view query, int64_t limit);
base::Result<geoPoint> geocodePlace(const base::Context& ctx, std::string_view query);
// `coordinates`: "lon,lat" texts.
base::Result<routeResult> fetchRoute(const base::Context& ctx, std::string_view profile,
                                     const std::vector<std::string>& coordinates);
mapBounds parseNominatimBounds(const std::vector<std::string>& box);
// Pairs with fewer than two numbers are skipped.
mapBounds computeBounds(const std::vector<std::vector<double>>& pairs);
int zoomForBounds(const mapBounds& b);
// The OpenStreetMap site's directions page through the points; empty for fewer than two.
std::string openStreetMapDirectionsURL(const std::vector<geoPoint>& points, std::string_view profile);

// The site links of the map tools.
std::string mapMarkerURL(double lat, double lon, int zoom);
std::string streetViewURL(double lat, double lon);

}  // namespace velunor::tools
