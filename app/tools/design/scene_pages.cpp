/*
 * Builds complete HTML pages as strings for the 3D tools: a studio page about one session, a scene
 * page around an image, and a walkthrough page with camera controls. Each page is joined from a
 * shared head, embedded CSS and a body filled with escaped text. The scene builder decides between
 * scene and walkthrough, so callers can use it for both. The text helpers tidy labels and leave
 * out overlay text that repeats what the template already says. Nothing is written to disk here;
 * the caller gets the page as the return value.
 */
#include "app/tools/design/scene_pages.hpp"

#include <fmt/format.h>

#include "app/tools/design/embedded_text.hpp"
#include "app/tools/editor_files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// A raw string, because the family names need their double quotes in the CSS. It fills the
// placeholder in each of the three style sheets.
constexpr const char* kFontStack = R"("Segoe UI", Inter, Roboto, "Helvetica Neue", Arial, sans-serif)";

// Kept short because nearly every value put into the markup passes through it, in element text and
// in attribute values alike.
std::string e(std::string_view s) { return escape3DHTML(s); }

// Defines the theme's colours as CSS variables, which the style sheet placed after it can refer
// to. The doubled braces come out as single ones.
std::string rootColours(std::string_view style, const velunor3DSceneTemplate& t) {
  auto c = threeDThemeTokens(style, t);
  return fmt::format(":root{{--accent:{};--accent-soft:{};--bg-a:{};--bg-b:{};}}", c.accent, c.accentSoft, c.bgA,
                     c.bgB);
}

// A blank path gives an empty URL, and the page builders take that as the sign that there is no
// image.
std::string imageURL(std::string_view imagePath) {
  return base::trim(imagePath).empty() ? std::string() : fileURL(imagePath);
}

// The title is escaped, but the css is inserted as it stands, so it must be finished CSS. The
// result ends after the head element, and the caller adds the body.
std::string head(std::string_view title, std::string_view css) {
  return fmt::format(
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>{}</title>\n<style>\n{}\n"
      "</style>\n</head>\n",
      e(title), css);
}

}  // namespace

