#include "app/tools/project/starters.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include <utility>
#include <vector>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/project/embedded_text.hpp"
#include "app/tools/xml_escape.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

std::string html(std::string_view v) { return xmlEscapeUntrimmed(v); }
// A JSON string, which is also a JavaScript string literal.
std::string jsonString(std::string_view v) { return base::json::writeString(v); }

// A value counts when it is a string that is not blank; it is then used as given.
std::string valueOr(const OJson& args, std::string_view key, std::string_view def) {
  const OJson& v = argValue(args, key);
  if (v.is_string() && !base::isBlank(v.get<std::string>())) return v.get<std::string>();
  return std::string(def);
}

base::Result<> writeAll(const ScopedFiles& files, const std::string& dir, const Files& list, std::string_view dirError,
                        OJson& written) {
  for (const auto& [rel, text] : list) {
    std::string path = dir + "/" + rel;
    if (auto r = files.makeDirs(base::path::dir(path)); !r) return base::fail(r.error().wrap(dirError));
    if (auto r = files.replaceFile(path, text, 0644); !r) return base::fail(r.error().wrap("write " + rel));
    written.push_back(path);
  }
  return {};
}

}  // namespace

std::string kotlinStringLiteral(std::string_view v) {
  std::string out = "\"";
  for (unsigned char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '$': out += "\\$"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04x}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string jsxTextEscape(std::string_view v) {
  return base::replaceAll(base::replaceAll(html(v), "{", "&#123;"), "}", "&#125;");
}

std::string buildStarterIndexHTML(std::string_view title, std::string_view description, std::string_view type) {
  return fmt::format(fmt::runtime(embedded::project::web_index_html()),
                     html(title), html(description), html(base::toLowerAscii(base::trim(type))));
}

std::string buildStarterStyles(std::string_view type, std::string_view accent) {
  std::string columns = base::equalFoldAscii(base::trim(type), "dashboard") ? "repeat(3, minmax(0, 1fr))"
                                                                             : "repeat(auto-fit, minmax(240px, 1fr))";
  return fmt::format(fmt::runtime(embedded::project::web_preview_css()),
                     accent, columns);
}

std::optional<AccentTones> accentTones(std::string_view colour) {
  std::string hex(base::trim(colour));
  if (hex.starts_with('#')) hex.erase(0, 1);
  if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
  if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  double rgb[3];
  for (int i = 0; i < 3; ++i) rgb[i] = std::stoi(hex.substr(2 * i, 2), nullptr, 16) / 255.0;
  double hi = std::max({rgb[0], rgb[1], rgb[2]}), lo = std::min({rgb[0], rgb[1], rgb[2]});
  double l = (hi + lo) / 2, h = 0, sat = 0;
  if (hi > lo) {
    double d = hi - lo;
    sat = l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
    if (hi == rgb[0]) h = std::fmod((rgb[1] - rgb[2]) / d + 6, 6);
    else if (hi == rgb[1]) h = (rgb[2] - rgb[0]) / d + 2;
    else h = (rgb[0] - rgb[1]) / d + 4;
    h *= 60;
  }
  // The label on the colour: dark on a light accent, light on a dark one (relative luminance).
  auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  double lum = 0.2126 * linear(rgb[0]) + 0.7152 * linear(rgb[1]) + 0.0722 * linear(rgb[2]);
  bool darkLabel = (lum + 0.05) / 0.05 > 1.05 / (lum + 0.05);
  return AccentTones{"#" + base::toLowerAscii(hex), fmt::format("{:.0f} {:.0f}% {:.0f}%", h, sat * 100, l * 100),
                     darkLabel ? "222.2 47.4% 11.2%" : "210 40% 98%"};
}

std::string buildStarterPackageJSON(std::string_view name) {
  std::string pkg = base::replaceAll(base::toLowerAscii(base::trim(name)), " ", "-");
  if (pkg.empty()) pkg = "velunor-web-starter";
  return fmt::format(fmt::runtime(embedded::project::web_package_json()),
                     jsonString(pkg));
}

std::string buildStarterAppTSX(std::string_view title, std::string_view description, std::string_view type) {
  return fmt::format(fmt::runtime(embedded::project::web_App_tsx()),
                     jsxTextEscape(title), jsxTextEscape(description), jsxTextEscape(type));
}

std::string buildWebviewManifest(std::string_view packageId, std::string_view orientation) {
  std::string orient = orientation == "portrait" || orientation == "landscape"
                           ? fmt::format("\n            android:screenOrientation=\"{}\"", orientation)
                           : "";
  return fmt::format(fmt::runtime(embedded::project::webview_AndroidManifest_xml()),
                     html(packageId), orient);
}

std::string buildWebviewStrings(std::string_view appName, std::string_view websiteURL) {
  return fmt::format(fmt::runtime(embedded::project::webview_strings_xml()),
                     xmlEscape(appName), xmlEscape(websiteURL));
}

namespace {

Files webAppFiles(const std::string& name, const std::string& title, const std::string& description,
                  const std::string& type, const std::string& accent) {
  Files f;
  f.emplace_back("index.html", buildStarterIndexHTML(title, description, type));
  f.emplace_back("preview.css", buildStarterStyles(type, accentTones(accent)->hex));
  f.emplace_back("preview.js", fmt::format(fmt::runtime(embedded::project::web_preview_js()),
                                           jsonString(name),
                                           base::json::write(OJson::array({
                                               "Rename the starter content for your " + type + ".",
                                               "Use the Vite and Tailwind source in src/ for the real build.",
                                               "Use components.json and the ui/ primitives as a shadcn-style foundation.",
                                               "Drop downloaded brand images into assets/images or public and wire them "
                                               "into the React app.",
                                           }))));
  f.emplace_back("README.md", fmt::format(fmt::runtime(embedded::project::web_README_md()),
                                          name, type));
  f.emplace_back("package.json", buildStarterPackageJSON(name));
  f.emplace_back("vite.config.ts", std::string(embedded::project::web_vite_config_ts()));
  f.emplace_back("tsconfig.json", std::string(embedded::project::web_tsconfig_json()));
  f.emplace_back("components.json", std::string(embedded::project::web_components_json()));
  f.emplace_back("postcss.config.js", std::string(embedded::project::web_postcss_config_js()));
  f.emplace_back("tailwind.config.js", std::string(embedded::project::web_tailwind_config_js()));
  f.emplace_back("src/main.tsx", std::string(embedded::project::web_main_tsx()));
  f.emplace_back("src/App.tsx", buildStarterAppTSX(title, description, type));
  AccentTones tones = *accentTones(accent);
  f.emplace_back("src/index.css", fmt::format(fmt::runtime(embedded::project::web_index_css()), tones.hsl,
                                              tones.label, tones.hex));
  f.emplace_back("src/lib/utils.ts", std::string(embedded::project::web_utils_ts()));
  f.emplace_back("src/components/ui/button.tsx", std::string(embedded::project::web_button_tsx()));
  f.emplace_back("src/components/ui/card.tsx", std::string(embedded::project::web_card_tsx()));
  f.emplace_back("src/components/ui/badge.tsx", std::string(embedded::project::web_badge_tsx()));
  return f;
}

class webAppStarterTool : public Tool {
 public:
  explicit webAppStarterTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "scaffold_web_app"; }
  std::string Description() const override {
    return fmt::format(
        "Scaffold a ready-to-edit React web app bundle in {} with Vite, Tailwind, and shadcn-style UI primitives, plus a "
        "browser preview shell so the result is immediately viewable.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"outputDir", "string", "Folder where the web app starter should be created."},
                         {"name", "string", "Project name."},
                         {"type", "string", "Starter type: landing-page, dashboard, or app."},
                         {"title", "string", "Visible page title."},
                         {"description", "string", "Short hero description or app summary."},
                         {"accent", "string", "Optional accent color like #0ea5e9."}},
                        {"outputDir", "name"});
  }
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string name = valueOr(args, "name", "");
    if (name.empty()) return base::fail("name is required", base::ErrorKind::InvalidArgument);
    std::string title = valueOr(args, "title", name);
    std::string description =
        valueOr(args, "description", "Built with Velunor AI using a modern Tailwind and shadcn-inspired foundation.");
    std::string type = valueOr(args, "type", "app");
    std::string accent = valueOr(args, "accent", "#0ea5e9");
    if (!accentTones(accent)) {
      return base::fail(fmt::format("accent must be a hex colour such as #0ea5e9, not {}", base::quote(accent)),
                        base::ErrorKind::InvalidArgument);
    }
    auto dir = resolvePath(policy, textArg(args, "outputDir"));
    if (!dir) return base::fail(dir.error());
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("create starter directory"));
    if (auto r = files->makeDirs(*dir); !r) return base::fail(r.error().wrap("create starter directory"));
    OJson written = OJson::array();
    if (auto r = writeAll(*files, *dir, webAppFiles(name, title, description, type, accent), "create starter directory",
                          written);
        !r)
      return base::fail(r.error());
    std::string kind = base::toLowerAscii(base::trim(type));
    return ToolResult{OJson{{"path", *dir}, {"type", kind}, {"files", written}},
                      fmt::format("Scaffolded {} web starter in {}.", type, *dir)};
  }

 private:
  FileAccessPolicy policy;
};

