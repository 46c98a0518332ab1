// The program itself, started as a child.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "app/server/inference.hpp"
#include "base/text.hpp"
#include "net/http/client.hpp"
#include "platform/fs.hpp"
#include "auth/openssh.hpp"
#include "runner/launch.hpp"

#include <sys/stat.h>

namespace velunor::runner {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kBin = VELUNOR_BIN_DIR "/velunor";
const base::Context bg = base::Context::background();

// Returns null after recording the failure, so each test must assert on the pointer before using
// it.
std::unique_ptr<RunnerProcess> startRunner(std::vector<std::string> env) {
  auto rp = RunnerProcess::start(kBin, std::move(env));
  EXPECT_TRUE(rp.has_value()) << rp.error().message();
  return rp ? std::move(*rp) : nullptr;
}

int status(RunnerProcess& rp, std::string method, std::string_view path, std::string body = {}) {
  http::Client c;
  auto resp = c.send(bg, {.method = std::move(method), .url = rp.url(path), .body = std::move(body)});
  // No HTTP status is negative, so -1 marks a request that got no response at all.
  return resp ? resp->statusCode : -1;
}

TEST(Program, AnythingButServePrintsTheUsage) {
  // A missing, wrong, extra or option-like argument ends the same way, since only a lone "serve"
  // is accepted.
  const std::vector<std::vector<std::string>> argvs = {
      {kBin}, {kBin, "pull"}, {kBin, "serve", "now"}, {kBin, "--help"}};
  for (const auto& argv : argvs) {
    SCOPED_TRACE(base::join(argv, " "));
    platform::ProcessOptions o;
    o.argv = argv;
    o.out = platform::Output::capture();
    o.err = platform::Output::capture();
    auto r = platform::run(bg, std::move(o), 10s);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->status.exitCode(), 2);
    EXPECT_THAT(r->err, HasSubstr("usage: velunor serve"));
  }
}

TEST(Program, StartupLinesComeInOrderAndReadBack) {
  platform::TempDir dir;
  auto rp = startRunner({"VELUNOR_MODELS=" + dir.file("models")});
  ASSERT_TRUE(rp);
  // The start returned once the address was logged, so whatever the runner wrote before that line
  // is already here.
  std::string log = rp->log();
  size_t compute = log.find("msg=\"inference compute\"");
  size_t ctx = log.find("msg=\"vram-based default context\"");
  size_t listening = log.find("Listening on ");
  ASSERT_NE(compute, std::string::npos) << log;
  // A missing context line gives npos, the largest value, which makes the second comparison fail.
  EXPECT_LT(compute, ctx);
  EXPECT_LT(ctx, listening);
  std::string line = log.substr(compute, log.find('\n', compute) - compute);
  // Each key needs a space before it and an opening quote after the equals sign; an unquoted value
  // would not match.
  for (const char* key : {"library", "variant", "compute", "driver", "name", "total"})
    EXPECT_THAT(line, HasSubstr(std::string(" ") + key + "=\"")) << line;

  // The supervisor's reader finds this machine's CPU in it.
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("server.log"), log));
  auto [budget, cancel] = bg.withTimeout(5s);
  auto info = server::GetInferenceInfo(budget, dir.file("server.log"));
  ASSERT_TRUE(info.has_value()) << info.error().message();
  ASSERT_EQ(info->Computes.size(), 1u);
  EXPECT_EQ(info->Computes[0].Library, "cpu");
  EXPECT_FALSE(info->Computes[0].Name.empty());
  // The name must stand in this machine's /proc/cpuinfo exactly as logged, so the test needs a
  // Linux machine whose processor is named there.
  EXPECT_THAT(*platform::readFile("/proc/cpuinfo"), HasSubstr(info->Computes[0].Name));
  EXPECT_THAT(info->Computes[0].VRAM, HasSubstr("iB"));
  EXPECT_EQ(info->DefaultContextLength, 4096);
}

TEST(Program, UsesTheProductsVariablesFirst) {
  platform::TempDir dir;
  // Both name an address; VELUNOR_HOST wins.
  auto rp = startRunner({"VELUNOR_HOST=http://127.0.0.1:0", "TARNIK_HOST=127.0.0.1:1",
                         "VELUNOR_MODELS=" + dir.file("velunor-models"), "TARNIK_MODELS=" + dir.file("tarnik-models")});
  ASSERT_TRUE(rp);
  EXPECT_TRUE(base::startsWith(rp->address(), "127.0.0.1:"));
  // Port 0 in the winning variable asks for any free port, so port 1 could only have come from the
  // other variable.
  EXPECT_NE(rp->address(), "127.0.0.1:1");
  EXPECT_EQ(status(*rp, "POST", "/api/pull", R"({"model":"velunor/echo","stream":false})"), 200);
  // The manifest lands under the first folder and the second is not even created, which shows that
  // the store follows the same choice as the options.
  EXPECT_TRUE(std::filesystem::exists(dir.file("velunor-models/manifests/registry.tarnik.com/velunor/echo/latest")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("tarnik-models")));
}

