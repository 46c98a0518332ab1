// The market chart page: a self-contained dark page with metric cards, an inline SVG of the
// closes, a scenario explorer and the recent candles, built as text.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>

#include "app/tools/market/embedded_text.hpp"
#include "app/tools/market/market_tools.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Builds one self-contained HTML string from candles, indicators and scenarios that are already
// computed. marketChartHTML does the assembly: it escapes the text values, turns the last candles
// into table rows, and gets the price line from buildMarketSVG. The scenarios reach the browser as
// a JSON value placed ahead of the embedded script. sanitizeMarketFilename stands apart from the
// page and gives a stem for its file name. Table dates are UTC calendar days.
std::string utcDate(const base::Time& t) {
  auto c = base::toCivil(t.utc());
  return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
}

// Both arguments go into the markup as they stand, so the caller passes text that is already
// escaped, or numbers it has formatted itself.
std::string metric(std::string_view label, std::string_view value) {
  return fmt::format("<div class=\"card metric\"><div class=\"label\">{}</div><div class=\"value\">{}</div></div>", label,
                     value);
}

}  // namespace

// Each code point outside a-z and 0-9 becomes one dash, then the dashes at both ends are cut. Runs
// inside stay: "a..b" gives "a--b", while "^GSPC" gives "gspc".
std::string sanitizeMarketFilename(std::string_view symbol) {
  std::string s = base::toLowerUnicode(base::trim(symbol));
  std::string out;
  for (size_t i = 0; i < s.size();) {
    // Steps by code point and not by byte, so a two-byte letter leaves one dash: "Nü1" becomes
    // "n-1".
    auto [r, n] = base::decodeRune(s, i);
    if ((r >= 'a' && r <= 'z') || (r >= '0' && r <= '9')) {
      out.push_back(static_cast<char>(r));
    } else {
      out.push_back('-');
    }
    i += n;
  }
  size_t b = out.find_first_not_of('-');
  // Nothing but dashes, or an empty symbol, would leave no name at all.
  if (b == std::string::npos) return "market";
  return out.substr(b, out.find_last_not_of('-') - b + 1);
}