// Turns an identifier into a heading: "museum-tour" becomes "Museum Tour". Only a first letter
// from a to z is raised, so digits and accented letters stay as they are. Text with no words in
// it, such as "-", gives the fixed fallback.
std::string normalize3DLabel(std::string_view text) {
  std::string s = base::replaceAll(base::trim(text), "-", " ");
  auto words = base::fields(s);
  if (words.empty()) return "velunor theme";
  std::vector<std::string> out;
  for (auto w : words) {
    std::string word(w);
    if (word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    out.push_back(std::move(word));
  }
  return base::join(out, " ");
}

// Reduces text to lower-case words with single spaces, so that spelling variants compare equal:
// "Museum-Tour: East" and "museum tour east" give the same string. The result is for comparing
// only and is not shown.
std::string normalize3DCompareText(std::string_view text) {
  std::string s = base::toLowerUnicode(base::trim(text));
  for (char& c : s) {
    // The listed characters are all ASCII, so replacing single bytes cannot damage a multi-byte
    // UTF-8 character.
    if (std::string_view("-_|,.:;/").find(c) != std::string_view::npos) c = ' ';
  }
  std::vector<std::string> words;
  for (auto w : base::fields(s)) words.emplace_back(w);
  return base::join(words, " ");
}

// Decides whether text adds anything beside a reference that the page or template already carries.
// With "Sunset Gallery" as reference, "sunset-gallery" and "Sunset" are both hidden, while
// "Opening night" is shown. Containment counts in either direction, so a longer text that includes
// the reference is hidden too.
bool shouldShow3DOverlayText(std::string_view text, std::string_view reference) {
  std::string t = base::trim(text), r = base::trim(reference);
  // Empty text is never shown, and this test comes first, so it holds even when the reference is
  // empty as well.
  if (t.empty()) return false;
  if (r.empty()) return true;
  std::string a = normalize3DCompareText(t), b = normalize3DCompareText(r);
  // Text made only of punctuation normalises to nothing and is hidden here.
  if (a.empty() || a == b) return false;
  return a.find(b) == std::string::npos && b.find(a) == std::string::npos;
}

// Tests for an empty URL, not a blank one, which suits imageURL as it returns an empty string for
// blank paths. Without an image the title stands in, so the panel is not left bare.
std::string sceneImageOrFallback(std::string_view url, std::string_view title) {
  if (!url.empty()) return fmt::format("<img src=\"{}\" alt=\"{}\">", e(url), e(title));
  return fmt::format("<div class=\"fallback\"><strong>{}</strong></div>", e(title));
}

// Places two labels at fixed positions. The left one shows the template's style, or its name if
// the style is blank, above the camera. The right one shows the requested layout, or the category
// if that is blank, above the environment.
std::string build3DHotspots(std::string_view layout, const velunor3DSceneTemplate& t) {
  std::string first = base::isBlank(t.Style) ? t.Name : t.Style;
  std::string label = normalize3DLabel(base::isBlank(layout) ? std::string_view(t.Category) : layout);
  return fmt::format(
      "<div class=\"hotspot\" style=\"left:8%;top:23%\"><strong>{}</strong><span>{}</span></div>\n"
      "<div class=\"hotspot\" style=\"right:6%;top:12%\"><strong>{}</strong><span>{}</span></div>\n",
      e(first), e(t.Camera), e(label), e(t.Environment));
}

// Returns background shapes chosen by category, ignoring case; a category without a rule gets an
// empty string, which is valid in the page.
std::string build3DTemplateDecor(const velunor3DSceneTemplate& t) {
  std::string cat = base::toLowerUnicode(t.Category);
  // An opening tag whose style attribute is left unfinished. Each {0} below inserts it, and the
  // text that follows adds the position and closes the attribute and the tag. Ignoring pointer
  // events keeps the shapes from catching clicks and drags meant for the scene.
  const char* d = "<div class=\"decor\" aria-hidden=\"true\" style=\"position:absolute;pointer-events:none;";
  if (cat == "room") {
    return fmt::format(
        "{0}left:10%;top:16%;width:18%;height:46%;border-radius:26px;background:linear-gradient(180deg,rgba(255,255,255,.16),rgba(255,255,255,.02))\"></div>\n"
        "{0}right:10%;top:14%;width:22%;height:50%;border-radius:28px;background:linear-gradient(180deg,rgba(255,255,255,.14),rgba(255,255,255,.02))\"></div>\n",
        d);
  }
  if (cat == "garden") {
    return fmt::format(
        "{0}left:8%;right:8%;bottom:10%;height:18%;background:radial-gradient(ellipse at center,rgba(74,222,128,.28),transparent 70%);filter:blur(14px)\"></div>\n"
        "{0}left:8%;bottom:18%;width:18%;height:24%;border-radius:60% 60% 12px 12px;background:linear-gradient(180deg,rgba(74,222,128,.55),rgba(21,128,61,.25));transform:rotate(-8deg)\"></div>\n"
        "{0}right:10%;bottom:18%;width:16%;height:22%;border-radius:60% 60% 12px 12px;background:linear-gradient(180deg,rgba(125,211,252,.5),rgba(14,116,144,.22));transform:rotate(7deg)\"></div>\n",
        d);
  }
  if (cat == "gallery") {
    return fmt::format(
        "{0}left:10%;top:20%;width:12%;height:28%;border:1px solid rgba(255,255,255,.35);border-radius:20px\"></div>\n"
        "{0}right:12%;top:24%;width:14%;height:32%;border:1px solid rgba(255,255,255,.35);border-radius:20px\"></div>\n"
        "{0}left:20%;right:20%;top:18%;height:2px;background:rgba(255,255,255,.55)\"></div>\n",
        d);
  }
  if (cat == "building") {
    return fmt::format(
        "{0}left:7%;bottom:14%;width:14%;height:42%;border-radius:18px;background:linear-gradient(180deg,rgba(186,230,253,.45),transparent)\"></div>\n"
        "{0}right:8%;bottom:14%;width:12%;height:52%;border-radius:18px;background:linear-gradient(180deg,rgba(59,130,246,.5),transparent)\"></div>\n",
        d);
  }
  if (cat == "event" || cat == "retail" || cat == "showroom") {
    return fmt::format(
        "{0}left:12%;right:12%;top:14%;height:12%;border-radius:999px;background:linear-gradient(90deg,transparent,rgba(255,255,255,.22),transparent)\"></div>\n"
        "{0}left:16%;right:16%;bottom:18%;height:4px;background:linear-gradient(90deg,transparent,rgba(255,255,255,.7),transparent)\"></div>\n",
        d);
  }
  return "";
}

// Any one condition is enough. Layout and category are compared exactly, while the camera only has
// to contain "walk" in any case, so "Slow Walk" qualifies.
bool isVelunor3DWalkthrough(std::string_view layout, const velunor3DSceneTemplate& t) {
  return layout == "museum-tour" || layout == "showroom-walkthrough" || t.Category == "gallery" ||
         t.Category == "showroom" || t.Category == "event" ||
         base::toLowerUnicode(t.Camera).find("walk") != std::string::npos;
}

// Shows the session's details beside a stage with an optional preview. It reads none of the files:
// the paths are only printed or linked.
std::string buildVelunor3DStudioHTML(std::string_view sessionName, std::string_view task, std::string_view kind,
                                     std::string_view sourcePath, std::string_view manifestPath,
                                     std::string_view exportFormat) {
  // The style sheet is not a compile-time constant, so fmt::runtime is needed and the format is
  // checked only when this runs. Literal braces in the sheet must be doubled, or formatting
  // throws.
  std::string css = fmt::format(fmt::runtime(embedded::design::studio_css()),
                                kFontStack);
  std::string preview;
  // Without a source path the preview stays empty and the stage shows only its fixed text.
  if (!base::trim(sourcePath).empty()) {
    preview = fmt::format("<img class=\"asset\" src=\"{}\" alt=\"Source asset preview\">\n", e(fileURL(sourcePath)));
  }
  // The arguments are matched to the placeholders by position: session, task, kind, export format,
  // manifest and last the preview. The preview is markup already, so it is not escaped again.
  return head("Velunor 3D Studio", css) +
         fmt::format(
             "<body>\n<aside>\n<div class=\"tag\">Velunor built-in</div>\n<h1>3D Studio</h1>\n"
             "<div class=\"panel\"><b>Session</b>{}</div>\n<div class=\"panel\"><b>Task</b>{}</div>\n"
             "<div class=\"panel\"><b>Source kind</b>{}</div>\n<div class=\"panel\"><b>Export target</b>{}</div>\n"
             "<div class=\"panel\"><b>LLM workflow</b>Use this page to inspect the asset/session. For real splats, "
             "perform crop, select, transform and export planning. For normal images, use "
             "<code>velunor_3d_scene_builder</code> for a polished 3D presentation scene.</div>\n"
             "<div class=\"panel\"><b>Manifest</b><code>{}</code></div>\n</aside>\n"
             "<main class=\"stage\">\n<div class=\"box\">\n<div class=\"card\">\n<div class=\"grid\"></div>\n"
             "<div class=\"orb\"></div>\n{}<h2>Ready for<br/>3D work</h2>\n"
             "<p>Velunor has prepared this asset for background editing, inspection, scene building, and export "
             "planning.</p>\n<div class=\"rail\"></div>\n</div>\n</div>\n</main>\n</body>\n</html>\n",
             e(sessionName), e(task), e(kind), e(exportFormat), e(manifestPath), preview);
}

// The entry point for both presentation pages. Only templates and layouts that are not
// walkthroughs get the page built below.
std::string buildVelunor3DSceneHTML(std::string_view title, std::string_view style, std::string_view layout,
                                    std::string_view caption, std::string_view imagePath,
                                    const velunor3DSceneTemplate& t) {
  // Comes first, so a walkthrough is passed on with its arguments unchanged, including a blank
  // caption, for which that page has its own default.
  if (isVelunor3DWalkthrough(layout, t)) return buildVelunor3DWalkthroughHTML(title, style, layout, caption, imagePath, t);
  // The colour rule is added after the sheet has been formatted. It already has single braces,
  // which a second formatting pass would take for placeholders.
  std::string css = rootColours(style, t) + fmt::format(fmt::runtime(embedded::design::scene_css()),
                                                         kFontStack);
  // Trimming is only for the test; a caption that is given keeps its own spacing.
  std::string shownCaption = base::trim(caption).empty() ? std::string("Built with Velunor 3D Studio") : std::string(caption);
  // The decor, hotspots and image come in as finished markup, while the plain values are escaped
  // in the argument list. That list must keep the order of the placeholders.
  std::string body = fmt::format(
      "<body data-velunor-layout=\"{}\">\n<main class=\"scene\">\n<div class=\"floor\"></div>\n"
      "<div class=\"hero\" id=\"hero\"><div class=\"float\">\n"
      "<div class=\"back-card two\"></div>\n<div class=\"back-card one\"></div>\n"
      "<div class=\"wall left\"></div>\n<div class=\"wall right\"></div>\n<div class=\"ceiling-glow\"></div>\n"
      "<div class=\"lane\"></div>\n<div class=\"walk-line\"></div>\n<div class=\"halo\"></div>\n{}{}"
      "<div class=\"panel\">{}</div>\n<div class=\"copy\"><h1>{}</h1><p>{}</p></div>\n"
      "<div class=\"note\"><b>{}</b>{}</div>\n<div class=\"chip\">{} | {}</div>\n<div class=\"pill\">{} | {}</div>\n"
      "</div></div>\n</main>\n",
      e(layout), build3DTemplateDecor(t), build3DHotspots(layout, t), sceneImageOrFallback(imageURL(imagePath), title),
      e(title), e(shownCaption), e(t.Name), e(t.Description), e(normalize3DLabel(t.Theme)), e(layout), e(t.Category),
      e(t.Camera));
  // Joined on outside the format call, so braces in the script need no doubling.
  std::string script = std::string(embedded::design::scene_script_html());
  return head(title, css) + body + script;
}

// Assembles the page piece by piece, because several parts depend on whether there is an image and
// on which texts would repeat each other.
std::string buildVelunor3DWalkthroughHTML(std::string_view title, std::string_view style, std::string_view layout,
                                          std::string_view caption, std::string_view imagePath,
                                          const velunor3DSceneTemplate& t) {
  // A blank caption takes the template's description. Both comparisons below then find equal
  // texts, so neither the badge paragraph nor the hero paragraph prints it.
  std::string shownCaption = base::trim(caption).empty() ? t.Description : std::string(caption);
  // The title is left out when it only repeats the template name, which the badge in the top bar
  // shows anyway.
  bool heading = shouldShow3DOverlayText(title, t.Name);
  bool paragraph = shouldShow3DOverlayText(shownCaption, t.Description);
  bool badgeText = shouldShow3DOverlayText(t.Description, shownCaption);
  std::string url = imageURL(imagePath);

  std::string css = rootColours(style, t) + fmt::format(fmt::runtime(embedded::design::walkthrough_css()),
                                                         kFontStack);

  std::string body = "<body>\n<div class=\"topbar\">\n<div class=\"badge\"><h2>" + e(t.Name) + "</h2>";
  if (badgeText) body += "<p>" + e(t.Description) + "</p>";
  body += "</div>\n<div class=\"mode\">" + e(normalize3DLabel(t.Theme)) + " | " + e(t.Environment) + "</div>\n</div>\n";
  body += std::string(embedded::design::walkthrough_controls_html());
  // The card asks for a source image, so it appears only while there is none. The instructions
  // further down switch on the same test.
  if (url.empty()) {
    body += "<div class=\"floating-card\"><strong>" + e(t.Name) +
            "</strong>Add a source image to turn this template into a filled 3D walkthrough scene.</div>\n";
  }
  body += "<div class=\"corner-chip\">" + e(t.Category) + " | " + e(t.Camera) + "</div>\n<div class=\"caption-rail\"></div>\n";
  // Each entry has its own condition, so a style or layout equal to the template's gets no label.
  // The place is inline CSS and is a literal, as is the name; only the text comes from the inputs
  // and is escaped when printed.
  struct Label {
    bool shown;
    const char* name;
    std::string text;
    const char* place;
  } labels[] = {
      {shouldShow3DOverlayText(style, t.Style), "Main Theme", std::string(style), "left:12%;bottom:30%"},
      {shouldShow3DOverlayText(layout, t.Layout), "Layout", std::string(layout), "right:12%;bottom:34%"},
      {shouldShow3DOverlayText(t.Environment, t.Name), "Environment", t.Environment, "left:40%;bottom:8%"},
  };
  for (const auto& l : labels) {
    if (l.shown) body += fmt::format("<div class=\"exhibit\" style=\"{}\"><b>{}</b>{}</div>\n", l.place, l.name, e(l.text));
  }
  body += "<div class=\"main-panel\">" + sceneImageOrFallback(url, title) + "</div>\n";
  // The first closing tag after the hotspots ends their own div. The other four have no opening
  // tag in the strings built here, so they pair with walkthrough_controls_html(), and a change of
  // nesting there needs a change here.
  body += "<div id=\"hotspots\">\n" + build3DHotspots(layout, t) + "</div>\n</div>\n</div>\n</div>\n</div>\n";
  // The wrapper is written only if it will hold something, which avoids an empty box over the
  // scene.
  if (heading || paragraph) {
    body += "<div class=\"hero-copy\">";
    if (heading) body += "<h1>" + e(title) + "</h1>";
    if (paragraph) body += "<p>" + e(shownCaption) + "</p>";
    body += "</div>\n";
  }
  body += "<div class=\"instructions\"><b>Walkthrough mode</b>";
  body += url.empty() ? "Use the preset chips, orbit drag, zoom wheel, or pan with Shift + drag. Add a source image to turn "
                        "this into a filled walkthrough scene."
                      : "Use the preset chips, orbit drag, zoom wheel, or pan with Shift + drag to move through the scene.";
  body += "</div>\n";

  // writeString produces a quoted and escaped JSON string, which is also a valid JavaScript
  // literal. The key includes the template's ID, so pages of different templates use different
  // keys. The function opened here stays open, so the code appended after it runs in the same
  // scope and can read storageKey.
  std::string script = "<script>\n(function () {\n  var storageKey = " +
                       base::json::writeString("velunor-3d-camera-" + t.ID) + ";\n" +
                       std::string(embedded::design::walkthrough_views_js());
  return head(title, css) + body + script;
}

}  // namespace velunor::tools
