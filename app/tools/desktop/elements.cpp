/*
 * Turns a search text into something on the desktop that can be clicked. A detection call builds a
 * script together with an equivalent JSON request for a helper program, runs it, and decodes the
 * Base64 JSON on its last output line into element objects with click centres. Ranking and the OCR
 * additions work on those objects: one scores them against normalised filters, the other appends
 * screen text when the accessibility walk left room. Clicks are retried with pauses that go
 * through a shared hook guarded by a mutex, so that tests can replace the waiting.
 */
#include "app/tools/desktop/elements.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "app/tools/desktop/runner.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Zero and negative counts become 1 and large ones 25, so a caller can't ask for an empty or an
// unbounded walk.
int64_t clampCount(int64_t n) { return std::clamp<int64_t>(n, 1, 25); }

// An absent member and one of another type both read as "", so scoring doesn't have to check the
// types of JSON that comes from outside.
std::string stringOf(const OJson& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_string() ? it->get<std::string>() : "";
}

// A member printed as text ("%v"), trimmed and lower-cased, for the duplicate tests.
std::string printedLower(const OJson& e, const char* key) {
  auto it = e.find(key);
  // An absent member prints as "<nil>", so two elements that both lack it compare equal. A caller
  // that doesn't want this tests contains() first, as appendDesktopOCRMatches does.
  std::string v = it == e.end() ? "<nil>" : base::json::valueText(*it);
  return base::toLowerUnicode(base::trimSpace(v));
}

// Guards gPause, which is empty unless a ScopedDesktopPause is alive; an empty hook means a real
// wait.
std::mutex gPauseMu;
std::function<base::Result<>(const base::Context&, int64_t)> gPause;

// ASCII letters and digits are word characters, and so is any rune beyond ASCII except U+2000 to
// U+206F, the no-break space and the ideographic space. An underscore or hyphen therefore ends a
// word, while "名" directly before "name" continues one. Either end of the text counts as no word
// rune.
bool isWordRune(std::string_view s, size_t at, bool before) {
  // The rune that ends at `at` (before) or starts there.
  if (before) {
    if (at == 0) return false;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. With "名name" and at =
    // 3, start goes from 2 to 0 and the whole rune is decoded.
    size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [r, n] = base::decodeRune(s, start);
    (void)n;
    return r < 0x80 ? std::isalnum(static_cast<int>(r)) != 0 : !(r >= 0x2000 && r <= 0x206F) && r != 0xA0 && r != 0x3000;
  }
  if (at >= s.size()) return false;
  auto [r, n] = base::decodeRune(s, at);
  (void)n;
  return r < 0x80 ? std::isalnum(static_cast<int>(r)) != 0 : !(r >= 0x2000 && r <= 0x206F) && r != 0xA0 && r != 0x3000;
}

}  // namespace

