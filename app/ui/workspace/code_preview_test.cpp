// The code preview with the real interpreters.
#include "app/ui/workspace/code_preview.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app/ui/routes/store_test_support.hpp"
#include "base/json.hpp"
#include "base/path.hpp"

namespace velunor::ui {
namespace {

using OJson = nlohmann::ordered_json;

// Runs the code preview route with the interpreters installed on the machine: a snippet is posted
// as JSON, and the JSON reply is compared with what the snippet printed and how it ended. The
// fixture gives the working directory and full local access that a run needs, and the refusal
// tests take these conditions away one at a time. The last test builds its request by hand and
// calls the handler itself, because it has to cancel the request's context while the snippet is
// still running.
std::string request(std::string_view language, std::string_view code) {
  return base::json::write(OJson{{"language", language}, {"code", code}});
}

// The odd spacing and capitals check that a name is trimmed and lower-cased before it is matched.
// "python2" has to fail, so a name is not accepted for its beginning alone.
TEST(RuntimeForLanguage, TheTwoLanguagesByTheirNames) {
  for (const char* js : {"js", " Node ", "JavaScript"}) EXPECT_EQ(runtimeForLanguage(js).value().label, "Node.js") << js;
  for (const char* py : {"py", "PYTHON", "python3\t"}) EXPECT_EQ(runtimeForLanguage(py).value().extension, ".py") << py;
  for (const char* other : {"ruby", "", "python2", "ts"}) EXPECT_FALSE(runtimeForLanguage(other)) << other;
}

class CodePreview : public testing::StoreRouteTest {
 protected:
  void SetUp() override {
    StoreRouteTest::SetUp();
    work = tmp.file("work");
    ASSERT_TRUE(platform::makeDirs(work));
    // Both settings are needed for a run: RefusalsAndBadRequests gets a 403 as soon as either one
    // is changed.
    setLocalAccess("workspace", "full", work);
  }

  std::string work;
};

TEST_F(CodePreview, RunsSnippetsInTheWorkingDirectoryFromAFolderThatGoesAway) {
  struct Case {
    const char* language;
    const char* code;
    const char* runtime;
  } cases[] = {
      {" JavaScript ", "console.log(process.cwd()); console.log(__filename); console.error('warn')", "Node.js"},
      {"PY ", "import os, sys\nprint(os.getcwd())\nprint(os.path.abspath(__file__))\nprint('warn', file=sys.stderr)\n",
       "Python"},
  };
  for (const auto& c : cases) {
    auto w = call("POST", "/api/v1/code/preview", request(c.language, c.code));
    ASSERT_EQ(w.code, 200) << w.body;
    OJson j = testing::parsedJson(w.body);
    // An ordered_json keeps the keys as they were written, so this comparison fixes the order of
    // the reply's fields as well as their names.
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"language", "runtime", "stdout", "stderr", "exitCode", "durationMs"}));
    // The language comes back trimmed but with its capitals: "PY " is answered as "PY", not "py".
    EXPECT_EQ(j["language"], base::trim(c.language));
    EXPECT_EQ(j["runtime"], c.runtime);
    EXPECT_EQ(j["exitCode"], 0);
    EXPECT_EQ(j["stderr"], "warn\n");
    // Two printed lines, each ending in a newline, split into the directory, the snippet's path
    // and an empty tail, hence three parts.
    auto out = base::split(j["stdout"].get<std::string>(), "\n");
    ASSERT_EQ(out.size(), 3u) << j["stdout"];
    EXPECT_EQ(out[0], work) << "snippets run in the working directory";
    std::string folder = base::path::dir(out[1]);
    EXPECT_TRUE(base::startsWith(base::path::base(folder), "velunor-preview-")) << folder;
    EXPECT_FALSE(platform::fileExists(folder)) << "the snippet's folder is removed with the reply";
  }

  // A snippet that fails is still a preview that worked: the status stays 200 and the snippet's
  // own code, 3, is in exitCode.
  auto failing = call("POST", "/api/v1/code/preview", request("python", "raise SystemExit(3)"));
  ASSERT_EQ(failing.code, 200);
  EXPECT_EQ(testing::parsedJson(failing.body)["exitCode"], 3);
}

