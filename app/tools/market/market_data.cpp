// The market tool: the chart service's history, the indicators and bias rules, the scenarios.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/market/market_tools.hpp"
#include "app/tools/service_address.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/client.hpp"
#include "net/http/url.hpp"

namespace velunor::tools {

namespace {

// Carries one market_analysis call from raw arguments to a chart page on disk and a JSON result.
// Execute runs the steps in order: normalise the input, fetch the history, derive the indicators,
// project three scenarios, then write the page. The functions it calls share no state and hand
// plain structs along, with the candles feeding the indicators and both feeding the scenarios. A
// number that is absent or can't be computed is often held as 0, and indicatorsJSON leaves several
// of those out. The catalogue entry at the end builds the tool from the supplied policy and clock.
constexpr std::string_view kMarketUserAgent = "VelunorAI/3.9 market-analysis";

// A non-object, an absent key and a JSON null all give nullptr, so lookups need one kind of check.
// The pointer leads into v and is good only while v lives unchanged.
const OJson* at(const OJson& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() || it->is_null() ? nullptr : &*it;
}

// Accepts nullptr so that the result of at can be passed straight in.
const OJson* firstOf(const OJson* list) {
  return list && list->is_array() && !list->empty() ? &list->front() : nullptr;
}

// The number at index i of a series, 0 when the series is short or the entry is not a number.
double seriesValue(const OJson* series, size_t i) {
  if (!series || !series->is_array() || i >= series->size()) return 0;
  const OJson& v = (*series)[i];
  return v.is_number() ? v.get<double>() : 0;
}

// Dropping closes shifts the positions, so an index here need not match the candle's index.
std::vector<double> positiveCloses(const std::vector<marketCandle>& candles) {
  std::vector<double> c;
  for (const auto& k : candles) {
    if (k.Close > 0) c.push_back(k.Close);
  }
  return c;
}

// One return for each pair of neighbouring closes, as a fraction: 10 then 11 gives 0.1. A pair
// that starts at zero is left out to avoid the division.
std::vector<double> dailyReturns(const std::vector<double>& c) {
  std::vector<double> r;
  for (size_t k = 1; k < c.size(); ++k) {
    if (c[k - 1] != 0) r.push_back((c[k] - c[k - 1]) / c[k - 1]);
  }
  return r;
}

// Averages from index from to the end, so mean(c, n - 20) covers the last 20 values. A start at or
// past the end gives 0 instead of dividing by zero.
double mean(const std::vector<double>& v, size_t from = 0) {
  if (from >= v.size()) return 0;
  double sum = 0;
  for (size_t i = from; i < v.size(); ++i) sum += v[i];
  return sum / static_cast<double>(v.size() - from);
}

// A dot counts only after the last separator, so "charts.d/page" has no extension. The dot and the
// letter case are kept: "Index.HTML" gives ".HTML".
std::string lastExtension(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return "";
  return std::string(path.substr(dot));
}

// Holds only the access policy and the clock, and keeps nothing between calls. The clock serves
// the stamped file name, so a fixed clock gives a fixed path.
class marketAnalysisTool : public Tool {
 public:
  marketAnalysisTool(FileAccessPolicy policy, std::function<base::Time()> now)
      : policy(std::move(policy)), now(std::move(now)) {}
  std::string Name() const override { return "market_analysis"; }
  std::string Description() const override {
    return fmt::format(
        "Fetch live market history for a stock, ETF, index, or crypto symbol, calculate "
        "SMA/RSI/volatility/support/resistance, create an interactive HTML chart in {}, and produce educational "
        "scenario projections. This is not financial advice.",
        scopeDescription(policy));
  }
  std::string Prompt() const override {
    return "Use market_analysis for stock-market questions that need current prices, charts, indicators, or "
           "educational bullish/base/bearish scenarios. Always explain risk, never guarantee returns, and state that "
           "outputs are educational rather than financial advice.";
  }
  OJson Schema() const override {
    return objectSchema(
        {{"symbol", "string", "Market symbol such as AAPL, MSFT, TSLA, SPY, BTC-USD, or ^GSPC."},
         {"range", "string", "History window: 5d, 1mo, 3mo, 6mo, 1y, 2y, 5y, ytd, or max. Default is 6mo."},
         {"interval", "string", "Candle interval such as 1d, 1h, 30m, or 15m. Default is 1d."},
         {"horizonDays", "number", "Educational scenario projection horizon in days. Default is 30."},
         {"outputDir", "string", "Optional output folder or .html file path for the generated chart."}},
        {"symbol"});
  }

