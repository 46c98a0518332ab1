#include "app/tools/project/project_checks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/tools/command.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "internal/document/zip.hpp"
#include "app/tools/project/bundle_rules.hpp"
#include "app/tools/project/starters.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

// Fake package managers first (and alone) on PATH: each records its folder and arguments.
class ProjectChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::makeDirs(dir_.file("bin")));
    ASSERT_TRUE(platform::makeDirs(dir_.file("app")));
    env_.set("PATH", dir_.file("bin"));
  }
  void fake(const std::string& name, int exitCode = 0) {
    ASSERT_TRUE(platform::writeFileAtomic(dir_.file("bin/" + name),
                                          "#!/bin/sh\necho \"$PWD: " + name + " $*\" >> '" + dir_.file("calls") +
                                              "'\necho output of " + name + "\nexit " + std::to_string(exitCode) + "\n",
                                          0755));
  }
  std::string calls() { return platform::readFile(dir_.file("calls")).value_or(""); }
  void write(const std::string& rel, const std::string& text) { ASSERT_TRUE(platform::writeFileAtomic(dir_.file(rel), text)); }
  ToolResult run(const std::shared_ptr<Tool>& t, const std::string& args) {
    auto r = t->Execute(base::Context::background(), *base::json::parseOrdered(args));
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : ToolResult{};
  }
  FileAccessPolicy policy() { return {dir_.path(), false}; }

  platform::TempDir dir_;
  platform::ScopedEnv env_;
};

TEST_F(ProjectChecksTest, YarnRunsScriptsWithoutRun) {
  fake("yarn");
  fake("npm");
  write("app/yarn.lock", "");
  write("app/package.json", R"({"scripts":{"lint":"eslint .","build":"vite build","test":"vitest","format":"prettier -w ."}})");
  auto r = run(NewTestWebAppTool(policy()), R"({"path":"app"})");
  std::string app = dir_.file("app");
  EXPECT_EQ(calls(), app + ": yarn lint\n" + app + ": yarn build\n" + app + ": yarn test\n");
  EXPECT_EQ(r.summary, "lint passed\nbuild passed\ntest passed");
  EXPECT_EQ(r.result["results"][0]["command"], "yarn lint");
  EXPECT_EQ(r.result["results"][0]["output"], "output of yarn");

  // Without yarn on PATH every step is skipped and says why.
  std::filesystem::remove(dir_.file("bin/yarn"));
  r = run(NewCodeLinterFormatterTool(policy()), R"({"path":"app"})");
  EXPECT_EQ(r.summary, "format skipped\nlint skipped\nbuild skipped");
  for (const auto& step : r.result["results"]) {
    EXPECT_EQ(step["skipped"], true);
    EXPECT_EQ(step["output"], "yarn was not found on this machine");
  }
}

TEST_F(ProjectChecksTest, ManagerInstallAndFailures) {
  struct {
    std::vector<std::string> locks;
    std::string want;
  } managers[] = {{{}, "npm"}, {{"yarn.lock", "pnpm-lock.yaml"}, "pnpm"}, {{"bun.lock"}, "bun"}, {{"bun.lockb"}, "bun"}};
  for (const auto& m : managers) {
    platform::TempDir d;
    for (const auto& l : m.locks) ASSERT_TRUE(platform::writeFileAtomic(d.file(l), ""));
    EXPECT_EQ(detectPackageManager(d.path()), m.want);
  }
  fake("npm", 3);
  write("app/package.json", R"({"scripts":{"build":"tsc"}})");
  ASSERT_TRUE(platform::makeDirs(dir_.file("app/node_modules")));
  auto r = run(NewTestWebAppTool(policy()), R"({"path":"app","installDependencies":true})");
  EXPECT_EQ(r.summary, "install failed (3)\nbuild failed (3)");
  EXPECT_EQ(r.result["results"][1]["command"], "npm run build");
  // node_modules present and no build script: nothing to install; a broken package.json still counts.
  write("app/package.json", "{ broken");
  r = run(NewTestWebAppTool(policy()), R"({"path":"app","installDependencies":true})");
  EXPECT_EQ(r.summary, "No lint, format, build, or test scripts were found for this project.");
  ASSERT_TRUE(std::filesystem::remove_all(dir_.file("app/node_modules")));
  r = run(NewTestWebAppTool(policy()), R"({"path":"app","installDependencies":true})");
  EXPECT_EQ(r.summary, "install failed (3)");
}

