/*
 * Reads text from an image file or from a fresh capture of the whole desktop with the Windows OCR
 * engine, and finds a phrase in what was read. Both script builders join the same PowerShell
 * fragments, which pass data through variables: $path leads to $result, then $lines, then
 * $payload, so their order matters. executeWindowsOCR runs such a script and turns its base64 line
 * into an ocrPayload, which findOCRMatch searches for a box to point at. Each script also carries
 * a helper step that states the same request as arguments.
 */
#include "app/tools/desktop/ocr.hpp"

#include <algorithm>

#include "app/tools/desktop/runner.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// PowerShell has no await for WinRT operations, so AwaitWinRT finds the generic one-argument
// AsTask by reflection, binds it to the result type and blocks until the task ends. The fragment
// has no trailing separator, so whoever appends to it must begin with "; ".
const char* kPrelude =
    "Add-Type -AssemblyName System.Runtime.WindowsRuntime; "
    "Add-Type -AssemblyName System.Drawing; "
    "Add-Type -AssemblyName System.Windows.Forms; "
    "function AwaitWinRT($operation, [Type]$resultType) { "
    "$asTask = [System.WindowsRuntimeSystemExtensions].GetMethods() | Where-Object { $_.Name -eq 'AsTask' -and "
    "$_.IsGenericMethod -and $_.GetParameters().Count -eq 1 } | Select-Object -First 1; "
    "if ($null -eq $asTask) { throw 'Unable to find Windows Runtime task bridge.' }; "
    "$task = $asTask.MakeGenericMethod($resultType).Invoke($null, @($operation)); "
    "$task.Wait(); return $task.Result }";

// Steps 1-4 of reading the file in $path into $result.
const char* kRecognize =
    "[void][Windows.Storage.StorageFile, Windows.Storage, ContentType = WindowsRuntime]; "
    "[void][Windows.Graphics.Imaging.BitmapDecoder, Windows.Graphics.Imaging, ContentType = WindowsRuntime]; "
    "[void][Windows.Media.Ocr.OcrEngine, Windows.Foundation, ContentType = WindowsRuntime]; "
    "$file = AwaitWinRT ([Windows.Storage.StorageFile]::GetFileFromPathAsync($path)) ([Windows.Storage.StorageFile]); "
    "$stream = AwaitWinRT ($file.OpenAsync([Windows.Storage.FileAccessMode]::Read)) "
    "([Windows.Storage.Streams.IRandomAccessStream]); "
    "$decoder = AwaitWinRT ([Windows.Graphics.Imaging.BitmapDecoder]::CreateAsync($stream)) "
    "([Windows.Graphics.Imaging.BitmapDecoder]); "
    "$bitmap = AwaitWinRT ($decoder.GetSoftwareBitmapAsync()) ([Windows.Graphics.Imaging.SoftwareBitmap]); "
    "$engine = [Windows.Media.Ocr.OcrEngine]::TryCreateFromUserProfileLanguages(); "
    "if ($null -eq $engine) { throw 'Windows OCR engine unavailable. Install a Windows OCR language pack first.' }; "
    "$result = AwaitWinRT ($engine.RecognizeAsync($bitmap)) ([Windows.Media.Ocr.OcrResult])";

// dx and dy are PowerShell text placed before each rounded coordinate, so they must be empty or
// end in an operator. Empty keeps image coordinates. With "$virtual.Left + " and a left edge of
// -1920, a word at 100.4 is reported at -1820.
std::string linesScript(const char* dx, const char* dy) {
  return std::string("$lines = @(); foreach ($line in $result.Lines) { $words = @(); foreach ($word in $line.Words) { "
                     "$rect = $word.BoundingRect; $words += [ordered]@{ text = $word.Text; x = ") +
         dx + "[int][Math]::Round($rect.X); y = " + dy +
         "[int][Math]::Round($rect.Y); width = [int][Math]::Round($rect.Width); height = "
         "[int][Math]::Round($rect.Height) } }; $lines += [ordered]@{ text = $line.Text; words = $words } }";
}

// Base64 over UTF-8 keeps recognized text intact whatever the console encoding is. The explicit
// depth is needed because ConvertTo-Json stops at 2 by default, and the words are nested deeper
// than that.
const char* kPrint =
    "$json = $payload | ConvertTo-Json -Compress -Depth 8; "
    "[Convert]::ToBase64String([System.Text.Encoding]::UTF8.GetBytes($json))";

// A missing or non-numeric member reads as 0, and a fraction is cut toward zero, so 12.9 becomes
// 12.
int64_t intMember(const OJson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return 0;
  if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
  if (it->is_number_unsigned()) return static_cast<int64_t>(it->get<uint64_t>());
  return it->get<int64_t>();
}

std::string textMember(const OJson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The centre uses integer division: x 10 with width 5 gives centerX 12.
OJson boxJson(const std::string& text, int64_t x, int64_t y, int64_t w, int64_t h) {
  OJson m = OJson::object();
  m["text"] = text;
  m["x"] = x;
  m["y"] = y;
  m["width"] = w;
  m["height"] = h;
  m["centerX"] = x + w / 2;
  m["centerY"] = y + h / 2;
  return m;
}

}  // namespace

