/*
 * Tests the market tool at two levels. The plain tests give made-up candles to the naming,
 * indicator, scenario and drawing functions and compare the results with numbers worked out by
 * hand. The Market fixture runs the whole tool against a fake web service, a temporary workspace
 * and a fixed clock, then checks the request, the JSON result and the page on disk. Environment
 * variables point the tool at the fake service and set the time zone, so the fixture must set them
 * before a run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ctime>
#include <pugixml.hpp>

#include "app/tools/fake_web_service.hpp"
#include "app/tools/link_swap_test_util.hpp"
#include "app/tools/market/market_tools.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

using testing::FakeWebService;
using testing::reply;

// All four prices equal the close, and the candles lie one day, 86400 seconds, apart.
std::vector<marketCandle> candlesOf(const std::vector<double>& closes) {
  std::vector<marketCandle> out;
  for (size_t i = 0; i < closes.size(); ++i) {
    marketCandle k;
    k.Date = base::Time::fromUnix(1700000000 + static_cast<int64_t>(i) * 86400);
    k.Open = k.High = k.Low = k.Close = closes[i];
    out.push_back(k);
  }
  return out;
}

// The start counts as the first value, so ramp(19, 10, 1) runs from 10 to 28.
std::vector<double> ramp(size_t n, double start, double step) {
  std::vector<double> v;
  for (size_t i = 0; i < n; ++i) v.push_back(start + step * static_cast<double>(i));
  return v;
}

TEST(MarketNames, Normalising) {
  EXPECT_EQ(normalizeMarketSymbol(" aapl "), "AAPL");
  EXPECT_EQ(normalizeMarketRange(" 1Y "), "1y");
  EXPECT_EQ(normalizeMarketRange("10y"), "6mo");
  EXPECT_EQ(normalizeMarketInterval("5m"), "5m");
  EXPECT_EQ(normalizeMarketInterval("1wk"), "1d");
  struct Stem {
    const char* in;
    const char* want;
  };
  // The cases cover a leading sign that is cut, an inner dash that stays, a symbol with nothing
  // left, a two-byte letter that gives one dash, and blanks trimmed around a dot.
  for (const auto& c : std::vector<Stem>{{"^GSPC", "gspc"}, {"BTC-USD", "btc-usd"}, {"^.^", "market"},
                                         {"Nü1", "n-1"}, {" BRK.B ", "brk-b"}}) {
    EXPECT_EQ(sanitizeMarketFilename(c.in), c.want) << c.in;
  }
  // Also shows that the ampersands of the new entities are not escaped a second time.
  EXPECT_EQ(marketHTMLEscape(R"(<a href="x">&'</a>)"), "&lt;a href=&#34;x&#34;&gt;&amp;&#39;&lt;/a&gt;");
}

TEST(MarketIndicators, RulesAndOmittedKeys) {
  // 19 closes fall one short of the 20-day average but are enough for the RSI. Support and
  // resistance span all 19, because the window of 30 shrinks to the count.
  auto few = analyzeMarketCandles(candlesOf(ramp(19, 10, 1)));
  OJson j = indicatorsJSON(few);
  EXPECT_FALSE(j.contains("sma20"));
  EXPECT_FALSE(j.contains("sma50"));
  EXPECT_TRUE(j.contains("rsi14"));
  EXPECT_EQ(few.Bias, "neutral");
  EXPECT_EQ(few.Confidence, "low");
  EXPECT_EQ(j["dataPoints"], 19);
  EXPECT_EQ(j["support"], 10.0);
  EXPECT_EQ(j["resistance"], 28.0);

  // 14 closes hold only 13 differences, one too few for the RSI.
  EXPECT_FALSE(indicatorsJSON(analyzeMarketCandles(candlesOf(ramp(14, 10, 1)))).contains("rsi14"));

  // Rising all the way: RSI 100 blocks the constructive rule.
  auto rising = analyzeMarketCandles(candlesOf(ramp(60, 100, 1)));
  EXPECT_EQ(rising.RSI14, 100);
  EXPECT_GT(rising.LatestPrice, rising.SMA20);
  EXPECT_GT(rising.SMA20, rising.SMA50);
  EXPECT_EQ(rising.Bias, "overbought risk");
  EXPECT_EQ(rising.Confidence, "medium");
  // The last 20 closes run from 140 to 159, and their mean is 149.5.
  EXPECT_DOUBLE_EQ(rising.SMA20, 149.5);

  // Falling: RSI 0 is left out and is no oversold signal; the trend rule says cautious.
  auto falling = analyzeMarketCandles(candlesOf(ramp(60, 200, -1)));
  EXPECT_EQ(falling.RSI14, 0);
  EXPECT_FALSE(indicatorsJSON(falling).contains("rsi14"));
  EXPECT_EQ(falling.Bias, "cautious");

  // Up, then one gain and thirteen losses: below the 20-day mean, which still stands over the 50.
  std::vector<double> dip = ramp(50, 100, 1);
  // The closes climb to 150 and then fall to 137. The 20-day mean is 144.4 and the 50-day mean
  // 134.86, so neither trend rule fits and the low RSI decides.
  for (int i = 0; i < 14; ++i) dip.push_back(dip.back() + (i == 0 ? 1 : -1));
  auto bounce = analyzeMarketCandles(candlesOf(dip));
  EXPECT_NEAR(bounce.RSI14, 100 - 100 / (1 + 1.0 / 13), 1e-9);
  EXPECT_EQ(bounce.Bias, "oversold bounce risk");

  // There is only one return, so the change and the average move are both 10 percent.
  auto mixed = analyzeMarketCandles(candlesOf({10, 11}));
  EXPECT_DOUBLE_EQ(mixed.ChangePercent, 10);
  EXPECT_DOUBLE_EQ(mixed.AverageDailyMove, 10);
  EXPECT_EQ(indicatorsJSON(mixed).contains("annualVolatility"), false) << "one return has no deviation";
}

TEST(MarketIndicators, VolatilityWindowsAndScenarios) {
  EXPECT_EQ(annualizedVolatility({0.1}), 0);
  EXPECT_NEAR(annualizedVolatility({0.01, -0.01}), std::sqrt(0.0002) * std::sqrt(252.0), 1e-12);
  EXPECT_EQ(supportResistance({}, 3), std::make_pair(0.0, 0.0));
  // The last three closes are 9, 3 and 4; the 1 before them must not count.
  EXPECT_EQ(supportResistance({5, 1, 9, 3, 4}, 3), std::make_pair(3.0, 9.0));
  // Windows of 0 and 7 both lie outside 1 to 3 and mean the whole list.
  EXPECT_EQ(supportResistance({5, 1, 9}, 0), std::make_pair(1.0, 9.0));
  EXPECT_EQ(supportResistance({5, 1, 9}, 7), std::make_pair(1.0, 9.0));

  // Wild swings: the band stops at 0.35.
  std::vector<double> wild;
  // Swings of 30 percent up and about 23 percent down put the uncapped band far above the limit. A
  // horizon of 252 days makes the square root 1, so the horizon doesn't shrink it.
  for (int i = 0; i < 30; ++i) wild.push_back(i % 2 ? 130 : 100);
  auto candles = candlesOf(wild);
  auto ind = analyzeMarketCandles(candles);
  auto s = buildMarketScenarios(candles, 252, ind);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].Name, "Bullish");
  EXPECT_EQ(s[1].Name, "Base");
  EXPECT_EQ(s[2].Name, "Bearish");
  // Dividing by the base target cancels the drift and leaves 1 plus or minus the band.
  EXPECT_NEAR(s[0].TargetPrice / s[1].TargetPrice, 1.35, 1e-12);
  EXPECT_NEAR(s[2].TargetPrice / s[1].TargetPrice, 0.65, 1e-12);
  EXPECT_NEAR(s[1].ChangePct, (s[1].TargetPrice - ind.LatestPrice) / ind.LatestPrice * 100, 1e-9);
  EXPECT_EQ(s[1].HorizonDays, 252);

  // Calm closes: the band is the volatility's share of the horizon.
  auto calm = candlesOf({100, 101, 100, 101});
  auto calmInd = analyzeMarketCandles(calm);
  auto c = buildMarketScenarios(calm, 63, calmInd);
  // The indicator is a percentage, while the band formula takes a fraction. 63 of 252 days give a
  // square root of 0.5, and the result stays below the cap.
  double v = calmInd.AnnualVolatility / 100;
  EXPECT_NEAR(c[0].TargetPrice / c[1].TargetPrice, 1 + std::sqrt(63.0 / 252) * v * 0.65, 1e-12);
}

TEST(MarketChart, SVGPoints) {
  marketIndicators one;
  one.LatestPrice = 50;
  // A lone close of 50 has no span, so the high is raised to 51 and the point rests on the bottom
  // axis at the left edge.
  std::string single = buildMarketSVG(candlesOf({50}), one);
  EXPECT_NE(single.find(R"(points="42.0,318.0")"), std::string::npos) << single;
  EXPECT_NE(single.find("High 51.00"), std::string::npos);
  EXPECT_NE(single.find("Low 50.00"), std::string::npos);

  // Three points divide the width of 896 in two, so the middle one is at 42 + 448 = 490.
  std::string flat = buildMarketSVG(candlesOf({7, 7, 7}), one);
  EXPECT_NE(flat.find(R"(points="42.0,318.0 490.0,318.0 938.0,318.0")"), std::string::npos) << flat;

  marketIndicators top;
  top.LatestPrice = 20;
  std::string two = buildMarketSVG(candlesOf({10, 20}), top);
  EXPECT_NE(two.find(R"(points="42.0,318.0 938.0,42.0")"), std::string::npos) << two;
  EXPECT_NE(two.find(R"(<circle cx="938" cy="42.0" r="5")"), std::string::npos);
}

// Shapes a reply like the chart service's, with n good closes followed by two that the tool must
// drop. Those two have no open, high, low or volume, so these arrays end before the closes do. The
// closes rise within each group of seven and drift down by 0.25 a day.
OJson chartAnswer(size_t n, const std::string& exchange) {
  OJson stamps = OJson::array(), open = OJson::array(), high = OJson::array(), low = OJson::array(),
        close = OJson::array(), volume = OJson::array();
  for (size_t i = 0; i < n; ++i) {
    stamps.push_back(1700000000 + static_cast<int64_t>(i) * 86400);
    double c = 100 + static_cast<double>(i % 7) - static_cast<double>(i) * 0.25;
    open.push_back(c - 0.5);
    high.push_back(c + 1);
    // With 40 candles, index 28 is the first of the last 12 and so the top table row. Its close is
    // 100 + 0 - 28 * 0.25 = 93, and the null low must not drop it.
    low.push_back(i == 28 ? OJson(nullptr) : OJson(c - 1));
    close.push_back(c);
    volume.push_back(1000);
  }
  // A missing close and a zero close are no candles.
  stamps.push_back(1800000000);
  close.push_back(nullptr);
  stamps.push_back(1800086400);
  close.push_back(0);
  return {{"chart",
           {{"result",
             {{{"meta", {{"symbol", "AAPL"}, {"currency", "USD"}, {"exchangeName", exchange}, {"instrumentType", "EQUITY"}}},
               {"timestamp", stamps},
               {"indicators", {{"quote", {{{"open", open}, {"high", high}, {"low", low}, {"close", close}, {"volume", volume}}}}}}}}}}}};
}

// Each path of the fake service stands for one case: a full history, a single candle and an empty
// result. Any other symbol gets a 404.
class Market : public ::testing::Test {
 protected:
  Market()
      : web([](http::ResponseWriter& w, http::Request& r) {
          if (r.url.path == "/v8/finance/chart/AAPL") return reply(w, 200, "application/json", chartAnswer(40, "Nas<daq").dump());
          if (r.url.path == "/v8/finance/chart/ONE") return reply(w, 200, "application/json", chartAnswer(1, "X").dump());
          if (r.url.path == "/v8/finance/chart/EMPTY") return reply(w, 200, "application/json", R"({"chart":{"result":[]}})");
          reply(w, 404, "text/plain", "no");
        }) {
    // The slash at the end must not double in the request, which the exact target check in the
    // first fixture test would show.
    env.set(kYahooChartBaseVariable, web.origin() + "/");
    // POSIX zone strings count hours west of Greenwich as positive, so this zone is two hours
    // ahead of UTC.
    env.set("TZ", "XYZ-2");
    ::tzset();
  }
  ~Market() override { ::tzset(); }
  // Makes a new tool for each call, all with the same fixed time, so runs that leave the name to
  // the tool share one stamp.
  base::Result<ToolResult> run(const OJson& args) {
    return NewMarketAnalysisTool({root.path(), false}, [] { return base::Time::fromUnix(1700000000); })
        ->Execute(base::Context::background(), args);
  }

  platform::TempDir root;
  FakeWebService web;
  platform::ScopedEnv env;
};

TEST_F(Market, WritesTheChartPage) {
  // The padded lower-case symbol must go out as AAPL, and 7.9 days must come back as 7.
  auto got = run({{"symbol", " aapl "}, {"horizonDays", 7.9}});
  ASSERT_TRUE(got) << got.error().message();
  auto seen = web.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v8/finance/chart/AAPL?range=6mo&interval=1d&includePrePost=false&events=div%2Csplits");
  EXPECT_EQ(seen[0].header.get("User-Agent"), "VelunorAI/3.9 market-analysis");

  const OJson& r = got->result;
  // The clock stands at 22:13:20 UTC on 14 November 2023. Two hours ahead that is 00:13:20 on the
  // 15th, so even the day would differ if UTC were used.
  std::string path = root.path() + "/.velunor/market/aapl-market-20231115-001320.html";
  EXPECT_EQ(r["chartPath"], path) << "local time of the tools' clock";
  EXPECT_EQ(r["exchange"], "Nas<daq");
  EXPECT_EQ(r["currency"], "USD");
  EXPECT_EQ(r["instrumentType"], "EQUITY");
  // The reply has 42 stamps; the null close and the zero close leave 40 candles.
  EXPECT_EQ(r["indicators"]["dataPoints"], 40);
  EXPECT_EQ(r["scenarios"][0]["horizonDays"], 7);
  EXPECT_TRUE(base::startsWith(got->summary, "Created a market chart for AAPL at " + path + ". Latest price "));

  std::string page = platform::readFile(path).value_or("");
  EXPECT_TRUE(base::startsWith(page, "<!DOCTYPE html>\n<html lang=\"en\">"));
  EXPECT_NE(page.find("<title>AAPL Market Analysis</title>"), std::string::npos);
  EXPECT_NE(page.find("Nas&lt;daq • 6mo • 1d"), std::string::npos);
  EXPECT_EQ(page.find("Nas<daq"), std::string::npos);
  size_t rows = 0;
  // The heading row opens with a th cell, so the search counts body rows only.
  for (size_t at = page.find("<tr><td>"); at != std::string::npos; at = page.find("<tr><td>", at + 1)) ++rows;
  EXPECT_EQ(rows, 12u);
  // The oldest of the last 12 comes first; its missing low prints 0.00.
  EXPECT_EQ(page.find("<tr><td>"), page.find("<tr><td>2023-12-12</td><td>92.50</td><td>94.00</td><td>0.00</td><td>93.00</td></tr>"));

  size_t from = page.find("<svg"), to = page.find("</svg>");
  ASSERT_NE(from, std::string::npos);
  pugi::xml_document svg;
  // Loading the cut-out as XML checks that the chart is well formed. The 6 is the length of the
  // closing svg tag, which find leaves out.
  ASSERT_TRUE(svg.load_string(page.substr(from, to + 6 - from).c_str()));
  EXPECT_STREQ(svg.child("svg").attribute("viewBox").value(), "0 0 980 360");
  std::string points = svg.child("svg").child("polyline").attribute("points").value();
  EXPECT_EQ(base::split(points, " ").size(), 40u);
}

// The chart folder swapped with a link to the outside while pages are written: none lands outside.
TEST_F(Market, NeverWritesThroughASwappedFolder) {
  platform::TempDir outside;
  std::filesystem::create_directories(root.file("d"));
  std::filesystem::create_directory_symlink(outside.path(), root.file("l"));
  {
    // A run may fail while the folder is being swapped, so its result is ignored and only what
    // lands outside counts. The inner block ends the swapper before the outside tree is read and a
    // last normal run is made.
    testing::LinkSwapper swapper(root.file("d"), root.file("l"));
    for (int i = 0; i < 100; ++i) (void)run({{"symbol", "AAPL"}, {"outputDir", "d/c" + std::to_string(i) + ".html"}});
  }
  EXPECT_EQ(testing::treeOf(outside.path()), std::vector<std::string>{});
  ASSERT_TRUE(run({{"symbol", "AAPL"}, {"outputDir", "d/c.html"}}));
  EXPECT_TRUE(platform::fileExists(root.file("d/c.html")));
}

TEST_F(Market, OutputPathsAndFailures) {
  auto file = run({{"symbol", "^GSPC"}, {"outputDir", "charts/Index.HTML"}});
  // The run fails with a 404, yet the request was recorded, so the escaping of the caret can still
  // be checked.
  EXPECT_EQ(web.seen().back().target.substr(0, 25), "/v8/finance/chart/%5EGSPC");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "fetch market data: yahoo returned HTTP 404");

  auto named = run({{"symbol", "AAPL"}, {"outputDir", "charts/Index.HTML"}});
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(named->result["chartPath"], root.path() + "/charts/Index.HTML");
  // Only ".html" names a file, so this path becomes a folder with a stamped page inside.
  auto folder = run({{"symbol", "AAPL"}, {"outputDir", "charts/page.htm"}});
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->result["chartPath"], root.path() + "/charts/page.htm/aapl-market-20231115-001320.html");

  // The path is resolved after the fetch, so this needs a symbol that the service knows; another
  // would fail earlier with a different message.
  auto outside = run({{"symbol", "AAPL"}, {"outputDir", "../x"}});
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().message().find("is outside the allowed workspace"), std::string::npos);
  // ONE has a single usable close and fails the count in Execute, while EMPTY has no result and
  // fails in the fetch.
  EXPECT_EQ(run({{"symbol", "ONE"}}).error().message(), "not enough market data returned for ONE");
  EXPECT_EQ(run({{"symbol", "EMPTY"}}).error().message(), "no market history returned for EMPTY");
  // A number is not taken as text, so the symbol counts as missing.
  EXPECT_EQ(run({{"symbol", 5}}).error().message(), "symbol is required");
  // A horizon over the limit stops at 365, but a negative one goes back to the default of 30 and
  // not to 1.
  auto far = run({{"symbol", "AAPL"}, {"horizonDays", 1000}});
  ASSERT_TRUE(far);
  EXPECT_EQ(far->result["scenarios"][1]["horizonDays"], 365);
  EXPECT_EQ(run({{"symbol", "AAPL"}, {"horizonDays", -5}})->result["scenarios"][2]["horizonDays"], 30);
}

}  // namespace
}  // namespace velunor::tools
