// "image_scraper": the image addresses of a web page or a local document, optionally downloaded,
// or an image search whose Python helper downloads what it finds.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "app/tools/apimedia/api_media_tools.hpp"
#include "app/tools/apimedia/embedded_text.hpp"
#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/image_download.hpp"
#include "app/tools/outbound_http.hpp"
#include "app/tools/python.hpp"
#include "app/tools/tables.hpp"
#include "app/tools/user_agents.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/client.hpp"
#include "net/http/url.hpp"
#include "platform/beneath.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

namespace {

// Longer pages are cut here, and images referenced beyond this point are not found.
constexpr size_t kMaxPageBytes = 10'485'760;


// Strips blanks, then any run of either quote mark from both ends, without requiring them to pair
// up: "'a.png becomes a.png. Blanks inside the quotes stay. Text made only of quotes gives an
// empty string.
std::string trimQuotes(std::string_view s) {
  std::string t = base::trim(s);
  size_t b = t.find_first_not_of("\"'");
  if (b == std::string::npos) return "";
  size_t e = t.find_last_not_of("\"'");
  return t.substr(b, e - b + 1);
}

// Only a missing or null flag takes the default. A value of another type, such as "yes" or 1,
// counts as false.
bool flagDefaultTrue(const OJson& value) {
  if (value.is_null()) return true;
  return value.is_boolean() && value.get<bool>();
}

// Works from one source per call: a query wins over a url, and a url wins over a path. A page or
// document is loaded as text and scanned for addresses, while a query goes to the search helper.
// The file policy is the only state, and it decides where documents are read and images written.
class imageScraperTool : public Tool {
 public:
  explicit imageScraperTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "image_scraper"; }
  std::string Description() const override {
    return fmt::format(
        "Find and optionally download image assets from websites, HTML, Markdown, text documents, or DuckDuckGo image "
        "search queries into {} for design, branding, and video projects.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {{"url", "string", "Optional website or direct document URL to scan for images."},
         {"query", "string",
          "Optional DuckDuckGo image search query such as 'modern fintech dashboard hero image' or 'forest background "
          "poster'."},
         {"path", "string", "Optional local HTML, Markdown, or text document path to scan for images."},
         {"downloadImages", "boolean", "Whether to download discovered image URLs into outputDir."},
         {"outputDir", "string", "Optional output folder for downloaded images."},
         {"maxImages", "integer", "Maximum number of image URLs to return or download. Defaults to 20."},
         {"thumbnails", "boolean",
          "For DuckDuckGo search queries, prefer thumbnail downloads to reduce broken source links. Defaults to true."},
         {"safeSearch", "boolean", "For DuckDuckGo search queries, keep safe search enabled. Defaults to true."}});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string url = base::trim(textArg(args, "url"));
    std::string query = base::trim(textArg(args, "query"));
    std::string docPath = base::trim(textArg(args, "path"));
    if (url.empty() && query.empty() && docPath.empty()) {
      return base::fail("url, path, or query is required", base::ErrorKind::InvalidArgument);
    }
    // Defaults to 20 and is held to 1 through 100, so the casts to size_t below cannot meet a
    // negative number.
    int64_t maxImages = std::clamp<int64_t>(truncatedInt(argValue(args, "maxImages")).value_or(20), 1, 100);
    bool download = boolValue(argValue(args, "downloadImages"));
    std::string outputDir = base::trim(textArg(args, "outputDir"));

    // A search ignores url, path and downloadImages, as it always downloads.
    if (!query.empty()) return search(ctx, args, query, outputDir, maxImages);

    std::string document, baseURL, source;
    if (!url.empty()) {
      auto page = loadPage(ctx, url);
      if (!page) return base::fail(page.error());
      document = std::move(*page);
      // For a local document baseURL stays empty, so relative addresses are returned as written.
      baseURL = source = url;
    } else {
      auto path = resolvePath(policy, docPath);
      if (!path) return base::fail(path.error());
      auto text = readDocument(*path);
      if (!text) return base::fail(text.error().wrap("read document"));
      document = std::move(*text);
      source = *path;
    }