TEST_F(ProjectChecksTest, GoFilesGetOnlyGoFmt) {
  fake("go");
  write("app/main.go", "package main\n");
  auto r = run(NewCodeLinterFormatterTool(policy()), R"({"path":"app"})");
  EXPECT_EQ(calls(), dir_.file("app") + ": go fmt ./...\n");
  EXPECT_EQ(r.summary, "go fmt passed");
  std::filesystem::remove(dir_.file("calls"));
  r = run(NewTestWebAppTool(policy()), R"({"path":"app"})");
  EXPECT_EQ(r.summary, "No lint, format, build, or test scripts were found for this project.");
  EXPECT_EQ(r.result["results"], OJson::array());
  EXPECT_EQ(calls(), "");
}

std::vector<std::string> entries(const std::string& zip) {
  auto r = document::ZipReader::open(zip);
  EXPECT_TRUE(r) << zip;
  std::vector<std::string> names;
  if (r)
    for (const auto& e : r->entries()) names.push_back(e.name);
  return names;
}

TEST_F(ProjectChecksTest, ZipBundle) {
  write("app/index.html", "<h1>hi</h1>");
  ASSERT_TRUE(platform::makeDirs(dir_.file("app/empty")));
  ASSERT_TRUE(platform::makeDirs(dir_.file("app/src")));
  write("app/src/main.js", "x");
  auto tool = NewZipProjectBundleTool(policy());
  auto r = run(tool, R"({"path":"app/"})");
  EXPECT_EQ(r.result["path"], dir_.file("app.zip"));
  EXPECT_EQ(r.result["files"], 2);
  EXPECT_EQ(r.summary, "Packed " + dir_.file("app") + " into " + dir_.file("app.zip") + ".");
  EXPECT_EQ(entries(dir_.file("app.zip")), (std::vector<std::string>{"app/empty/", "app/index.html", "app/src/main.js"}));

  // An archive inside the packed folder never holds itself, also when it is there from before.
  for (int i = 0; i < 2; ++i) {
    r = run(tool, R"({"path":"app","outputPath":"app/out"})");
    EXPECT_EQ(r.result["path"], dir_.file("app/out.zip"));
    EXPECT_EQ(entries(dir_.file("app/out.zip")).size(), 3u);
  }
  r = run(tool, R"({"path":"app","outputPath":"dist/x.tar"})");
  EXPECT_EQ(r.result["path"], dir_.file("dist/x.tar"));
  EXPECT_EQ(entries(dir_.file("dist/x.tar")).size(), 4u);  // out.zip is a file of the project now
  EXPECT_FALSE(tool->Execute(base::Context::background(), {{"path", " "}}));
  EXPECT_FALSE(tool->Execute(base::Context::background(), {{"path", "/etc"}}));
}

TEST(Gitignore, CommonPatterns) {
  auto g = Gitignore::parse(
      "# comment\n\n*.log\n!keep.log\n/secrets/\nbuild/\ndocs/*.pdf\n**/cache/**\n.env  \ntmp?\n[Oo]ld\n\\#hash\n");
  struct Case {
    const char* path;
    bool isDir;
    bool ignored;
  };
  for (const Case& c : std::vector<Case>{{"debug.log", false, true},
                                         {"src/deep/trace.log", false, true},
                                         {"keep.log", false, false},
                                         {"secrets", true, true},
                                         {"secrets", false, false},       // only the folder
                                         {"app/secrets", true, false},    // anchored to the top
                                         {"build", true, true},
                                         {"app/build", true, true},       // unanchored folder pattern
                                         {"build", false, false},
                                         {"docs/a.pdf", false, true},
                                         {"docs/sub/a.pdf", false, false},  // "*" stops at "/"
                                         {"x/docs/a.pdf", false, false},
                                         {"a/cache/b/c.txt", false, true},
                                         {".env", false, true},
                                         {"config/.env", false, true},
                                         {"tmp1", false, true},
                                         {"tmp12", false, false},
                                         {"Old", true, true},
                                         {"old", false, true},
                                         {"#hash", false, true},
                                         {"src/main.ts", false, false}})
    EXPECT_EQ(g.ignored(c.path, c.isDir), c.ignored) << c.path;
  EXPECT_TRUE(Gitignore::parse("# only a comment\n").empty());
}