  // The output path is resolved only after the fetch and the candle count have passed, because
  // resolving it also makes folders. A missing symbol or a failed fetch therefore leaves none
  // behind.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string symbol = normalizeMarketSymbol(textArg(args, "symbol"));
    if (symbol.empty()) return base::fail("symbol is required", base::ErrorKind::InvalidArgument);
    std::string range = normalizeMarketRange(textArg(args, "range"));
    std::string interval = normalizeMarketInterval(textArg(args, "interval"));
    // Truncation comes before the limits: 7.9 gives 7, while 0.5 becomes 0 and so falls back to
    // 30. A missing or negative value gives 30 too, and 1000 stops at 365.
    int64_t horizon = truncatedInt(argValue(args, "horizonDays")).value_or(30);
    if (horizon <= 0) horizon = 30;
    if (horizon > 365) horizon = 365;

    auto history = fetchYahooMarketHistory(ctx, symbol, range, interval);
    if (!history) return base::fail(history.error());
    // Two closes are the least that give a change and a return.
    if (history->candles.size() < 2) return base::fail(fmt::format("not enough market data returned for {}", symbol));
    marketIndicators ind = analyzeMarketCandles(history->candles);
    std::vector<marketScenario> scenarios = buildMarketScenarios(history->candles, horizon, ind);

    auto path = resolveOutputPath(argValue(args, "outputDir"), symbol);
    if (!path) return base::fail(path.error());
    std::string page = marketChartHTML(symbol, range, interval, history->meta, history->candles, ind, scenarios);
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error());
    // The write goes through ScopedFiles and not a plain open of the path, since a folder can be
    // swapped for a link after the path was resolved.
    if (auto w = files->replaceFile(*path, page, 0644); !w) return base::fail(w.error());

    OJson result = {{"chartPath", *path},
                    {"currency", history->meta["currency"]},
                    {"educationalNotice", kMarketNotice},
                    {"exchange", history->meta["exchangeName"]},
                    {"indicators", indicatorsJSON(ind)},
                    {"instrumentType", history->meta["instrumentType"]},
                    {"interval", interval},
                    {"ok", true},
                    {"range", range},
                    {"scenarios", scenariosJSON(scenarios)},
                    {"symbol", symbol}};
    std::string summary = fmt::sprintf(
        "Created a market chart for %s at %s. Latest price %.2f (%+.2f%%), bias: %s. Educational analysis only, not "
        "financial advice.",
        symbol, *path, ind.LatestPrice, ind.ChangePercent, ind.Bias);
    return ToolResult{std::move(result), std::move(summary)};
  }

 private:
  // The page's path: an ".html" path names the file; anything else is a folder that gets a
  // stamped name. The folders are made here.
  base::Result<std::string> resolveOutputPath(const OJson& arg, const std::string& symbol) const {
    // A value that is not a string counts as absent, and the default folder takes its place.
    std::string raw = arg.is_string() ? base::trim(arg.get<std::string>()) : "";
    if (raw.empty()) raw = base::path::join(".velunor", "market");
    auto resolved = resolvePath(policy, raw);
    if (!resolved) return base::fail(resolved.error());
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error());
    // The case is ignored, so "charts/Index.HTML" names the page itself, while "charts/page.htm"
    // is taken as a folder.
    if (base::toLowerAscii(lastExtension(*resolved)) == ".html") {
      if (auto made = files->makeDirs(base::path::dir(*resolved)); !made) return base::fail(made.error());
      return *resolved;
    }
    if (auto made = files->makeDirs(*resolved); !made) return base::fail(made.error());
    ::tzset();
    // The tzset call above makes the C library read TZ again, so the stamp follows the current
    // local zone. It has whole seconds only: two runs for one symbol and folder within a second
    // get the same path.
    auto c = base::toCivil(now().local());
    std::string name = fmt::format("{}-market-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}.html", sanitizeMarketFilename(symbol),
                                   c.year, c.month, c.day, c.hour, c.minute, c.second);
    // The joined name is checked again: the folder may be a link.
    return resolvePath(policy, base::path::join(*resolved, name));
  }

  FileAccessPolicy policy;
  std::function<base::Time()> now;
};

}  // namespace

