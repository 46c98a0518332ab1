/*
 * Drives the web tools against a fake hosted service that records each request. run() sends a call
 * through a Registry, as tool calls go, while some tests call the request functions directly to
 * reach cases the tools rule out. The fixture supplies the service, the clock value and the key
 * file; a test changes one of them and then compares the exact request or error message. Where a
 * call must fail before sending, the list of recorded requests has to be empty.
 */
#include "app/tools/web_search.hpp"

#include <gtest/gtest.h>

#include "app/tools/fake_hosted_service.hpp"
#include "app/tools/registry.hpp"
#include "auth/testkey.hpp"
#include "base/json.hpp"
#include "platform/process.hpp"

namespace velunor::tools {
namespace {

using namespace std::chrono_literals;

class WebTools : public testing::HostedServiceTest {
 protected:
  // Each call builds a new registry, so nothing registered or kept by a tool carries over to the
  // next call in the same test.
  base::Result<ToolResult> run(std::string_view name, const OJson& args) {
    Registry r;
    r.Register(NewWebSearchTool());
    r.Register(NewWebFetchTool());
    return r.Execute(base::Context::background(), name, args);
  }
};

TEST_F(WebTools, SearchSendsOneSignedRequestAndReturnsTheAnswer) {
  auto res = run("web_search", {{"query", "  velunor "}, {"max_results", 2.7}});
  // GoogleTest evaluates the streamed message only when the check fails, so error() is not called
  // on a successful result.
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->summary, "");
  // The query went out untrimmed, so the service knew no hits for it.
  EXPECT_EQ(base::json::write(res->result), R"({"results":[]})");

  auto seen = service->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/web_search");
  EXPECT_EQ(seen[0].requestURI, "/api/web_search?ts=1700000000");
  // The body is compared as text, which fixes the key order as well. 2.7 has been cut to 2, and
  // the spaces around the query are still there.
  EXPECT_EQ(seen[0].body, R"({"query":"  velunor ","max_results":2})");
  EXPECT_EQ(seen[0].contentType, "application/json");
  EXPECT_TRUE(base::startsWith(seen[0].authorization, "Bearer "));
  // 7 is the length of "Bearer "; the other 157 characters are the signature made with the test
  // key.
  EXPECT_EQ(seen[0].authorization.size(), 7u + 157u);
  EXPECT_TRUE(seen[0].signatureValid);

