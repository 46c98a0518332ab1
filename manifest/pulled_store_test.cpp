// The store as the runner program fills it by pulling, read and tidied by this package.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "manifest/manifest.hpp"
#include "net/http/client.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "runner/launch.hpp"

namespace velunor::manifest {
namespace {

namespace fs = std::filesystem;
const base::Context bg = base::Context::background();

// Digests are compared as written, so two manifests share an entry only if they spell it alike. A
// digest repeated within one manifest counts once.
std::set<std::string> digestsOf(const Manifest& m) {
  std::set<std::string> d{m.Config.Digest};
  for (const auto& l : m.Layers) d.insert(l.Digest);
  return d;
}

// Runs the real runner, pulls two models that share their first layer, then deletes them one after
// the other with this package and checks both the disk and what the runner reports.
TEST(PulledStore, RemovingOneOfTwoModelsKeepsTheSharedBlob) {
  platform::TempDir tmp;
  const std::string models = tmp.path() + "/models";
  // The runner is given its folder as VELUNOR_MODELS, while this package reads TARNIK_MODELS, set
  // further down. Both must name the same folder.
  auto rp = runner::RunnerProcess::start(VELUNOR_BIN_DIR "/velunor", {"VELUNOR_MODELS=" + models});
  ASSERT_TRUE(rp.has_value()) << rp.error().message();
  http::Client client;
  // A failed request is recorded and yields an empty response, so the test goes on to its own
  // checks of status or body instead of reading a missing result.
  auto call = [&](std::string method, std::string path, std::string body = {}) {
    auto r = client.send(bg, {.method = std::move(method), .url = (*rp)->url(path), .body = std::move(body)});
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r ? *r : http::Response{};
  };
  for (const char* m : {"velunor/echo", "velunor/think"}) {
    auto r = call("POST", "/api/pull", std::string(R"({"stream":false,"model":")") + m + "\"}");
    ASSERT_EQ(r.statusCode, 200) << r.body;
  }
  platform::ScopedEnv env("TARNIK_MODELS", models);

  // Both are listed, each with the digest of its manifest file, the one the runner reports too.
  auto all = Manifests(false);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  // Names read from the folders carry no scheme.
  model::Name echoName = model::ParseName("velunor/echo"), thinkName = model::ParseName("velunor/think");
  echoName.ProtocolScheme = thinkName.ProtocolScheme = "";
  ASSERT_TRUE(all->contains(echoName) && all->contains(thinkName));
  auto tags = base::json::parse(call("GET", "/api/tags").body);
  ASSERT_TRUE(tags.has_value());
  for (const auto& [name, m] : *all) {
    SCOPED_TRACE(name.String());
    EXPECT_EQ(m.Digest(), base::crypto::sha256Hex(*platform::readFile(m.FilePath())));
    // Stays false when the runner does not list the name at all, so a missing entry fails just as
    // a differing digest does.
    bool reported = false;
    for (const auto& e : (*tags)["models"])
      if (e["name"] == name.DisplayShortest()) reported = e["digest"] == m.Digest();
    EXPECT_TRUE(reported);
  }

  // Copies, so both manifests stay usable after their files are removed.
  const Manifest echo = all->at(echoName), think = all->at(thinkName);
  ASSERT_EQ(echo.Layers.front().Digest, think.Layers.front().Digest) << "the weights blob is shared";
  // kept is everything think uses, and gone is what echo uses beyond that. gone must not be empty,
  // or the deletion checks below would check nothing.
  std::set<std::string> kept = digestsOf(think), gone;
  for (const auto& d : digestsOf(echo))
    if (!kept.contains(d)) gone.insert(d);
  ASSERT_FALSE(gone.empty());

  // Deleting a model: the manifest first, then its layers.
  ASSERT_TRUE(echo.Remove().has_value());
  ASSERT_TRUE(echo.RemoveLayers().has_value());
  for (const auto& d : kept) EXPECT_TRUE(fs::exists(*BlobsPath(d))) << d;
  for (const auto& d : gone) EXPECT_FALSE(fs::exists(*BlobsPath(d))) << d;
  // think still lies in this namespace folder, so pruning may take only echo's own folder.
  const std::string ns = models + "/manifests/" + std::string(model::kDefaultRegistryHost) + "/velunor";
  EXPECT_FALSE(fs::exists(ns + "/echo"));
  EXPECT_TRUE(fs::exists(ns + "/think/latest"));
  // The runner is still running and was not told of the deletion; its list must follow the files.
  auto after = base::json::parse(call("GET", "/api/tags").body);
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ((*after)["models"].size(), 1u);
  EXPECT_EQ((*after)["models"][0]["name"], "velunor/think:latest");

  // The last model gone, pruning leaves no folder behind.
  ASSERT_TRUE(think.Remove().has_value());
  ASSERT_TRUE(think.RemoveLayers().has_value());
  // RemoveLayers deletes the blob files but leaves their folder, which the prune below takes along
  // with the models folder.
  EXPECT_TRUE(fs::is_empty(models + "/blobs"));
  ASSERT_TRUE(PruneDirectory(models).has_value());
  EXPECT_FALSE(fs::exists(models));
}

}  // namespace
}  // namespace velunor::manifest
