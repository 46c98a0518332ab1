/*
 * Checks the sandbox helpers by themselves and then the three tools up to the point where a bad
 * argument is refused, so no container engine is needed. The first test covers value readers and
 * shell quoting, the second turns runtime words and project folders into images and commands, and
 * the third runs Execute with faulty arguments. In the second test files pile up in one temporary
 * folder, so its checks depend on their order.
 */
#include "app/tools/sandbox/sandbox_tools.hpp"

#include <gtest/gtest.h>

#include "app/tools/args.hpp"
#include "app/tools/command.hpp"
#include "base/text.hpp"
#include "base/json.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

OJson j(const char* text) { return *base::json::parseOrdered(text); }

TEST(SandboxArgs, ReadersAndQuoting) {
  EXPECT_EQ(shellJoinArgs({}), "");
  // A single quote inside an argument closes the quoted part, adds the quote within double quotes
  // and opens a new part, so it's becomes 'it'"'"'s'. The empty string still yields '' and so
  // keeps its place in the argument list.
  EXPECT_EQ(shellJoinArgs({"a b", "it's", "$HOME", ""}), "'a b' 'it'\"'\"'s' '$HOME' ''");
  struct {
    const char* v;
    int want;
  } timeouts[] = {{"2", 5}, {"10000", 900}, {"12.7", 12}, {"\"30\"", 180}, {"null", 180}};
  // 2 is raised to 5, 10000 is cut to 900 and 12.7 loses its fraction. The quoted "30" is a
  // string, not a number, so it takes the default of 180 just as null does.
  for (const auto& t : timeouts) EXPECT_EQ(sandboxTimeoutSeconds(j(t.v), 180), t.want) << t.v;
  EXPECT_TRUE(compactOutputSwitch(OJson()));
  // The text "false" switches compact output off like the boolean does, while a null value leaves
  // it on.
  EXPECT_FALSE(compactOutputSwitch(j("\"false\"")));
  EXPECT_FALSE(compactOutputSwitch(j("false")));
  // Keys are trimmed, and numbers and booleans are turned into text.
  EXPECT_EQ(stringMap(j(R"({" a.txt ":"x","n":3,"f":2.5,"b":true})")),
            (std::map<std::string, std::string>{{"a.txt", "x"}, {"n", "3"}, {"f", "2.5"}, {"b", "true"}}));
  EXPECT_TRUE(stringMap(j("{}")).empty());
  EXPECT_TRUE(stringMap(j(R"(["a"])")).empty());
  EXPECT_EQ(cleanStringSlice(stringArgs(j(R"([" x ", "", 3, "y"])"))), (std::vector<std::string>{"x", "y"}));
}

