/*
 * Runs the API manager tool against a FakeWebService on this machine and checks both ends: the
 * requests the service recorded, and the result or error the tool returned. The first test covers
 * the text helpers alone, without a service. The others share a fixture that puts the service's
 * origin in the configured setting, since the tool refuses loopback addresses otherwise; tests of
 * that refusal remove the setting or use another spelling of the address. An empty seen() is the
 * proof that a call was refused before anything was sent.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tools/apimedia/api_media_tools.hpp"
#include "app/tools/fake_web_service.hpp"
#include "app/tools/service_address.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using testing::FakeWebService;
using testing::reply;

TEST(APIManagerText, ValuesHeaderNamesAndPreviews) {
  struct Value {
    OJson in;
    const char* want;
  };
  // A million gives the same text as an integer and as a floating value, while 123456 stays plain.
  // Strings pass through with their spaces.
  for (const auto& c : std::vector<Value>{{1000000, "1e+06"},
                                          {1e6, "1e+06"},
                                          {0.00001, "1e-05"},
                                          {123456, "123456"},
                                          {25, "25"},
                                          {2.5, "2.5"},
                                          {true, "true"},
                                          {" as is ", " as is "}}) {
    EXPECT_EQ(apiValueText(c.in), c.want) << c.in.dump();
  }

  struct Name {
    const char* in;
    const char* want;
  };
  // Each part between dashes gets a capital and the rest goes to lower case; the empty part before
  // the dash in "-a" does no harm.
  for (const auto& c : std::vector<Name>{{"user-agent", "User-Agent"},
                                         {"CONTENT-type", "Content-Type"},
                                         {"x-api-KEY", "X-Api-Key"},
                                         {"accept", "Accept"},
                                         {"-a", "-A"}}) {
    EXPECT_EQ(canonicalHeaderName(c.in), c.want) << c.in;
  }

  std::string a1000(1000, 'a');
  // White space is trimmed before the length is measured, so exactly 1000 bytes remain and no
  // "..." is added. One byte more brings it.
  EXPECT_EQ(apiResponsePreview("  " + a1000 + "\n"), a1000);
  EXPECT_EQ(apiResponsePreview(a1000 + "b"), a1000 + "...");
  // "é" straddles byte 1000: the cut backs off before it.
  std::string cut = apiResponsePreview(std::string(999, 'a') + "\xC3\xA9" + "tail");
  EXPECT_EQ(cut, std::string(999, 'a') + "...");
  EXPECT_TRUE(base::validUtf8(cut));
}

// Members are built in the order they are declared: web must come before configured, whose
// initializer asks it for its origin. The setting is also undone before the service goes away.
class APIManager : public ::testing::Test {
 protected:
  APIManager()
      : web([](http::ResponseWriter& w, http::Request& r) {
          // 12 MiB, which is 12582912 bytes and so above the tool's cap of 10485760.
          if (r.url.path == "/big") return reply(w, 200, "application/octet-stream", std::string(12 << 20, 'z'));
          if (r.url.path == "/array") return reply(w, 200, "application/json", "  [1,2] ");
          if (r.url.path == "/empty") return reply(w, 204, "", "");
          if (r.url.path == "/missing") return reply(w, 404, "text/html", "<html>gone</html>");
          // The test chooses the status and the target through the query, so one path serves every
          // redirect case.
          if (r.url.path == "/redirect") {
            w.header().set("Location", r.url.queryValue("to"));
            return reply(w, std::stoi(r.url.queryValue("code")), "text/plain", "moved");
          }
          reply(w, 200, "text/plain", "fine");
        }) {}

  base::Result<ToolResult> call(const OJson& args) {
    // Each call makes a new tool with root as its workspace, so a test's calls share only the
    // service, the environment, the folder and the list of allowed services.
    return NewAPIManagerTool({root.path(), false})->Execute(base::Context::background(), args);
  }
  std::string at(std::string_view path) const { return web.origin() + std::string(path); }

  platform::TempDir root;
  FakeWebService web;
  platform::ScopedEnv configured{testing::kConfiguredServiceSetting, web.origin()};
};

TEST_F(APIManager, SendsWhatTheModelAskedFor) {
  // The method is trimmed and put in upper case. The blank query value and the blank header are
  // dropped, and with no query entry left the URL keeps its own "a=1". A body given as text gets
  // no Content-Type.
  auto done = call({{"url", at("/x?a=1")},
                    {"method", " post "},
                    {"query", {{"b", " "}}},
                    {"headers", {{"user-agent", "X"}, {"x-empty", " "}}},
                    {"body", "hello"}});
  ASSERT_TRUE(done) << done.error().message();
  auto seen = web.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/x?a=1");
  EXPECT_EQ(seen[0].header.get("User-Agent"), "X");
  EXPECT_FALSE(seen[0].header.has("X-Empty"));
  EXPECT_EQ(seen[0].body, "hello");
  EXPECT_FALSE(seen[0].header.has("Content-Type"));
  EXPECT_EQ(done->result["method"], "POST");
  EXPECT_EQ(done->result["url"], at("/x?a=1"));
  EXPECT_EQ(done->summary, "Called POST " + at("/x?a=1") + " and received 200 OK.");

  // A kept query entry replaces the URL's own query string; numbers go in their shortest digits.
  ASSERT_TRUE(call({{"url", at("/q?a=1")}, {"query", {{"b", 2}, {"n", 1000000}, {"s", "x y"}}}}));
  // The number's text is "1e+06"; its plus sign must be escaped as %2B, because a bare plus in a
  // query stands for a space, as in "x+y".
  EXPECT_EQ(web.seen().back().target, "/q?b=2&n=1e%2B06&s=x+y");
  EXPECT_EQ(web.seen().back().method, "GET");
  EXPECT_EQ(web.seen().back().header.get("User-Agent"), "Velunor-AI-Desktop/1.0");

  // Objects go as compact JSON with sorted keys and HTML escapes, typed unless the model typed them.
  ASSERT_TRUE(call({{"url", at("/j")}, {"method", "put"}, {"body", {{"b", 1}, {"a", "<x>"}}}}));
  EXPECT_EQ(web.seen().back().body, R"({"a":"\u003cx\u003e","b":1})");
  EXPECT_EQ(web.seen().back().header.get("Content-Type"), "application/json");
  ASSERT_TRUE(call({{"url", at("/j")}, {"body", {{"a", 1}}}, {"headers", {{"content-type", "text/plain"}}}}));
  // Comparing the whole list of values shows that the model's type replaces the default instead of
  // joining it, even though its name was given in lower case.
  EXPECT_EQ(web.seen().back().header.values("Content-Type"), std::vector<std::string>{"text/plain"});
}

TEST_F(APIManager, RefusesBeforeSending) {
  struct Case {
    OJson args;
    std::string error;
  };
  // This is where "../out" leads from the workspace, as the expected error spells it out.
  std::string outside = fs::path(root.path()).parent_path().string() + "/out";
  for (const auto& c : std::vector<Case>{
           {{{"url", " "}}, "url is required"},
           {{{"url", "ftp://127.0.0.1/x"}}, "only http and https api calls are supported"},
           {{{"url", "127.0.0.1/x"}}, "only http and https api calls are supported"},
           {{{"url", at("/x")}, {"method", "GET X"}}, "build request: net/http: invalid method \"GET X\""},
           {{{"url", at("/x")}, {"method", "POST"}, {"outputPath", "../out"}},
            "path \"" + outside + "\" is outside the allowed workspace \"" + root.path() + "\""}}) {
    auto r = call(c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error().message(), c.error);
  }
  // One check covers all the cases. It matters most for the bad output path: with a POST, a
  // refusal after sending would already have had its effect on the service.
  EXPECT_TRUE(web.seen().empty());
  // The scheme is matched without regard to case: substr(4) cuts "http" off the address and "HTTP"
  // takes its place.
  EXPECT_TRUE(call({{"url", "HTTP" + at("/up").substr(4)}}));
}

TEST_F(APIManager, ReadsCapsAndSavesReplies) {
  // The folder "saved" does not exist in the fresh root, so the tool has to create it.
  auto big = call({{"url", at("/big")}, {"outputPath", "saved/big.bin"}});
  ASSERT_TRUE(big) << big.error().message();
  std::string saved = root.file("saved/big.bin");
  EXPECT_EQ(big->result["outputPath"], saved);
  // The cap is 10 * 1024 * 1024 bytes; the last 2 MiB of the reply are not written.
  EXPECT_EQ(fs::file_size(saved), 10'485'760u);
  // A reply longer than the cap: the result says the file holds only its start.
  EXPECT_EQ(big->result["truncated"], true);
  EXPECT_EQ(big->result["note"], "The reply was longer than 10485760 bytes (10 MiB); only its first 10485760 bytes were "
                                 "saved to " + saved + ".");
  EXPECT_TRUE(base::endsWith(big->summary, "received 200 OK. The reply was cut at 10 MiB.")) << big->summary;
  EXPECT_EQ(big->result["responsePreview"], std::string(1000, 'z') + "...");
  // The key is left out, not set to null, when the body is not JSON.
  EXPECT_FALSE(big->result.contains("json"));

  auto array = call({{"url", at("/array")}});
  ASSERT_TRUE(array);
  // A bare array counts as JSON too, and the spaces around it are gone from the preview.
  EXPECT_EQ(array->result["json"], OJson::parse("[1,2]"));
  EXPECT_EQ(array->result["responsePreview"], "[1,2]");
  EXPECT_EQ(array->result["contentType"], "application/json");

  auto empty = call({{"url", at("/empty")}});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->result.contains("json"));
  EXPECT_EQ(empty->result["responsePreview"], "");

  auto missing = call({{"url", at("/missing")}, {"outputPath", "gone.html"}});
  ASSERT_TRUE(missing) << "a status is never a failure";
  EXPECT_EQ(missing->result["statusCode"], 404);
  EXPECT_EQ(missing->result["status"], "404 Not Found");
  EXPECT_FALSE(missing->result.contains("json"));
  // The body of an error status is saved like any other.
  EXPECT_EQ(platform::readFile(root.file("gone.html")).value_or(""), "<html>gone</html>");
  EXPECT_EQ(missing->summary, "Called GET " + at("/missing") + " and received 404 Not Found.");
  // The key is absent, not false, when the reply fitted under the cap.
  EXPECT_FALSE(missing->result.contains("truncated"));
}

// The model's URL reaches this machine only at the configured origin, under no other name.
TEST_F(APIManager, RefusesThisMachineUnderAnyOtherName) {
  // These origins reach the same service under other spellings of its address, so a refusal that
  // went by the text of the host alone would let them through.
  for (const auto& origin : web.otherOrigins()) {
    auto r = call({{"url", origin + "/api/delete"}, {"method", "DELETE"}});
    ASSERT_FALSE(r) << origin;
    EXPECT_NE(r.error().message().find("api request failed: refusing to connect to "), std::string::npos)
        << r.error().message();
    EXPECT_TRUE(r.error().is(base::ErrorKind::PermissionDenied)) << origin;
  }
  EXPECT_EQ(call({{"url", web.otherOrigins()[1] + "/x"}}).error().message(),
            "api request failed: refusing to connect to 2130706433 (127.0.0.1): loopback address (to let the tools "
            "reach your own service there, add " + web.otherOrigins()[1] + " to Features → Allowed local services)");
  EXPECT_TRUE(web.seen().empty());

  // Without the setting the configured origin is just another loopback address.
  configured.set(testing::kConfiguredServiceSetting, std::nullopt);
  auto unset = call({{"url", at("/x")}});
  ASSERT_FALSE(unset);
  EXPECT_NE(unset.error().message().find("refusing to connect to 127.0.0.1: loopback address"), std::string::npos)
      << unset.error().message();
  EXPECT_TRUE(web.seen().empty());
}

// A service of the user's own on this machine: refused with the way to allow it, reached once
// its origin is listed, and under no other name.
TEST_F(APIManager, ReachesALocalServiceOnceTheUserAllowsIt) {
  configured.set(testing::kConfiguredServiceSetting, std::nullopt);
  auto refused = call({{"url", at("/x")}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "api request failed: refusing to connect to 127.0.0.1: loopback address (to let the tools reach your "
            "own service there, add " + web.origin() + " to Features → Allowed local services)");
  EXPECT_TRUE(web.seen().empty());

  // The origin must be recognized as it is, with a trailing slash and in upper case. The
  // unreadable entry listed before it must not spoil the rest of the list.
  for (const auto& listed : {web.origin(), web.origin() + "/", base::toUpperAscii(web.origin())}) {
    setAllowedLocalServices({"not a url", listed});
    auto done = call({{"url", at("/x")}});
    ASSERT_TRUE(done) << listed << ": " << done.error().message();
    EXPECT_EQ(done->result["statusCode"], 200);
  }
  // One request for each spelling; the refused call before the loop added none.
  EXPECT_EQ(web.seen().size(), 3u);
  for (const auto& other : web.otherOrigins()) EXPECT_FALSE(call({{"url", other + "/x"}})) << other;
  // The host is the same and only the port differs, so a match on the host alone would fail here.
  setAllowedLocalServices({"http://127.0.0.1:1"});
  EXPECT_FALSE(call({{"url", at("/x")}})) << "another port is another service";
  // The list is set through a free function and not by the fixture, so it is emptied here to keep
  // it from later tests.
  setAllowedLocalServices({});
  EXPECT_EQ(web.seen().size(), 3u);
}

TEST_F(APIManager, ChecksEveryRedirectHop) {
  std::string hidden = web.otherOrigins()[0] + "/secret";
  // The target is escaped because it sits inside another URL's query. A 307 keeps the method and
  // body, so following it would send the POST again to the second address.
  auto r = call({{"url", at("/redirect?code=307&to=" + http::queryEscape(hidden))}, {"method", "POST"}, {"body", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "api request failed: redirect to " + hidden +
                                     ": refusing to connect to 0x7f000001 (127.0.0.1): loopback address (to let the "
                                     "tools reach your own service there, add " + web.otherOrigins()[0] +
                                     " to Features → Allowed local services)");
  EXPECT_FALSE(web.find("/secret"));
  // The single request is the one to /redirect; the refused hop never reached the service.
  ASSERT_EQ(web.seen().size(), 1u);
}

// The caller's fields go to the origin they were given for; a redirect to another service,
// configured or not, gets none of them.
TEST_F(APIManager, CallersFieldsStayWithTheirOrigin) {
  FakeWebService other([](http::ResponseWriter& w, http::Request& r) {
    if (r.url.path == "/back") {
      w.header().set("Location", r.url.queryValue("to"));
      return reply(w, 302, "text/plain", "moved");
    }
    reply(w, 200, "text/plain", "there");
  });
  // The second service needs a configured origin of its own. Otherwise the redirect would be
  // refused and the test could not show which fields are left out.
  platform::ScopedEnv second{"VELUNOR_PEXELS_API_BASE", other.origin()};
  OJson headers = {{"x-api-key", "k1"}, {"authorization", "Bearer t"}, {"cookie", "s=1"}, {"user-agent", "Mine/1"}};

  // Within the origin they follow the redirect.
  ASSERT_TRUE(call({{"url", at("/redirect?code=302&to=/landed")}, {"headers", headers}}));
  auto landed = web.find("/landed");
  ASSERT_TRUE(landed);
  EXPECT_EQ(landed->header.get("X-Api-Key"), "k1");
  EXPECT_EQ(landed->header.get("Authorization"), "Bearer t");

  // Only 303 turns the PUT into a GET and drops the body along with its Content-Type. The other
  // four, 301 and 302 included, repeat the method and body unchanged.
  for (const char* code : {"301", "302", "303", "307", "308"}) {
    std::string there = other.origin() + "/there/" + code;
    auto r = call({{"url", at(std::string("/redirect?code=") + code + "&to=" + http::queryEscape(there))},
                   {"method", "PUT"},
                   {"headers", headers},
                   {"body", {{"a", 1}}}});
    ASSERT_TRUE(r) << code << ": " << r.error().message();
    EXPECT_EQ(r->result["responsePreview"], "there");
    auto seen = other.find(std::string("/there/") + code);
    ASSERT_TRUE(seen) << code;
    // User-Agent is the one caller's field that still crosses to the other origin; the three
    // checked next do not.
    EXPECT_EQ(seen->header.get("User-Agent"), "Mine/1");
    for (const char* name : {"X-Api-Key", "Authorization", "Cookie"}) EXPECT_FALSE(seen->header.has(name)) << code << name;
    bool keepsBody = std::string_view(code) != "303";
    EXPECT_EQ(seen->method, keepsBody ? "PUT" : "GET") << code;
    EXPECT_EQ(seen->body, keepsBody ? R"({"a":1})" : "") << code;
    EXPECT_EQ(seen->header.get("Content-Type"), keepsBody ? "application/json" : "") << code;
  }
  // A redirect back to the first origin does not bring them back.
  std::string back = other.origin() + "/back?to=" + http::queryEscape(at("/home-again"));
  // The path runs from web to other and back to web. The last address is escaped twice, once
  // inside the query of "back" and again with it, because each service's queryValue takes off one
  // layer.
  ASSERT_TRUE(call({{"url", at("/redirect?code=302&to=" + http::queryEscape(back))}, {"headers", headers}}));
  auto home = web.find("/home-again");
  ASSERT_TRUE(home);
  // The final request is at the starting origin again, yet the field stays away: once dropped, it
  // is gone for the rest of the chain.
  EXPECT_FALSE(home->header.has("X-Api-Key"));
  EXPECT_FALSE(other.find("/back")->header.has("X-Api-Key"));
}

}  // namespace
}  // namespace velunor::tools
