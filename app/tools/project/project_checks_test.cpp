#include "app/tools/project/project_checks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "internal/document/zip.hpp"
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

TEST_F(ProjectChecksTest, ZipBundleLeavesOutLinksOutOfTheWorkspace) {
  platform::TempDir outside;
  ASSERT_TRUE(platform::makeDirs(outside.file("dir")));
  ASSERT_TRUE(platform::writeFileAtomic(outside.file("dir/secret.txt"), "secret"));
  ASSERT_TRUE(platform::writeFileAtomic(outside.file("passwd"), "root"));
  write("app/index.html", "<h1>hi</h1>");
  ASSERT_TRUE(platform::makeDirs(dir_.file("app/node_modules/.bin")));
  std::filesystem::create_symlink("../tool/cli.js", dir_.file("app/node_modules/.bin/tool"));
  std::filesystem::create_directory_symlink(outside.file("dir"), dir_.file("app/outdir"));
  std::filesystem::create_symlink(outside.file("passwd"), dir_.file("app/outfile"));

  auto scoped = run(NewZipProjectBundleTool(policy()), R"({"path":"app"})");
  EXPECT_EQ(entries(dir_.file("app.zip")), (std::vector<std::string>{"app/index.html"}));
  EXPECT_EQ(scoped.result["files"], 1);
  EXPECT_EQ(scoped.result["skipped"], base::json::parseOrdered(fmt::format(R"([
      {{"path": "{0}/app/node_modules/.bin/tool", "reason": "dangling link"}},
      {{"path": "{0}/app/outdir", "reason": "outside the workspace"}},
      {{"path": "{0}/app/outfile", "reason": "outside the workspace"}}])", dir_.path())).value());
  EXPECT_EQ(scoped.summary, fmt::format("Packed {0}/app into {0}/app.zip. Skipped 3 link(s): {0}/app/node_modules/.bin/tool "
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
  auto r = writeProjectZip(dir_.file("app"), dir_.file("old.zip"), {}, [&] { std::filesystem::remove(dir_.file("app/a.txt")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("write zip file: ", 0), 0u) << r.error().message();
  EXPECT_FALSE(platform::fileExists(dir_.file("old.zip")));
}

}  // namespace
}  // namespace velunor::tools