// The path sits inside a single-quoted PowerShell string, so its quotes must be escaped. The
// payload has no screen fields, and they later parse as 0.
DesktopScript windowsOCRScriptForPath(const std::string& path) {
  std::string text = std::string(kPrelude) + "; $path = '" + escapePowerShellSingleQuoted(path) + "'; " + kRecognize +
                     "; " + linesScript("", "") +
                     "; $payload = [ordered]@{ imagePath = $path; text = $result.Text; lines = $lines }; " + kPrint;
  return {text, {step::Helper{step::Helper::Program::Ocr, {"read", path}, std::nullopt}}};
}

// The virtual screen spans all monitors, and its left or top is negative when one lies left of or
// above the primary. Pixel (0, 0) of the capture is that corner, so the offsets passed to
// linesScript turn word positions into screen coordinates. The bitmap is saved before recognition
// because the engine reads it back from $path, and the GUID keeps captures from sharing a name.
DesktopScript windowsScreenCaptureOCRScript() {
  std::string text =
      std::string(kPrelude) +
      "; $virtual = [System.Windows.Forms.SystemInformation]::VirtualScreen; "
      "$primary = [System.Windows.Forms.Screen]::PrimaryScreen.Bounds; "
      "$cursor = [System.Windows.Forms.Cursor]::Position; "
      "$bmp = New-Object System.Drawing.Bitmap $virtual.Width, $virtual.Height; "
      "$graphics = [System.Drawing.Graphics]::FromImage($bmp); "
      "$graphics.CopyFromScreen($virtual.Left, $virtual.Top, 0, 0, $bmp.Size); $graphics.Dispose(); "
      "$path = Join-Path $env:TEMP ('velunor-screen-ocr-' + [guid]::NewGuid().ToString() + '.png'); "
      "$bmp.Save($path, [System.Drawing.Imaging.ImageFormat]::Png); $bmp.Dispose(); " +
      kRecognize + "; " + linesScript("$virtual.Left + ", "$virtual.Top + ") +
      "; $payload = [ordered]@{ imagePath = $path; text = $result.Text; screenWidth = $primary.Width; "
      "screenHeight = $primary.Height; virtualLeft = $virtual.Left; virtualTop = $virtual.Top; "
      "virtualWidth = $virtual.Width; virtualHeight = $virtual.Height; cursorX = $cursor.X; cursorY = $cursor.Y; "
      "screenshotWidth = $virtual.Width; screenshotHeight = $virtual.Height; lines = $lines }; " +
      kPrint;
  return {text, {step::Helper{step::Helper::Program::Ocr, {"screen"}, std::nullopt}}};
}

// Only a root that is not an object is an error. Missing members become empty or 0, and lines or
// words that are not objects are skipped.
base::Result<ocrPayload> ocrPayloadFromJson(const OJson& j) {
  if (!j.is_object()) {
    return base::fail("parse OCR result: cannot read ocrPayload: expected object, got " + base::json::typeName(j),
                      base::ErrorKind::Parse);
  }
  ocrPayload p;
  p.ImagePath = textMember(j, "imagePath");
  p.Text = textMember(j, "text");
  p.ScreenWidth = intMember(j, "screenWidth");
  p.ScreenHeight = intMember(j, "screenHeight");
  p.VirtualLeft = intMember(j, "virtualLeft");
  p.VirtualTop = intMember(j, "virtualTop");
  p.VirtualWidth = intMember(j, "virtualWidth");
  p.VirtualHeight = intMember(j, "virtualHeight");
  p.CursorX = intMember(j, "cursorX");
  p.CursorY = intMember(j, "cursorY");
  p.ScreenshotWidth = intMember(j, "screenshotWidth");
  p.ScreenshotHeight = intMember(j, "screenshotHeight");
  if (auto it = j.find("lines"); it != j.end() && it->is_array()) {
    for (auto& l : *it) {
      if (!l.is_object()) continue;
      ocrLine line{textMember(l, "text"), {}};
      if (auto w = l.find("words"); w != l.end() && w->is_array()) {
        for (auto& wd : *w) {
          if (!wd.is_object()) continue;
          line.Words.push_back({textMember(wd, "text"), intMember(wd, "x"), intMember(wd, "y"), intMember(wd, "width"),
                                intMember(wd, "height")});
        }
      }
      p.Lines.push_back(std::move(line));
    }
  }
  return p;
}

base::Result<ocrPayload> executeWindowsOCR(const base::Context& ctx, const DesktopScript& script) {
  auto out = runDesktopPowerShellOutput(ctx, script);
  if (!out) return std::unexpected(out.error());
  // Only the last output line holds the payload, so anything printed before it is dropped.
  // Trimming first matters: a trailing newline would otherwise leave an empty last line. The view
  // points into *out, which has to outlive it.
  std::string_view text = base::trimSpace(*out);
  if (auto nl = text.rfind('\n'); nl != std::string_view::npos) text = text.substr(nl + 1);
  text = base::trimSpace(text);
  auto bytes = base::base64::decode(text);
  if (!bytes) return base::fail(bytes.error().wrap("decode OCR result"));
  auto j = base::json::parseOrdered(*bytes);
  if (!j) return base::fail(j.error().wrap("parse OCR result"));
  return ocrPayloadFromJson(*j);
}