// Blanks alone come out empty, which Execute turns down.
std::string normalizeMarketSymbol(std::string_view s) { return base::toUpperAscii(base::trim(s)); }

// An unknown range is no error: "10y" becomes "6mo", and the tool's result reports the value used.
std::string normalizeMarketRange(std::string_view s) {
  static const std::set<std::string, std::less<>> kRanges = {"5d", "1mo", "3mo", "6mo", "1y", "2y", "5y", "ytd", "max"};
  std::string t = base::toLowerUnicode(base::trim(s));
  return kRanges.contains(t) ? t : "6mo";
}

// Falls back like the range does, so "1wk" becomes "1d".
std::string normalizeMarketInterval(std::string_view s) {
  static const std::set<std::string, std::less<>> kIntervals = {"1d", "1h", "30m", "15m", "5m"};
  std::string t = base::toLowerUnicode(base::trim(s));
  return kIntervals.contains(t) ? t : "1d";
}

// Turns the reply's parallel arrays into candles. A transport error, a status outside 200 to 299,
// bad JSON or a missing result or quote is a failure. A reply whose closes are all unusable still
// succeeds with an empty list, and Execute rejects that by its count.
base::Result<marketHistory> fetchYahooMarketHistory(const base::Context& ctx, std::string_view symbol,
                                                    std::string_view range, std::string_view interval) {
  // The symbol is escaped as a path part, so ^GSPC goes out as %5EGSPC. The events value is a
  // literal and so carries its comma already encoded.
  std::string path = "/v8/finance/chart/" + http::pathEscape(symbol) + "?range=" + http::queryEscape(range) +
                     "&interval=" + http::queryEscape(interval) + "&includePrePost=false&events=div%2Csplits";
  auto u = serviceEndpoint("market chart service", serviceOrigin(kYahooChartBaseVariable, kYahooChartBaseDefault), path,
                           false);
  if (!u) return base::fail(u.error());
  http::ClientRequest req;
  req.url = u->toString();
  req.header.set("User-Agent", std::string(kMarketUserAgent));
  http::Client client({.timeout = std::chrono::seconds(20), .followRedirects = true, .maxRedirects = 10});
  auto resp = client.send(ctx, req);
  if (!resp) return base::fail(resp.error().wrap("fetch market data"));
  if (resp->statusCode < 200 || resp->statusCode > 299) {
    return base::fail(fmt::format("fetch market data: yahoo returned HTTP {}", resp->statusCode));
  }
  auto body = base::json::parseOrdered(resp->body);
  if (!body) return base::fail(body.error().wrap("decode market data"));

  // Each lookup runs only if the one before it found something, so a gap at any level ends in the
  // single error below. Only the first result and its first quote are read.
  const OJson* chart = at(*body, "chart");
  const OJson* result = chart ? firstOf(at(*chart, "result")) : nullptr;
  const OJson* indicators = result ? at(*result, "indicators") : nullptr;
  const OJson* quote = indicators ? firstOf(at(*indicators, "quote")) : nullptr;
  if (!result || !quote) return base::fail(fmt::format("no market history returned for {}", symbol));

  marketHistory out;
  const OJson* meta = at(*result, "meta");
  // The four keys are set even when the reply lacks them, with empty text, so Execute's lookups by
  // key find an entry.
  for (const char* key : {"symbol", "currency", "exchangeName", "instrumentType"}) {
    const OJson* v = meta ? at(*meta, key) : nullptr;
    out.meta[key] = v && v->is_string() ? v->get<std::string>() : "";
  }
  const OJson* stamps = at(*result, "timestamp");
  const OJson* close = at(*quote, "close");
  // Entries pair up by index, so the shorter of the two arrays sets the limit. The other series
  // may be shorter still, since seriesValue gives 0 past their end.
  size_t n = std::min(stamps && stamps->is_array() ? stamps->size() : 0, close && close->is_array() ? close->size() : 0);
  for (size_t i = 0; i < n; ++i) {
    double c = seriesValue(close, i);
    // A null close reads as 0 and is skipped along with zero and negative ones. The index still
    // moves on, so later closes keep their own stamps.
    if (!(c > 0)) continue;
    marketCandle k;
    const OJson& ts = (*stamps)[i];
    // A stamp that is not a number becomes Unix time 0, and the candle is kept.
    k.Date = base::Time::fromUnix(ts.is_number() ? truncatedInt(ts).value_or(0) : 0);
    k.Close = c;
    // A gap in these series leaves 0 in the candle and doesn't drop it; the page then prints 0.00.
    k.Open = seriesValue(at(*quote, "open"), i);
    k.High = seriesValue(at(*quote, "high"), i);
    k.Low = seriesValue(at(*quote, "low"), i);
    k.Volume = seriesValue(at(*quote, "volume"), i);
    out.candles.push_back(k);
  }
  return out;
}

