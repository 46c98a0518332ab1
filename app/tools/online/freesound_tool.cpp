// "freesound_search": sounds from Freesound's API with the user's saved key, optionally saved into
// the workspace (previews first, the API's own download link after).
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/online/online_http.hpp"
#include "app/tools/online/online_tools.hpp"
#include "app/tools/user_agents.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Equals 8,388,608 bytes and bounds only the search reply; the audio files fetched afterwards go
// through downloadAsset, which applies its own kMaxAssetBytes limit.
constexpr size_t kMaxReplyBytes = size_t{8} << 20;
// These names must stay in step with the keys soundResult reads. A key read there but not
// requested here would fall back to its empty default instead of raising an error.
constexpr std::string_view kFields = "id,name,description,previews,license,username,duration,type,url,download,tags";

// Gives an empty string for a non-object, a missing key or a value of another type, so one oddly
// shaped entry in a reply cannot abort the whole search.
std::string text(const OJson& obj, std::string_view key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}
// A missing argument, a non-number or a number truncatedInt cannot convert gives def. No range is
// applied here, so the caller has to clamp the result.
int64_t numberArg(const OJson& args, std::string_view key, int64_t def) {
  const OJson& v = argValue(args, key);
  return v.is_number() ? truncatedInt(v).value_or(def) : def;
}

// Lets an implicit port compare equal to the same port written out: an https URL with no port and
// one with :443 both give "443".
std::string effectivePort(const http::URL& u) {
  std::string p = u.port();
  if (!p.empty()) return p;
  return u.scheme == "https" ? "443" : "80";
}

// Flattens one API entry into the record handed back to the caller. Each key is present whatever
// the entry looks like, and the URL fields are plain strings, which the download loop in Execute
// relies on when it calls get<std::string>() without checking.
OJson soundResult(const OJson& s) {
  const OJson previews = s.is_object() && s.contains("previews") ? s["previews"] : OJson::object();
  std::string preview;
  // Order is preference: high quality before low, and mp3 before ogg. The first non-blank link
  // wins, so an entry with only preview-lq-mp3 and preview-hq-ogg yields the mp3.
  for (const char* k : {"preview-hq-mp3", "preview-lq-mp3", "preview-hq-ogg", "preview-lq-ogg"}) {
    preview = base::trim(text(previews, k));
    if (!preview.empty()) break;
  }
  std::string raw = base::trim(text(s, "download"));
  OJson duration = 0;
  if (s.is_object() && s.contains("duration") && s["duration"].is_number()) duration = s["duration"];
  // Missing tags become null, which keeps them distinct from a sound whose tag list is present but
  // empty.
  OJson tags = s.is_object() && s.contains("tags") && s["tags"].is_array() ? s["tags"] : OJson(nullptr);
  // downloadUrl is the preview when there is one and the API's own link otherwise, while
  // rawDownloadUrl keeps that link in both cases. With no preview the two are therefore equal, and
  // Execute uses that to avoid trying one address twice.
  return {{"id", s.is_object() && s.contains("id") ? truncatedInt(s["id"]).value_or(0) : 0},
          {"title", base::trim(text(s, "name"))},
          {"description", base::trim(text(s, "description"))},
          {"creator", base::trim(text(s, "username"))},
          {"license", base::trim(text(s, "license"))},
          {"duration", duration},
          {"fileType", base::trim(text(s, "type"))},
          {"previewUrl", preview},
          {"downloadUrl", preview.empty() ? raw : preview},
          {"rawDownloadUrl", raw},
          {"sourceUrl", base::trim(text(s, "url"))},
          {"tags", tags},
          {"provider", "freesound"},
          {"mediaType", "audio"}};
}

}  // namespace

// Matches whole phrases after trimming and lowercasing, so " CC0 " selects the Creative Commons 0
// filter but "cc by" without the hyphen selects nothing. An empty return means no filter, and the
// caller then leaves the parameter out.
std::string freesoundLicenseFilter(std::string_view preference) {
  std::string p = base::toLowerAscii(base::trim(preference));
  if (p == "cc0" || p == "creative commons 0") return "license:\"Creative Commons 0\"";
  if (p == "cc-by" || p == "attribution") return "license:\"Attribution\"";
  if (p == "cc-by-nc" || p == "noncommercial" || p == "attribution noncommercial") {
    return "license:\"Attribution NonCommercial\"";
  }
  return "";
}

