/*
 * Recognizes text in an image with Leptonica and Tesseract and encodes the result for the helper's
 * output. recognizeImageFile() decodes the file, starts the engine with the languages
 * ocrLanguages() finds, and gathers words into lines; encodePayload() turns the page into JSON and
 * then Base64. screenAnswer() chains these for a fresh capture and shifts the boxes to desktop
 * coordinates in between. No engine is kept between calls: each recognition starts its own.
 */
#include "platform/ocr/ocr.hpp"

#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"

namespace velunor::platform {

const char* const kOcrEngineUnavailable =
    "Windows OCR engine unavailable. Install a Windows OCR language pack first.";

namespace {

// Lets unique_ptr own a Pix. pixDestroy() takes the pointer's address and nulls it, here just the
// local copy.
struct PixFree {
  void operator()(Pix* p) const {
    if (p) pixDestroy(&p);
  }
};

// Locale language (ISO 639-1, or language_REGION) to tesseract's data name.
const std::pair<const char*, const char*> kTessLanguages[] = {
    {"en", "eng"},     {"de", "deu"},     {"fr", "fra"},     {"es", "spa"},     {"it", "ita"},
    {"pt", "por"},     {"nl", "nld"},     {"pl", "pol"},     {"cs", "ces"},     {"sk", "slk"},
    {"sl", "slv"},     {"hr", "hrv"},     {"sr", "srp"},     {"hu", "hun"},     {"ro", "ron"},
    {"bg", "bul"},     {"ru", "rus"},     {"uk", "ukr"},     {"el", "ell"},     {"tr", "tur"},
    {"sv", "swe"},     {"da", "dan"},     {"nb", "nor"},     {"nn", "nor"},     {"no", "nor"},
    {"fi", "fin"},     {"et", "est"},     {"lv", "lav"},     {"lt", "lit"},     {"ca", "cat"},
    {"gl", "glg"},     {"eu", "eus"},     {"ga", "gle"},     {"cy", "cym"},     {"is", "isl"},
    {"ar", "ara"},     {"he", "heb"},     {"fa", "fas"},     {"hi", "hin"},     {"th", "tha"},
    {"vi", "vie"},     {"id", "ind"},     {"ms", "msa"},     {"ja", "jpn"},     {"ko", "kor"},
    {"zh_TW", "chi_tra"}, {"zh_HK", "chi_tra"}, {"zh", "chi_sim"},
};

// Looks for the language's .traineddata as a regular file, in TESSDATA_PREFIX itself and its
// tessdata folder, then in the usual system folders; the first hit is enough.
bool tessdataInstalled(const std::string& lang) {
  std::vector<std::string> dirs;
  if (auto prefix = lookupEnv("TESSDATA_PREFIX"); prefix && !prefix->empty()) {
    dirs.push_back(*prefix);
    dirs.push_back(*prefix + "/tessdata");
  }
  for (const char* d : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                        "/usr/share/tessdata"}) {
    dirs.emplace_back(d);
  }
  struct stat st{};
  for (const auto& d : dirs) {
    if (::stat((d + "/" + lang + ".traineddata").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

}  // namespace

std::string ocrLanguages(const std::function<bool(const std::string&)>& installedGiven) {
  auto installed = installedGiven ? installedGiven : tessdataInstalled;
  std::vector<std::string> locales;
  // The variables add up instead of overriding each other: LC_ALL=fr_CA.UTF-8 with LANG=de_AT
  // gives fra+deu+eng when both are installed.
  for (const auto& l : base::split(getEnv("LANGUAGE"), ":")) locales.push_back(l);
  for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) locales.push_back(getEnv(v));
  std::vector<std::string> langs;
  for (std::string loc : locales) {
    // "de_DE.UTF-8@euro" -> "de_DE"
    loc = loc.substr(0, loc.find_first_of(".@"));
    // C.UTF-8 has been cut to C by now and is skipped as well.
    if (loc.empty() || loc == "C" || loc == "POSIX") continue;
    for (const auto& [prefix, code] : kTessLanguages) {
      // The entry de matches de and de_AT, but not a longer word such as den. An entry with a
      // region matches only in full, so zh_TW takes chi_tra before the plain zh is reached, while
      // zh_CN falls through to zh and chi_sim.
      std::string_view p(prefix);
      bool match = loc == p || (base::startsWith(loc, p) && loc.size() > p.size() && loc[p.size()] == '_' &&
                                p.find('_') == std::string_view::npos);
      if (!match) continue;
      std::string c(code);
      // English is held back for the end, and a code met twice, as with de_DE and de_AT, is kept
      // once.
      if (c != "eng" && installed(c) && std::find(langs.begin(), langs.end(), c) == langs.end()) langs.push_back(c);
      break;
    }
  }
  langs.push_back("eng");
  return base::join(langs, "+");
}

base::Result<OcrPage> recognizeImageFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(base::errnoError("open image", path, errno));
  if (!S_ISREG(st.st_mode)) return base::fail("open image " + path + ": not a regular file", base::ErrorKind::InvalidArgument);
  // Silences Leptonica's own messages for the whole process; a failed read is reported through the
  // error below.
  setMsgSeverity(L_SEVERITY_NONE);
  std::unique_ptr<Pix, PixFree> pix(pixRead(path.c_str()));
  if (!pix) return base::fail("decode image " + path + ": not a readable image", base::ErrorKind::Parse);

  tesseract::TessBaseAPI api;
  // The user's languages first; English alone when their data cannot be loaded.
  if (api.Init(nullptr, ocrLanguages().c_str()) != 0 && api.Init(nullptr, "eng") != 0) {
    return base::fail(kOcrEngineUnavailable, base::ErrorKind::Unavailable);
  }
  // Screens hold scattered labels on light and dark parts: sparse text with local (Sauvola)
  // thresholds finds them where one page-wide threshold and page layout analysis find nothing.
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetVariable("thresholding_method", "2");
  // Screen text is about 10 pixels high, below what the recognizer reads well: pages of screen
  // size are read at twice their size and the boxes brought back.
  int scale = pixGetWidth(pix.get()) <= 2560 && pixGetHeight(pix.get()) <= 2560 ? 2 : 1;
  // A 1920 by 1080 page is read at 3840 by 2160; one 3840 wide is read as it is.
  std::unique_ptr<Pix, PixFree> scaled(scale > 1 ? pixScale(pix.get(), 2.0f, 2.0f) : nullptr);
  api.SetImage(scaled ? scaled.get() : pix.get());
  // Screens and renderings carry no resolution; tesseract would guess and say so.
  if (pixGetXRes(pix.get()) < 70) api.SetSourceResolution(96);
  if (api.Recognize(nullptr) != 0) return base::fail("recognize image " + path);

  OcrPage page;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  // No iterator means no text: the page stays empty and is still a success.
  if (it) {
    OcrLine line;
    // Closes the line being gathered and starts a new one; a line without words is dropped. Runs
    // at each new text line and once after the loop, for the last one.
    auto flush = [&] {
      if (!line.words.empty()) {
        std::vector<std::string> texts;
        for (auto& w : line.words) texts.push_back(w.text);
        line.text = base::join(texts, " ");
        page.lines.push_back(std::move(line));
      }
      line = OcrLine{};
    };
    do {
      // In a do-while, continue goes to the condition, so a skipped word still moves the iterator
      // on.
      if (it->Empty(tesseract::RIL_WORD)) continue;
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) flush();
      // The array is the caller's to delete.
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
      std::string word = text ? base::trim(text.get()) : "";
      if (word.empty()) continue;
      int l = 0, t = 0, r = 0, b = 0;
      if (!it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
      // Left and top round down, right and bottom round up, so the box still covers the word: at
      // scale 2, 81 to 121 becomes 40 to 61, width 21.
      int64_t x0 = l / scale, y0 = t / scale, x1 = (r + scale - 1) / scale, y1 = (b + scale - 1) / scale;
      line.words.push_back({base::toValidUtf8(word), x0, y0, x1 - x0, y1 - y0});
    } while (it->Next(tesseract::RIL_WORD));
    flush();
  }
  api.End();
  std::vector<std::string> texts;
  for (auto& l : page.lines) texts.push_back(l.text);
  page.text = base::join(texts, "\n");
  return page;
}

// Sizes stay as they are; lines hold no box of their own.
void offsetWords(OcrPage& page, int64_t dx, int64_t dy) {
  for (auto& line : page.lines) {
    for (auto& w : line.words) {
      w.x += dx;
      w.y += dy;
    }
  }
}

std::string encodePayload(const std::string& imagePath, const OcrPage& page, const DisplayMetrics* m) {
  // ordered_json writes members in the order they are added, so the geometry stands between text
  // and lines.
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["imagePath"] = imagePath;
  p["text"] = page.text;
  if (m) {
    p["screenWidth"] = m->screenWidth;
    p["screenHeight"] = m->screenHeight;
    p["virtualLeft"] = m->virtualLeft;
    p["virtualTop"] = m->virtualTop;
    p["virtualWidth"] = m->virtualWidth;
    p["virtualHeight"] = m->virtualHeight;
    p["cursorX"] = m->cursorX;
    p["cursorY"] = m->cursorY;
    p["screenshotWidth"] = m->screenshotWidth;
    p["screenshotHeight"] = m->screenshotHeight;
  }
  auto lines = nlohmann::ordered_json::array();
  for (auto& l : page.lines) {
    auto words = nlohmann::ordered_json::array();
    for (auto& w : l.words) {
      words.push_back({{"text", w.text}, {"x", w.x}, {"y", w.y}, {"width", w.width}, {"height", w.height}});
    }
    lines.push_back({{"text", l.text}, {"words", std::move(words)}});
  }
  p["lines"] = std::move(lines);
  return base::base64::encode(base::json::write(p, {.escapeHtml = false}));
}

base::Result<std::string> screenAnswer(DisplaySource& source) {
  auto shot = captureScreenToPrivateTemp(source);
  if (!shot) return std::unexpected(shot.error());
  auto page = recognizeImageFile(shot->path);
  if (!page) return std::unexpected(page.error());
  // The boxes are in pixels of the capture, which starts at the virtual screen's corner: with a
  // left edge of -1280, x 40 becomes -1240. The payload carries the same metrics the shift used.
  offsetWords(*page, shot->metrics.virtualLeft, shot->metrics.virtualTop);
  return encodePayload(shot->path, *page, &shot->metrics);
}

// The names and their order match the geometry members of encodePayload().
std::string metricsJson(const DisplayMetrics& m) {
  nlohmann::ordered_json j = {
      {"screenWidth", m.screenWidth},   {"screenHeight", m.screenHeight},
      {"virtualLeft", m.virtualLeft},   {"virtualTop", m.virtualTop},
      {"virtualWidth", m.virtualWidth}, {"virtualHeight", m.virtualHeight},
      {"cursorX", m.cursorX},           {"cursorY", m.cursorY},
      {"screenshotWidth", m.screenshotWidth}, {"screenshotHeight", m.screenshotHeight},
  };
  return base::json::write(j, {.escapeHtml = false});
}

}  // namespace velunor::platform
