/*
 * Turns a tool call into one signed POST to the hosted service and its answer into a typed record.
 * WebSearch and WebFetch check their arguments and call performWebSearch or performWebFetch, which
 * build the request JSON, hand it to postSigned with a constant Operation and decode the answer
 * through the record's fromJson. Inside postSigned the order matters: the timestamp goes into the
 * URL, the signature is made over that URL, and then the request is sent. Errors carry the step
 * that failed, so the tools pass them on unchanged.
 */
#include "app/tools/web_search.hpp"

#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/service_address.hpp"
#include "app/tools/tables.hpp"
#include "auth/auth.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "envconfig/envconfig.hpp"
#include "net/http/client.hpp"
#include "net/http/url.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

using base::fail;

namespace {

namespace json = base::json;

// ---- the endpoint ----

// The service origin joined with the path, with "ts" added. The signature travels in a header,
// so anything but https is refused unless the service is on this machine.
base::Result<http::URL> endpointURL(std::string_view path, int64_t ts) {
  auto u = serviceEndpoint("hosted service URL", hostedServiceURL(), path, true);
  if (!u) return fail(u.error());
  // q is separate from the URL, so the changed query must be encoded and stored back in rawQuery.
  // Setting "ts" here makes the timestamp part of the request URI, which postSigned signs.
  http::Values q = u->query();
  q.set("ts", std::to_string(ts));
  u->rawQuery = q.encode();
  return u;
}

// What differs between the two requests. The noun goes only into error messages, as in "search API
// error (status 401)".
struct Operation {
  std::string_view path;
  std::string_view noun;  // "search" / "fetch"
  std::chrono::seconds timeout;
};

// One signed POST; the answer's body is read only for status 200.
base::Result<OJson> postSigned(const base::Context& ctx, const Operation& op, const OJson& request) {
  std::string body = base::json::write(request);

  // The clock is read once. The URL built here is both signed and sent; building it again for the
  // request could give another second and a signature that does not match.
  auto u = endpointURL(op.path, nowFunc().sec);
  if (!u) return fail(u.error().wrap(fmt::format("failed to parse {} URL", op.noun)));

  // The signed text is the method, a comma and the request URI with its query, for example
  // "POST,/api/web_search?ts=1700000000".
  auto signature = auth::Sign(ctx, "POST," + u->requestURI());
  if (!signature) {
    // A missing key is what a new user meets: say which file and what to do.
    if (auto key = auth::PrivateKeyReadPath(); key && !platform::fileExists(*key))
      return fail(fmt::format("web {} signs its requests with this device's key, and the key file {} is missing: "
                              "copy the device's key there, or turn web search off",
                              op.noun, *key),
                  base::ErrorKind::NotFound);
    // Reached when the key's path cannot be determined, or when the key file exists but signing
    // failed for another reason.
    return fail(signature.error().wrap("failed to sign request"));
  }

  http::ClientRequest req;
  req.method = "POST";
  req.url = u->toString();
  req.body = std::move(body);
  req.header.set("Content-Type", "application/json");
  req.header.set("Authorization", "Bearer " + *signature);

  // The same limit covers connecting and the request as a whole, so a slow connection uses up the
  // time left for the answer.
  http::ClientOptions options;
  options.connectTimeout = op.timeout;
  options.timeout = op.timeout;
  http::Client client(options);
  int status = 0;
  std::string answer;
  auto sent = client.stream(
      ctx, req,
      [&](const http::ResponseHead& head) {
        // The status is stored before the decision, because returning false ends the exchange
        // without a body. That does not count as a failed request: a 401 passes the check of
        // "sent" and is reported by the status check after it.
        status = head.statusCode;
        return status == 200;
      },
      [&](std::string_view chunk) {
        answer.append(chunk);
        return true;
      });
  if (!sent) return fail(sent.error().wrap(fmt::format("failed to execute {} request", op.noun)));
  // The message gives the status alone, since the body of such an answer has not been read.
  if (status != 200) return fail(fmt::format("{} API error (status {})", op.noun, status), base::ErrorKind::Unavailable);

  auto decoded = base::json::parseOrdered(answer);
  if (!decoded) return fail(decoded.error().wrap("failed to decode response"));
  return std::move(*decoded);
}

constexpr Operation kSearch{"/api/web_search", "search", kWebSearchTimeout};
constexpr Operation kFetch{"/api/web_fetch", "fetch", kWebFetchTimeout};

// ---- the tools ----

// The argument as a non-blank text, with the tools' two messages.
base::Result<std::string> requiredText(const OJson& args, const std::string& key) {
  // A missing key and an unusable value get different messages: {} gives "query parameter is
  // required", while null, 5 or " " gives "query must be a non-empty string". This check also
  // ensures that the key exists before args is indexed below.
  if (!args.is_object() || !args.contains(key)) return fail(key + " parameter is required", base::ErrorKind::InvalidArgument);
  const OJson& v = args[key];
  // The type is tested first because get_ref throws when the value is not a string.
  if (!v.is_string() || base::isBlank(v.get_ref<const std::string&>())) {
    return fail(key + " must be a non-empty string", base::ErrorKind::InvalidArgument);
  }
  // Blankness is only tested, nothing is trimmed: "  velunor " is returned with its spaces.
  return v.get<std::string>();
}

class WebSearch : public Tool {
 public:
  std::string Name() const override { return "web_search"; }
  std::string Description() const override {
    return "Search the web for real-time information. This works independently of the Tarnik Cloud model setting.";
  }
  std::string Prompt() const override { return {}; }
  OJson Schema() const override {
    return schemaFromText(R"({"type": "object", "properties": {
      "query": {"type": "string", "description": "The search query to execute"},
      "max_results": {"type": "integer", "description": "Maximum number of search results to return", "default": 3}},
      "required": ["query"]})");
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto query = requiredText(args, "query");
    if (!query) return fail(query.error());
    // The schema announces 3, but a call without a usable maximum asks for 5.
    int64_t maxResults = 5;
    // Fractions are cut off before the comparison: 2.7 asks for 2, but 0.5 becomes 0 and leaves
    // the 5 in place. Negative numbers do the same, and there is no upper limit here.
    if (auto n = truncatedInt(argValue(args, "max_results")); n && *n > 0) maxResults = *n;
    auto resp = performWebSearch(ctx, *query, maxResults);
    if (!resp) return fail(resp.error());
    // The result is written from the record, not from the raw answer, so keys that the record does
    // not know are dropped.
    return ToolResult{resp->toJson(), ""};
  }
};

