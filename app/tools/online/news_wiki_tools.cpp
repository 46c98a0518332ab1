// "opennews_search" (market headlines from the OpenNews service, passed on as they come) and
// "wikipedia_data_extractor" (the best-matching article's summary record).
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

// Equals 6 x 1024 x 1024 bytes, applied to the raw reply body before any JSON is parsed.
constexpr size_t kMaxNewsBytes = 6'291'456;
// Wikipedia's replies are small; this only stops a runaway body.
constexpr size_t kMaxWikipediaBytes = size_t{8} << 20;

class openNewsTool : public Tool {
 public:
  explicit openNewsTool(store::VelunorConfig cfg) : cfg(std::move(cfg)) {}
  std::string Name() const override { return "opennews_search"; }
  std::string Description() const override {
    return "Get current OpenNews market headlines. Free curated categories and hot news work without a token; broader "
           "keyword search uses the user's optional OpenNews token.";
  }
  OJson Schema() const override {
    return objectSchema(
        {{"query", "string", "Optional market-news keyword. Requires an OpenNews token."},
         {"category", "string",
          "Free curated market category, such as crypto, equities, macro, policy, or commodities. Leave empty to list "
          "categories."},
         {"subcategory", "string", "Optional free category subcategory."},
         {"limit", "integer", "Maximum result count for token-backed search, from 1 to 20. Defaults to 8."}});
  }

  // Picks one of three requests from the arguments: a non-blank query searches by keyword,
  // otherwise a category fetches its headlines, and with neither the list of categories is
  // fetched. The branches set only the path, parameters, body and summary; sending and error
  // handling are shared below.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string baseURL = serviceBase(kOpenNewsBaseVariable, kOpenNewsBaseDefault);
    std::string token;
    // A blank APIKey falls back to the "apitoken" extra. Ending up with no token is acceptable
    // here, because only keyword search requires one.
    if (auto it = cfg.PluginSettings.find("opennews"); it != cfg.PluginSettings.end()) {
      token = base::trim(it->second.APIKey);
      if (token.empty()) {
        auto e = it->second.Extras.find("apitoken");
        if (e != it->second.Extras.end()) token = base::trim(e->second);
      }
    }
    std::string query = base::trim(textArg(args, "query"));
    std::string category = base::trim(textArg(args, "category"));
    std::string subcategory = base::trim(textArg(args, "subcategory"));
    // A missing or unusable limit becomes 8, then the range is enforced: 0 gives 1 and 100 gives
    // 20. Only the keyword branch sends it.
    int64_t limit = std::clamp<int64_t>(truncatedInt(argValue(args, "limit")).value_or(8), 1, 20);
    // Checked before anything is sent, so the user gets advice about the settings instead of a
    // refusal from the service.
    if (!query.empty() && token.empty()) {
      return base::fail(
          "OpenNews keyword search needs a free OpenNews token in the plugin settings; free curated headlines can "
          "still be requested by category",
          base::ErrorKind::InvalidArgument);
    }

