/*
 * Tests velunor-dev from the command line down to its tool catalogue. The Dev tests start the
 * built program: dev() goes through a shell and parses the one JSON answer, while tests that need
 * a pid or an open standard input start the process themselves. The DataFolder tests call
 * velunor::dev::run in this process, after pointing the environment at a temporary folder, so that
 * they can write the configuration first and then see what the tools get. The last test skips the
 * commands and builds the registry directly.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>

#include "app/cmd/dev/dev.hpp"
#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "base/json.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/seal.hpp"

namespace {

namespace fs = std::filesystem;

// exitCode is -1 when the shell did not exit normally. out is the parsed answer, or the raw text
// as a JSON string when it does not parse, so a failed check still shows what was printed.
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
  // pclose returns a wait status rather than an exit code: an exit with 1 arrives as 256, and
  // WEXITSTATUS turns it back into 1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, parsed ? *parsed : nlohmann::ordered_json(text)};
}

// A workspace w with things just outside it: the file x and the folder secret next to it, and a
// link inside w that leads to secret.
class Dev : public ::testing::Test {
 protected:
  velunor::platform::TempDir tmp;
  // Resolved first, because the tests compare whole paths in messages as text. The order of the
  // members matters too: root is made from tmp, and w from root.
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

// Two ways out of the workspace. "../x" leaves it by its text alone, and the message names the
// path with the ".." worked out. "link/key.txt" looks as if it were inside, so only following the
// link shows that it leaves; the message then names the path as asked for, not the link's target.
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
  // Uses the joined form "--workdir=DIR", which runTool parses in a branch of its own. The folder
  // "a" does not exist yet, so the write has to create it; "<hi>" is the 4 bytes of the summary.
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

// SIGKILL cannot be caught, so the program gets no chance to clean up and watchSignals does not
// help; the command's processes have to end without its doing.
TEST_F(Dev, AKilledRunTakesTheCommandAndItsGroupAlong) {
  // A named pipe instead of a file: opening it waits for the writer, so the test needs no polling
  // and does not read a half-written line.
  const std::string fifo = w + "/pids";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  velunor::platform::ProcessOptions opts;
  opts.argv = {std::string(VELUNOR_BIN_DIR) + "/velunor-dev", "tool", "--workdir", w, "run_terminal_command",
               R"({"command":"sleep 600 & a=$!; sleep 601 & b=$!; echo $$ $a $b > pids; wait"})"};
  opts.out = velunor::platform::Output::null();
  opts.err = velunor::platform::Output::null();
  auto dev = velunor::platform::Process::start(std::move(opts));
  ASSERT_TRUE(dev) << dev.error().message();
  pid_t shell = 0, first = 0, second = 0;
  {
    FILE* f = std::fopen(fifo.c_str(), "r");  // waits for the command to write
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fscanf(f, "%d %d %d", &shell, &first, &second), 3);
    std::fclose(f);
  }
  ::kill(dev->pid(), SIGKILL);
  EXPECT_EQ(dev->wait(velunor::base::Context::background()), velunor::platform::ExitStatus::signaled(SIGKILL));
  // The shell and its two background sleeps. The sleeps would last 600 and 601 seconds, so an end
  // within 10 seconds is not their own.
  for (pid_t pid : {shell, first, second}) {
    EXPECT_TRUE(velunor::platform::awaitTerminated(pid, std::chrono::seconds(10))) << pid << " outlived the program";
  }
  ::kill(-shell, SIGKILL);
}

// "-": one call per input line, each answered before the next line is read, so a later call can
// use what an earlier one printed.
TEST_F(Dev, CallsFromStandardInputAnswerOneByOne) {
  std::mutex mu;
  std::condition_variable cv;
  std::string seen;
  velunor::platform::ProcessOptions opts;
  opts.argv = {std::string(VELUNOR_BIN_DIR) + "/velunor-dev", "tool", "--workdir", w, "-"};
  opts.in = velunor::platform::Input::pipe();
  opts.out = velunor::platform::Output::capture();
  opts.err = velunor::platform::Output::null();
  opts.onOutput = [&](velunor::platform::Stream, std::string_view chunk) {
    std::lock_guard lk(mu);
    seen += chunk;
    cv.notify_all();
  };
  auto dev = velunor::platform::Process::start(std::move(opts));
  ASSERT_TRUE(dev) << dev.error().message();
  // The empty line between the two calls is skipped without an answer, so these three input lines
  // give two lines of output.
  ASSERT_TRUE(dev->writeStdin("write_file {\"path\":\"a.txt\",\"content\":\"b.txt\"}\n\nread_file {\"path\":\"a.txt\"}\n"));
  std::string first;
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return std::count(seen.begin(), seen.end(), '\n') >= 2; }));
    // Cuts out the second line without its line break. For "A\nB\n" the breaks are at 1 and 3, so
    // this takes 3 - 1 - 1 = 1 character from position 2: "B".
    auto line = nlohmann::ordered_json::parse(seen.substr(seen.find('\n') + 1, seen.rfind('\n') - seen.find('\n') - 1));
    first = line["result"]["content"];
  }
  EXPECT_EQ(first, "b.txt");
  // The next call is made from the answer just read; the run has not ended meanwhile.
  EXPECT_FALSE(dev->exited());
  // The last call has neither arguments nor a line break. It runs with "{}", and only once
  // closeStdin ends the input, since until then its line could still go on.
  ASSERT_TRUE(dev->writeStdin("read_file {\"path\":\"" + first + "\"}\nno_such_tool"));
  dev->closeStdin();
  auto st = dev->wait(velunor::base::Context::background());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->exitCode(), 1);  // the unknown tool failed
  auto lines = dev->takeStdout();
  // One line each for the write, the two reads and the unknown tool: a failed call is answered
  // like the others and does not end the run.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4);
  EXPECT_NE(lines.find("unknown tool: no_such_tool"), std::string::npos);
}

TEST_F(Dev, BadInput) {
  EXPECT_EQ(dev({"tool", "no_such_tool", "{}"}).out["error"], "unknown tool: no_such_tool");
  auto notObject = dev({"tool", "read_file", "[1]"});
  EXPECT_EQ(notObject.exitCode, 1);
  EXPECT_EQ(notObject.out["error"], "arguments must be a JSON object");
  // "{" cannot be a tool name, so it is taken as the arguments and fails to parse. That is a
  // failed call with exit code 1; code 2 is kept for a command line that gives the usage text, as
  // below.
  EXPECT_EQ(dev({"tool", "read_file", "{"}).exitCode, 1);
  EXPECT_EQ(dev({"bogus"}).exitCode, 2);
}

// In-process runs against a data folder of the test's own, found through LOCALAPPDATA as the
// program finds it.
class DataFolder : public ::testing::Test {
 protected:
  velunor::platform::TempDir appData;
  // Empty when the variable was not set at all, which TearDown must tell apart from a variable set
  // to an empty text.
  std::optional<std::string> saved;
  void SetUp() override {
    if (const char* v = std::getenv("LOCALAPPDATA")) saved = v;
    ::setenv("LOCALAPPDATA", appData.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved) {
      ::setenv("LOCALAPPDATA", saved->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
  }
  // Writes through the store, as the program does, so the key is sealed on its way to the file.
  void configure(const std::string& key, std::vector<std::string> plugins) {
    velunor::store::Store st;
    auto done = st.UpdateVelunorConfig([&](velunor::store::VelunorConfig& c) {
      c.GoogleAIAPIKey = key;
      c.EnabledPlugins = plugins;
      return velunor::base::Result<>{};
    });
    ASSERT_TRUE(done) << done.error().message();
  }
  std::string livePath() { return velunor::store::Store().DefaultVelunorConfigPath(); }
  static nlohmann::ordered_json out(const velunor::dev::Output& o) {
    auto parsed = velunor::base::json::parseOrdered(o.out);
    return parsed ? *parsed : nlohmann::ordered_json(o.out);
  }
  // Each run builds its own store and registry, so the list reflects the configuration as it is on
  // disk at the time of the call.
  static std::vector<std::string> listed() {
    std::vector<std::string> names;
    for (const auto& t : out(velunor::dev::run({"tools"}))) names.push_back(t["name"]);
    return names;
  }
};

TEST_F(DataFolder, ToolsSeeTheLiveConfigurationUnsealed) {
  configure("sk-probe-123", {"dev-probe"});
  auto raw = velunor::platform::readFile(livePath());
  ASSERT_TRUE(raw);
  // The key must not be readable in the file, yet the tool below has to receive it in plain text:
  // unsealing happens when the configuration is loaded.
  EXPECT_EQ(raw->find("sk-probe-123"), std::string::npos);
  EXPECT_NE(raw->find(velunor::platform::kSealedPrefix), std::string::npos);

  auto res = velunor::dev::run({"tool", "--workdir", "/somewhere", "--full-access", "dev_probe_config"});
  ASSERT_EQ(res.exitCode, 0) << res.out;
  auto r = out(res)["result"];
  EXPECT_EQ(r["googleAiApiKey"], "sk-probe-123");
  EXPECT_EQ(r["workingDir"], "/somewhere");
  EXPECT_EQ(r["fullAccess"], true);
  EXPECT_EQ(out(velunor::dev::run({"tool", "dev_probe_plugin"}))["result"]["enabledPlugins"][0], "dev-probe");
  auto names = listed();
  EXPECT_NE(std::find(names.begin(), names.end(), "dev_probe_plugin"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "read_file"), names.end());
}

TEST_F(DataFolder, PluginToolsNeedTheirPluginAndADamagedFileGivesTheDefaults) {
  configure("k", {});
  auto names = listed();
  // With no plugin enabled, a tool that belongs to none is still listed, while a plugin's tool is
  // missing from the list and unknown when called by name.
  EXPECT_NE(std::find(names.begin(), names.end(), "dev_probe_config"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "dev_probe_plugin"), names.end());
  EXPECT_EQ(out(velunor::dev::run({"tool", "dev_probe_plugin"}))["error"], "unknown tool: dev_probe_plugin");

  ASSERT_TRUE(velunor::platform::writeFileAtomic(livePath(), "{ not json"));
  auto res = velunor::dev::run({"tool", "dev_probe_config"});
  // suppliesFor only warns about the damaged file and goes on, so the call itself succeeds.
  ASSERT_EQ(res.exitCode, 0);
  EXPECT_EQ(out(res)["result"]["googleAiApiKey"], "");
}

// Every family linked into the program: each entry makes the tool of its name, each alias has a
// target, and the whole catalogue builds into one registry.
TEST(Catalogue, EveryEntryMakesTheToolOfItsName) {
  velunor::tools::ToolSupplies s;
  s.Config.EnabledPlugins = {};
  velunor::tools::Registry r;
  const auto& catalogue = velunor::tools::toolCatalogue();
  // Must come before registerAllTools: a plugin's tools are left out unless the plugin is enabled,
  // and the lookup by name below would then give null.
  for (const auto* e : catalogue.entries()) {
    if (!e->Plugin.empty()) s.Config.EnabledPlugins.push_back(e->Plugin);
  }
  velunor::tools::registerAllTools(r, s);
  for (const auto* e : catalogue.entries()) {
    auto tool = r.Get(e->Name);
    ASSERT_NE(tool, nullptr) << e->Name;
    EXPECT_EQ(tool->Name(), e->Name);
    EXPECT_TRUE(tool->Schema().is_object()) << e->Name;
  }
  // The loop above shows that every entry is there; the count shows that the registry holds no
  // further names.
  EXPECT_EQ(r.ToolNames().size(), catalogue.entries().size());
  for (const auto& [alias, target] : catalogue.aliases()) EXPECT_NE(catalogue.find(target), nullptr) << alias;
}

}  // namespace