// Decides whether the API key may accompany a download. The URL must share the service's scheme
// and effective port, lie on its host or a subdomain, and have /download/ in its path; if either
// address fails to parse, the answer is no.
bool requiresFreesoundToken(std::string_view downloadURL, std::string_view baseURL) {
  auto u = http::parseURL(base::trim(downloadURL));
  auto b = http::parseURL(base::trim(baseURL));
  if (!u || !b) return false;
  if (u->scheme != b->scheme || effectivePort(*u) != effectivePort(*b)) return false;
  std::string host = base::toLowerAscii(u->hostname());
  std::string site = base::toLowerAscii(b->hostname());
  // An empty site would count as a suffix of every host, so it has to be ruled out before the
  // comparison below.
  if (site.empty()) return false;
  // The dot check keeps lookalike hosts out. For site "site", host "x.site" has '.' at index
  // 6-4-1=1 and matches, whereas "xsite" has 'x' at index 5-4-1=0 and does not.
  bool sameSite = host == site || (host.size() > site.size() && base::endsWith(host, site) &&
                                   host[host.size() - site.size() - 1] == '.');
  // Links on the same site without this path segment are fetched without the key.
  return sameSite && base::contains(base::toLowerAscii(u->path), "/download/");
}

namespace {

class freesoundSearchTool : public Tool {
 public:
  freesoundSearchTool(FileAccessPolicy policy, store::VelunorConfig cfg) : policy(std::move(policy)), cfg(std::move(cfg)) {}
  std::string Name() const override { return "freesound_search"; }
  std::string Description() const override {
    return fmt::format(
        "Search Freesound for sound effects, ambiences, and audio textures with the user's saved Freesound API key, "
        "and optionally download chosen clips into {}.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {{"query", "string",
          "Search query such as 'cinematic whoosh', 'city ambience', 'soft piano texture', or 'foley footsteps'."},
         {"perPage", "integer", "How many results to return, up to 20. Defaults to 8."},
         {"page", "integer", "Optional result page. Defaults to 1."},
         {"sort", "string",
          "Optional Freesound sort such as score, rating_desc, duration_desc, created_desc, or downloads_desc."},
         {"license", "string", "Optional license preference such as CC0, Attribution, or Attribution NonCommercial."},
         {"downloadAssets", "boolean", "Whether to download the chosen results into outputDir."},
         {"outputDir", "string", "Optional output folder for downloaded audio when downloadAssets is true."}},
        {"query"});
  }

  // Runs one search and then, if asked, saves the hits one at a time. Problems with the arguments,
  // the key, the search or the output folder fail the whole call; a sound that cannot be
  // downloaded is only left out of the downloaded lists.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string query = base::trim(textArg(args, "query"));
    if (query.empty()) return base::fail("query is required", base::ErrorKind::InvalidArgument);
    // Without a saved "freesound" entry this stays default-constructed, so both key lookups come
    // back blank and the call ends at the missing-key error.
    store::VelunorPluginSettings plugin;
    if (auto it = cfg.PluginSettings.find("freesound"); it != cfg.PluginSettings.end()) plugin = it->second;
    auto extra = [&](const char* k) {
      auto e = plugin.Extras.find(k);
      return e == plugin.Extras.end() ? std::string() : base::trim(e->second);
    };
    // The dedicated APIKey field wins; the "apikey" extra is consulted only when that field is
    // blank after trimming.
    std::string key = base::trim(plugin.APIKey);
    if (key.empty()) key = extra("apikey");
    if (key.empty()) {
      return base::fail("Freesound API key is required in the Freesound plugin settings",
                        base::ErrorKind::InvalidArgument);
    }
    // Out-of-range values are pulled in rather than rejected: perPage 0 becomes 1 and 50 becomes
    // 20, and a page below 1 becomes 1.
    int64_t perPage = std::clamp<int64_t>(numberArg(args, "perPage", 8), 1, 20);
    int64_t page = std::max<int64_t>(numberArg(args, "page", 1), 1);
    std::string sort = base::trim(textArg(args, "sort"));
    if (sort.empty()) sort = "score";
    std::string license = base::trim(textArg(args, "license"));
    // The saved preference applies only when the call names no license of its own.
    if (license.empty()) license = extra("licensepreference");
    // Kept in a variable because the same base is compared with each download link later to decide
    // whether the key is attached.
    std::string baseURL = serviceBase(kFreesoundBaseVariable, kFreesoundBaseDefault);

    http::Values q;
    q.set("query", query);
    q.set("page_size", std::to_string(perPage));
    q.set("page", std::to_string(page));
    q.set("sort", sort);
    q.set("fields", kFields);
    // An unrecognised license leaves the filter off, so the search is not narrowed by license.
    if (auto filter = freesoundLicenseFilter(license); !filter.empty()) q.set("filter", filter);
    // The final true marks the request as carrying a key, which makes serviceURL insist on https
    // unless the host is loopback.
    auto u = serviceURL(baseURL, "/apiv2/search/", q, true);
    if (!u) return base::fail(u.error().wrap("build Freesound URL"));
    http::ClientRequest req;
    req.url = u->toString();
    req.header.set("Authorization", "Token " + key);
    req.header.set("User-Agent", std::string(kDesktopUserAgent));
    req.header.set("Accept", "application/json");
    auto resp = sendCapped(ctx, req, std::chrono::seconds(45), kMaxReplyBytes);
    if (!resp) return base::fail(resp.error().wrap("Freesound request failed"));
    if (!successStatus(resp->statusCode)) {
      return base::fail(fmt::format("Freesound API returned {}: {}", resp->status, base::trim(resp->body)));
    }
    auto reply = base::json::parseOrdered(resp->body);
    if (!reply) return base::fail(reply.error().wrap("decode Freesound response"));
    // Valid JSON can still be an array or a plain value; contains and the key lookup below need an
    // object.
    if (!reply->is_object()) return base::fail(base::Error("reply is not a JSON object").wrap("decode Freesound response"));
    OJson results = OJson::array();
    // A reply without a results list counts as zero hits, not as an error.
    if (reply->contains("results") && (*reply)["results"].is_array()) {
      for (const auto& s : (*reply)["results"]) results.push_back(soundResult(s));
    }

    bool download = boolValue(argValue(args, "downloadAssets"));
    OJson downloaded = OJson::array();
    OJson assets = OJson::array();
    // With no hits or no download request, outputDir is neither resolved nor created, so a bad
    // folder goes unreported in those cases.
    if (download && !results.empty()) {
      std::string dir = base::trim(textArg(args, "outputDir"));
      if (dir.empty()) dir = "assets/audio/freesound";
      auto folder = resolvePath(policy, dir);
      if (!folder) return base::fail(folder.error());
      auto files = ScopedFiles::open(policy, true);
      if (!files) return base::fail(files.error().wrap("create output directory"));
      if (auto made = files->makeDirs(*folder); !made) return base::fail(made.error().wrap("create output directory"));
      for (const auto& r : results) {
        std::string first = base::trim(r["downloadUrl"].get<std::string>());
        if (first.empty()) continue;
        // A sound with a preview and a separate raw link gives two candidates, preview first. One
        // without a preview has first equal to raw and gives just one.
        std::vector<std::string> candidates = {first};
        std::string raw = base::trim(r["rawDownloadUrl"].get<std::string>());
        if (!raw.empty() && raw != first) candidates.push_back(raw);
        for (const auto& url : candidates) {
          // Decided per link, since the preview and the raw link of one sound can need different
          // answers.
          bool token = requiresFreesoundToken(url, baseURL);
          auto saved = downloadAsset(ctx, policy,
                                     {.url = url,
                                      .authorization = token ? "Token " + key : "",
                                      .fallbackPrefix = "freesound",
                                      .ignoreTrailingSlash = true,
                                      .buildError = "build Freesound download request",
                                      .sendError = "download Freesound asset",
                                      .statusError = "download Freesound asset failed with",
                                      .readError = "read downloaded Freesound asset",
                                      .saveError = "save downloaded Freesound asset"},
                                     *folder);
          // Moves on to the next candidate. If none can be saved, the sound still appears in
          // results but in neither downloaded nor assets.
          if (!saved) continue;
          downloaded.push_back(*saved);
          assets.push_back({{"id", r["id"]},
                            {"title", r["title"]},
                            {"previewUrl", r["previewUrl"]},
                            {"sourceUrl", r["sourceUrl"]},
                            {"license", r["license"]},
                            {"path", *saved},
                            {"downloadedFrom", url},
                            {"provider", "freesound"}});
          // Stops at the first link that saves, so each sound yields at most one file.
          break;
        }
      }
    }
    // Must be read before results is moved into the reply below, because the summary text needs
    // the count afterwards.
    size_t count = results.size();
    OJson result = {{"provider", "freesound"},
                    {"query", query},
                    {"sort", sort},
                    {"license", license},
                    {"count", count},
                    {"results", std::move(results)},
                    {"downloadAssets", download},
                    {"downloaded", std::move(downloaded)},
                    {"downloadedAssets", std::move(assets)}};
    return ToolResult{std::move(result), fmt::format("Found {} Freesound result(s) for {}.", count, base::quote(query))};
  }

 private:
  FileAccessPolicy policy;
  store::VelunorConfig cfg;
};

}  // namespace

std::shared_ptr<Tool> NewFreesoundSearchTool(const FileAccessPolicy& policy, const store::VelunorConfig& cfg) {
  return std::make_shared<freesoundSearchTool>(policy, cfg);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"freesound_search", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewFreesoundSearchTool(s.Policy, s.Config); }});
}

}  // namespace velunor::tools