    http::ClientRequest req;
    http::Values q;
    std::string path;
    std::string summary;
    // The query takes precedence: when it is set, category and subcategory are ignored.
    if (!query.empty()) {
      path = "/open/news_search";
      req.method = "POST";
      // The search terms travel in the JSON body, so q stays empty on this path. The page is fixed
      // at 1, which makes limit the only control over how much comes back.
      req.body = base::json::write(OJson{{"limit", limit}, {"page", 1}, {"q", query}});
      req.header.set("Content-Type", "application/json");
      summary = fmt::format("Retrieved current OpenNews results for {}.", base::quote(query));
    } else if (category.empty()) {
      // A subcategory given without a category has no effect, since this request carries no
      // parameters.
      path = "/open/free_categories";
      summary = "Retrieved available free OpenNews market categories.";
    } else {
      path = "/open/free_hot";
      q.set("category", category);
      if (!subcategory.empty()) q.set("subcategory", subcategory);
      summary = fmt::format("Retrieved current OpenNews headlines for {}.", category);
    }
    // Built with the keyed rule on every path, so even token-free requests need https or a
    // loopback host.
    auto u = serviceURL(baseURL, path, q, true);
    if (!u) return base::fail(u.error().wrap("build OpenNews request"));
    req.url = u->toString();
    req.header.set("Accept", "application/json");
    req.header.set("User-Agent", std::string(kNewsUserAgent));
    // A saved token goes with the category requests too, not just with keyword search.
    if (!token.empty()) req.header.set("Authorization", "Bearer " + token);
    auto resp = sendCapped(ctx, req, std::chrono::seconds(30), kMaxNewsBytes);
    if (!resp) return base::fail(resp.error().wrap("OpenNews request failed"));
    if (!successStatus(resp->statusCode)) {
      return base::fail(fmt::format("OpenNews returned {}: {}", resp->status, base::trim(resp->body)));
    }
    auto value = base::json::parseOrdered(resp->body);
    if (!value) return base::fail(value.error().wrap("decode OpenNews response"));
    // The reply is handed over in whatever JSON shape it arrives; only its syntax has been
    // checked. The value is moved out, so it must not be read again after this.
    return ToolResult{std::move(*value), std::move(summary)};
  }

 private:
  store::VelunorConfig cfg;
};

// Follows a chain of keys down nested objects, one level per key. For {"thumbnail", "source"} it
// steps into thumbnail and then reads source. A missing key, a non-object on the way or a
// non-string at the end gives an empty string, so optional parts of a reply need no checks by the
// caller.
std::string text(const OJson& obj, std::initializer_list<std::string_view> keys) {
  const OJson* cur = &obj;
  for (auto k : keys) {
    if (!cur->is_object()) return "";
    auto it = cur->find(k);
    if (it == cur->end()) return "";
    cur = &*it;
  }
  return cur->is_string() ? cur->get<std::string>() : "";
}

// Shared by the search and summary requests; what names the step in each error message. A
// successful result is guaranteed to be a JSON object, so callers can look up keys without
// checking that again.
base::Result<OJson> wikipediaGet(const base::Context& ctx, std::string_view path, const http::Values& q,
                                 std::string_view what) {
  // No key is sent, so the final false lets serviceURL accept a plain http base as well.
  auto u = serviceURL(serviceBase(kWikipediaBaseVariable, kWikipediaBaseDefault), path, q, false);
  if (!u) return base::fail(u.error().wrap(fmt::format("build wikipedia {}", what)));
  http::ClientRequest req;
  req.url = u->toString();
  req.header.set("User-Agent", contactUserAgent());
  auto resp = sendCapped(ctx, req, std::chrono::seconds(20), kMaxWikipediaBytes);
  if (!resp) return base::fail(resp.error().wrap(fmt::format("wikipedia {} failed", what)));
  // Only statuses from 400 up are refused here; a lower one still has to pass the JSON and object
  // checks below.
  if (resp->statusCode >= 400) return base::fail(fmt::format("wikipedia {} failed with {}", what, resp->status));
  auto value = base::json::parseOrdered(resp->body);
  if (!value) return base::fail(value.error().wrap(fmt::format("decode wikipedia {}", what)));
  if (!value->is_object()) {
    return base::fail(base::Error("reply is not a JSON object").wrap(fmt::format("decode wikipedia {}", what)));
  }
  return value;
}