// Works on the positive closes alone, so DataPoints can be lower than the number of candles. The
// change needs 2 closes, the RSI 15, and the averages 20 and 50. A field short of its count is
// left unset.
marketIndicators analyzeMarketCandles(const std::vector<marketCandle>& candles) {
  std::vector<double> c = positiveCloses(candles);
  size_t n = c.size();
  marketIndicators ind;
  ind.EducationalNotice = std::string(kMarketNotice);
  ind.DataPoints = static_cast<int64_t>(n);
  if (n < 2) {
    ind.Bias = "neutral";
    ind.Confidence = "low";
    if (n == 1) ind.LatestPrice = c[0];
    return ind;
  }
  ind.LatestPrice = c[n - 1];
  ind.PreviousClose = c[n - 2];
  ind.Change = ind.LatestPrice - ind.PreviousClose;
  // In percent: from 10 to 11 is 1 / 10 * 100 = 10.
  ind.ChangePercent = ind.PreviousClose != 0 ? ind.Change / ind.PreviousClose * 100 : 0;
  if (n >= 20) ind.SMA20 = mean(c, n - 20);
  if (n >= 50) ind.SMA50 = mean(c, n - 50);
  if (n >= 15) {
    double gains = 0, losses = 0;
    // Takes 14 differences, the first of them against the close at n - 15, hence the need for 15
    // closes. These are plain sums without smoothing. One gain of 1 and thirteen losses of 1 give
    // 100 - 100 / (1 + 1/13), about 7.14.
    for (size_t j = n - 14; j < n; ++j) {
      double d = c[j] - c[j - 1];
      if (d >= 0) {
        gains += d;
      } else {
        losses += -d;
      }
    }
    // Without losses the ratio would divide by zero, so the RSI is 100. Flat closes end here too,
    // as a difference of 0 counts as a gain of 0.
    ind.RSI14 = losses == 0 ? 100 : 100 - 100 / (1 + gains / losses);
  }
  std::vector<double> returns = dailyReturns(c);
  double vol = annualizedVolatility(returns);
  ind.AnnualVolatility = vol * 100;
  ind.AverageDailyMove = mean(returns) * 100;
  std::tie(ind.Support, ind.Resistance) = supportResistance(c, std::min<int64_t>(static_cast<int64_t>(n), 30));

  double latest = ind.LatestPrice, rsi = ind.RSI14;
  // The first match wins, so the order matters. Under 50 closes SMA50 is missing and the bias is
  // neutral whatever the RSI says. A rising trend with an RSI of 72 or more fails the second rule
  // and ends as overbought, while a falling trend is cautious even at a very low RSI.
  if (ind.SMA20 <= 0 || ind.SMA50 <= 0) {
    ind.Bias = "neutral";
  } else if (latest > ind.SMA20 && ind.SMA20 > ind.SMA50 && rsi < 72) {
    ind.Bias = "constructive";
  } else if (latest < ind.SMA20 && ind.SMA20 < ind.SMA50) {
    ind.Bias = "cautious";
  } else if (rsi >= 72) {
    ind.Bias = "overbought risk";
  } else if (rsi > 0 && rsi <= 30) {
    // An RSI of exactly 0 doesn't get here, as 0 also stands for an RSI that was not computed.
    ind.Bias = "oversold bounce risk";
  } else {
    ind.Bias = "neutral";
  }
  // vol is the fraction here, not the percentage stored in ind, so the limit is 65 percent a year.
  ind.Confidence = n < 50 || vol > 0.65 ? "low" : "medium";
  return ind;
}