class WebFetch : public Tool {
 public:
  std::string Name() const override { return "web_fetch"; }
  std::string Description() const override { return "Crawl and extract text content from web pages"; }
  std::string Prompt() const override { return {}; }
  OJson Schema() const override {
    return schemaFromText(R"({"type": "object", "properties": {
      "url": {"type": "string", "description": "URL to crawl and extract content from"}},
      "required": ["url"]})");
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto url = requiredText(args, "url");
    if (!url) return fail(url.error());
    auto resp = performWebFetch(ctx, *url);
    if (!resp) return fail(resp.error());
    return ToolResult{resp->toJson(), ""};
  }
};

}  // namespace

std::string hostedServiceURL() {
  // An empty value counts as unset. The value is returned unchecked; endpointURL has it examined
  // when a request is made.
  std::string v = envconfig::Var(kHostedServiceURLVariable);
  return v.empty() ? "https://" + std::string(envconfig::kHostedServiceDomain) : v;
}

// ---- records ----
// Answers: missing keys and nulls leave a field empty; other keys are ignored; wrong types are errors.

OJson SearchRequest::toJson() const {
  OJson j = {{"query", Query}};
  if (MaxResults != 0) j["max_results"] = MaxResults;
  return j;
}

// The "results" key is present even without hits, as an empty array.
OJson SearchResponse::toJson() const {
  OJson results = OJson::array();
  for (const auto& r : Results) results.push_back({{"title", r.Title}, {"url", r.URL}, {"content", r.Content}});
  return {{"results", std::move(results)}};
}