    std::vector<std::string> urls = scrapeImageURLs(document, baseURL);
    // Cut before downloading, so failed images are not made up for by later ones: with 25
    // addresses and a limit of 20, the last five are not tried.
    if (urls.size() > static_cast<size_t>(maxImages)) urls.resize(static_cast<size_t>(maxImages));
    OJson downloaded = OJson::array();
    // The folder is made only when there is something to download, so a plain listing leaves the
    // workspace untouched.
    if (download && !urls.empty()) {
      auto folder = resolvePath(policy, outputDir.empty() ? base::path::join("assets/images", "scraped") : outputDir);
      if (!folder) return base::fail(folder.error());
      auto files = ScopedFiles::open(policy);
      if (!files) return base::fail(files.error().wrap("create output directory"));
      if (auto made = files->makeDirs(*folder); !made) return base::fail(made.error().wrap("create output directory"));
      for (const auto& image : urls) {
        // A failed image is left out; the others still count.
        if (auto saved = downloadImageAsset(ctx, policy, image, *folder)) downloaded.push_back(*saved);
      }
    }
    // The count is of addresses after the cut and can exceed the number of downloaded files.
    OJson result = {{"count", urls.size()},
                    {"downloadImages", download},
                    {"downloaded", std::move(downloaded)},
                    {"imageURLs", urls},
                    {"source", source}};
    std::string summary = fmt::format("Found {} image asset(s) in {}.", urls.size(), source);
    return ToolResult{std::move(result), std::move(summary)};
  }

 private:
  base::Result<ToolResult> search(const base::Context& ctx, const OJson& args, const std::string& query,
                                  const std::string& outputDir, int64_t maxImages) const {
    auto folder =
        resolvePath(policy, outputDir.empty() ? base::path::join("assets/images", "duckduckgo") : outputDir);
    if (!folder) return base::fail(folder.error());
    // The helper writes where it is told; the folder is made here, through the scope.
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("create output directory"));
    if (auto made = files->makeDirs(*folder); !made) return base::fail(made.error().wrap("create output directory"));
    auto paths = downloadDuckDuckGoImages(ctx, policy, query, *folder, maxImages,
                                          flagDefaultTrue(argValue(args, "thumbnails")),
                                          flagDefaultTrue(argValue(args, "safeSearch")));
    if (!paths) return base::fail(paths.error());
    // Has the same keys as a scan result, so callers can read both alike, plus provider and query.
    // Here count is the number of files saved. The provider is fixed text and does not tell which
    // source the helper really used.
    OJson result = {{"count", paths->size()},     {"downloadImages", true}, {"downloaded", *paths},
                    {"imageURLs", OJson::array()}, {"provider", "duckduckgo"}, {"query", query},
                    {"source", query}};
    std::string summary = fmt::format("Downloaded {} DuckDuckGo image asset(s) for {}.", paths->size(), base::quote(query));
    return ToolResult{std::move(result), std::move(summary)};
  }

  // Returns the text of a page, and fails on any status outside 200 to 299, because an error page
  // is not the document that was asked for. The parsed URL serves only to check the scheme; the
  // request carries the text as given.
  base::Result<std::string> loadPage(const base::Context& ctx, const std::string& url) const {
    auto u = http::parseURL(url);
    if (!u) return base::fail(u.error().wrap("parse url"));
    if (u->scheme != "http" && u->scheme != "https") {
      return base::fail("only http and https urls are supported", base::ErrorKind::InvalidArgument);
    }
    http::ClientRequest req;
    req.url = url;
    req.header.set("User-Agent", std::string(kDesktopUserAgent));
    http::ResponseHead head;
    std::string body;
    auto sent = streamOutbound(
        ctx, req, {.timeout = std::chrono::seconds(60)},
        [&](const http::ResponseHead& h) {
          // The head is copied out because the status is needed after the call, for the checks and
          // the error message below.
          head = h;
          return h.statusCode >= 200 && h.statusCode <= 299;
        },
        [&](std::string_view piece) {
          // The body never grows past the limit, so this subtraction cannot wrap. With room for
          // 100 bytes, a piece of 300 adds its first 100 and the callback returns false; a piece
          // of exactly 100 fills the room and also returns false.
          size_t room = kMaxPageBytes - body.size();
          body.append(piece.substr(0, std::min(room, piece.size())));
          return piece.size() < room;
        });
    if (!sent) return base::fail(sent.error().wrap("load page"));
    if (head.statusCode == 0) return base::fail(base::Error("no response").wrap("load page"));
    if (head.statusCode < 200 || head.statusCode > 299) {
      return base::fail(fmt::format("load page failed with status {}", head.status));
    }
    return body;
  }

  // Opens the file through the policy's scope and not by its bare path, although the caller has
  // already resolved that path.
  base::Result<std::string> readDocument(const std::string& path) const {
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error());
    auto fd = files->openFile(path, O_RDONLY);
    if (!fd) return base::fail(fd.error());
    return platform::readAll(fd->get(), path);
  }

  FileAccessPolicy policy;
};

}  // namespace

// Makes one pass over the document for each kind of reference, which gives the order tags,
// Markdown, CSS. The set of seen addresses is shared by the passes, so an image found by two of
// them keeps its first place.
std::vector<std::string> scrapeImageURLs(std::string_view document, std::string_view baseURL) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const re2::RE2* pattern : {&imageTagSourcePattern(), &markdownImagePattern(), &cssURLPattern()}) {
    // Each pass starts again from the whole document, as FindAndConsume moves this view past every
    // match.
    re2::StringPiece rest(document.data(), document.size());
    std::string candidate;
    while (re2::RE2::FindAndConsume(&rest, *pattern, &candidate)) {
      std::string trimmed = trimQuotes(candidate);
      // A data: reference carries the image itself and has no address to list or fetch.
      if (trimmed.empty() || base::startsWith(trimmed, "data:")) continue;
      std::string resolved = resolveScrapedURL(trimmed, baseURL);
      if (resolved.empty() || !looksLikeImageURL(resolved) || seen.contains(resolved)) continue;
      // The set takes its copy first, since the next line moves the string away.
      seen.insert(resolved);
      out.push_back(std::move(resolved));
    }
  }
  return out;
}