OJson ocrWordJson(const ocrWord& w) {
  OJson m = OJson::object();
  m["text"] = w.Text;
  m["x"] = w.X;
  m["y"] = w.Y;
  m["width"] = w.Width;
  m["height"] = w.Height;
  return m;
}

OJson ocrLinesJson(const std::vector<ocrLine>& lines) {
  OJson out = OJson::array();
  for (auto& l : lines) {
    OJson words = OJson::array();
    for (auto& w : l.Words) words.push_back(ocrWordJson(w));
    OJson line = OJson::object();
    line["text"] = l.Text;
    line["words"] = std::move(words);
    out.push_back(std::move(line));
  }
  return out;
}

// Returns the first line, in payload order, that contains the trimmed query regardless of case. A
// blank query matches nothing, and a phrase that runs over two lines is not found.
std::optional<OJson> findOCRMatch(std::string_view query, const ocrPayload& payload) {
  std::string q = base::toLowerUnicode(base::trimSpace(query));
  if (q.empty()) return std::nullopt;
  for (auto& line : payload.Lines) {
    // The words as one text, each word's span in it, so the match is the words it covers.
    std::string joined;
    // Half-open byte ranges in joined: "Save As" gives [0, 4) and [5, 7). They are measured on the
    // lowered text, because lowering can change a word's byte length.
    std::vector<std::pair<size_t, size_t>> spans;
    for (auto& w : line.Words) {
      if (!joined.empty()) joined += ' ';
      std::string lower = base::toLowerUnicode(w.Text);
      spans.emplace_back(joined.size(), joined.size() + lower.size());
      joined += lower;
    }
    if (size_t at = joined.find(q); !line.Words.empty() && at != std::string::npos) {
      std::vector<const ocrWord*> hit;
      for (size_t k = 0; k < spans.size(); ++k) {
        // Keeps words that overlap the match. "ve as" covers [2, 7) and takes both words of "Save
        // As"; "as" covers [5, 7) and takes only the second. The query is trimmed and not empty,
        // so it cannot match a separator alone, and hit has at least one word.
        if (spans[k].first < at + q.size() && spans[k].second > at) hit.push_back(&line.Words[k]);
      }
      if (hit.size() == 1) {
        const ocrWord& w = *hit[0];
        OJson m = boxJson(w.Text, w.X, w.Y, w.Width, w.Height);
        if (line.Words.size() > 1) m["line"] = line.Text;
        return m;
      }
      // Grows one box around the hit words: x 10 width 30 and x 45 width 20 give x 10, width 55
      // and centerX 37.
      int64_t x0 = hit[0]->X, y0 = hit[0]->Y, x1 = x0 + hit[0]->Width, y1 = y0 + hit[0]->Height;
      std::vector<std::string> texts;
      OJson words = OJson::array();
      for (const ocrWord* w : hit) {
        x0 = std::min(x0, w->X);
        y0 = std::min(y0, w->Y);
        x1 = std::max(x1, w->X + w->Width);
        y1 = std::max(y1, w->Y + w->Height);
        texts.push_back(w->Text);
        words.push_back(ocrWordJson(*w));
      }
      OJson m = boxJson(base::join(texts, " "), x0, y0, x1 - x0, y1 - y0);
      m["words"] = std::move(words);
      // The full line is added as context only when the match leaves some of its words out.
      if (hit.size() < line.Words.size()) m["line"] = line.Text;
      return m;
    }
    // Reached, for instance, when the line reads "foobar" but its words are "foo" and "bar", which
    // join with a space.
    if (base::contains(base::toLowerUnicode(line.Text), q)) {
      // The line's text holds it but its words do not (or it has none): the line is all we know.
      if (line.Words.empty()) {
        // Without words there is no position, so this match has text alone and callers must allow
        // for a missing centerX.
        OJson m = OJson::object();
        m["text"] = line.Text;
        return m;
      }
      // Starts from the first word and not from zero, which would stretch the box to the origin.
      int64_t x0 = line.Words[0].X, y0 = line.Words[0].Y;
      int64_t x1 = x0 + line.Words[0].Width, y1 = y0 + line.Words[0].Height;
      for (auto& w : line.Words) {
        x0 = std::min(x0, w.X);
        y0 = std::min(y0, w.Y);
        x1 = std::max(x1, w.X + w.Width);
        y1 = std::max(y1, w.Y + w.Height);
      }
      OJson m = boxJson(line.Text, x0, y0, x1 - x0, y1 - y0);
      OJson words = OJson::array();
      for (auto& w : line.Words) words.push_back(ocrWordJson(w));
      m["words"] = std::move(words);
      return m;
    }
  }
  return std::nullopt;
}

}  // namespace velunor::tools
