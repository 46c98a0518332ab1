/*
 * Gives office tool tests a temporary folder to fill with files, runs a tool under a policy rooted
 * there, and reads back what the tool left behind.
 */
#pragma once
// Tests of the office tools: a workspace folder of its own and a way to run a tool in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"
#include "platform/fs.hpp"

namespace velunor::tools::officetest {

class Workspace : public ::testing::Test {
 protected:
  using Factory = std::function<std::shared_ptr<Tool>(const FileAccessPolicy&)>;

  // Calls the factory anew for each run, so a test can change the policy between runs.
  base::Result<ToolResult> run(const Factory& make, const OJson& args, bool fullAccess = false) {
    return make({root.path(), fullAccess})->Execute(base::Context::background(), args);
  }
  std::string file(std::string_view name) const { return root.file(name); }
  // A failed ASSERT_TRUE leaves just this function; the test itself goes on.
  void write(std::string_view name, std::string_view data) {
    std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
    ASSERT_TRUE(platform::writeFileAtomic(file(name), data));
  }
  // The marker tells an unreadable file from an empty one.
  std::string read(std::string_view name) const { return platform::readFile(file(name)).value_or("<missing>"); }
  // Links are not followed, so a dangling link counts as existing.
  bool exists(std::string_view name) const { return std::filesystem::exists(std::filesystem::symlink_status(file(name))); }

  platform::TempDir root;
};

inline std::string testdata(std::string_view name) { return std::string(VELUNOR_TESTDATA) + "/" + std::string(name); }

}  // namespace velunor::tools::officetest
