#include "app/updater/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/base64.hpp"
#include "base/crypto.hpp"
#include "base/log.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setPathsForTesting(Paths::forDataDir(dir_.path()));
    seed_ = *base::crypto::randomBytes(32);
    env_.set(kSigningKeyVariable, base::base64::encode(*base::crypto::ed25519PublicKey(seed_)));
    base::log::setSink([this](std::string_view line) { logs_ += line; });
  }
  void TearDown() override { base::log::resetSink(); }

  // A fake installer: records its arguments and working folder.
  std::string stage(const std::string& folder, const std::string& name, bool sign = true,
                    const std::string* signWith = nullptr) {
    fs::create_directories(paths().stageDir + "/" + folder);
    std::string path = paths().stageDir + "/" + folder + "/" + name;
    std::string script = "#!/bin/sh\npwd > \"" + dir_.file("ran.tmp") + "\"\nfor a in \"$@\"; do echo \"$a\" >> \"" +
                         dir_.file("ran.tmp") + "\"; done\nmv \"" + dir_.file("ran.tmp") + "\" \"" +
                         dir_.file("ran") + "\"\n";
    EXPECT_TRUE(platform::writeFileAtomic(path, script, 0755).has_value());
    if (sign) {
      auto sig = *base::crypto::ed25519Sign(signWith ? *signWith : seed_, script);
      EXPECT_TRUE(platform::writeFileAtomic(path + ".sig", base::base64::encode(sig) + "\n").has_value());
    }
    return path;
  }

  // What the started installer recorded; it renames its record into place once whole. Empty when
  // it never did within 30 s (the installer starts on its own, and slowly on a loaded machine).
  std::string waitForRun() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!platform::fileExists(dir_.file("ran")) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    return platform::readFile(dir_.file("ran")).value_or("");
  }

  platform::TempDir dir_;
  platform::ScopedEnv env_;
  std::string seed_;
  std::string logs_;
};

TEST_F(UpgradeTest, SignedInstallerRunsWithItsArgumentsAndLeavesTheMarker) {
  std::string first = stage("a", "setup.exe");
  stage("b", "setup.exe");
  EXPECT_EQ(getStagedUpdate(), first);
  EXPECT_NE(logs_.find("multiple update downloads found"), std::string::npos);

  int exitCode = -1;
  auto r = DoUpgrade(false, [&](int code) { exitCode = code; });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(waitForRun(), dir_.path() + "\n/CLOSEAPPLICATIONS\n/LOG=upgrade.log\n/FORCECLOSEAPPLICATIONS\n/SP\n"
                                        "/NOCANCEL\n/SILENT\n/VERYSILENT\n/SUPPRESSMSGBOXES\n");
  EXPECT_TRUE(platform::fileExists(paths().marker));
  EXPECT_FALSE(platform::fileExists(first));
  EXPECT_EQ(installerArgs(true).size(), 6u);

  ASSERT_TRUE(DoPostUpgradeCleanup().has_value());
  EXPECT_FALSE(platform::fileExists(paths().marker));
  EXPECT_FALSE(platform::fileExists(paths().installer));
  EXPECT_FALSE(platform::fileExists(paths().installer + ".sig"));
  EXPECT_TRUE(fs::is_empty(paths().stageDir));
}

TEST_F(UpgradeTest, RefusedInstallersStayStagedAndNothingRuns) {
  std::string other = *base::crypto::randomBytes(32);
  struct Case {
    const char* name;
    bool sign;
    bool wrongKey;
    bool noKey;
  } cases[] = {{"unsigned", false, false, false}, {"wrong key", true, true, false}, {"no key configured", true, false, true}};
  for (const auto& c : cases) {
    std::string path = stage("v", "setup.exe", c.sign, c.wrongKey ? &other : nullptr);
    platform::ScopedEnv env;
    if (c.noKey) env.set(kSigningKeyVariable, std::nullopt);
    bool exited = false;
    auto r = DoUpgrade(true, [&](int) { exited = true; });
    EXPECT_FALSE(r.has_value()) << c.name;
    EXPECT_FALSE(exited) << c.name;
    EXPECT_TRUE(platform::fileExists(path)) << c.name;
    EXPECT_FALSE(platform::fileExists(paths().installer)) << c.name;
    EXPECT_FALSE(platform::fileExists(paths().marker)) << c.name;
    fs::remove_all(paths().stageDir);
  }
  EXPECT_FALSE(platform::fileExists(dir_.file("ran")));
}

TEST_F(UpgradeTest, NothingStaged) {
  EXPECT_FALSE(IsUpdatePending());
  EXPECT_EQ(DoUpgrade(true).error().message(), "failed to lookup downloads");
  EXPECT_TRUE(DoPostUpgradeCleanup().has_value());
}

TEST(Updater, CheckRequestsAndCancel) {
  Updater u;
  EXPECT_FALSE(u.waitCheckNow(0ms));
  u.TriggerImmediateCheck();
  u.TriggerImmediateCheck();
  EXPECT_TRUE(u.waitCheckNow(0ms));
  EXPECT_FALSE(u.waitCheckNow(0ms));
  int cancelled = 0;
  u.CancelOngoingDownload();
  u.setCancelDownload([&] { cancelled++; });
  u.CancelOngoingDownload();
  u.CancelOngoingDownload();
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(UserAgentOS().starts_with("Linux/"));
}

}  // namespace
}  // namespace velunor::updater