// Gives the same search in two forms, script text and a helper request, and both have to change
// together. An empty filter matches everything, because the script tests each filter for being
// non-empty before it applies it.
DesktopScript desktopElementDetectionScript(std::string_view query, std::string_view windowTitle,
                                            std::string_view controlType, int64_t maxResults) {
  int64_t limit = clampCount(maxResults);
  // Doubled braces are fmt's escape for literal ones. The walk skips untitled windows, boxes
  // without area and elements whose properties throw, and leaves both loops once the count is
  // reached. A single record is printed as a bare object and several as an array, which is why
  // elementsFromAnswer takes both shapes. The filters sit in single-quoted literals, where an
  // apostrophe must be doubled: "it's" becomes 'it''s'.
  std::string text = fmt::format(
      "Add-Type -AssemblyName UIAutomationClient; Add-Type -AssemblyName UIAutomationTypes; "
      "$query = '{}'.ToLowerInvariant(); $windowFilter = '{}'.ToLowerInvariant(); "
      "$controlFilter = '{}'.ToLowerInvariant(); $maxResults = {}; "
      "$records = New-Object System.Collections.ArrayList; "
      "$root = [System.Windows.Automation.AutomationElement]::RootElement; "
      "$windows = $root.FindAll([System.Windows.Automation.TreeScope]::Children, "
      "[System.Windows.Automation.Condition]::TrueCondition); "
      "foreach ($window in $windows) {{ try {{ $title = [string]$window.Current.Name; "
      "if ([string]::IsNullOrWhiteSpace($title)) {{ continue }}; "
      "if ($windowFilter -and -not $title.ToLowerInvariant().Contains($windowFilter)) {{ continue }}; "
      "$elements = $window.FindAll([System.Windows.Automation.TreeScope]::Subtree, "
      "[System.Windows.Automation.Condition]::TrueCondition); "
      "foreach ($element in $elements) {{ try {{ $current = $element.Current; $name = [string]$current.Name; "
      "$automationId = [string]$current.AutomationId; $className = [string]$current.ClassName; $controlType = ''; "
      "if ($null -ne $current.ControlType) {{ $controlType = [string]$current.ControlType.ProgrammaticName }}; "
      "$haystack = ($name + ' ' + $automationId + ' ' + $className + ' ' + $controlType).ToLowerInvariant(); "
      "if ($query -and -not $haystack.Contains($query)) {{ continue }}; "
      "if ($controlFilter -and -not $controlType.ToLowerInvariant().Contains($controlFilter)) {{ continue }}; "
      "$rect = $current.BoundingRectangle; if ($rect.Width -le 0 -or $rect.Height -le 0) {{ continue }}; "
      "[void]$records.Add([ordered]@{{ windowTitle = $title; name = $name; automationId = $automationId; "
      "className = $className; controlType = $controlType; x = [int][Math]::Round($rect.X); "
      "y = [int][Math]::Round($rect.Y); width = [int][Math]::Round($rect.Width); "
      "height = [int][Math]::Round($rect.Height); enabled = [bool]$current.IsEnabled; "
      "offscreen = [bool]$current.IsOffscreen }}) }} catch {{ continue }}; "
      "if ($records.Count -ge $maxResults) {{ break }} }} }} catch {{ continue }}; "
      "if ($records.Count -ge $maxResults) {{ break }} }}; "
      "if ($records.Count -eq 0) {{ $json = '[]' }} elseif ($records.Count -eq 1) {{ $json = $records[0] | "
      "ConvertTo-Json -Compress -Depth 6 }} else {{ $json = ConvertTo-Json -InputObject @($records) -Compress "
      "-Depth 6 }}; [Convert]::ToBase64String([System.Text.Encoding]::UTF8.GetBytes($json))",
      escapePowerShellSingleQuoted(query), escapePowerShellSingleQuoted(windowTitle),
      escapePowerShellSingleQuoted(controlType), limit);
  // The request carries the filters as given, since JSON writing does its own quoting, but the
  // count already clamped.
  OJson request = {{"query", std::string(query)},
                   {"windowTitle", std::string(windowTitle)},
                   {"controlType", std::string(controlType)},
                   {"maxResults", limit}};
  return {text, {step::Helper{step::Helper::Program::Elements, {}, base::json::write(request, {.escapeHtml = false})}}};
}

// A lone object is a list of one. Array entries that aren't objects are dropped, and any other
// JSON value gives an empty list.
std::vector<OJson> elementsFromAnswer(const OJson& answer) {
  std::vector<OJson> out;
  if (answer.is_object()) {
    out.push_back(answer);
  } else if (answer.is_array()) {
    for (auto& e : answer)
      if (e.is_object()) out.push_back(e);
  }
  // Centres are added here so that the general detection and the focused-element lookup both
  // return elements that can be clicked.
  for (auto& e : out) addElementCenters(e);
  return out;
}

// Keeps the stage with the error, so a caller can tell a walk that failed from an answer that
// couldn't be read.
std::expected<std::vector<OJson>, DetectionFailure> detectDesktopElementsDetailed(const base::Context& ctx,
                                                                                  std::string_view query,
                                                                                  std::string_view windowTitle,
                                                                                  std::string_view controlType,
                                                                                  int64_t maxResults) {
  auto out = runDesktopPowerShellOutput(ctx, desktopElementDetectionScript(query, windowTitle, controlType, maxResults));
  if (!out) return std::unexpected(DetectionFailure{DetectionFailure::Stage::Run, out.error()});
  std::string text = base::trim(*out);
  // A run that printed nothing counts as a success without elements; the empty text would
  // otherwise go to the decoder.
  if (text.empty()) text = "W10=";
  auto lines = base::split(text, "\n");
  // Only the last line is the answer, so anything printed before it is ignored. The text was
  // trimmed first, so a trailing newline can't make that line blank.
  std::string last = base::trim(lines.back());
  auto bytes = base::base64::decode(last);
  if (!bytes) {
    return std::unexpected(
        DetectionFailure{DetectionFailure::Stage::Decode, bytes.error().wrap("decode element detection response")});
  }
  auto j = base::json::parseOrdered(*bytes);
  if (!j) {
    return std::unexpected(
        DetectionFailure{DetectionFailure::Stage::Parse, j.error().wrap("parse element detection response")});
  }
  return elementsFromAnswer(*j);
}