// Spaces the closes evenly by index from x 42 to x 938, so gaps in time don't show. SVG's y grows
// downward, hence the subtraction: the lowest close sits at 318 and the highest at 42. Closes 10
// and 20 give "42.0,318.0 938.0,42.0".
std::string buildMarketSVG(const std::vector<marketCandle>& candles, const marketIndicators& ind) {
  double high = 0, low = 0;
  for (size_t i = 0; i < candles.size(); ++i) {
    double c = candles[i].Close;
    // The first close seeds both bounds; otherwise the starting 0 would remain as the low.
    if (i == 0 || c > high) high = c;
    if (i == 0 || c < low) low = c;
  }
  // One close, equal closes or none would make the divisor below zero. A span of 1 puts such
  // points on the bottom axis, and the High label then reads low + 1.
  if (low >= high) high = low + 1;
  size_t n = candles.size();
  // A single candle has no gap to divide by; 1 keeps its x at 42 instead of 0/0.
  double d = n <= 1 ? 1 : static_cast<double>(n - 1);
  std::vector<std::string> points;
  for (size_t j = 0; j < n; ++j) {
    double x = 42 + static_cast<double>(j) * 896 / d;
    double y = 318 - (candles[j].Close - low) / (high - low) * 276;
    points.push_back(fmt::sprintf("%.1f,%.1f", x, y));
  }
  // The height comes from the indicators, not from the last candle, so ind should belong to the
  // same candles for the dot to end the line.
  double markerY = 318 - (ind.LatestPrice - low) / (high - low) * 276;
  std::string svg = R"SVG(<svg viewBox="0 0 980 360" role="img" aria-label="Price chart">)SVG";
  svg += R"SVG(<rect x="0" y="0" width="980" height="360" rx="18" fill="rgba(255,255,255,.035)"/>)SVG";
  svg += R"SVG(<line x1="42" y1="318" x2="938" y2="318" stroke="rgba(255,255,255,.16)"/>)SVG";
  svg += R"SVG(<line x1="42" y1="42" x2="42" y2="318" stroke="rgba(255,255,255,.16)"/>)SVG";
  svg += fmt::sprintf(R"SVG(<text x="48" y="34" fill="#9fb4ce" font-size="12">High %.2f</text>)SVG", high);
  svg += fmt::sprintf(R"SVG(<text x="48" y="342" fill="#9fb4ce" font-size="12">Low %.2f</text>)SVG", low);
  svg += R"SVG(<polyline fill="none" stroke="#67e8f9" stroke-width="4" stroke-linecap="round" stroke-linejoin="round" points=")SVG" +
         base::join(points, " ") + R"SVG("/>)SVG";
  svg += fmt::sprintf(R"SVG(<circle cx="938" cy="%.1f" r="5" fill="#a7f3d0"/>)SVG", markerY);
  svg += "</svg>";
  return svg;
}

std::string marketChartHTML(std::string_view symbol, std::string_view range, std::string_view interval,
                            const marketMeta& meta, const std::vector<marketCandle>& candles,
                            const marketIndicators& ind, const std::vector<marketScenario>& scenarios) {
  std::string sym = marketHTMLEscape(symbol);
  auto exchange = meta.find("exchangeName");
  std::string line = marketHTMLEscape(exchange == meta.end() ? "" : exchange->second) + " • " + marketHTMLEscape(range) +
                     " • " + marketHTMLEscape(interval);
  std::string rows;
  // The size is tested first because an unsigned subtraction would wrap for short lists. With 40
  // candles the table starts at index 28.
  size_t from = candles.size() > 12 ? candles.size() - 12 : 0;
  for (size_t i = from; i < candles.size(); ++i) {
    const auto& k = candles[i];
    rows += fmt::sprintf("<tr><td>%s</td><td>%.2f</td><td>%.2f</td><td>%.2f</td><td>%.2f</td></tr>",
                         marketHTMLEscape(utcDate(k.Date)), k.Open, k.High, k.Low, k.Close);
  }

  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>" + sym + " Market Analysis</title>\n<style>" + std::string(embedded::market::market_chart_css()) +
          "</style>\n</head>\n<body>\n<main>\n";
  page += "<section class=\"card header\"><div><div class=\"eyebrow\">" + line + "</div><h1>" + sym +
          " Market Analysis</h1><p class=\"notice\">" + marketHTMLEscape(ind.EducationalNotice) + "</p></div>";
  // The plus flag prints a sign on gains too; no change at all counts as positive and reads +0.00.
  page += fmt::sprintf("<div><div class=\"price\">%.2f</div><div class=\"change %s\">%+.2f (%+.2f%%)</div></div></section>\n",
                       ind.LatestPrice, ind.Change >= 0 ? "positive" : "negative", ind.Change, ind.ChangePercent);
  page += "<section class=\"metrics\">";
  page += metric("Bias", marketHTMLEscape(ind.Bias));
  page += metric("RSI 14", fmt::sprintf("%.1f", ind.RSI14));
  page += metric("SMA 20 / 50", fmt::sprintf("%.2f / %.2f", ind.SMA20, ind.SMA50));
  page += metric("Support / Resistance", fmt::sprintf("%.2f / %.2f", ind.Support, ind.Resistance));
  page += metric("Annual Volatility", fmt::sprintf("%.1f%%", ind.AnnualVolatility));
  page += metric("Confidence", marketHTMLEscape(ind.Confidence));
  page += "</section>\n";
  page += "<section class=\"card chart\">" + buildMarketSVG(candles, ind) + "</section>\n";
  // The button numbers are positions in the scenarios array, so they hold only while
  // buildMarketScenarios returns bullish, base, bearish in that order.
  page += "<section class=\"card\"><h2>Scenario Explorer</h2><div class=\"pills\">"
          "<button class=\"pill\" type=\"button\" onclick=\"showScenario(0)\">Bullish</button>"
          "<button class=\"pill\" type=\"button\" onclick=\"showScenario(1)\">Base</button>"
          "<button class=\"pill\" type=\"button\" onclick=\"showScenario(2)\">Bearish</button></div>"
          "<div id=\"scenario\"></div></section>\n";
  page += "<section class=\"card\"><h2>Recent candles</h2><table><thead><tr><th>Date</th><th>Open</th><th>High</th>"
          "<th>Low</th><th>Close</th></tr></thead><tbody>" +
          rows + "</tbody></table></section>\n";
  // HTML doesn't decode entities inside a script element, so the JSON goes in without
  // marketHTMLEscape.
  page += "</main>\n<script>\nvar scenarios = " + base::json::write(scenariosJSON(scenarios)) + ";\n" +
          std::string(embedded::market::market_chart_js()) + "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace velunor::tools