TEST(SandboxArgs, RuntimesAndInstallCommands) {
  EXPECT_EQ(resolveSandboxRuntimeSpec(" ")->image, "python:3.12-slim");
  EXPECT_EQ(resolveSandboxRuntimeSpec("JavaScript")->image, "node:20-bookworm-slim");
  EXPECT_EQ(resolveSandboxRuntimeSpec("bash")->defaultScript, "main.sh");
  // The message carries the trimmed, lower-case word, not the text as it was given.
  EXPECT_EQ(resolveSandboxRuntimeSpec(" Ruby ").error().message(), "unsupported sandbox runtime \"ruby\"");

  EXPECT_EQ(*sandboxPackageInstallCommand("python", {"requests", "a'b"}),
            "python -m pip install --no-input --disable-pip-version-check 'requests' 'a'\"'\"'b'");
  // With no packages there is nothing to install, so shell gives an empty command; a single
  // package turns that into an error.
  EXPECT_EQ(*sandboxPackageInstallCommand("shell", {}), "");
  EXPECT_EQ(sandboxPackageInstallCommand("shell", {"x"}).error().message(),
            "package installs are not supported for shell sandbox runs");

  platform::TempDir d;
  // With install=false a folder without any manifest is fine; the same folder is an error for
  // python once install is true.
  EXPECT_EQ(*sandboxProjectInstallCommand(d.path(), "python", false), "");
  EXPECT_EQ(sandboxProjectInstallCommand(d.path(), "python", true).error().message(),
            "could not find requirements.txt or pyproject.toml for python dependency installation");
  EXPECT_EQ(*sandboxProjectInstallCommand(d.path(), "node", true), "npm install");
  EXPECT_EQ(sandboxProjectInstallCommand(d.path(), "js", true).error().message(), "unsupported sandbox runtime \"js\"");
  EXPECT_EQ(detectSandboxProjectRuntime(d.path()), "shell");
  EXPECT_EQ(*detectSandboxSmokeCommand(d.path(), "python"), "python -m compileall .");
  // Both files are empty, since their presence alone decides the runtime and the command.
  ASSERT_TRUE(platform::writeFileAtomic(d.file("pyproject.toml"), ""));
  ASSERT_TRUE(platform::writeFileAtomic(d.file("manage.py"), ""));
  EXPECT_EQ(detectSandboxProjectRuntime(d.path()), "python");
  EXPECT_EQ(*detectSandboxSmokeCommand(d.path(), "python"), "python manage.py check");
  EXPECT_EQ(*sandboxProjectInstallCommand(d.path(), "python", true),
            "python -m pip install --no-input --disable-pip-version-check .");
  // A tests folder outranks manage.py, so the command changes to pytest.
  ASSERT_TRUE(platform::makeDirs(d.file("tests")));
  EXPECT_EQ(*detectSandboxSmokeCommand(d.path(), "python"), "pytest");
  // package.json outranks the Python files still in the folder, and the lock file turns npm
  // install into npm ci.
  ASSERT_TRUE(platform::writeFileAtomic(d.file("package.json"), R"({"scripts":{"build":"vite build"}})"));
  ASSERT_TRUE(platform::writeFileAtomic(d.file("package-lock.json"), "{}"));
  EXPECT_EQ(detectSandboxProjectRuntime(d.path()), "node");
  EXPECT_EQ(*detectSandboxSmokeCommand(d.path(), "node"), "npm run build");
  EXPECT_EQ(*sandboxProjectInstallCommand(d.path(), "node", true), "npm ci");
  // Without a build script the smoke command falls back to a line that only shows that node
  // starts.
  ASSERT_TRUE(platform::writeFileAtomic(d.file("package.json"), "{}"));
  EXPECT_EQ(*detectSandboxSmokeCommand(d.path(), "node"), "node -e \"console.log('Node project loaded in sandbox')\"");
  ASSERT_TRUE(platform::writeFileAtomic(d.file("package.json"), "{ bad"));
  EXPECT_TRUE(base::startsWith(detectSandboxSmokeCommand(d.path(), "node").error().message(), "parse package.json: "));
}

// Argument faults are errors before any engine is looked for.
TEST(SandboxArgs, FaultsComeBeforeTheEngine) {
  platform::TempDir d;
  ASSERT_TRUE(platform::makeDirs(d.file("proj")));
  FileAccessPolicy policy{d.path(), false};
  struct {
    std::shared_ptr<Tool> tool;
    const char* args;
    // Left empty where a failure is expected but its wording is not pinned, as for the missing
    // folder.
    std::string error;
  } cases[] = {
      {NewRunCodeInSandboxTool(policy), R"({"code":"  "})", "code is required"},
      {NewRunCodeInSandboxTool(policy), R"({"code":"x","packages":["a"]})", "packages were provided but allowPackageInstall is false"},
      {NewRunCodeInSandboxTool(policy), R"({"code":"x","packages":["a"],"allowPackageInstall":true})",
       "package installs require allowNetwork=true in the sandbox"},
      {NewRunCodeInSandboxTool(policy), R"({"code":"x","runtime":"sh","packages":["a"],"allowPackageInstall":true,"allowNetwork":true})",
       "package installs are not supported for shell sandbox runs"},
      {NewRunPythonHelperInSandboxTool(policy), R"({"script":"x","requirements":["a"]})",
       "requirements were provided but allowPackageInstall is false"},
      {NewSmokeTestInSandboxTool(policy), R"({"path":"proj","runtime":"js"})", "unsupported sandbox runtime \"js\""},
      {NewSmokeTestInSandboxTool(policy), R"({"path":"proj","installDependencies":true})",
       "installDependencies requires allowNetwork=true in the sandbox"},
      {NewSmokeTestInSandboxTool(policy), R"({"path":"proj/missing"})", ""},
  };
  for (const auto& c : cases) {
    auto r = c.tool->Execute(base::Context::background(), j(c.args));
    ASSERT_FALSE(r) << c.args;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error) << c.args;
    }
  }
  // The workspace itself: its parent, where the run folder would go, lies outside the scope.
  auto self = NewSmokeTestInSandboxTool(policy)->Execute(base::Context::background(), j(R"({"path":"."})"));
  ASSERT_FALSE(self);
  EXPECT_NE(self.error().message().find("outside the allowed workspace"), std::string::npos) << self.error().message();
}

}  // namespace
}  // namespace velunor::tools
