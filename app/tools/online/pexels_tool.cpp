// "pexels_media_search": photos or video clips from Pexels with the user's saved key, optionally
// saved into the workspace.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/online/online_http.hpp"
#include "app/tools/online/online_tools.hpp"
#include "app/tools/user_agents.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Cap on the reply body handed to sendCapped: 8 shifted left by 20 bits is 8388608 bytes. The
// size_t cast comes before the shift, so the arithmetic is done in that type.
constexpr size_t kMaxReplyBytes = size_t{8} << 20;

// Lenient reader for remote JSON: a non-object, a missing key or a value of another type gives "",
// so one odd field doesn't fail the whole search. The text is returned untrimmed, and callers trim
// where they need it.
std::string text(const OJson& obj, std::string_view key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}
// Same leniency for numbers: a missing key, or a value that truncatedInt can't turn into an
// integer, reads as 0. A 0 in a result can therefore mean "not given".
int64_t integer(const OJson& obj, std::string_view key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  return it != obj.end() ? truncatedInt(*it).value_or(0) : 0;
}
// Returns the first value with something left after trimming, in trimmed form, so the order of the
// list is the order of preference.
std::string firstNonBlank(std::initializer_list<std::string> values) {
  for (const auto& v : values) {
    std::string t = base::trim(v);
    if (!t.empty()) return t;
  }
  return "";
}
// Takes JSON numbers only: the text "5" for perPage gives the default 8, not 5. The range is not
// checked here; Execute clamps afterwards.
int64_t numberArg(const OJson& args, std::string_view key, int64_t def) {
  const OJson& v = argValue(args, key);
  return v.is_number() ? truncatedInt(v).value_or(def) : def;
}

// Sends one search and hands back the parsed body only if it is a JSON object. Each failing step
// adds its own wording, so a caller can tell a bad URL, a failed send, a refused request and an
// undecodable reply apart.
base::Result<OJson> pexelsRequest(const base::Context& ctx, const std::string& baseURL, std::string_view path,
                                  const std::string& key, const http::Values& query) {
  auto u = serviceURL(baseURL, path, query, true);
  if (!u) return base::fail(u.error().wrap("build Pexels URL"));
  http::ClientRequest req;
  req.url = u->toString();
  // Pexels expects the bare key in this header, without a "Bearer" prefix.
  req.header.set("Authorization", key);
  req.header.set("User-Agent", std::string(kDesktopUserAgent));
  auto resp = sendCapped(ctx, req, std::chrono::seconds(45), kMaxReplyBytes);
  if (!resp) return base::fail(resp.error().wrap("Pexels request failed"));
  // Checked before parsing, because an error reply need not be JSON; its trimmed body goes into
  // the message instead.
  if (!successStatus(resp->statusCode)) {
    return base::fail(fmt::format("Pexels API returned {}: {}", resp->status, base::trim(resp->body)));
  }
  auto parsed = base::json::parseOrdered(resp->body);
  if (!parsed) return base::fail(parsed.error().wrap("decode Pexels response"));
  // Valid JSON such as [] or null is refused here, which lets Execute look up the result list by
  // key without testing the type again.
  if (!parsed->is_object()) return base::fail(base::Error("reply is not a JSON object").wrap("decode Pexels response"));
  return parsed;
}

}  // namespace

// Picks one download link from a video's file list. Entries that aren't MP4 or have a blank link
// are skipped, and the first one marked hd or sd ends the search. With MP4 files in the order uhd,
// hd, sd, chosen is first the uhd link, then the hd link, and the loop stops there. If none is hd
// or sd, the last usable MP4 stays chosen.
std::string pexelsVideoLink(const OJson& files) {
  if (!files.is_array()) return "";
  std::string chosen;
  for (const auto& f : files) {
    std::string link = text(f, "link");
    if (!base::equalFoldAscii(text(f, "file_type"), "video/mp4") || base::isBlank(link)) continue;
    chosen = link;
    std::string q = text(f, "quality");
    if (base::equalFoldAscii(q, "hd") || base::equalFoldAscii(q, "sd")) break;
  }
  // No usable MP4 at all: fall back to the first entry's link whatever its type. This can still be
  // empty, and Execute then skips the download.
  if (chosen.empty() && !files.empty()) chosen = base::trim(text(files[0], "link"));
  return chosen;
}

// An explicit mediaType wins and is reduced to "video" or "photo", so "Clips" gives "video" and
// "gif" gives "photo". Blank or "auto" defers to the saved preference, which is only trimmed and
// lowercased, and to "photo" if that is blank too.
std::string pexelsMediaKind(std::string_view mediaType, std::string_view preferred) {
  std::string m = base::toLowerAscii(base::trim(mediaType));
  if (m.empty() || m == "auto") {
    std::string p = base::toLowerAscii(base::trim(preferred));
    return p.empty() ? "photo" : p;
  }
  if (m == "video" || m == "videos" || m == "clip" || m == "clips") return "video";
  return "photo";
}