  // Keys the service adds beside "results" are not passed on.
  res = run("web_search", {{"query", "velunor"}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  // The whole result is compared, so an extra key beside "results" would fail here.
  EXPECT_EQ(res->result, OJson({{"results", testing::fixture("hosted_service.json")["search"]["velunor"]}}));
}

TEST_F(WebTools, MaximumResultsDefaultToFive) {
  // Covers both sides of the rule in WebSearch::Execute: 0.5 is cut to 0 and so falls back to 5,
  // the string "3" is not taken as a number, and 1000 goes out unreduced.
  struct Case {
    OJson maxResults;  // null: left out
    std::string sent;
  } cases[] = {
      {nullptr, "5"}, {0, "5"}, {-2, "5"}, {"3", "5"}, {0.5, "5"}, {2.7, "2"}, {1000, "1000"},
  };
  for (const auto& c : cases) {
    OJson args = {{"query", "q"}};
    // Null marks the case without the argument, so the key is really absent and not sent to the
    // tool as null.
    if (!c.maxResults.is_null()) args["max_results"] = c.maxResults;
    ASSERT_TRUE(run("web_search", args).has_value()) << c.maxResults;
    EXPECT_EQ(service->seen().back().body, R"({"query":"q","max_results":)" + c.sent + "}") << c.maxResults;
  }
  // The request function leaves a zero maximum out.
  ASSERT_TRUE(performWebSearch(base::Context::background(), "q", 0).has_value());
  // The tool cannot produce this body, because it replaces 0 by 5 before calling the function.
  EXPECT_EQ(service->seen().back().body, R"({"query":"q"})");
}

TEST_F(WebTools, ArgumentFaultsSendNothing) {
  // Separates an absent key from a present but unusable one. Keys are case-sensitive: "URL" does
  // not count as "url", so that call gets the message for a missing parameter.
  struct Case {
    const char* tool;
    OJson args;
    const char* error;
  } cases[] = {
      {"web_search", OJson::object(), "query parameter is required"},
      {"web_search", {{"query", nullptr}}, "query must be a non-empty string"},
      {"web_search", {{"query", 5}}, "query must be a non-empty string"},
      {"web_search", {{"query", " \t\n"}}, "query must be a non-empty string"},
      {"web_fetch", {{"URL", "https://a.example/"}}, "url parameter is required"},
      {"web_fetch", {{"url", OJson::array({"https://a.example/"})}}, "url must be a non-empty string"},
      {"web_fetch", {{"url", "  "}}, "url must be a non-empty string"},
  };
  for (const auto& c : cases) {
    auto res = run(c.tool, c.args);
    ASSERT_FALSE(res.has_value()) << c.args;
    EXPECT_EQ(res.error().message(), c.error) << c.args;
  }
  // Checked once after the loop, which covers all the cases, since the service keeps every request
  // it has seen.
  EXPECT_TRUE(service->seen().empty());
}

TEST_F(WebTools, FetchReturnsThePageWithLinksOrNull) {
  auto res = run("web_fetch", {{"url", "https://docs.velunor.example/guide"}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  auto page = testing::fixture("hosted_service.json")["fetch"]["https://docs.velunor.example/guide"];
  // A braced list holding one string becomes a JSON array, so the expected "links" is an array
  // with one entry and not a plain string.
  EXPECT_EQ(res->result,
            OJson({{"title", "Guide"}, {"content", page["content"]}, {"links", {"https://www.velunor.example/faq"}}}));
  auto seen = service->seen().back();
  EXPECT_EQ(seen.requestURI, "/api/web_fetch?ts=1700000000");
  EXPECT_EQ(seen.body, R"({"url":"https://docs.velunor.example/guide"})");
  EXPECT_TRUE(seen.signatureValid);

  res = run("web_fetch", {{"url", "https://plain.example/"}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  // For this page the title and content come back as empty strings, but the links as null: absent
  // text and absent links are told apart only for the links.
  EXPECT_EQ(base::json::write(res->result), R"({"title":"","content":"","links":null})");
}

TEST_F(WebTools, FailuresNameTheStepAndNeverTheBody) {
  service->failWith(401);
  auto res = run("web_search", {{"query", "q"}});
  ASSERT_FALSE(res.has_value());
  // Comparing the full message, not a prefix, is what shows that nothing from the answer's body is
  // added. The 503 case below sends a body for that purpose.
  EXPECT_EQ(res.error().message(), "search API error (status 401)");
  service->failWith(503, "down for maintenance");
  res = run("web_fetch", {{"url", "https://a.example/"}});
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message(), "fetch API error (status 503)");

  // With status 200 the body is read, so the failure moves on to decoding. Only the prefix is
  // compared, because the parser's own words follow it.
  service->failWith(200, "<html>not json</html>");
  res = run("web_search", {{"query", "q"}});
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(base::startsWith(res.error().message(), "failed to decode response: ")) << res.error().message();

  // Valid JSON with a wrong type passes the parser and fails in SearchResponse::fromJson, whose
  // message names the field, the record and both types.
  service->failWith(200, R"({"results": [{"title": 7}]})");
  res = run("web_search", {{"query", "q"}});
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message(),
            R"(failed to decode response: cannot read "title" of SearchResult: expected string, got number)");
}

TEST_F(WebTools, AMissingKeyFailsBeforeAnythingIsSent) {
  // With the file gone, postSigned still builds the URL but gets no signature, and it returns
  // before a client is created.
  std::filesystem::remove(keyPath());
  auto res = run("web_search", {{"query", "q"}});
  ASSERT_FALSE(res.has_value());
  // The message names the missing file and what to do.
  EXPECT_EQ(res.error().message(), "web search signs its requests with this device's key, and the key file " +
                                       keyPath() + " is missing: copy the device's key there, or turn web search off")
      << res.error().message();
  EXPECT_TRUE(service->seen().empty());
}

TEST_F(WebTools, TheSignatureCoversTheTimeSent) {
  ASSERT_TRUE(performWebFetch(base::Context::background(), "https://plain.example/").has_value());
  // Moving the clock by one second changes "ts" and with it the signed text. The URL and the key
  // stay the same, so the different signature can only come from the time.
  now = base::Time::fromUnix(1700000001);
  ASSERT_TRUE(performWebFetch(base::Context::background(), "https://plain.example/").has_value());
  auto seen = service->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].requestURI, "/api/web_fetch?ts=1700000001");
  EXPECT_NE(seen[0].authorization, seen[1].authorization);
  EXPECT_TRUE(seen[1].signatureValid);
}

TEST_F(WebTools, TheServiceSettingAllowsPlainHttpOnlyOnThisMachine) {
  set(std::string(kHostedServiceURLVariable), std::nullopt);
  // With the variable removed, the default is built from the built-in domain and always uses
  // https.
  EXPECT_EQ(hostedServiceURL(), "https://tarnik.com");

  // The error prefix shows how far a request got. "failed to parse" means that the origin was
  // refused, while "failed to execute" means that it was accepted and the connection failed, as
  // for the two loopback addresses on port 1.
  struct Case {
    std::string origin;
    std::string error;  // prefix; empty: the request was made
  } cases[] = {
      {"http://example.com", "failed to parse search URL: hosted service URL \"http://example.com\" must use https: "
                             "plain http is allowed only for a loopback host"},
      {"http://10.0.0.1:8080", "failed to parse search URL: hosted service URL \"http://10.0.0.1:8080\" must use https"},
      {"ftp://127.0.0.1", "failed to parse search URL: hosted service URL \"ftp://127.0.0.1\" must use https"},
      {"https://", "failed to parse search URL: hosted service URL \"https:\" has no host"},
      {"http://[::1]:1", "failed to execute search request: "},
      {"http://localhost:1/", "failed to execute search request: "},
      {service->url() + "/", ""},
  };
  for (const auto& c : cases) {
    set(std::string(kHostedServiceURLVariable), c.origin);
    auto res = performWebSearch(base::Context::background(), "q", 1);
    if (c.error.empty()) {
      EXPECT_TRUE(res.has_value()) << c.origin << ": " << res.error().message();
      // The origin in this case ends in a slash, yet the path has no double slash, so joining the
      // two has to absorb it.
      EXPECT_EQ(service->seen().back().requestURI, "/api/web_search?ts=1700000000");
    } else {
      ASSERT_FALSE(res.has_value()) << c.origin;
      EXPECT_TRUE(base::startsWith(res.error().message(), c.error)) << res.error().message();
    }
  }
}

TEST_F(WebTools, CancellationEndsAWaitingRequest) {
  service->hang();
  // The 200 ms are far below the 10 seconds of kWebSearchTimeout, so it is the context's deadline
  // that ends the wait.
  auto [ctx, cancel] = base::Context::background().withTimeout(200ms);
  auto res = performWebSearch(ctx, "q", 1);
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(base::startsWith(res.error().message(), "failed to execute search request: ")) << res.error().message();
  // The error kind has to survive the wrapping in postSigned, so that callers can still recognize
  // a deadline by kind and not by text.
  EXPECT_TRUE(res.error().is(base::ErrorKind::DeadlineExceeded)) << res.error().message();
}

// The command-line runner sees the setting and the key as the program does after start-up.
TEST_F(WebTools, DevToolRunsWebSearchAgainstTheService) {
  platform::ProcessOptions o;
  o.argv = {std::string(VELUNOR_BIN_DIR) + "/velunor-dev", "tool", "web_search", R"({"query":"velunor"})"};
  // The child is a separate process, so what the fixture replaced in memory does not reach it. It
  // finds the service through the last variable and its files through the directories given here.
  o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + tmp.file("home"),
                                   "LOCALAPPDATA=" + tmp.file("appdata"),
                                   std::string(kHostedServiceURLVariable) + "=" + service->url()};
  o.out = platform::Output::capture();
  o.err = platform::Output::capture();
  auto r = platform::run(base::Context::background(), std::move(o));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_TRUE(r->status.success()) << r->out << r->err;
  auto out = base::json::parseOrdered(r->out);
  ASSERT_TRUE(out.has_value()) << r->out;
  EXPECT_EQ((*out)["result"], OJson({{"results", testing::fixture("hosted_service.json")["search"]["velunor"]}}));
  auto seen = service->seen();
  ASSERT_EQ(seen.size(), 1u);
  // The body is checked but not the request URI: the child uses its own clock, so its "ts" is not
  // known here.
  EXPECT_EQ(seen[0].body, R"({"query":"velunor","max_results":5})");
  EXPECT_TRUE(seen[0].signatureValid);
}

}  // namespace
}  // namespace velunor::tools
