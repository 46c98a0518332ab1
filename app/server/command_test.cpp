#include <gtest/gtest.h>

#include <filesystem>

#include "app/server/server.hpp"
#include "app/store/settings.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::server {
namespace {

namespace fs = std::filesystem;

std::string envValue(const platform::ProcessOptions& o, const std::string& name) {
  for (const auto& e : *o.env)
    if (e.starts_with(name + "=")) return e.substr(name.size() + 1);
  return "(absent)";
}

TEST(BuildCommand, ProgramFolderAndArguments) {
  platform::TempDir dir;
  fs::create_directories(dir.file("bin"));
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("bin/velunor-test-runner"), "#!/bin/sh\n", 0755).has_value());
  platform::ScopedEnv env("PATH", dir.file("bin") + ":/usr/bin:/bin");
  std::string cwd = fs::current_path().string();

  struct Case {
    std::string bin;
    std::string argv0, dir, pathPrefix;
  } cases[] = {
      {dir.file("bin/velunor-test-runner"), dir.file("bin/velunor-test-runner"), dir.file("bin"), dir.file("bin") + ":"},
      // A bare name is looked up on the search path.
      {"velunor-test-runner", dir.file("bin/velunor-test-runner"), dir.file("bin"), dir.file("bin") + ":"},
      // Not found: left as it is, no working folder, the search path untouched.
      {"velunor-not-installed", "velunor-not-installed", "", dir.file("bin") + ":/usr/bin"},
      // A relative path keeps its folder as the working folder and is run by its absolute path.
      {"dist/linux/velunor", cwd + "/dist/linux/velunor", "dist/linux", "dist/linux:"},
  };
  for (const auto& c : cases) {
    Server s;
    s.bin = c.bin;
    auto cmd = s.buildCommand(base::Context::background(), store::Settings{}, false);
    const auto& o = cmd->options();
    EXPECT_EQ(o.argv, (std::vector<std::string>{c.argv0, "serve"})) << c.bin;
    EXPECT_EQ(o.dir, c.dir) << c.bin;
    EXPECT_TRUE(envValue(o, "PATH").starts_with(c.pathPrefix)) << c.bin << ": " << envValue(o, "PATH");
    EXPECT_EQ(o.group, platform::ProcessGroup::NewGroup);
  }
}

}  // namespace
}  // namespace velunor::server
