// "api_manager": one request to any public http(s) API (or a configured service), chosen by the
// model; every status is a result.
#include <fmt/format.h>

#include <algorithm>

#include "app/tools/apimedia/api_media_tools.hpp"
#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/outbound_http.hpp"
#include "app/tools/user_agents.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/client.hpp"
#include "net/http/header.hpp"
#include "net/http/url.hpp"

namespace velunor::tools {

namespace {

// This is 10 * 1024 * 1024 bytes. The note and the summary in Execute spell the limit out as "10
// MiB", so a change here needs both texts changed too.
constexpr size_t kMaxReplyBytes = 10'485'760;
constexpr size_t kPreviewBytes = 1000;

// Holds nothing but the file policy, so calls share no state. Execute checks its arguments first,
// then sends, then saves, then describes the reply. Errors come from bad arguments, a request that
// got no answer, or a failed save; a 404 or 500 is an ordinary result for the model to read.
class apiManagerTool : public Tool {
 public:
  explicit apiManagerTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "api_manager"; }
  std::string Description() const override {
    return fmt::format(
        "Call external APIs from Velunor with GET, POST, PUT, PATCH, or DELETE, including headers, query params, JSON "
        "bodies, and optional response saving in {}.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    OJson stringMap = {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}};
    OJson props = OJson::object();
    props["url"] = {{"type", "string"}, {"description", "API URL to call."}};
    props["method"] = {{"type", "string"},
                       {"description", "HTTP method such as GET, POST, PUT, PATCH, or DELETE. Defaults to GET."}};
    props["headers"] = stringMap;
    props["headers"]["description"] = "Optional HTTP headers.";
    props["query"] = stringMap;
    props["query"]["description"] = "Optional query parameters.";
    props["body"] = {{"description", "Optional request body. Objects and arrays are JSON encoded automatically."}};
    props["outputPath"] = {{"type", "string"},
                           {"description", "Optional file path where the raw response body should be saved."}};
    props["timeoutSeconds"] = {{"type", "integer"}, {"description", "Optional timeout in seconds up to 300."}};
    return {{"type", "object"}, {"properties", props}, {"required", {"url"}}};
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string rawURL = base::trim(textArg(args, "url"));
    if (rawURL.empty()) return base::fail("url is required", base::ErrorKind::InvalidArgument);
    auto u = http::parseURL(rawURL);
    if (!u) return base::fail(u.error().wrap("parse url"));
    if (u->scheme != "http" && u->scheme != "https") {
      return base::fail("only http and https api calls are supported", base::ErrorKind::InvalidArgument);
    }
    std::string method = base::toUpperAscii(base::trim(textArg(args, "method")));
    if (method.empty()) method = "GET";

    if (const OJson& query = argValue(args, "query"); query.is_object()) {
      http::Values kept;
      for (const auto& [key, value] : query.items()) {
        std::string text = base::trim(apiValueText(value));
        if (!text.empty()) kept.set(key, text);
      }
      if (!kept.empty()) u->rawQuery = kept.encode();
    }

    http::ClientRequest req;
    bool jsonBody = false;
    // A string body is sent exactly as given and gets no default Content-Type. Any other non-null
    // value, a bare number or flag included, is encoded as JSON.
    if (const OJson& body = argValue(args, "body"); !body.is_null()) {
      if (body.is_string()) {
        req.body = body.get<std::string>();
      } else {
        // Keys sorted at every level, as a map would be written.
        auto sorted = base::json::parse(base::json::write(body, {.escapeHtml = false}));
        if (!sorted) return base::fail(sorted.error().wrap("encode request body"));
        req.body = base::json::write(*sorted);
        jsonBody = true;
      }
    }

    // The save target is checked before anything is sent, so a refused path sends no request.
    std::string outputPath;
    if (std::string raw = base::trim(textArg(args, "outputPath")); !raw.empty()) {
      auto resolved = resolvePath(policy, raw);
      if (!resolved) return base::fail(resolved.error());
      outputPath = *resolved;
    }

    // HTTP methods and header names are both tokens, so one check serves for both. Methods beyond
    // the five in the description are not refused by name, but text such as "GET /x" fails on its
    // space and slash.
    if (!http::validHeaderName(method)) {
      return base::fail(base::Error(fmt::format("net/http: invalid method {}", base::quote(method)),
                                    base::ErrorKind::InvalidArgument)
                            .wrap("build request"));
    }
    req.method = method;
    req.url = u->toString();
    // Set before the caller's headers, so that a User-Agent among them takes the place of this
    // one.
    req.header.set("User-Agent", std::string(kDesktopUserAgent));
    if (const OJson& headers = argValue(args, "headers"); headers.is_object()) {
      for (const auto& [key, value] : headers.items()) {
        std::string text = base::trim(apiValueText(value));
        // The canonical spelling makes a caller's "user-agent" or "content-type" match the names
        // used in this method.
        if (!text.empty()) req.header.set(canonicalHeaderName(key), text);
      }
    }
    // Comes after the caller's headers so that a more specific type, such as
    // "application/vnd.api+json", is kept.
    if (jsonBody && !req.header.has("Content-Type")) req.header.set("Content-Type", "application/json");

    // Defaults to 60 seconds when no integer can be taken from the argument, and is held to 5
    // through 300: 0 becomes 5 and 1000 becomes 300.
    int64_t timeout = std::clamp<int64_t>(truncatedInt(argValue(args, "timeoutSeconds")).value_or(60), 5, 300);
    auto sent = sendOutboundCapped(ctx, req, {.timeout = std::chrono::seconds(timeout)}, kMaxReplyBytes);
    if (!sent) return base::fail(sent.error().wrap("api request failed"));
    // A zero status code means no response head arrived, so there is no status to report and the
    // call fails.
    if (sent->statusCode == 0) return base::fail(base::Error("no response").wrap("api request failed"));
    const http::ResponseHead& head = *sent;
    const std::string& body = sent->body;

    // The body is saved whatever the status, so an error reply is written too and replaces an
    // existing file. The request has gone out by now: a failed save fails the call but does not
    // undo what the request did.
    if (!outputPath.empty()) {
      auto files = ScopedFiles::open(policy);
      if (!files) return base::fail(files.error().wrap("create output directory"));
      if (auto made = files->makeDirs(base::path::dir(outputPath)); !made) {
        return base::fail(made.error().wrap("create output directory"));
      }
      if (auto saved = files->overwriteFile(outputPath, body); !saved) {
        return base::fail(saved.error().wrap("save api response"));
      }
    }

    // Keys are added in alphabetical order, from contentType to url; put a new key in its place to
    // keep that.
    OJson result = {{"contentType", head.header.get("Content-Type")}};
    // The body alone decides whether there is a "json" entry: the Content-Type is not consulted,
    // and a body that does not parse just leaves the entry out.
    if (!body.empty()) {
      if (auto parsed = base::json::parseOrdered(body)) result["json"] = std::move(*parsed);
    }
    result["method"] = method;
    // The rest of a longer reply was never read: what was kept is not the whole answer.
    if (sent->truncated) {
      result["note"] = fmt::format("The reply was longer than {} bytes (10 MiB); only its first {} bytes were {}.",
                                   kMaxReplyBytes, body.size(), outputPath.empty() ? "read" : "saved to " + outputPath);
    }
    if (!outputPath.empty()) result["outputPath"] = outputPath;
    result["responsePreview"] = apiResponsePreview(body);
    result["status"] = head.status;
    result["statusCode"] = head.statusCode;
    if (sent->truncated) result["truncated"] = true;
    result["url"] = req.url;
    std::string summary = fmt::format("Called {} {} and received {}.", method, req.url, head.status);
    if (sent->truncated) summary += " The reply was cut at 10 MiB.";
    return ToolResult{std::move(result), std::move(summary)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

// Image search uses this too, for the addresses and names its helper returns.
std::string apiValueText(const OJson& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return base::json::valueText(value);
}

// Capitalises the first letter and each letter right after a hyphen, and lowers the other ASCII
// letters: "x-API-key" becomes "X-Api-Key". Other characters pass through unchanged, so this does
// not check that the name is valid.
std::string canonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

// Trimming comes first, so surrounding blanks do not use up the limit. A text of exactly 1000
// bytes is returned whole; a longer one gives at most 1003 bytes with the dots.
std::string apiResponsePreview(std::string_view body) {
  std::string text = base::trim(body);
  if (text.size() <= kPreviewBytes) return text;
  return std::string(base::utf8Prefix(text, kPreviewBytes)) + "...";
}

std::shared_ptr<Tool> NewAPIManagerTool(const FileAccessPolicy& policy) { return std::make_shared<apiManagerTool>(policy); }

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"api_manager", ToolGroup::Workspace, ToolCategory::Research, [](const ToolSupplies& s) { return NewAPIManagerTool(s.Policy); }});
}

}  // namespace velunor::tools
