#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "platform/fs.hpp"

namespace {

namespace fs = std::filesystem;

struct Run {
  int exitCode;
  nlohmann::ordered_json out;
};

// Arguments are quoted for the shell; the tests only pass texts without single quotes.
Run dev(const std::vector<std::string>& args) {
  std::string cmd = std::string(VELUNOR_BIN_DIR) + "/velunor-dev";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = ::pclose(p);
  auto parsed = velunor::base::json::parseOrdered(text);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, parsed ? *parsed : nlohmann::ordered_json(text)};
}

class Dev : public ::testing::Test {
 protected:
  velunor::platform::TempDir tmp;
  std::string root = fs::canonical(tmp.path()).string();
  std::string w = root + "/w";
  void SetUp() override {
    fs::create_directories(w);
    fs::create_directories(root + "/secret");
    velunor::platform::writeFileAtomic(root + "/secret/key.txt", "top secret");
    velunor::platform::writeFileAtomic(root + "/x", "x");
    fs::create_directory_symlink(root + "/secret", w + "/link");
  }
};

TEST_F(Dev, ReadFileStaysInTheWorkspaceUnlessFullAccess) {
  auto up = dev({"tool", "--workdir", w, "read_file", R"({"path":"../x"})"});
  EXPECT_EQ(up.exitCode, 1);
  EXPECT_EQ(up.out, nlohmann::ordered_json({{"error", "path \"" + root + "/x\" is outside the allowed workspace \"" + w + "\""}}));

  auto link = dev({"tool", "--workdir", w, "read_file", R"({"path":"link/key.txt"})"});
  EXPECT_EQ(link.exitCode, 1);
  EXPECT_EQ(link.out["error"],
            "path \"" + w + "/link/key.txt\" is outside the allowed workspace \"" + w + "\"");

  auto full = dev({"tool", "--workdir", w, "--full-access", "read_file", R"({"path":"link/key.txt"})"});
  EXPECT_EQ(full.exitCode, 0) << full.out;
  EXPECT_EQ(full.out["result"]["content"], "top secret");
  EXPECT_EQ(full.out["summary"], "top secret");
}

TEST_F(Dev, WriteThenListAndToolList) {
  auto wr = dev({"tool", "--workdir=" + w, "write_file", R"({"path":"a/b.txt","content":"<hi>"})"});
  ASSERT_EQ(wr.exitCode, 0) << wr.out;
  EXPECT_EQ(wr.out["summary"], "Saved 4 bytes to " + w + "/a/b.txt");
  auto ls = dev({"tool", "--workdir", w, "list_directory", R"({"path":"a"})"});
  EXPECT_EQ(ls.out["result"]["entries"][0]["name"], "b.txt");

  auto list = dev({"tools"});
  ASSERT_EQ(list.exitCode, 0);
  std::vector<std::string> names;
  for (const auto& t : list.out) names.push_back(t["name"]);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "write_file"), names.end());
  EXPECT_TRUE(list.out[0]["schema"].is_object());
}

TEST_F(Dev, BadInput) {
  EXPECT_EQ(dev({"tool", "no_such_tool", "{}"}).out["error"], "unknown tool: no_such_tool");
  auto notObject = dev({"tool", "read_file", "[1]"});
  EXPECT_EQ(notObject.exitCode, 1);
  EXPECT_EQ(notObject.out["error"], "arguments must be a JSON object");
  EXPECT_EQ(dev({"tool", "read_file", "{"}).exitCode, 1);
  EXPECT_EQ(dev({"bogus"}).exitCode, 2);
}

}  // namespace
