// "create_presentation_deck": a deck as a PowerPoint package or as one self-contained HTML page.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/office/embedded_text.hpp"
#include "app/tools/office/office_tools.hpp"
#include "app/tools/office/pptx_writer.hpp"
#include "app/tools/xml_escape.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

// Turns loosely typed input into text: null gives "", the number 42 gives "42" and true gives
// "true". Quotes are stripped only from the ends of the written JSON, and a real string is
// returned untouched, its own quotes included.
std::string asString(const OJson& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null() || value.is_discarded()) return "";
  std::string text = base::json::write(value);
  size_t start = text.find_first_not_of('"');
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of('"');
  return text.substr(start, end - start + 1);
}

// Accepts imperfect input without failing: a value that isn't an array gives no slides, and items
// that aren't objects are skipped. Execute turns an empty outcome into an error.
std::vector<presentationSlide> normalizeSlides(const OJson& value) {
  std::vector<presentationSlide> out;
  if (!value.is_array()) return out;
  // Returns a reference, so a missing key needs an object that outlives the call; the static null
  // serves for that and reads as "" in asString.
  auto member = [](const OJson& obj, const char* key) -> const OJson& {
    static const OJson none;
    auto it = obj.find(key);
    return it == obj.end() ? none : *it;
  };
  for (const auto& item : value) {
    if (!item.is_object()) continue;
    presentationSlide s;
    s.Title = base::trim(asString(member(item, "title")));
    s.Content = base::trim(asString(member(item, "content")));
    const OJson& bullets = member(item, "bullets");
    if (bullets.is_array()) {
      for (const auto& b : bullets) {
        std::string t = base::trim(asString(b));
        if (!t.empty()) s.Bullets.push_back(std::move(t));
      }
    }
    // A slide with nothing in it is dropped, but one with only content or bullets is kept under
    // the title "Slide".
    if (s.Title.empty()) {
      if (s.Content.empty() && s.Bullets.empty()) continue;
      s.Title = "Slide";
    }
    out.push_back(std::move(s));
  }
  return out;
}

// A known format name wins over the path. An unknown or empty one is ignored and the extension
// decides: "deck.HTM" gives html, while "deck.key" or a name without a dot gives pptx.
std::string presentationOutputFormat(std::string_view path, std::string_view format) {
  std::string f = base::toLowerAscii(base::trim(format));
  if (f == "htm" || f == "html" || f == "preview") return "html";
  if (f == "ppt" || f == "pptx" || f == "powerpoint" || f == "power-point") return "pptx";
  // Only the last path component is searched, so a dot in a folder name, as in "my.html/deck",
  // isn't taken for an extension.
  size_t cut = path.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  size_t dot = last.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : base::toLowerAscii(last.substr(dot));
  return ext == ".htm" || ext == ".html" ? "html" : "pptx";
}

// Returns nothing for an empty list, so the slide gets no empty ul element.
std::string buildBulletList(const std::vector<std::string>& bullets) {
  if (bullets.empty()) return "";
  std::string out = "<ul>";
  for (const auto& b : bullets) out += "<li>" + xmlEscapeUntrimmed(b) + "</li>";
  return out + "</ul>";
}

namespace {

const std::string_view kDeckStyle = embedded::office::deck_css();

const std::string_view kDeckScript = embedded::office::deck_script_html();

}  // namespace

// The style and script are passed as arguments rather than being part of the format string, so
// their braces need no doubling. Only the opening section has the class "active".
std::string buildPresentationDeckHTML(std::string_view title, std::string_view subtitle, std::string_view theme,
                                      const std::vector<presentationSlide>& slides) {
  // The theme becomes a CSS class as it stands, lower-cased. Any name is accepted, so it has to be
  // escaped before it goes into the class attributes.
  std::string themeClass = base::toLowerAscii(base::trim(theme));
  if (themeClass.empty()) themeClass = "corporate";
  std::string cls = xmlEscapeUntrimmed(themeClass);
  std::string out = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>{}</title>\n<style>\n{}</style>\n"
      "</head>\n<body class=\"{}\">\n<div class=\"deck\">\n",
      xmlEscapeUntrimmed(title), kDeckStyle, cls);
  out += fmt::format(
      "<section class=\"slide hero {} active\"><div><div class=\"eyebrow\">Velunor Presentation</div><h1>{}</h1><p>{}</p></div></section>\n",
      cls, xmlEscapeUntrimmed(title), xmlEscapeUntrimmed(subtitle));
  for (const auto& s : slides) {
    out += fmt::format("<section class=\"slide {}\"><div class=\"slide-shell\"><h2>{}</h2><p>{}</p>{}</div></section>\n", cls,
                       xmlEscapeUntrimmed(s.Title), xmlEscapeUntrimmed(s.Content), buildBulletList(s.Bullets));
  }
  // The total counts the opening section as well: three slides show "1 / 4".
  out += fmt::format(
      "<div class=\"nav\"><button id=\"prevBtn\" type=\"button\">Back</button><span id=\"counter\">1 / {}</span>"
      "<button id=\"nextBtn\" type=\"button\">Next</button></div>\n</div>\n{}\n</body>\n</html>\n",
      slides.size() + 1, kDeckScript);
  return out;
}