// Started by the program (its isolated runtime), the runner makes the device key where the
// program reads it, once; started by hand it leaves the home folder alone.
TEST(Program, MakesTheDeviceKeyAtItsFirstStart) {
  platform::TempDir dir;
  const std::string key = dir.file("local/Velunor AI/id_ed25519");
  // Both starts use this same environment, so the second one finds the key that the first left
  // behind.
  const std::vector<std::string> isolated = {"VELUNOR_ISOLATED_RUNTIME=1", "LOCALAPPDATA=" + dir.file("local"),
                                             "HOME=" + dir.file("home"), "VELUNOR_MODELS=" + dir.file("models")};
  {
    // The inner scope lets go of this runner before the key file is examined and the next one is
    // started.
    auto rp = startRunner(isolated);
    ASSERT_TRUE(rp);
    EXPECT_THAT(rp->log(), HasSubstr("made the device key"));
  }
  auto pem = platform::readFile(key);
  ASSERT_TRUE(pem.has_value()) << key;
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  // Only the owner may read or write the key; ssh-keygen refuses a private key that is open to
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto parsed = auth::ParsePrivateKey(*pem);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  // Another program reads the same key from it.
  platform::ProcessOptions o;
  // With -y it prints the public key derived from the private file, which needs no separate public
  // file.
  o.argv = {"ssh-keygen", "-y", "-f", key};
  o.out = platform::Output::capture();
  o.err = platform::Output::capture();
  auto shown = platform::run(bg, std::move(o), 10s);
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  EXPECT_EQ(shown->status.exitCode(), 0) << shown->err;
  // The tool may print a comment after the key, so only as many characters as our own form has are
  // compared.
  EXPECT_EQ(base::trim(shown->out).substr(0, parsed->authorizedKey().size()), parsed->authorizedKey());

  {
    auto again = startRunner(isolated);
    ASSERT_TRUE(again);
    EXPECT_THAT(again->log(), ::testing::Not(HasSubstr("made the device key")));
  }
  // The second start must leave the bytes as they were; a failed read gives an empty string, which
  // does not match either.
  EXPECT_EQ(platform::readFile(key).value_or(""), *pem);

  // Set to empty rather than left out, because the child also receives the test's own environment,
  // which might hold a value.
  auto byHand = startRunner({"VELUNOR_ISOLATED_RUNTIME=", "HOME=" + dir.file("home"), "VELUNOR_MODELS=" + dir.file("models")});
  ASSERT_TRUE(byHand);
  EXPECT_FALSE(std::filesystem::exists(dir.file("home/.tarnik")));
}

TEST(Program, EndsGracefullyOnStopSignals) {
  // Each signal gets a new runner and folder, since the signal ends the process.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    platform::TempDir dir;
    auto rp = startRunner({"VELUNOR_MODELS=" + dir.file("models")});
    ASSERT_TRUE(rp);
    // An answered request shows that the runner is serving before it is told to stop.
    ASSERT_EQ(status(*rp, "GET", "/api/version"), 200);
    // To the whole process group, as the supervisor sends it.
    ASSERT_EQ(::kill(-rp->process().pid(), sig), 0);
    // Ten seconds leave ample room for the program's own shutdown grace of three.
    auto [ctx, cancel] = bg.withTimeout(10s);
    auto st = rp->process().wait(ctx);
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(st->exitCode(), 0);
    // The exit may be noticed before the last output has been collected, so the final line is
    // waited for before the log is searched.
    ASSERT_TRUE(rp->waitForLog("runner stopped"));
    EXPECT_THAT(rp->log(), HasSubstr(std::string("msg=\"received stop signal, shutting down\" signal=") +
                                     (sig == SIGINT ? "SIGINT" : "SIGTERM")));
  }
}

TEST(Program, CanBeToldToIgnoreStopSignals) {
  platform::TempDir dir;
  auto rp = startRunner({"VELUNOR_MODELS=" + dir.file("models"), "VELUNOR_RUNNER_IGNORE_SIGNALS=1"});
  ASSERT_TRUE(rp);
  rp->process().interrupt();
  // The warning proves that the signal arrived, so the request below reaches a runner that has
  // really ignored it.
  ASSERT_TRUE(rp->waitForLog("msg=\"ignoring stop signal\" signal=SIGINT"));
  EXPECT_EQ(status(*rp, "GET", "/api/version"), 200);
  // This runner does not end on a stop signal, so once 200 ms have passed it has to be killed, and
  // the result must say so.
  auto stopped = rp->process().stop(200ms);
  EXPECT_TRUE(stopped.killed);
}

}  // namespace
}  // namespace velunor::runner