// This text doesn't pass through fmt, so its braces are single. $json stays '[]' when nothing has
// the focus, and "editable" is true only for an element that offers the value pattern and isn't
// read-only. The window title is left empty.
DesktopScript desktopFocusedElementScript() {
  std::string text =
      "Add-Type -AssemblyName UIAutomationClient; Add-Type -AssemblyName UIAutomationTypes; "
      "$element = [System.Windows.Automation.AutomationElement]::FocusedElement; $json = '[]'; "
      "if ($null -ne $element) { $current = $element.Current; $rect = $current.BoundingRectangle; "
      "$editable = $false; $pattern = $null; "
      "if ($element.TryGetCurrentPattern([System.Windows.Automation.ValuePattern]::Pattern, [ref]$pattern)) "
      "{ $editable = -not $pattern.Current.IsReadOnly }; "
      "$json = [ordered]@{ windowTitle = ''; name = [string]$current.Name; automationId = [string]$current.AutomationId; "
      "className = [string]$current.ClassName; controlType = [string]$current.ControlType.ProgrammaticName; "
      "x = [int][Math]::Round($rect.X); y = [int][Math]::Round($rect.Y); width = [int][Math]::Round($rect.Width); "
      "height = [int][Math]::Round($rect.Height); enabled = [bool]$current.IsEnabled; "
      "offscreen = [bool]$current.IsOffscreen; editable = $editable } | ConvertTo-Json -Compress -Depth 6 }; "
      "[Convert]::ToBase64String([System.Text.Encoding]::UTF8.GetBytes($json))";
  // The "focused" member distinguishes this request from the filter request that goes to the same
  // helper program.
  return {text, {step::Helper{step::Helper::Program::Elements, {}, R"({"focused":true})"}}};
}

// No focus is not an error: both silent output and an answer without an object give nullopt. Only
// a failed run, bad Base64 or bad JSON fails.
base::Result<std::optional<OJson>> detectFocusedDesktopElement(const base::Context& ctx) {
  auto out = runDesktopPowerShellOutput(ctx, desktopFocusedElementScript());
  if (!out) return base::fail(out.error());
  std::string text = base::trim(*out);
  if (text.empty()) return std::optional<OJson>{};
  auto bytes = base::base64::decode(base::trim(base::split(text, "\n").back()));
  if (!bytes) return base::fail(bytes.error().wrap("decode focused element"));
  auto j = base::json::parseOrdered(*bytes);
  if (!j) return base::fail(j.error().wrap("parse focused element"));
  auto found = elementsFromAnswer(*j);
  if (found.empty()) return std::optional<OJson>{};
  return std::optional<OJson>{found.front()};
}

// For callers that need only the error: the failure stage is dropped.
base::Result<std::vector<OJson>> detectDesktopElements(const base::Context& ctx, std::string_view query,
                                                       std::string_view windowTitle, std::string_view controlType,
                                                       int64_t maxResults) {
  auto r = detectDesktopElementsDetailed(ctx, query, windowTitle, controlType, maxResults);
  if (!r) return base::fail(r.error().error);
  return std::move(*r);
}

