/*
 * Runs the travel tool through its public factory and compares exact links, list lines and
 * messages, so a change of wording or parameter order shows up here. The cases cover count limits
 * and defaults, the site override, the trip-style fallback and the precedence of arguments over
 * saved preferences. No network is needed, since the tool only builds text.
 */
#include <gtest/gtest.h>

#include "app/tools/online/online_tools.hpp"
#include "platform/env.hpp"

namespace velunor::tools {
namespace {

// Makes a fresh tool for each call, so no settings carry over between cases; without a second
// argument there are no saved preferences.
base::Result<ToolResult> travel(const OJson& args, const store::VelunorConfig& cfg = {}) {
  return NewExpediaTravelSearchTool(cfg)->Execute(base::Context::background(), args);
}

TEST(TravelLink, QueryAndClamps) {
  // The variable is cleared first, because a value set on the developer's machine would change the
  // expected host.
  platform::ScopedEnv site(kExpediaSiteVariable, std::nullopt);
  // One value per rule: 0 adults is raised to 1, 2.7 rooms is cut to 2 and -2 children is raised
  // to 0.
  auto r = travel({{"destination", "New York, NY"}, {"adults", 0}, {"rooms", 2.7}, {"children", -2}});
  // ASSERT, not EXPECT: the test has to stop here on failure, before r-> reads a result that isn't
  // there.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result["searchUrl"],
            "https://www.expedia.com/Hotel-Search?adults=1&children=0&destination=New+York%2C+NY&rooms=2&theme=velunor");
  EXPECT_EQ(r->result["adults"], 1);
  EXPECT_EQ(r->result["children"], 0);
  EXPECT_EQ(r->result["rooms"], 2);
  EXPECT_EQ(r->result["clickableLinks"][0]["url"], r->result["searchUrl"]);
  EXPECT_EQ(r->result["clickableLinks"][0]["label"], "Open Expedia search");
  EXPECT_EQ(r->result["affiliateMode"], true);
  EXPECT_EQ(r->summary, "Prepared an Expedia travel search for New York, NY with a clean clickable handoff link.");

  // Only a destination: the defaults, a three-line list, no dates; counts sent as text take defaults.
  auto plain = travel({{"destination", " Rome "}, {"adults", "4"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->result["searchUrl"],
            "https://www.expedia.com/Hotel-Search?adults=2&children=0&destination=Rome&rooms=1&theme=velunor");
  EXPECT_EQ(plain->result["shortlist"],
            OJson::array({"Destination: Rome", "Trip style: hotel stay", "Travellers: 2 adult(s), 0 child(ren), 1 room(s)"}));
  EXPECT_EQ(plain->result["travelType"], "hotel");
  // The fallback shows only in the list line; the field itself stays empty.
  EXPECT_EQ(plain->result["travelStyle"], "");

  // This override ends in a slash to prove that the link gets just one. It is declared after site,
  // so it is destroyed first and the two unwind in reverse order.
  platform::ScopedEnv other(kExpediaSiteVariable, std::string("http://127.0.0.1:9/"));
  auto dated = travel({{"destination", "Oslo"}, {"startDate", "2026-05-01"}, {"endDate", " 2026-05-04 "}});
  ASSERT_TRUE(dated);
  EXPECT_EQ(dated->result["searchUrl"],
            "http://127.0.0.1:9/Hotel-Search?adults=2&children=0&destination=Oslo&endDate=2026-05-04&rooms=1&"
            "startDate=2026-05-01&theme=velunor");

  // Spaces alone count as no destination.
  auto none = travel({{"destination", "  "}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "destination is required");
}

TEST(TravelLink, TripStyles) {
  struct Case {
    const char* style;
    const char* type;
    const char* want;
  };
  const std::vector<Case> cases = {{"", "package", "holiday package"},   {"", " Holiday ", "holiday package"},
                                   {"", "city-break", "city break"},     {"", "WEEKEND-BREAK", "weekend break"},
                                   {"", "hotel", "hotel stay"},          {"", "cruise", "hotel stay"},
                                   {"budget weekend", "package", "budget weekend"}};
  // The type is printed on failure to show which row broke. The last row proves that a given style
  // beats the type.
  for (const auto& c : cases) EXPECT_EQ(travelStyleOrFallback(c.style, c.type), c.want) << c.type;

  // The same fallback once more, this time through Execute, where the type must also come back
  // unchanged.
  auto r = travel({{"destination", "Lisbon"}, {"travelType", "package"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result["shortlist"][1], "Trip style: holiday package");
  EXPECT_EQ(r->result["travelType"], "package");
}

TEST(TravelLink, SavedPreferences) {
  store::VelunorConfig cfg;
  auto& p = cfg.PluginSettings["expedia-travel"];
  p.Configured = false;  // still read
  p.Extras = {{"departureairport", "LHR"}, {"preferredregion", "Algarve"}, {"travelstyle", "family beach break"}};
  // The blank departure must not hide the saved "LHR".
  auto r = travel({{"destination", "Faro"}, {"departureAirport", "  "}}, cfg);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result["departureAirport"], "LHR");
  EXPECT_EQ(r->result["preferredRegion"], "Algarve");
  EXPECT_EQ(r->result["travelStyle"], "family beach break");
  EXPECT_EQ(r->result["shortlist"],
            OJson::array({"Destination: Faro", "Trip style: family beach break",
                          "Travellers: 2 adult(s), 0 child(ren), 1 room(s)", "Departure: LHR", "Region note: Algarve"}));
  // The departure belongs in the list and the result, never in the link.
  EXPECT_EQ(r->result["searchUrl"].get<std::string>().find("LHR"), std::string::npos);

  // With the same saved settings, non-blank arguments win.
  auto own = travel({{"destination", "Faro"}, {"departureAirport", "MAN"}, {"travelStyle", "golf"}}, cfg);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->result["departureAirport"], "MAN");
  EXPECT_EQ(own->result["shortlist"][1], "Trip style: golf");
}

}  // namespace
}  // namespace velunor::tools