// Works in two requests: a search turns the free-text query into an article title, and that title
// then selects the summary record the result is built from.
class wikipediaDataExtractorTool : public Tool {
 public:
  std::string Name() const override { return "wikipedia_data_extractor"; }
  std::string Description() const override {
    return "Extract structured page data, summaries, and article links from Wikipedia so Velunor can quickly research "
           "people, places, products, events, and topics.";
  }
  OJson Schema() const override {
    return objectSchema({{"query", "string", "Topic to search on Wikipedia."},
                         {"sentences", "integer", "Number of summary sentences to request. Defaults to 5."}},
                        {"query"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string query = base::trim(textArg(args, "query"));
    if (query.empty()) return base::fail("query is required", base::ErrorKind::InvalidArgument);
    // Keeps n from 1 to 10, which shortenWikipediaExtract depends on when it resizes its list of
    // sentences.
    int64_t n = std::clamp<int64_t>(truncatedInt(argValue(args, "sentences")).value_or(5), 1, 10);

    http::Values q;
    q.set("action", "query");
    q.set("format", "json");
    q.set("list", "search");
    // Only the top hit is requested, because the code reads nothing beyond the first entry.
    q.set("srlimit", "1");
    q.set("srsearch", query);
    auto found = wikipediaGet(ctx, "/w/api.php", q, "search");
    if (!found) return base::fail(found.error());
    // Points into found, so found must stay alive and unmodified while hits is in use. It stays
    // null when the reply lacks query.search.
    const OJson* hits = nullptr;
    if (found->contains("query") && (*found)["query"].is_object() && (*found)["query"].contains("search")) {
      hits = &(*found)["query"]["search"];
    }
    // A search value of the wrong type is reported as a decoding failure, whereas a missing or
    // empty list below means that no article matched.
    if (hits && !hits->is_array()) {
      return base::fail(base::Error("query.search is not a list").wrap("decode wikipedia search"));
    }
    if (!hits || hits->empty()) return base::fail(fmt::format("no Wikipedia page found for {}", base::quote(query)));
    std::string title = text((*hits)[0], {"title"});

    // The title becomes a single path segment, so characters such as a slash or a question mark
    // must be escaped or they would change which resource is addressed.
    auto page = wikipediaGet(ctx, "/api/rest_v1/page/summary/" + http::pathEscape(title), {}, "summary");
    if (!page) return base::fail(page.error());
    // Fields absent from the article's record come out as empty strings, so an article without an
    // image still has a thumbnail key.
    OJson result = {{"title", text(*page, {"title"})},
                    {"description", text(*page, {"description"})},
                    {"summary", shortenWikipediaExtract(text(*page, {"extract"}), n)},
                    {"pageUrl", text(*page, {"content_urls", "desktop", "page"})},
                    {"mobileUrl", text(*page, {"content_urls", "mobile", "page"})},
                    {"thumbnail", text(*page, {"thumbnail", "source"})}};
    // This message uses the title from the search hit, while the result holds the title from the
    // summary record; the two come from separate replies.
    return ToolResult{std::move(result), fmt::format("Extracted Wikipedia data for {}.", title)};
  }
};

}  // namespace

// Treats a full stop followed by a space as the end of a sentence, so abbreviations such as "Dr.
// Smith" count as a break. With n=2, "A. B. C." splits into "A", "B" and "C.", keeps the first
// two, joins them as "A. B" and returns "A. B.". n must not be negative, since it is cast to an
// unsigned size.
std::string shortenWikipediaExtract(std::string_view extract, int64_t n) {
  std::string t = base::trim(extract);
  if (t.empty()) return t;
  auto parts = base::split(t, ". ");
  // Short texts are returned as trimmed, without adding a full stop that the article did not have.
  if (static_cast<int64_t>(parts.size()) <= n) return t;
  parts.resize(static_cast<size_t>(n));
  std::string joined = base::join(parts, ". ");
  // Splitting removed the full stop after the last kept sentence, so it is put back unless one is
  // still there, as after an ellipsis.
  if (!base::endsWith(joined, ".")) joined += ".";
  return joined;
}

std::shared_ptr<Tool> NewOpenNewsTool(const store::VelunorConfig& cfg) { return std::make_shared<openNewsTool>(cfg); }
std::shared_ptr<Tool> NewWikipediaDataExtractorTool() { return std::make_shared<wikipediaDataExtractorTool>(); }

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The trailing "opennews" is the same key under which Execute looks up its token in
  // PluginSettings.
  catalogue.add({"opennews_search", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewOpenNewsTool(s.Config); },
                 "opennews"});
  catalogue.add({"wikipedia_data_extractor", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies&) { return NewWikipediaDataExtractorTool(); }});
}

}  // namespace velunor::tools