// A starter after "npm install" and "npm run build": the bundle holds the project's own files
// only, and says what it left out.
TEST_F(ProjectChecksTest, ZipBundleLeavesOutWhatTheToolsRebuild) {
  auto starter = NewWebAppStarterTool(policy());
  ASSERT_TRUE(starter->Execute(base::Context::background(), {{"outputDir", "site"}, {"name", "Shop"}}));
  auto dirs = {"site/node_modules/react/cjs", "site/node_modules/.bin", "site/dist/assets", "site/.git/objects",
               "site/.velunor/scripts", "site/secrets", "site/android/app/build", "site/docs/build"};
  for (const char* d : dirs) ASSERT_TRUE(platform::makeDirs(dir_.file(d)));
  // Two megabytes that do not compress, as installed packages are.
  std::string noise(2 << 20, '\0');
  uint32_t x = 2463534242u;
  for (auto& ch : noise) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    ch = static_cast<char>(x);
  }
  write("site/node_modules/react/cjs/react.development.js", noise);
  ASSERT_EQ(::symlink("../vite/bin/vite.js", dir_.file("site/node_modules/.bin/vite").c_str()), 0);
  write("site/dist/assets/index.js", noise.substr(0, 300000));
  write("site/.git/objects/pack", noise.substr(0, 300000));
  write("site/.velunor/scripts/helper.py", "print(1)");
  write("site/.gitignore", "*.log\n!keep.log\n/secrets/\n.env\n");
  write("site/.env", "API_KEY=secret");
  write("site/debug.log", "x");
  write("site/keep.log", "kept");
  write("site/secrets/key.pem", "k");
  write("site/android/app/build.gradle", "plugins {}");
  write("site/android/app/build/app.apk", "apk");
  write("site/docs/build/notes.md", "a folder of the docs, not a build output");

  auto r = run(NewZipProjectBundleTool(policy()), R"({"path":"site"})");
  std::string zip = dir_.file("site.zip");
  auto size = std::filesystem::file_size(zip);
  EXPECT_LT(size, 1u << 20);
  auto names = entries(zip);
  for (const auto& n : names)
    for (const char* out : {"node_modules", "/dist/", "/.git/", "/.velunor/", ".env", "debug.log", "secrets", "app.apk"})
      EXPECT_EQ(n.find(out), std::string::npos) << n;
  for (const char* in : {"site/src/main.tsx", "site/package.json", "site/keep.log", "site/.gitignore",
                         "site/docs/build/notes.md", "site/android/app/build.gradle"})
    EXPECT_NE(std::find(names.begin(), names.end(), in), names.end()) << in;
  EXPECT_EQ(r.result["excluded"],
            OJson::parse(R"J([{"path":".env","reason":"excluded by .gitignore"},
                             {"path":".git","reason":"version control data"},
                             {"path":".velunor","reason":"Velunor's own working files"},
                             {"path":"android/app/build","reason":"build output of Gradle"},
                             {"path":"debug.log","reason":"excluded by .gitignore"},
                             {"path":"dist","reason":"build output of Vite, rebuilt by npm run build"},
                             {"path":"node_modules","reason":"installed packages, restored by npm install"},
                             {"path":"secrets","reason":"excluded by .gitignore"}])J"));
  EXPECT_FALSE(r.result.contains("skipped"));  // the dangling link inside node_modules is never met
  EXPECT_NE(r.summary.find(" Left out 8 item(s) that the project's tools rebuild or keep private: .env (excluded by "
                           ".gitignore), .git (version control data)"),
            std::string::npos)
      << r.summary;
}