TEST_F(CodePreview, RefusalsAndBadRequests) {
  auto ruby = call("POST", "/api/v1/code/preview", request("ruby", "puts 1"));
  EXPECT_EQ(ruby.code, 400);
  EXPECT_EQ(ruby.body, "{\"error\":\"Preview execution is currently supported for Python and JavaScript snippets.\"}\n");

  for (const auto& body : {request("js", "  \n"), request(" ", "print(1)")}) {
    auto w = call("POST", "/api/v1/code/preview", body);
    EXPECT_EQ(w.code, 500);
    EXPECT_EQ(w.body, "{\"error\":\"language and code are required\"}\n");
  }
  auto notJson = call("POST", "/api/v1/code/preview", "{");
  EXPECT_EQ(notJson.code, 500);
  EXPECT_TRUE(base::startsWith(testing::parsedJson(notJson.body)["error"].get<std::string>(), "invalid request body: "));

  {
    // With PATH naming an empty folder the lookup of node fails whatever the machine has
    // installed. The block ends noPath before the folder it names, and both before the cases
    // below.
    platform::TempDir empty;
    platform::ScopedEnv noPath("PATH", empty.path());
    auto w = call("POST", "/api/v1/code/preview", request("node", "1"));
    EXPECT_EQ(w.code, 400);
    EXPECT_EQ(w.body, "{\"error\":\"Node.js is not installed on this machine.\"}\n");
  }

  // Each pair lacks one half: the first has Local Work on without full access, the second full
  // access with Local Work off.
  for (auto [mode, access] : {std::pair{"workspace", "workspace"}, std::pair{"off", "full"}}) {
    setLocalAccess(mode, access, work);
    auto w = call("POST", "/api/v1/code/preview", request("js", "1"));
    EXPECT_EQ(w.code, 403);
    EXPECT_EQ(w.body,
              "{\"error\":\"Code execution requires Full Access mode. Switch Local Work on and set Access Mode to Full "
              "in Settings.\"}\n");
  }
}

TEST_F(CodePreview, ASnippetStillRunningWhenTheClientGoesIsKilled) {
  std::string fifo = tmp.file("ready");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto [ctx, cancel] = base::Context::background().withCancel();
  std::string folder;
  // Opening the pipe for reading blocks until the snippet opens it for writing, so the cancel
  // cannot come before the snippet runs. The copy of cancel is made by name because a C++17 lambda
  // cannot capture a structured binding directly.
  std::thread watcher([&, cancel = cancel] {
    int fd = ::open(fifo.c_str(), O_RDONLY);
    char buf[4096];
    ssize_t n = fd >= 0 ? ::read(fd, buf, sizeof buf) : -1;
    if (n > 0) folder.assign(buf, static_cast<size_t>(n));
    if (fd >= 0) ::close(fd);
    cancel();
  });
  auto r = testing::makeRequest("POST", "/api/v1/code/preview");
  r.header.set("X-Velunor-Desktop-Token", "test-token");
  // The output is flushed before the pipe is written, so "so far" has left the interpreter by the
  // time the watcher cancels.
  r.body = http::stringBody(request(
      "python", "import os, time\nprint('so far', flush=True)\nopen(" + base::json::writeString(fifo) +
                    ", 'w').write(os.path.dirname(os.path.abspath(__file__)))\ntime.sleep(60)\n"));
  r.ctx = ctx;
  http::ResponseRecorder w;
  handler(w, r);
  // The join comes before the first assertion: a return with the thread still joinable would end
  // the process, and folder may be read only after the thread has written it.
  watcher.join();
  ASSERT_EQ(w.code, 200) << w.body;
  OJson j = testing::parsedJson(w.body);
  // A killed snippet still gets a full reply, with exit code 1 and the output it had produced.
  EXPECT_EQ(j["exitCode"], 1);
  EXPECT_EQ(j["stdout"], "so far\n");
  ASSERT_FALSE(folder.empty());
  EXPECT_FALSE(platform::fileExists(folder));
}

}  // namespace
}  // namespace velunor::ui
