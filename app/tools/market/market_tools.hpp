/*
 * Fetched data moves in one direction through these declarations: the candles from
 * fetchYahooMarketHistory are the input of analyzeMarketCandles, and the indicators it returns are
 * an input to the scenarios, the JSON and the chart page. The indicators therefore have to be
 * computed before buildMarketScenarios, indicatorsJSON or marketChartHTML can be called. The steps
 * are free functions that take their records by const reference, so one set of candles can serve
 * them all unchanged.
 */
#pragma once
// "market_analysis": a symbol's price history from the chart service, indicators, a rule-based
// bias, three educational scenarios, and a self-contained HTML chart page in the workspace.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"
#include "base/html.hpp"
#include "base/time.hpp"

namespace velunor::tools {

inline constexpr std::string_view kYahooChartBaseVariable = "VELUNOR_YAHOO_CHART_API_BASE";
inline constexpr std::string_view kYahooChartBaseDefault = "https://query1.finance.yahoo.com";

inline constexpr std::string_view kMarketNotice =
    "Educational market analysis only. This is not financial advice and should not be used as a guarantee of future "
    "performance.";

// The prices and the volume start at 0, so a field left unset cannot be told from a real zero.
struct marketCandle {
  base::Time Date;  // UTC
  double Open = 0, High = 0, Low = 0, Close = 0, Volume = 0;
};

// The numbers have no separate "unknown" state: one left unset reads as 0, and a key marked
// "omitted at 0" then drops out of the JSON.
struct marketIndicators {
  double LatestPrice = 0, PreviousClose = 0, Change = 0, ChangePercent = 0;
  double SMA20 = 0, SMA50 = 0, RSI14 = 0, AnnualVolatility = 0;
  double Support = 0, Resistance = 0, AverageDailyMove = 0;
  int64_t DataPoints = 0;
  std::string Bias, Confidence, EducationalNotice;
};

struct marketScenario {
  std::string Name;
  double TargetPrice = 0, ChangePct = 0;
  std::string Reasoning;
  int64_t HorizonDays = 0;
};

// "symbol", "currency", "exchangeName", "instrumentType".
using marketMeta = std::map<std::string, std::string>;

// The clock comes in as a function, so the caller decides what time the tool sees.
std::shared_ptr<Tool> NewMarketAnalysisTool(const FileAccessPolicy& policy, std::function<base::Time()> now);

std::string normalizeMarketSymbol(std::string_view s);
std::string normalizeMarketRange(std::string_view s);
std::string normalizeMarketInterval(std::string_view s);

struct marketHistory {
  std::vector<marketCandle> candles;
  marketMeta meta;
};
base::Result<marketHistory> fetchYahooMarketHistory(const base::Context& ctx, std::string_view symbol,
                                                    std::string_view range, std::string_view interval);

// Needs at least two candles.
marketIndicators analyzeMarketCandles(const std::vector<marketCandle>& candles);
std::vector<marketScenario> buildMarketScenarios(const std::vector<marketCandle>& candles, int64_t horizonDays,
                                                 const marketIndicators& ind);
// Takes returns, not prices, so the caller derives them from the closes first.
double annualizedVolatility(const std::vector<double>& returns);
std::pair<double, double> supportResistance(const std::vector<double>& closes, int64_t window);

// The JSON of the records; keys "omitted at 0" leave the indicators when exactly 0.
OJson indicatorsJSON(const marketIndicators& ind);
OJson scenariosJSON(const std::vector<marketScenario>& scenarios);

// The chart page.
std::string sanitizeMarketFilename(std::string_view symbol);
// Forwards to the shared escaper, so a change there changes this function too.
inline std::string marketHTMLEscape(std::string_view s) { return base::escapeHTML(s); }
std::string buildMarketSVG(const std::vector<marketCandle>& candles, const marketIndicators& ind);
std::string marketChartHTML(std::string_view symbol, std::string_view range, std::string_view interval,
                            const marketMeta& meta, const std::vector<marketCandle>& candles,
                            const marketIndicators& ind, const std::vector<marketScenario>& scenarios);

}  // namespace velunor::tools