// Secrets stay out of a bundle even when no .gitignore names them; their shared templates go in.
TEST_F(ProjectChecksTest, ZipBundleLeavesOutPrivateFilesWithoutAGitignore) {
  for (const char* d : {"app/config", "app/deploy"}) ASSERT_TRUE(platform::makeDirs(dir_.file(d)));
  write("app/index.html", "<h1>Bonjour</h1>");
  write("app/.env", "STRIPE_SECRET=sk_live_x");
  write("app/.env.local", "DB_PASSWORD=zażółć");
  write("app/.env.example", "STRIPE_SECRET=");
  write("app/config/server.key", "-----BEGIN PRIVATE KEY-----");
  write("app/deploy/id_ed25519", "key");
  write("app/.npmrc", "//registry.npmjs.org/:_authToken=x");
  auto r = run(NewZipProjectBundleTool(policy()), R"({"path":"app"})");
  auto listed = runHiddenCommand(base::Context::background(),
                                 {"/usr/bin/python3", "-c", "import sys, zipfile\nprint(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))",
                                  dir_.file("app.zip")},
                                 dir_.path(), std::chrono::seconds(30));
  EXPECT_EQ(base::trim(listed.output), "['app/.env.example', 'app/index.html']");
  EXPECT_EQ(r.result["excluded"], OJson::parse(R"J([{"path":".env","reason":"private: environment settings and secrets"},
                             {"path":".env.local","reason":"private: environment settings and secrets"},
                             {"path":".npmrc","reason":"private: saved credentials"},
                             {"path":"config/server.key","reason":"private: a key or certificate store"},
                             {"path":"deploy/id_ed25519","reason":"private: a key or certificate store"}])J"));
}

TEST_F(ProjectChecksTest, ZipBundleLeavesOutLinksOutOfTheWorkspace) {
  platform::TempDir outside;
  ASSERT_TRUE(platform::makeDirs(outside.file("dir")));
  ASSERT_TRUE(platform::writeFileAtomic(outside.file("dir/secret.txt"), "secret"));
  ASSERT_TRUE(platform::writeFileAtomic(outside.file("passwd"), "root"));
  write("app/index.html", "<h1>hi</h1>");
  ASSERT_TRUE(platform::makeDirs(dir_.file("app/bin")));
  std::filesystem::create_symlink("../tool/cli.js", dir_.file("app/bin/tool"));
  std::filesystem::create_directory_symlink(outside.file("dir"), dir_.file("app/outdir"));
  std::filesystem::create_symlink(outside.file("passwd"), dir_.file("app/outfile"));

  auto scoped = run(NewZipProjectBundleTool(policy()), R"({"path":"app"})");
  EXPECT_EQ(entries(dir_.file("app.zip")), (std::vector<std::string>{"app/index.html"}));
  EXPECT_EQ(scoped.result["files"], 1);
  EXPECT_EQ(scoped.result["skipped"], base::json::parseOrdered(fmt::format(R"([
      {{"path": "{0}/app/bin/tool", "reason": "dangling link"}},
      {{"path": "{0}/app/outdir", "reason": "outside the workspace"}},
      {{"path": "{0}/app/outfile", "reason": "outside the workspace"}}])", dir_.path())).value());
  EXPECT_EQ(scoped.summary, fmt::format("Packed {0}/app into {0}/app.zip. Skipped 3 link(s): {0}/app/bin/tool "
                                        "(dangling link), {0}/app/outdir (outside the workspace), {0}/app/outfile (outside the "
                                        "workspace).",
                                        dir_.path()));

  auto full = run(NewZipProjectBundleTool({dir_.path(), true}), R"({"path":"app"})");
  EXPECT_EQ(entries(dir_.file("app.zip")), (std::vector<std::string>{"app/index.html", "app/outdir/secret.txt", "app/outfile"}));
  EXPECT_EQ(full.result["skipped"].size(), 1u);
  EXPECT_EQ(full.result["skipped"][0]["reason"], "dangling link");
}

TEST_F(ProjectChecksTest, AFailedFinishLeavesNoArchive) {
  write("app/a.txt", "a");
  write("old.zip", "an older archive");
  auto files = ScopedFiles::open({dir_.path(), false});
  ASSERT_TRUE(files);
  auto r = writeProjectZip(*files, dir_.file("app"), dir_.file("old.zip"), {},
                           [&] { std::filesystem::remove(dir_.file("app/a.txt")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("write zip file: ", 0), 0u) << r.error().message();
  EXPECT_FALSE(platform::fileExists(dir_.file("old.zip")));
}

}  // namespace
}  // namespace velunor::tools