// Pass an ind made from the same candles: its LatestPrice is the starting point, while the mean
// and the volatility are worked out afresh here.
std::vector<marketScenario> buildMarketScenarios(const std::vector<marketCandle>& candles, int64_t horizonDays,
                                                 const marketIndicators& ind) {
  std::vector<double> returns = dailyReturns(positiveCloses(candles));
  double m = mean(returns);
  double v = annualizedVolatility(returns);
  double h = static_cast<double>(horizonDays);
  double latest = ind.LatestPrice;
  // Compounds the mean return once per day of the horizon. A price of 100 with a mean of 0.001
  // over 30 days gives 100 * 1.001^30, about 103.04.
  double base = latest * std::pow(1 + m, h);
  // Volatility grows with the square root of time, here as a share of 252 trading days. With v 0.4
  // and h 63 the band is 0.5 * 0.4 * 0.65 = 0.13, so the outer targets lie 13 percent either side
  // of base. The cap keeps the bearish target at 65 percent of base or more.
  double band = std::min(std::sqrt(h / 252) * v * 0.65, 0.35);
  std::vector<marketScenario> out = {
      {"Bullish", base * (1 + band), 0,
       "Assumes recent average return persists while momentum improves and price holds above support.", horizonDays},
      {"Base", base, 0, "Uses the recent average daily return as a simple baseline, with no guarantee that trend continues.",
       horizonDays},
      {"Bearish", base * (1 - band), 0,
       "Assumes volatility works against the position and price fails to hold nearby support.", horizonDays}};
  for (auto& s : out) {
    // Measured from the latest price and not from the base target; with no price it stays 0.
    if (latest != 0) s.ChangePct = (s.TargetPrice - latest) / latest * 100;
  }
  return out;
}

double annualizedVolatility(const std::vector<double>& returns) {
  if (returns.size() < 2) return 0;
  double m = mean(returns);
  double sq = 0;
  for (double r : returns) sq += (r - m) * (r - m);
  return std::sqrt(sq / static_cast<double>(returns.size() - 1)) * std::sqrt(252.0);
}

// The lowest and highest of the last window closes: {5, 1, 9, 3, 4} with window 3 gives 3 and 9.
// Candle highs and lows play no part.
std::pair<double, double> supportResistance(const std::vector<double>& closes, int64_t window) {
  if (closes.empty()) return {0, 0};
  int64_t count = static_cast<int64_t>(closes.size());
  // An out-of-range window means the whole list, which also keeps the iterator below from stepping
  // before the start.
  if (window < 1 || window > count) window = count;
  std::vector<double> last(closes.end() - window, closes.end());
  std::sort(last.begin(), last.end());
  return {last.front(), last.back()};
}

// Readers must treat an absent key as not available or zero. The change is written even at 0,
// since a flat day is a real result.
OJson indicatorsJSON(const marketIndicators& ind) {
  OJson o = OJson::object();
  auto omitZero = [&](const char* key, double v) {
    if (v != 0) o[key] = v;
  };
  o["latestPrice"] = ind.LatestPrice;
  omitZero("previousClose", ind.PreviousClose);
  o["change"] = ind.Change;
  o["changePercent"] = ind.ChangePercent;
  omitZero("sma20", ind.SMA20);
  omitZero("sma50", ind.SMA50);
  omitZero("rsi14", ind.RSI14);
  omitZero("annualVolatility", ind.AnnualVolatility);
  omitZero("support", ind.Support);
  omitZero("resistance", ind.Resistance);
  omitZero("averageDailyMove", ind.AverageDailyMove);
  o["dataPoints"] = ind.DataPoints;
  o["bias"] = ind.Bias;
  o["confidence"] = ind.Confidence;
  o["educationalNotice"] = ind.EducationalNotice;
  return o;
}

// The same array goes into the tool result and the page's script, so its order and key names serve
// both.
OJson scenariosJSON(const std::vector<marketScenario>& scenarios) {
  OJson out = OJson::array();
  for (const auto& s : scenarios) {
    out.push_back({{"name", s.Name},
                   {"targetPrice", s.TargetPrice},
                   {"changePercent", s.ChangePct},
                   {"reasoning", s.Reasoning},
                   {"horizonDays", s.HorizonDays}});
  }
  return out;
}

std::shared_ptr<Tool> NewMarketAnalysisTool(const FileAccessPolicy& policy, std::function<base::Time()> now) {
  return std::make_shared<marketAnalysisTool>(policy, std::move(now));
}

// The factory captures nothing; policy and clock come from the supplies passed when a tool is
// made.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"market_analysis", ToolGroup::Workspace, ToolCategory::Finance,
                 [](const ToolSupplies& s) { return NewMarketAnalysisTool(s.Policy, s.Now); }});
}

}  // namespace velunor::tools