// The package id's parts become folders: none may be empty, "." or "..", or hold a separator or NUL.
base::Result<std::vector<std::string>> packageParts(const std::string& id) {
  auto parts = base::split(id, ".");
  for (const auto& p : parts) {
    if (p.empty() || p == "." || p == ".." || p.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
      return base::fail(fmt::format("packageId {} must be dot-separated names without path separators", base::quote(id)),
                        base::ErrorKind::InvalidArgument);
  }
  return parts;
}

class webviewAppStarterTool : public Tool {
 public:
  explicit webviewAppStarterTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "scaffold_webview_app"; }
  std::string Description() const override {
    return fmt::format(
        "Scaffold an Android WebView app bundle in {} for a website URL, so Velunor can turn a website into an app "
        "project the user can open in Android Studio and build into an APK.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {{"outputDir", "string", "Folder where the Android WebView app project should be created."},
         {"appName", "string", "Display name for the app."},
         {"websiteUrl", "string", "The website URL the app should open inside the WebView."},
         {"packageId", "string", "Android package id like com.user.myapp. Defaults to com.velunor.webviewapp."},
         {"themeColor", "string", "Optional theme color hex like #0ea5e9."},
         {"orientation", "string", "Optional orientation: portrait, landscape, or unspecified."}},
        {"outputDir", "appName", "websiteUrl"});
  }
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string appName = base::trim(valueOr(args, "appName", ""));
    if (appName.empty()) return base::fail("appName is required", base::ErrorKind::InvalidArgument);
    std::string url = base::trim(valueOr(args, "websiteUrl", ""));
    if (url.empty()) return base::fail("websiteUrl is required", base::ErrorKind::InvalidArgument);
    if (url.find("://") == std::string::npos) url = "https://" + url;
    std::string packageId = valueOr(args, "packageId", "com.velunor.webviewapp");
    std::string theme = valueOr(args, "themeColor", "#0ea5e9");
    std::string orientation = base::toLowerAscii(base::trim(textArg(args, "orientation")));
    if (orientation != "portrait" && orientation != "landscape") orientation = "unspecified";
    // Refused before anything is written.
    auto parts = packageParts(packageId);
    if (!parts) return base::fail(parts.error());
    auto dir = resolvePath(policy, textArg(args, "outputDir"));
    if (!dir) return base::fail(dir.error());
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("create webview app directory"));
    if (auto r = files->makeDirs(*dir); !r) return base::fail(r.error().wrap("create webview app directory"));

    Files f;
    f.emplace_back("app/proguard-rules.pro", "");
    f.emplace_back("README.md", fmt::format(fmt::runtime(embedded::project::webview_README_md()),
                                            appName, url, packageId));
    f.emplace_back("settings.gradle.kts", fmt::format(fmt::runtime(embedded::project::webview_settings_gradle_kts()),
                                                      kotlinStringLiteral(appName)));
    f.emplace_back("build.gradle.kts", std::string(embedded::project::webview_build_gradle_kts()));
    f.emplace_back("gradle.properties", std::string(embedded::project::webview_gradle_properties()));
    f.emplace_back("app/build.gradle.kts", fmt::format(fmt::runtime(embedded::project::webview_app_build_gradle_kts()),
                                                       kotlinStringLiteral(packageId)));
    f.emplace_back("app/src/main/AndroidManifest.xml", buildWebviewManifest(packageId, orientation));
    f.emplace_back("app/src/main/res/values/strings.xml", buildWebviewStrings(appName, url));
    f.emplace_back("app/src/main/res/values/colors.xml",
                   fmt::format(fmt::runtime(embedded::project::webview_colors_xml()), theme));
    f.emplace_back("app/src/main/res/values/themes.xml", std::string(embedded::project::webview_themes_xml()));
    f.emplace_back("app/src/main/res/layout/activity_main.xml",
                   std::string(embedded::project::webview_activity_main_xml()));
    f.emplace_back("app/src/main/java/" + base::join(*parts, "/") + "/MainActivity.kt",
                   fmt::format(fmt::runtime(embedded::project::webview_MainActivity_kt()),
                               packageId));
    OJson written = OJson::array();
    if (auto r = writeAll(*files, *dir, f, "create webview app subdirectory", written); !r) return base::fail(r.error());
    return ToolResult{OJson{{"path", *dir}, {"appName", appName}, {"websiteUrl", url}, {"packageId", packageId}, {"files", written}},
                      fmt::format("Scaffolded Android WebView app project in {} for {}.", *dir, url)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewWebAppStarterTool(const FileAccessPolicy& p) { return std::make_shared<webAppStarterTool>(p); }
std::shared_ptr<Tool> NewWebviewAppStarterTool(const FileAccessPolicy& p) { return std::make_shared<webviewAppStarterTool>(p); }

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The new project's folder becomes the working folder.
  const ToolTraits kStarterTraits{.MovesWorkingDir = {.Take = WorkingDirMove::Folder::Itself, .Members = {"path"}}};
  catalogue.add({"scaffold_web_app", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewWebAppStarterTool(s.Policy); }, "", kStarterTraits});
  catalogue.add({"scaffold_webview_app", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewWebviewAppStarterTool(s.Policy); }, "", kStarterTraits});
}

}  // namespace velunor::tools
