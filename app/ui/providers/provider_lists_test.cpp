/*
 * Pins the built-in model lists by size, order and a few known entries, and fetches the media list
 * through the real route table. The counts and first ids mirror the tables, so adding or removing
 * a model means changing the numbers here as well.
 */
#include "app/ui/providers/provider_lists.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/ui/routes/route_table.hpp"
#include "app/ui/server.hpp"
#include "app/ui/server_test_support.hpp"
#include "app/ui/test_support.hpp"
#include "base/json.hpp"
#include "net/http/recorder.hpp"

namespace velunor::ui {
namespace {

TEST(ProviderLists, GoogleAIListHoldsChatAndVideoModelsInIdOrder) {
  auto all = defaultGoogleAIResponseModels();
  ASSERT_EQ(all.size(), 16u);
  EXPECT_EQ(all.front().Model, "google/gemini-2.5-flash");
  EXPECT_EQ(all.back().Model, "google/veo-3.1-lite-generate-preview");
  // Strictly less, so a duplicate id fails as well as a wrong order.
  for (size_t i = 1; i < all.size(); i++) EXPECT_LT(all[i - 1].Model, all[i].Model);

  auto video = defaultGoogleAIVideoModels();
  // With 16 entries in the joined list, these 7 leave 9 chat models.
  ASSERT_EQ(video.size(), 7u);
  for (const auto& m : video) {
    EXPECT_FALSE(m.Vision || m.SupportsTools) << m.Model;
    EXPECT_TRUE(m.Cloud);
    EXPECT_EQ(m.Provider, "googleai");
  }
  // This list is not sorted, so index 0 is the first video row of the table.
  EXPECT_EQ(video[0].DisplayName, "Gemini Omni Flash Preview");
}

TEST(ProviderLists, PuterListIsPrefixedAndSorted) {
  auto puter = defaultPuterModels();
  ASSERT_EQ(puter.size(), 10u);
  EXPECT_EQ(puter.front().Model, "puter/anthropic/claude-opus-4.7");
  auto find = [&](std::string_view id) {
    for (const auto& m : puter)
      if (m.Model == id) return m;
    // Records a failure without stopping the test, so a blank model is returned for the checks
    // that follow.
    ADD_FAILURE() << id;
    return responses::Model{};
  };
  auto oss = find("puter/openai/gpt-oss-20b");
  EXPECT_TRUE(oss.SupportsTools);
  EXPECT_FALSE(oss.Vision);
  auto grok = find("puter/x-ai/grok-2-vision-1212");
  EXPECT_TRUE(grok.Vision);
  EXPECT_FALSE(grok.SupportsTools);
  EXPECT_EQ(grok.Provider, "puter");
}

// Changes one list and asks for another, which would show the change if both shared storage.
TEST(ProviderLists, ListsHandedOutAreCopies) {
  auto a = defaultPuterModels();
  a.clear();
  EXPECT_EQ(defaultPuterModels().size(), 10u);
  auto g = defaultGoogleAIResponseModels();
  g[0].DisplayName = "changed";
  EXPECT_EQ(defaultGoogleAIResponseModels()[0].DisplayName, "Gemini 2.5 Flash");
}

TEST(ProviderLists, MediaModelsRoute) {
  testing::StoredServer own;
  Server& s = own.server;
  s.Token = "t";
  auto r = testing::makeRequest("GET", "/api/v1/googleai/media-models");
  // Carries the same token as the server was given above, so that the request gets through to the
  // handler.
  r.header.set("X-Velunor-Desktop-Token", "t");
  http::ResponseRecorder w;
  routeHandler(s)(w, r);
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.resultHeader().get("Content-Type"), "application/json");
  auto j = base::json::parseOrdered(w.body);
  ASSERT_TRUE(j.has_value()) << w.body;
  struct Kind {
    const char* key;
    size_t count;
    const char* first;
  } kinds[] = {{"imageModels", 3, "google/gemini-3.1-flash-image"},
               {"videoModels", 7, "google/gemini-omni-flash-preview"},
               {"musicModels", 2, "google/lyria-3-clip-preview"}};
  for (const auto& k : kinds) {
    const auto& list = (*j)[k.key];
    ASSERT_EQ(list.size(), k.count) << k.key;
    EXPECT_EQ(list[0]["id"], k.first);
    // Expects the first entry of each kind, and no other, to be the recommended one.
    for (size_t i = 0; i < list.size(); i++) EXPECT_EQ(list[i]["recommended"].get<bool>(), i == 0) << k.key << i;
  }
  // Compares the written text to fix the key order and to show that a false "recommended" is still
  // sent.
  EXPECT_EQ(base::json::write((*j)["musicModels"][1]),
            R"({"id":"google/lyria-3-pro-preview","name":"Lyria 3 Pro Preview","kind":"music",)"
            R"("description":"Full-length song generation with more structure.","recommended":false})");
}

}  // namespace
}  // namespace velunor::ui