std::optional<int64_t> intFromElementValue(const OJson& v) {
  // nlohmann's is_number_integer() is also true for unsigned numbers, so those are excluded here
  // and saturated below instead of wrapping to negative values.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Only NaN differs from itself; it has no integer value and counts as absent.
    if (d != d) return std::nullopt;
    // The constant is 2^63, one past INT64_MAX. Converting a double outside the int64 range is
    // undefined behaviour, so both ends are saturated before the cast.
    if (d >= 9.2233720368547758e18) return INT64_MAX;
    if (d <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

// Writes the centre and the click point, or nothing at all unless all four box members are
// numbers. For x 10, y 20.7, width 5 and height 9 the fractions are cut first, which gives 10 + 2
// = 12 and 20 + 4 = 24.
void addElementCenters(OJson& e) {
  if (!e.is_object()) return;
  auto get = [&](const char* k) -> std::optional<int64_t> {
    auto it = e.find(k);
    return it == e.end() ? std::nullopt : intFromElementValue(*it);
  };
  auto x = get("x"), y = get("y"), w = get("width"), h = get("height");
  if (!x || !y || !w || !h) return;
  int64_t cx = *x + *w / 2, cy = *y + *h / 2;
  e["centerX"] = cx;
  e["centerY"] = cy;
  e["clickX"] = cx;
  e["clickY"] = cy;
}

// Brings element texts and queries to one form, so "File_Name-x.y" and "file name x y" compare
// equal. The replaced characters are ASCII, which never occurs inside a multi-byte UTF-8 sequence,
// so going byte by byte is enough.
std::string normalizeDesktopElementSearchText(std::string_view text) {
  std::string s = base::toLowerUnicode(base::trimSpace(text));
  for (char& c : s) {
    if (c == '_' || c == '-' || c == '.' || c == ':' || c == '/' || c == '\\') c = ' ';
  }
  std::vector<std::string> parts;
  for (auto f : base::fields(s)) parts.emplace_back(f);
  return base::join(parts, " ");
}

// The three filters must already be normalised, as chooseBestDesktopElement does; the element's
// own texts are normalised here. An empty filter adds and subtracts nothing. The result has no
// lower bound, since the length penalty can exceed the bonuses.
int64_t desktopElementScore(const OJson& element, std::string_view query, std::string_view windowTitle,
                            std::string_view controlType) {
  std::string name = normalizeDesktopElementSearchText(stringOf(element, "name"));
  std::string id = normalizeDesktopElementSearchText(stringOf(element, "automationId"));
  std::string cls = normalizeDesktopElementSearchText(stringOf(element, "className"));
  std::string type = normalizeDesktopElementSearchText(stringOf(element, "controlType"));
  std::string title = normalizeDesktopElementSearchText(stringOf(element, "windowTitle"));
  // The window title is left out, so it counts only through its own filter. An empty text in the
  // middle still leaves its blanks, which count towards the length below.
  std::string joined = std::string(base::trimSpace(name + " " + id + " " + cls + " " + type));
  int64_t score = 0;
  auto off = element.find("offscreen");
  // The two flags treat missing data differently: an element is taken as visible unless
  // "offscreen" is true, but as enabled only if "enabled" is the boolean true.
  if (off == element.end() || !(off->is_boolean() && off->get<bool>())) score += 50;
  auto en = element.find("enabled");
  if (en != element.end() && en->is_boolean() && en->get<bool>()) score += 40;
  if (!query.empty()) {
    if (joined == query) score += 120;
    if (name.starts_with(query) || id.starts_with(query)) score += 80;
    if (base::contains(joined, query)) score += 45;
    // Each byte beyond the query costs a point, so among several matches the tightest wins: "Save"
    // beats "Save As" for the query "save".
    int64_t extra = static_cast<int64_t>(joined.size()) - static_cast<int64_t>(query.size());
    if (extra > 0) score -= extra;
  }
  if (!controlType.empty() && base::contains(type, controlType)) score += 35;
  if (!windowTitle.empty() && base::contains(title, windowTitle)) score += 20;
  auto w = element.contains("width") ? intFromElementValue(element["width"]) : std::nullopt;
  auto h = element.contains("height") ? intFromElementValue(element["height"]) : std::nullopt;
  if (w && h) {
    // Saturating: boxes come from outside.
    __int128 area = static_cast<__int128>(*w) * *h;
    // Favours boxes of a plausible control size: 10 by 10 is too small, 100 by 100 gets the bonus
    // and 1000 by 1000 is too large. The product of two int64 values fits in 128 bits.
    if (area >= 120 && area <= 300000) score += 10;
  }
  return score;
}

// Normalises the filters once and ranks index pairs rather than the elements, so the caller's list
// keeps its order.
std::optional<OJson> chooseBestDesktopElement(const std::vector<OJson>& elements, std::string_view query,
                                              std::string_view windowTitle, std::string_view controlType) {
  if (elements.empty()) return std::nullopt;
  std::string q = normalizeDesktopElementSearchText(query);
  std::string w = normalizeDesktopElementSearchText(windowTitle);
  std::string c = normalizeDesktopElementSearchText(controlType);
  std::vector<std::pair<int64_t, size_t>> ranked;
  for (size_t i = 0; i < elements.size(); ++i) ranked.push_back({desktopElementScore(elements[i], q, w, c), i});
  // The sort must be stable: on equal scores the element listed first wins.
  std::stable_sort(ranked.begin(), ranked.end(), [](auto& a, auto& b) { return a.first > b.first; });
  return elements[ranked.front().second];
}

base::Result<> desktopPause(const base::Context& ctx, int64_t ms) {
  std::function<base::Result<>(const base::Context&, int64_t)> pause;
  {
    // The hook is copied under the lock and called outside it, so a long pause doesn't block
    // another thread that pauses or swaps the hook.
    std::lock_guard lk(gPauseMu);
    pause = gPause;
  }
  if (pause) return pause(ctx, ms);
  // waitFor reports true when the context ended before the time was up; the context's error is
  // then the result.
  if (ctx.waitFor(std::chrono::milliseconds(ms))) return base::fail(*ctx.err());
  return {};
}

// Installs the hook for the whole process and keeps the one before it. Nested instances must end
// in reverse order, or an older hook would be put back over a newer one.
ScopedDesktopPause::ScopedDesktopPause(std::function<base::Result<>(const base::Context&, int64_t)> pause) {
  std::lock_guard lk(gPauseMu);
  previous_ = std::exchange(gPause, std::move(pause));
}
ScopedDesktopPause::~ScopedDesktopPause() {
  std::lock_guard lk(gPauseMu);
  gPause = std::move(previous_);
}

// Each attempt sends all the clicks again. If the pause between attempts fails, for instance
// because the context was cancelled, its error is returned at once in place of the click's;
// otherwise the last attempt's error is.
base::Result<> runDesktopClickWithRetry(const base::Context& ctx, int64_t x, int64_t y, int clicks) {
  base::Result<> last;
  for (int attempt = 0; attempt < 3; ++attempt) {
    last = runDesktopPowerShell(ctx, desktopClickScript(x, y, kLeftDown, kLeftUp, clicks));
    if (last) return {};
    if (attempt < 2) {
      if (auto waited = desktopPause(ctx, attempt == 0 ? 120 : 240); !waited) return waited;
    }
  }
  return last;
}

// True when a phrase occurs as whole words: "Zip-code" matches through "zip", but "Rename"
// doesn't, because the "name" in it follows a letter.
bool isLikelyFormFieldQuery(std::string_view text) {
  static const char* const kPhrases[] = {
      "name",    "full name", "first name", "last name", "email",   "email address", "mobile",       "mobile number",
      "phone",   "phone number", "telephone", "address", "postcode", "zip",          "zip code",     "city",
      "town",    "country",   "company",    "organisation", "organization", "password", "confirm password"};
  std::string q = base::toLowerUnicode(base::trimSpace(text));
  if (q.empty()) return false;
  for (const char* phrase : kPhrases) {
    std::string_view p(phrase);
    // The search goes on one byte after a rejected hit, so "rename name" is still found through
    // its second "name".
    for (size_t at = q.find(p); at != std::string::npos; at = q.find(p, at + 1)) {
      if (!isWordRune(q, at, true) && !isWordRune(q, at + p.size(), false)) return true;
    }
  }
  return false;
}

// The union of the word boxes, leaving out words without area; nullopt when no word has one. Words
// at x 10 to 30 and x 40 to 45 give x 10 and width 35.
std::optional<Box> ocrLineBounds(const ocrLine& line) {
  std::optional<Box> box;
  // The right and bottom edges are kept apart from the box, because its width and height depend on
  // a left and top edge that can still move.
  int64_t x1 = 0, y1 = 0;
  for (auto& w : line.Words) {
    if (w.Width <= 0 || w.Height <= 0) continue;
    if (!box) {
      box = Box{w.X, w.Y, 0, 0};
      x1 = w.X + w.Width;
      y1 = w.Y + w.Height;
    } else {
      box->x = std::min(box->x, w.X);
      box->y = std::min(box->y, w.Y);
      x1 = std::max(x1, w.X + w.Width);
      y1 = std::max(y1, w.Y + w.Height);
    }
  }
  if (box) {
    box->width = x1 - box->x;
    box->height = y1 - box->y;
  }
  return box;
}

// Guesses that an input field lies to the right of its label. A 40 by 12 label at (100,200) gives
// a 220 by 34 box at (162,194), with its centre at (272,211).
std::optional<OJson> buildOCRInputGuessEntry(std::string_view label, int64_t x, int64_t y, int64_t width,
                                             int64_t height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  OJson e = OJson::object();
  e["windowTitle"] = "";
  e["name"] = std::string(label) + " input";
  e["text"] = std::string(label);
  e["label"] = std::string(label);
  e["automationId"] = "";
  e["className"] = "ocr-input-guess";
  e["controlType"] = "edit";
  e["source"] = "ocr_input_guess";
  e["x"] = x + width + 22;
  // Raised by 6 to centre the taller field on its label, unless that would go above 0; the label's
  // own y is then used.
  e["y"] = y - 6 < 0 ? y : y - 6;
  e["width"] = std::clamp<int64_t>(3 * width, 220, 420);
  e["height"] = std::clamp<int64_t>(height + 14, 34, 56);
  e["enabled"] = true;
  e["offscreen"] = false;
  addElementCenters(e);
  return e;
}

// Two elements are the same if name and control type agree, or if they share the top-left corner
// whatever they are called.
bool desktopElementExists(const std::vector<OJson>& elements, const OJson& candidate) {
  std::string name = printedLower(candidate, "name"), type = printedLower(candidate, "controlType");
  auto cx = candidate.contains("x") ? intFromElementValue(candidate["x"]) : std::nullopt;
  auto cy = candidate.contains("y") ? intFromElementValue(candidate["y"]) : std::nullopt;
  for (auto& e : elements) {
    if (printedLower(e, "name") == name && printedLower(e, "controlType") == type) return true;
    // Corners are compared only when both are numeric, so two elements without coordinates don't
    // match on that ground.
    if (cx && cy) {
      auto ex = e.contains("x") ? intFromElementValue(e["x"]) : std::nullopt;
      auto ey = e.contains("y") ? intFromElementValue(e["y"]) : std::nullopt;
      if (ex && ey && *ex == *cx && *ey == *cy) return true;
    }
  }
  return false;
}

// Adds screen lines that contain the query, up to the limit. OCR is only a supplement: if it
// fails, the elements come back as they were.
std::vector<OJson> appendDesktopOCRMatches(const base::Context& ctx, std::vector<OJson> elements,
                                           std::string_view query, size_t limit) {
  std::string q = base::trim(query);
  // An empty query would match every line, and a full list has no room, so the screen capture is
  // spared in both cases.
  if (q.empty() || elements.size() >= limit) return elements;
  auto payload = executeWindowsOCR(ctx, windowsScreenCaptureOCRScript());
  if (!payload) return elements;
  std::string lq = base::toLowerUnicode(q);
  bool formField = isLikelyFormFieldQuery(q);
  for (auto& line : payload->Lines) {
    std::string text = base::trim(line.Text);
    std::string lower = base::toLowerUnicode(text);
    if (text.empty() || !base::contains(lower, lq)) continue;
    auto box = ocrLineBounds(line);
    if (!box) continue;
    // The list also holds the entries added by this loop, so a line that appears twice on the
    // screen is added once.
    bool repeated = std::any_of(elements.begin(), elements.end(), [&](const OJson& e) {
      return (e.contains("name") && printedLower(e, "name") == lower) ||
             (e.contains("text") && printedLower(e, "text") == lower);
    });
    if (repeated) continue;
    OJson entry = OJson::object();
    entry["windowTitle"] = "";
    entry["name"] = text;
    entry["text"] = text;
    entry["automationId"] = "";
    entry["className"] = "ocr-match";
    entry["controlType"] = "ocr_text";
    entry["source"] = "ocr";
    entry["x"] = box->x;
    entry["y"] = box->y;
    entry["width"] = box->width;
    entry["height"] = box->height;
    entry["enabled"] = true;
    entry["offscreen"] = false;
    addElementCenters(entry);
    elements.push_back(std::move(entry));
    // The line just added may have taken the last place, so the limit is tested again before the
    // guess. Whether a guess is made depends on the query, not on the line's text.
    if (formField && elements.size() < limit) {
      auto guess = buildOCRInputGuessEntry(text, box->x, box->y, box->width, box->height);
      if (guess && !desktopElementExists(elements, *guess)) elements.push_back(std::move(*guess));
    }
    if (elements.size() >= limit) break;
  }
  return elements;
}

}  // namespace velunor::tools