base::Result<SearchResponse> SearchResponse::fromJson(const OJson& j) {
  if (auto r = json::checkRecord(j, "SearchResponse"); !r) return fail(r.error());
  SearchResponse resp;
  const OJson* results = json::member(j, "results");
  // A missing or null "results" means no hits, not an error.
  if (!results) return resp;
  if (!results->is_array()) return fail(json::memberTypeError("SearchResponse", "results", "array", *results));
  // One malformed entry rejects the whole answer, so a caller never gets a partial list.
  for (const auto& e : *results) {
    if (auto r = json::checkRecord(e, "SearchResult"); !r) return fail(r.error());
    SearchResult hit;
    // Pairs each key with the field it fills. The first element names std::pair and thereby fixes
    // the type for the other two.
    for (auto [key, out] : {std::pair{"title", &hit.Title}, {"url", &hit.URL}, {"content", &hit.Content}}) {
      if (auto r = json::readString(e, "SearchResult", key, *out); !r) return fail(r.error());
    }
    resp.Results.push_back(std::move(hit));
  }
  return resp;
}

OJson FetchRequest::toJson() const { return {{"url", URL}}; }

OJson FetchResponse::toJson() const {
  OJson j = {{"title", Title}, {"content", Content}};
  // No links at all gives null, while an empty list gives [], so a reader can tell the two apart.
  j["links"] = Links ? OJson(*Links) : OJson();
  return j;
}

base::Result<FetchResponse> FetchResponse::fromJson(const OJson& j) {
  static constexpr std::string_view rec = "FetchResponse";
  if (auto r = json::checkRecord(j, rec); !r) return fail(r.error());
  FetchResponse resp;
  if (j.is_null()) return resp;
  for (auto [key, out] : {std::pair{"title", &resp.Title}, {"content", &resp.Content}}) {
    if (auto r = json::readString(j, rec, key, *out); !r) return fail(r.error());
  }
  if (const OJson* links = json::member(j, "links")) {
    if (!links->is_array()) return fail(json::memberTypeError(rec, "links", "array of strings", *links));
    // Links are gathered separately and stored once all are known to be strings. An empty array
    // still sets Links, to an empty vector.
    std::vector<std::string> out;
    for (const auto& l : *links) {
      if (!l.is_string()) return fail(json::memberTypeError(rec, "links", "array of strings", *links));
      out.push_back(l.get<std::string>());
    }
    resp.Links = std::move(out);
  }
  return resp;
}

// ---- requests ----

base::Result<SearchResponse> performWebSearch(const base::Context& ctx, std::string_view query, int64_t maxResults) {
  auto answer = postSigned(ctx, kSearch, SearchRequest{std::string(query), maxResults}.toJson());
  if (!answer) return fail(answer.error());
  auto resp = SearchResponse::fromJson(*answer);
  // Uses the same prefix that postSigned gives to unreadable JSON, so a wrong shape and a syntax
  // error look alike to the caller. Errors from postSigned already name their step and are not
  // wrapped again.
  if (!resp) return fail(resp.error().wrap("failed to decode response"));
  return resp;
}

base::Result<FetchResponse> performWebFetch(const base::Context& ctx, std::string_view url) {
  auto answer = postSigned(ctx, kFetch, FetchRequest{std::string(url)}.toJson());
  if (!answer) return fail(answer.error());
  auto resp = FetchResponse::fromJson(*answer);
  if (!resp) return fail(resp.error().wrap("failed to decode response"));
  return resp;
}

std::shared_ptr<Tool> NewWebSearchTool() { return std::make_shared<WebSearch>(); }
std::shared_ptr<Tool> NewWebFetchTool() { return std::make_shared<WebFetch>(); }

}  // namespace velunor::tools