// The saved value is used only when the argument is blank. An unknown argument such as "wide"
// gives "" even if "portrait" is saved, and Execute then sends no orientation filter.
std::string pexelsOrientation(std::string_view given, std::string_view saved) {
  std::string o = base::toLowerAscii(base::trim(given));
  if (o.empty()) o = base::toLowerAscii(base::trim(saved));
  return o == "landscape" || o == "portrait" || o == "square" ? o : "";
}

namespace {

// Maps one Pexels photo to the result shape shared with videoResult; missing fields become "" or
// 0.
OJson photoResult(const OJson& p) {
  // The contains test keeps a missing key away from operator[]; an empty object makes every size
  // below read as "".
  const OJson src = p.is_object() && p.contains("src") ? p["src"] : OJson::object();
  // The preview prefers "large" and keeps "original" as the last resort, while the download
  // prefers "original". With only "medium" present, both get the medium link.
  std::string preview = firstNonBlank({text(src, "large"), text(src, "medium"), text(src, "small"), text(src, "original")});
  std::string download = firstNonBlank({text(src, "original"), text(src, "large"), text(src, "medium"), preview});
  return {{"id", integer(p, "id")},
          {"title", base::trim(text(p, "alt"))},
          {"creator", base::trim(text(p, "photographer"))},
          {"previewUrl", preview},
          {"downloadUrl", download},
          {"sourceUrl", text(p, "url")},
          {"width", integer(p, "width")},
          {"height", integer(p, "height")},
          {"mediaType", "photo"},
          {"provider", "pexels"},
          {"description", base::trim(text(p, "alt"))}};
}

// Pexels videos are given no title here, so title and description are built from the numbers: id
// 42 with duration 15 gives "Pexels Video 42" and "15s video clip". A missing duration reads as 0.
OJson videoResult(const OJson& v) {
  int64_t id = integer(v, "id");
  int64_t duration = integer(v, "duration");
  const OJson user = v.is_object() && v.contains("user") ? v["user"] : OJson::object();
  return {{"id", id},
          {"title", fmt::format("Pexels Video {}", id)},
          {"creator", base::trim(text(user, "name"))},
          {"previewUrl", base::trim(text(v, "image"))},
          {"downloadUrl", pexelsVideoLink(v.is_object() && v.contains("video_files") ? v["video_files"] : OJson())},
          {"sourceUrl", base::trim(text(v, "url"))},
          {"width", integer(v, "width")},
          {"height", integer(v, "height")},
          {"duration", duration},
          {"mediaType", "video"},
          {"provider", "pexels"},
          {"description", fmt::format("{}s video clip", duration)}};
}

class pexelsMediaSearchTool : public Tool {
 public:
  // Policy and settings are held by value, so settings changed after construction are not seen by
  // this object.
  pexelsMediaSearchTool(FileAccessPolicy policy, store::VelunorConfig cfg) : policy(std::move(policy)), cfg(std::move(cfg)) {}
  std::string Name() const override { return "pexels_media_search"; }
  std::string Description() const override {
    return fmt::format(
        "Search Pexels stock photos and video clips with the user's saved Pexels API key, and optionally download "
        "chosen assets into {}.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {{"query", "string",
          "Search query such as 'luxury lounge interior', 'family beach holiday', or 'corporate office b-roll'."},
         {"mediaType", "string", "photo, video, or auto. Defaults to auto."},
         {"orientation", "string",
          "Optional orientation such as landscape, portrait, or square. Falls back to the plugin's saved default "
          "orientation."},
         {"perPage", "integer", "How many results to return, up to 20. Defaults to 8."},
         {"page", "integer", "Optional result page. Defaults to 1."},
         {"downloadAssets", "boolean", "Whether to download the chosen results into outputDir."},
         {"outputDir", "string", "Optional output folder for downloaded assets when downloadAssets is true."}},
        {"query"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string query = base::trim(textArg(args, "query"));
    if (query.empty()) return base::fail("query is required", base::ErrorKind::InvalidArgument);
    // With no saved "pexels" entry this stays default-constructed, and the lookups below go on as
    // for blank settings.
    store::VelunorPluginSettings plugin;
    if (auto it = cfg.PluginSettings.find("pexels"); it != cfg.PluginSettings.end()) plugin = it->second;
    auto extra = [&](const char* k) {
      auto e = plugin.Extras.find(k);
      return e == plugin.Extras.end() ? std::string() : e->second;
    };
    // The dedicated field comes before the "apikey" extra. A key of only spaces counts as missing,
    // and the call stops before anything is sent.
    std::string key = firstNonBlank({plugin.APIKey, extra("apikey")});
    if (key.empty()) {
      return base::fail("Pexels API key is required in the Pexels plugin settings", base::ErrorKind::InvalidArgument);
    }
    std::string kind = pexelsMediaKind(textArg(args, "mediaType"), extra("preferredmedia"));
    std::string orientation = pexelsOrientation(textArg(args, "orientation"), extra("defaultorientation"));
    // Out-of-range numbers are pulled to the nearest limit rather than refused: 50 becomes 20 and
    // 0 becomes 1. The page has a lower limit only.
    int64_t perPage = std::clamp<int64_t>(numberArg(args, "perPage", 8), 1, 20);
    int64_t page = std::max<int64_t>(numberArg(args, "page", 1), 1);
    std::string baseURL = serviceBase(kPexelsBaseVariable, kPexelsBaseDefault);

    // Only "video" searches videos: the saved preference is taken as written.
    std::string searched = kind == "video" ? "video" : "photo";
    http::Values q;
    q.set("query", query);
    q.set("per_page", std::to_string(perPage));
    q.set("page", std::to_string(page));
    if (!orientation.empty()) q.set("orientation", orientation);
    // The search path, listKey and the mapping function all depend on searched and must change
    // together, since the reply names its list "videos" or "photos".
    auto reply = pexelsRequest(ctx, baseURL, searched == "video" ? "/videos/search" : "/v1/search", key, q);
    if (!reply) return base::fail(reply.error());
    OJson results = OJson::array();
    const char* listKey = searched == "video" ? "videos" : "photos";
    // A reply without the expected list counts as zero results, not as an error.
    if (reply->contains(listKey) && (*reply)[listKey].is_array()) {
      for (const auto& item : (*reply)[listKey]) results.push_back(searched == "video" ? videoResult(item) : photoResult(item));
    }

    bool download = boolValue(argValue(args, "downloadAssets"));
    OJson downloaded = OJson::array();
    // Nothing is resolved or created when there is nothing to save. The folder has to be resolved
    // and made before the loop, and a failure in either ends the call with an error, even though
    // the search itself worked.
    if (download && !results.empty()) {
      std::string dir = base::trim(textArg(args, "outputDir"));
      if (dir.empty()) dir = "assets/images/pexels";
      auto folder = resolvePath(policy, dir);
      if (!folder) return base::fail(folder.error());
      auto files = ScopedFiles::open(policy, true);
      if (!files) return base::fail(files.error().wrap("create output directory"));
      if (auto made = files->makeDirs(*folder); !made) return base::fail(made.error().wrap("create output directory"));
      for (const auto& r : results) {
        // Both mapping functions set downloadUrl to a string, possibly empty, so get has a string
        // to read.
        std::string url = base::trim(r["downloadUrl"].get<std::string>());
        if (url.empty()) continue;
        auto saved = downloadAsset(ctx, policy,
                                   {.url = url,
                                    .fallbackPrefix = "pexels",
                                    .buildError = "build download request",
                                    .sendError = "download Pexels asset",
                                    .statusError = "download Pexels asset failed with",
                                    .readError = "read downloaded asset",
                                    .saveError = "save downloaded asset"},
                                   *folder);
        // A failed download is left out and the others go on, so downloaded can be shorter than
        // results while the call still succeeds.
        if (saved) downloaded.push_back(*saved);
      }
    }
    // Taken now because results is moved into the reply below, and the summary needs the number
    // after that.
    size_t count = results.size();
    OJson result = {{"provider", searched},     {"query", query},         {"mediaType", kind},
                    {"orientation", orientation}, {"count", count},         {"results", std::move(results)},
                    {"downloadAssets", download}, {"downloaded", std::move(downloaded)}};
    return ToolResult{std::move(result),
                      fmt::format("Found {} Pexels {} result(s) for {}.", count, searched, base::quote(query))};
  }

 private:
  FileAccessPolicy policy;
  store::VelunorConfig cfg;
};

}  // namespace

std::shared_ptr<Tool> NewPexelsMediaSearchTool(const FileAccessPolicy& policy, const store::VelunorConfig& cfg) {
  return std::make_shared<pexelsMediaSearchTool>(policy, cfg);
}

// The lambda builds the tool from the supplies it is given. The name is written both here and in
// Name(), so a rename has to touch both.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"pexels_media_search", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewPexelsMediaSearchTool(s.Policy, s.Config); }});
}

}  // namespace velunor::tools