namespace {

// Checks the request, settles format and path, then passes the same cleaned slides to either the
// HTML or the PowerPoint writer.
class presentationDeckTool : public Tool {
 public:
  explicit presentationDeckTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "create_presentation_deck"; }
  std::string Description() const override {
    return fmt::format(
        "Create a polished presentation deck in {} as a real .pptx PowerPoint file or an HTML slide deck preview.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    OJson schema = objectSchema(
        {{"outputPath", "string",
          "Destination presentation file path. Use .pptx for a PowerPoint file or .html for a browser-preview deck."},
         {"title", "string", "Deck title shown on the opening slide and browser title."},
         {"subtitle", "string", "Optional subtitle for the opening slide."},
         {"theme", "string", "Optional theme name such as corporate, dark, light, or cyan."},
         {"format", "string",
          "Optional output format override: pptx or html. If omitted, the tool infers the format from outputPath."},
         {"slides", "array", "Array of slide objects. Each slide can include title, content, and bullets."}},
        {"outputPath", "title", "slides"});
    // Describes the array's items separately, since the rows above hold only a name, a type and a
    // description.
    schema["properties"]["slides"]["items"] = {
        {"type", "object"},
        {"properties",
         {{"title", {{"type", "string"}}}, {"content", {{"type", "string"}}}, {"bullets", {{"type", "array"}, {"items", {{"type", "string"}}}}}}}};
    return schema;
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string title = textArg(args, "title"), subtitle = textArg(args, "subtitle"), theme = textArg(args, "theme"),
                format = textArg(args, "format");
    auto resolved = resolvePath(policy, textArg(args, "outputPath"));
    if (!resolved) return base::fail(resolved.error());
    auto slides = normalizeSlides(argValue(args, "slides"));
    // Comes before any folder is made, so a request without usable slides leaves nothing on disk.
    if (slides.empty()) return base::fail("slides must contain at least one slide", base::ErrorKind::InvalidArgument);
    std::string kind = presentationOutputFormat(*resolved, format);
    std::string path = *resolved;
    // Looks for a dot from the last separator onwards: "out.d/deck" becomes "out.d/deck.pptx",
    // while "deck.v2" keeps its name because it already has a dot.
    size_t cut = path.find_last_of("/\\");
    if (path.find('.', cut == std::string::npos ? 0 : cut) == std::string::npos) path += "." + kind;

    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("create deck directory"));
    // Uses the final path, so a deck can go into a folder that doesn't exist yet.
    if (auto made = files->makeDirs(base::path::dir(path)); !made) return base::fail(made.error().wrap("create deck directory"));
    base::Result<> written = kind == "html" ? files->overwriteFile(path, buildPresentationDeckHTML(title, subtitle, theme, slides))
                                            : writePresentationDeckPPTX(*files, path, title, subtitle, theme, slides);
    if (!written) return base::fail(written.error().wrap("write presentation deck"));

    // Includes the opening slide, which both writers add themselves, so two slides given are
    // reported as 3.
    size_t count = slides.size() + 1;
    OJson result = {{"format", kind}, {"path", path}, {"slideCount", count}, {"theme", base::trim(theme)}, {"title", title}};
    return ToolResult{std::move(result),
                      fmt::format("Created {} presentation deck at {} with {} slides.", base::toUpperAscii(kind), path, count)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewPresentationDeckTool(const FileAccessPolicy& policy) {
  return std::make_shared<presentationDeckTool>(policy);
}

// The name must match what Name() returns. The policy is read from the supplies when the tool is
// created.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"create_presentation_deck", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewPresentationDeckTool(s.Policy); }});
}

}  // namespace velunor::tools