std::string resolveScrapedURL(std::string_view candidate, std::string_view baseURL) {
  if (candidate.empty()) return "";
  // Absolute addresses are returned untouched, without being parsed and written out again. The
  // rest need a base that parses, otherwise the result is empty and the scraper drops the
  // candidate.
  if (base::startsWith(candidate, "http://") || base::startsWith(candidate, "https://") || baseURL.empty()) {
    return std::string(candidate);
  }
  auto b = http::parseURL(baseURL);
  if (!b) return "";
  auto resolved = b->parseReference(candidate);
  if (!resolved) return "";
  return resolved->toString();
}

bool looksLikeImageURL(std::string_view url) {
  std::string examined(url);
  // Only an http(s) URL is reduced to its path. Other text is examined whole, so a relative
  // "a.png?w=2" ends in ".png?w=2" and is not accepted.
  if (auto u = http::parseURL(url); u && (u->scheme == "http" || u->scheme == "https")) examined = u->path;
  size_t dot = examined.rfind('.');
  // A separator after the last dot means the dot belongs to a folder name: in "/a.png.d/file" it
  // is the one before "d", so the file has no extension.
  if (dot == std::string::npos || examined.find_first_of("/\\", dot) != std::string::npos) return false;
  static const std::set<std::string, std::less<>> kImage = {".avif", ".bmp", ".gif", ".ico", ".jpeg",
                                                            ".jpg",  ".png", ".svg", ".webp"};
  return kImage.contains(base::toLowerAscii(examined.substr(dot)));
}

// The helper only names images; the downloads happen here. The folder and the Python package must
// be ready before the helper runs. Images that fail are skipped, and the call succeeds if at least
// one file was saved.
base::Result<std::vector<std::string>> downloadDuckDuckGoImages(const base::Context& ctx, const FileAccessPolicy& policy,
                                                                const std::string& query, const std::string& outputDir,
                                                                int64_t maxImages, bool thumbnails, bool safeSearch) {
  // The search method has already made this folder through the scope; this covers callers that
  // pass one not yet made.
  if (auto made = platform::makeDirs(outputDir, 0755); !made) return base::fail(made.error().wrap("create output directory"));
  // The package is installed under a hyphenated name but imported with underscores, hence the
  // pair.
  auto python = ensurePythonRequirements(ctx, {{"duckduckgo-search", "duckduckgo_search"}});
  if (!python) return base::fail(python.error());
  OJson payload = {{"maxImages", maxImages},
                   {"outputDir", outputDir},
                   {"query", query},
                   {"safeSearch", safeSearch},
                   {"thumbnails", thumbnails}};
  auto reply = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_duckduckgo_images.py",
                                 std::string(embedded::apimedia::image_search_py()), payload, 300);
  if (!reply) return base::fail(reply.error());
  std::vector<std::string> paths;
  bool named = false;
  if (auto it = reply->find("images"); it != reply->end() && it->is_array()) {
    for (const auto& item : *it) {
      // Counts saved files, not attempts, so a failed image is made up for by the next one named.
      // The lower bound of 1 matters for direct callers: a limit of -1 cast to size_t would
      // otherwise be huge.
      if (paths.size() >= static_cast<size_t>(std::max<int64_t>(maxImages, 1))) break;
      if (!item.is_object()) continue;
      std::string url = base::trim(apiValueText(item.value("url", OJson(""))));
      // Only the last path component is kept, so "../../x.png" is saved as "x.png" in outputDir. A
      // name of "." or ".." would still mean a folder, so those entries are skipped below.
      std::string name = base::path::base(base::trim(apiValueText(item.value("name", OJson("")))));
      if (url.empty() || name.empty() || name == "." || name == "..") continue;
      // Set before the download is tried, so that the errors below can tell "images were named but
      // none could be saved" from "no usable image was named".
      named = true;
      // A failed image is left out, as the helper's own downloads were.
      auto saved = downloadImageAsset(ctx, policy, url, outputDir,
                                      {.fileName = name, .userAgent = "Mozilla/5.0 VelunorAI/1.0",
                                       .timeout = std::chrono::seconds(30), .refuseEmpty = true});
      if (saved) paths.push_back(std::move(*saved));
    }
  }
  if (named && paths.empty()) return base::fail("no images could be downloaded from available public sources");
  if (paths.empty()) return base::fail("duckduckgo image search did not download any files");
  return paths;
}

std::shared_ptr<Tool> NewImageScraperTool(const FileAccessPolicy& policy) {
  return std::make_shared<imageScraperTool>(policy);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"image_scraper", ToolGroup::Workspace, ToolCategory::Research, [](const ToolSupplies& s) { return NewImageScraperTool(s.Policy); }});
}

}  // namespace velunor::tools
