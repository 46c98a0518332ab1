/*
 * Tests the download tool against a small HTTP server on the loopback address. The request path
 * selects a canned response, and the tests check where the body is saved, what the result says and
 * what remains on disk after a failure. The server also records the paths it was asked for, so a
 * test can tell a request refused before connecting from one that arrived. Loopback is reachable
 * only because the fixture names the server's origin in an environment variable, so that has to be
 * set before a download starts.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>

#include <map>
#include <mutex>

#include "app/tools/office/office_test_util.hpp"
#include "app/tools/office/office_tools.hpp"
#include "net/http/server.hpp"
#include "net/http/url.hpp"
#include "platform/env.hpp"

namespace velunor::tools {
namespace {

using ::testing::HasSubstr;

// Owns the server, its request log and the environment setting for the length of one test.
class Download : public officetest::Workspace {
 protected:
  Download()
      : server_([this](http::ResponseWriter& w, http::Request& r) {
          const std::string& p = r.url.path;
          {
            // The handler may run on a server thread while the test reads the list, so both sides
            // take the lock.
            std::lock_guard lock(mu_);
            seen_.push_back(p);
          }
          if (p == "/files/report") {
            // Mixed case on purpose: choosing the extension must ignore case, while the result
            // must repeat the header as sent.
            w.header().set("Content-Type", "Application/PDF");
            w.writeHeader(200);
            (void)w.write("%PDF-1.4 report");
          } else if (p == "/img/logo" || p == "/badge.svg") {
            // /badge.svg is also sent as PNG, which shows that an extension already in the URL
            // beats the one from the type.
            w.header().set("Content-Type", "image/png");
            w.writeHeader(200);
            (void)w.write("png");
          } else if (p == "/big") {
            // The declared length alone exceeds the 1000-byte cap set in the failure test, so the
            // refusal can come with the head.
            w.header().set("Content-Length", "5000");
            w.writeHeader(200);
            (void)w.write(std::string(5000, 'b'));
          } else if (p == "/stream") {
            w.writeHeader(200);  // no length: counted as it arrives
            for (int i = 0; i < 5; ++i) {
              (void)w.write(std::string(1000, 's'));
              (void)w.flush();
            }
          } else if (p == "/moved") {
            w.header().set("Location", "/files/report");
            w.writeHeader(302);
          } else if (p == "/redirect") {
            w.header().set("Location", r.url.queryValue("to"));
            w.writeHeader(302);
          } else if (p == "/dl") {
            // The server's own name for the file, in the forms servers send it.
            const std::map<std::string, std::string> names = {
                {"7", "attachment; filename=\"Quarterly report.pdf\""},
                {"8", "attachment; filename=\"fallback.txt\"; filename*=UTF-8''Gr%C3%BC%C3%9Fe%20M%C3%A4rz.txt"},
                {"9", "attachment; filename=\"../../.bashrc\""},
                {"10", "inline; filename=..\\..\\win\\setup.exe"},
                {"11", "attachment; filename=\"..\""},
                {"12", "attachment; filename=\"a;b \\\"c\\\".csv\"; size=3"},
            };
            // The same type for each id, so a ".pdf" in the saved name that the server's name
            // lacks can only come from the type.
            w.header().set("Content-Type", "application/pdf");
            w.header().set("Content-Disposition", names.at(r.url.queryValue("id")));
            w.writeHeader(200);
            (void)w.write("%PDF");
          } else if (p == "/") {
            w.header().set("Content-Type", "text/html; charset=utf-8");
            w.writeHeader(200);
            (void)w.write("<p>home</p>");
          } else {
            http::error(w, "nothing here", 404);
          }
        }) {
    // Port 0 lets the system pick a free port, so url() is valid only after this call.
    auto ok = server_.listen("127.0.0.1:0");
    EXPECT_TRUE(ok);
    // The test service is one the user configured, as a loopback origin must be to be reached.
    configured_.set("VELUNOR_WIKIPEDIA_API_BASE", url(""));
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(server_.port()) + std::string(path); }
  base::Result<ToolResult> get(std::string_view path, OJson more = OJson::object()) {
    // Set last, so it replaces any url already in the extra arguments.
    more["url"] = url(path);
    return run(NewDownloadFileTool, more);
  }

  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // Members are destroyed in reverse order: the server goes before the mutex and the list its
  // handler uses. Keep it declared after them.
  std::mutex mu_;
  std::vector<std::string> seen_;
  http::Server server_;
  platform::ScopedEnv configured_;
};

TEST_F(Download, SavesUnderTheNameTheUrlAndTypeSuggest) {
  auto res = get("/files/report");
  ASSERT_TRUE(res) << res.error().message();
  // "%PDF-1.4 report" is 15 bytes. The name "report" comes from the URL and ".pdf" from the type.
  EXPECT_EQ(res->result, OJson({{"bytes", 15},
                                {"contentType", "Application/PDF"},
                                {"isImage", false},
                                {"path", file("downloads/report.pdf")},
                                {"status", "200 OK"},
                                {"url", url("/files/report")}}));
  EXPECT_EQ(read("downloads/report.pdf"), "%PDF-1.4 report");
  EXPECT_EQ(res->summary, "Downloaded " + url("/files/report") + " to " + file("downloads/report.pdf") + ".");

  // Has to exist beforehand: "existing" has no trailing slash and would otherwise be taken as a
  // file name.
  std::filesystem::create_directories(file("existing"));
  // Each entry is the request path, the outputPath (null for none) and the expected file. "/" has
  // no name to offer, so it becomes "download", with ".html" found despite the charset parameter.
  // "/moved" keeps the name of the URL asked for but takes the type of the response it was
  // redirected to.
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"/img/logo", nullptr}, "assets/images/logo.png"},
      {{"/img/logo", "assets/"}, "assets/logo.png"},
      {{"/img/logo", "existing"}, "existing/logo.png"},
      {{"/img/logo", "img/logo"}, "img/logo.png"},
      {{"/badge.svg", "img/logo"}, "img/logo.svg"},
      {{"/img/logo", "img/logo.webp"}, "img/logo.webp"},
      {{"/", nullptr}, "downloads/download.html"},
      {{"/moved", nullptr}, "downloads/moved.pdf"},
  };
  for (const auto& [in, want] : cases) {
    OJson args = OJson::object();
    if (in.second) args["outputPath"] = in.second;
    auto r = get(in.first, args);
    ASSERT_TRUE(r) << in.first << ": " << r.error().message();
    EXPECT_EQ(r->result["path"], file(want)) << in.first;
    EXPECT_TRUE(exists(want)) << want;
  }
}

TEST_F(Download, ARelativeWorkingFolderTakesTheDownloadOnce) {
  // The working folder as a relative path, as a caller started in its parent gives it.
  auto here = std::filesystem::current_path();
  std::filesystem::path ws(root.path());
  // The current folder belongs to the whole process. It is put back right after the call and
  // before the first ASSERT, which would leave the test early on failure.
  std::filesystem::current_path(ws.parent_path());
  auto made = NewDownloadFileTool({ws.filename().string(), false})->Execute(base::Context::background(), {{"url", url("/files/report")}});
  std::filesystem::current_path(here);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->result["path"], file("downloads/report.pdf"));
  EXPECT_EQ(read("downloads/report.pdf"), "%PDF-1.4 report");
  // Such a folder would appear if the relative working folder were joined to the path twice, as in
  // ws/ws/downloads.
  EXPECT_FALSE(exists(ws.filename().string()));
}

TEST_F(Download, TheServersFileNameWinsAndStaysInsideTheFolder) {
  // In 8 the encoded filename* beats the plain filename. In 9 and 10 the folder parts are cut off,
  // with either kind of slash. In 11 nothing usable is left of "..", so the URL's "dl" is used. In
  // 12 the semicolon inside the quotes belongs to the name, and the escaped quotes are dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"7", "downloads/Quarterly report.pdf"},
      {"8", "downloads/Grüße März.txt"},
      {"9", "downloads/bashrc.pdf"},  // no leading dot, and the type's extension
      {"10", "downloads/setup.exe"},
      {"11", "downloads/dl.pdf"},
      {"12", "downloads/a;b c.csv"},
  };
  for (const auto& [id, want] : cases) {
    auto r = get(std::string("/dl?id=") + id);
    ASSERT_TRUE(r) << id << ": " << r.error().message();
    EXPECT_EQ(r->result["path"], file(want)) << id;
    // The body is the same for each id, so this shows that the file was really written under the
    // expected name.
    EXPECT_EQ(read(want), "%PDF") << id;
  }
  // An explicit file path still wins over the server's name.
  auto named = get("/dl?id=7", {{"outputPath", "mine.pdf"}});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->result["path"], file("mine.pdf"));
}

TEST_F(Download, FailuresLeaveNoFileAndKeepTheOldOne) {
  platform::ScopedEnv cap("VELUNOR_DOWNLOAD_MAX_BYTES", "1000");
  write("downloads/big", "old big");
  // The two paths reach the limit differently: /big by its declared 5000 bytes, /stream by
  // counting, once more than 1000 have arrived. The message must be the same.
  for (const char* path : {"/big", "/stream"}) {
    auto res = get(path, {{"outputPath", "downloads/big"}});
    ASSERT_FALSE(res) << path;
    EXPECT_EQ(res.error().message(), "write downloaded file: body exceeds 1000 bytes") << path;
    EXPECT_EQ(read("downloads/big"), "old big");
    auto fresh = get(path);
    ASSERT_FALSE(fresh);
    EXPECT_FALSE(exists("downloads/stream")) << path;
  }
  // The one entry is the old "big", so a broken-off transfer also removes its partial file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file("downloads")), {}), 1);  // no temporary files

  // The 404 page has a body of its own, which must not replace the old file.
  auto missing = get("/nothing", {{"outputPath", "downloads/big"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "download failed with status 404 Not Found");
  EXPECT_EQ(read("downloads/big"), "old big");

  const std::pair<OJson, std::string> refused[] = {
      {OJson::object(), "url is required"},
      {{{"url", "ftp://example.com/x"}}, "only http and https downloads are supported"},
      {{{"url", "file:///etc/passwd"}}, "only http and https downloads are supported"},
  };
  for (const auto& [args, want] : refused) EXPECT_EQ(run(NewDownloadFileTool, args).error().message(), want);
  // The server does answer here. The path is refused once the head is in, because the target is
  // chosen only then.
  auto outside = get("/files/report", {{"outputPath", "../x.pdf"}});
  ASSERT_FALSE(outside);
  EXPECT_THAT(outside.error().message(), HasSubstr("is outside the allowed workspace"));
  // The capital scheme passes the scheme check, so the error comes from the connection attempt, as
  // its prefix shows.
  auto dead = run(NewDownloadFileTool, {{"url", "HTTP://127.0.0.1:1/x"}});
  ASSERT_FALSE(dead);
  EXPECT_THAT(dead.error().message(), ::testing::StartsWith("download file: "));
}

// A URL reaches this machine only at the configured origin: other names of it, a redirect to one,
// and the origin itself once the setting is gone are refused before anything is written.
TEST_F(Download, RefusesThisMachineOutsideTheConfiguredOrigin) {
  std::string port = std::to_string(server_.port());
  // The refusal says how to allow the origin it refused.
  auto note = [&](std::string_view host) {
    return fmt::format(
        "(to let the tools reach your own service there, add http://{}:{} to Features → Allowed local services)", host,
        port);
  };
  const std::pair<std::string, std::string> cases[] = {
      {"http://0x7f000001:" + port + "/files/report",
       "download file: refusing to connect to 0x7f000001 (127.0.0.1): loopback address " + note("0x7f000001")},
      {"http://2130706433:" + port + "/files/report",
       "download file: refusing to connect to 2130706433 (127.0.0.1): loopback address " + note("2130706433")},
      {"http://127.1:" + port + "/files/report",
       "download file: refusing to connect to 127.1 (127.0.0.1): loopback address " + note("127.1")},
      {"http://[::ffff:127.0.0.1]:" + port + "/files/report",
       "download file: refusing to connect to ::ffff:127.0.0.1: loopback address " + note("[::ffff:127.0.0.1]")},
      {"http://[::ffff:7f00:1]:" + port + "/files/report",
       "download file: refusing to connect to ::ffff:7f00:1: loopback address " + note("[::ffff:7f00:1]")},
      {"http://localhost:" + port + "/files/report",
       "download file: refusing to connect to localhost: loopback address " + note("localhost")},
      {"http://[::1]:" + port + "/files/report",
       "download file: refusing to connect to ::1: loopback address " + note("[::1]")},
      {url("/redirect?to=") + http::queryEscape("http://127.1:" + port + "/files/report"),
       "download file: redirect to http://127.1:" + port +
           "/files/report: refusing to connect to 127.1 (127.0.0.1): loopback address " + note("127.1")},
  };
  for (const auto& [target, want] : cases) {
    auto r = run(NewDownloadFileTool, {{"url", target}});
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error().message(), want);
  }
  // Only the first step of the redirect case reached the server; the other requests were refused
  // before they were sent.
  EXPECT_EQ(seen(), std::vector<std::string>{"/redirect"});
  // Folders are made only after a successful head, so a refusal leaves not even an empty one.
  EXPECT_FALSE(exists("downloads"));

  // Removes the variable, so the same URL that worked in the other tests is now refused.
  configured_.set("VELUNOR_WIKIPEDIA_API_BASE", std::nullopt);
  auto unset = get("/files/report");
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().message(),
            "download file: refusing to connect to 127.0.0.1: loopback address " + note("127.0.0.1"));
  // Still the one request from before, so the last call did not reach the server either.
  EXPECT_EQ(seen().size(), 1u);
}

}  // namespace
}  // namespace velunor::tools
