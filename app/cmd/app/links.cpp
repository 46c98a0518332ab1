/*
 * Opens links, folders and previews in desktop programs, which are started detached: success means
 * that the program was launched, not that it showed the target. A preview comes as a source URL or
 * as content; content is first written to a private temporary file, and both ways then meet in
 * openPreviewTargetWithApp. There previewTarget decides what may be opened before a viewer is
 * chosen from a fixed table checked against the disk.
 */
#include "app/cmd/app/links.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/url.hpp"
#include "platform/fd.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/private_temp.hpp"
#include "platform/process.hpp"

namespace velunor::app {

namespace {

// openPreviewWindow names its files with this prefix and isOwnPreviewFile knows them by it, so
// both must use the same one.
constexpr const char* kPreviewPrefix = "velunor-preview-";

struct MimeExt {
  std::string_view type, ext;
};
constexpr std::array<MimeExt, 11> kMimeTable = {{
    {"text/html", ".html"},
    {"text/plain", ".txt"},
    {"image/png", ".png"},
    {"image/jpeg", ".jpg"},
    {"image/gif", ".gif"},
    {"image/bmp", ".bmp"},
    {"image/webp", ".webp"},
    {"image/x-icon", ".ico"},
    {"video/mp4", ".mp4"},
    {"video/webm", ".webm"},
    {"application/pdf", ".pdf"},
}};

// Previews are documents and media; nothing the desktop would run.
constexpr std::array<std::string_view, 28> kAllowedExtensions = {
    ".html", ".txt", ".png", ".jpg", ".gif", ".bmp", ".webp", ".ico", ".mp4", ".webm",
    ".pdf", ".mp3", ".wav", ".ogg", ".flac", ".mkv", ".mov", ".csv", ".md", ".json",
    ".docx", ".xlsx", ".pptx", ".odt", ".glb", ".gltf", ".stl", ".obj"};

// The paths are tried in order and the first that exists becomes the app's target; with no paths
// the viewer is never listed.
struct Viewer {
  const char* id;
  const char* name;
  std::vector<std::string> kinds;
  std::vector<std::string> paths;
};

const std::vector<Viewer>& viewers() {
  static const std::vector<Viewer> v = {
      {"vlc", "VLC Media Player", {"video", "audio"}, {"/usr/bin/vlc", "/snap/bin/vlc"}},
      {"mpv", "mpv", {"video", "audio"}, {"/usr/bin/mpv", "/usr/local/bin/mpv"}},
      // No Linux build of these two: they are never listed, and their id opens the default program.
      {"wmplayer", "Windows Media Player", {"video", "audio"}, {}},
      {"photos", "Microsoft Photos", {"image"}, {}},
  };
  return v;
}

// A mailto link has no host and is judged by its opaque part, so a bare "mailto:" is refused, as
// is an "https" URL without a host.
bool isWebLink(std::string_view target) {
  auto u = http::parseURL(target);
  if (!u) return false;
  if (u->scheme == "mailto") return !u->opaque.empty();
  return (u->scheme == "http" || u->scheme == "https") && !u->host.empty();
}

// The pid is dropped: nothing here waits for the program or learns its exit status.
base::Result<> startDetached(std::vector<std::string> argv) {
  platform::ProcessOptions o;
  o.argv = std::move(argv);
  if (auto pid = platform::startDetached(std::move(o)); !pid) return std::unexpected(pid.error());
  return {};
}

// A regular file, its links resolved; an error for anything else.
base::Result<std::string> regularFile(const std::string& path) {
  // Links are resolved first, so the check below and the path returned both concern the real file.
  auto real = platform::canonicalPath(path);
  if (!real) return std::unexpected(real.error());
  if (auto st = platform::fileStatus(*real); !st || !st->isRegular)
    return base::fail(fmt::format("preview target {} is not a regular file", base::quote(path)));
  return *real;
}

// A file openPreviewWindow wrote: in the private folder, under the preview prefix.
bool isOwnPreviewFile(const std::string& real) {
  auto dir = platform::privateTempDir();
  if (!dir) return false;
  // `real` has its links resolved, so the folder must have them resolved too, or the two would
  // differ whenever the private folder is reached through a link.
  auto realDir = platform::canonicalPath(*dir);
  return realDir && base::path::dir(real) == *realDir && base::startsWith(base::path::base(real), kPreviewPrefix);
}

// What a preview may open: a web link, a preview file of ours, or a regular file of the working
// folder (links resolved and confined as the preview routes confine them).
base::Result<std::string> previewTarget(const std::string& raw, const ui::LocalAccessConfig& access) {
  if (isWebLink(raw)) return raw;
  std::string path = raw;
  if (base::startsWith(base::toLowerAscii(raw.substr(0, 7)), "file://")) {
    auto u = http::parseURL(raw);
    if (!u || !(u->host.empty() || u->host == "localhost"))
      return base::fail(fmt::format("preview target {} is not allowed", base::quote(raw)));
    path = u->path;
  }
  if (base::path::isAbs(path)) {
    // A failure here is not final: a path that is no preview file of ours goes on to the working
    // folder check, whose error the caller then gets.
    if (auto real = regularFile(path); real && isOwnPreviewFile(*real)) return *real;
  }
  ui::LocalAccessConfig confined = access;
  // Set on a copy, so that a wider mode in the caller's settings does not widen what a preview may
  // open.
  confined.AccessMode = "workspace";
  auto inside = ui::resolvePreviewFilePath(confined, path);
  if (!inside) return std::unexpected(inside.error().wrap("preview target"));
  // A path inside the working folder may still be a directory, which is refused here.
  auto real = regularFile(*inside);
  if (!real) return std::unexpected(real.error());
  return *real;
}

}  // namespace

void to_json(nlohmann::json& j, const installedPreviewApp& a) {
  j = nlohmann::json{{"id", a.ID}, {"name", a.Name}, {"target", a.Target}, {"kinds", a.Kinds}, {"installed", a.Installed}};
}

// Absent and null fields become empty strings, so an empty object is a valid payload; a field of
// another type throws.
void from_json(const nlohmann::json& j, previewWindowPayload& p) {
  auto text = [&](const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::string();
    if (!it->is_string()) throw nlohmann::json::type_error::create(302, std::string(key) + " must be a string", &j);
    return it->get<std::string>();
  };
  // Without this check an array or a number would pass as a payload with empty fields, since
  // find() on a non-object finds nothing.
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "an object is expected", &j);
  p.Title = text("title");
  p.SourceURL = text("sourceUrl");
  p.Content = text("content");
  p.MIMEType = text("mimeType");
  p.Extension = text("extension");
  p.PreferredApp = text("preferredApp");
}

void to_json(nlohmann::json& j, const previewWindowPayload& p) {
  j = nlohmann::json{{"title", p.Title}, {"sourceUrl", p.SourceURL}, {"content", p.Content}, {"mimeType", p.MIMEType},
                     {"extension", p.Extension}, {"preferredApp", p.PreferredApp}};
}

base::Result<> openExternalURL(const std::string& raw) {
  std::string target = base::trim(raw);
  if (target.empty()) return base::fail("empty target");
  // Keeps file paths and other schemes from reaching xdg-open by this way.
  if (!isWebLink(target)) return base::fail(fmt::format("only web and mail links open outside: {}", base::quote(target)));
  return startDetached({"xdg-open", target});
}

base::Result<> openFolderPath(const std::string& raw) {
  std::string path = base::trim(raw);
  if (path.empty()) return base::fail("empty folder path");
  path = base::path::clean(path);
  auto st = platform::fileStatus(path);
  if (!st) return std::unexpected(base::errnoError("stat", path, st.error()));
  // For a file, the folder that holds it is opened: "/data/a.txt" opens "/data".
  if (!st->isDir) path = base::path::dir(path);
  // An absolute path begins with a slash, so a folder named "--help" is not taken for an option;
  // if this step fails, the path stays as it was.
  if (auto abs = base::path::abs(path)) path = *abs;
  // gio gets its turn only when xdg-open cannot be started; what xdg-open does afterwards is not
  // seen.
  for (auto argv : {std::vector<std::string>{"xdg-open", path}, std::vector<std::string>{"gio", "open", path}}) {
    if (startDetached(std::move(argv))) return {};
  }
  return base::fail(fmt::format("failed to open folder path {} with any Windows shell method", base::quote(path)));
}

std::string firstExistingPreviewExecutable(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    std::string p = base::trim(c);
    if (!p.empty() && platform::fileExists(p)) return p;
  }
  return "";
}

// The system entry comes first and has an empty target, so the list is never empty and a reader
// must not run a target unchecked.
std::vector<installedPreviewApp> listInstalledPreviewApps() {
  std::vector<installedPreviewApp> out = {
      {"system", "System Default", "", {"image", "video", "audio", "pdf", "model", "document"}, true}};
  for (const auto& v : viewers()) {
    std::string target = firstExistingPreviewExecutable(v.paths);
    if (!base::isBlank(target)) out.push_back({v.id, v.name, target, v.kinds, true});
  }
  return out;
}

base::Result<> openPreviewTargetWithApp(const std::string& raw, const std::string& viewer,
                                        const ui::LocalAccessConfig& access) {
  std::string trimmed = base::trim(raw);
  if (trimmed.empty()) return base::fail("empty preview target");
  auto target = previewTarget(trimmed, access);
  if (!target) return std::unexpected(target.error());
  std::string id = base::toLowerAscii(base::trim(viewer));
  // These ids look for a program of their own. If it is not installed, the target falls through to
  // the default program, as it does for "photos", "system" or an unknown id.
  if (id == "vlc" || id == "mpv" || id == "wmplayer") {
    for (const auto& app : listInstalledPreviewApps()) {
      if (app.ID == id && !base::isBlank(app.Target)) return startDetached({app.Target, *target});
    }
  }
  if (isWebLink(*target)) return openExternalURL(*target);
  return startDetached({"xdg-open", *target});
}

base::Result<> openPreviewWindow(const previewWindowPayload& p, const ui::LocalAccessConfig& access) {
  // A source that is not blank wins, and the content is then ignored.
  if (std::string source = base::trim(p.SourceURL); !source.empty())
    return openPreviewTargetWithApp(source, p.PreferredApp, access);
  std::string content = base::trim(p.Content);
  if (content.empty()) return base::fail("empty preview content");
  std::string bytes = content;
  std::string ext = previewFileExtension(p.Extension, p.MIMEType, content);
  if (base::startsWith(base::toLowerAscii(content.substr(0, 5)), "data:")) {
    auto decoded = decodePreviewDataURL(content);
    if (!decoded) return std::unexpected(decoded.error());
    bytes = std::move(decoded->first);
    // The data URL's own media type overrides the extension worked out above:
    // "data:image/png;base64,…" is saved as ".png" whatever the payload's extension says.
    ext = decoded->second;
  }
  auto file = platform::createPrivateTempFile(kPreviewPrefix, ext);
  if (!file) return std::unexpected(file.error().wrap("create preview file"));
  // If the write fails, the file just created is removed, so no empty preview stays behind.
  if (auto w = platform::writeFileAtomic(*file, bytes, 0600); !w) {
    (void)platform::unlinkPath(*file);
    return std::unexpected(w.error().wrap("write preview file"));
  }
  // The new file goes through the same check as a path from outside and passes by its folder and
  // prefix.
  return openPreviewTargetWithApp(*file, p.PreferredApp, access);
}

// The match is exact: the extension must be in lower case with its dot, as previewFileExtension
// prepares it.
bool allowedPreviewExtension(const std::string& ext) {
  return std::find(kAllowedExtensions.begin(), kAllowedExtensions.end(), ext) != kAllowedExtensions.end();
}

// Takes the first that fits: an allowed extension, the MIME type, the type inside a data URL, then
// ".html". So "PNG" gives ".png", while "exe" with "image/gif" is passed over and gives ".gif".
std::string previewFileExtension(const std::string& extension, const std::string& mimeType, const std::string& content) {
  std::string ext = base::toLowerAscii(base::trim(extension));
  if (!ext.empty()) {
    if (ext.front() != '.') ext.insert(ext.begin(), '.');
    if (allowedPreviewExtension(ext)) return ext;
  }
  std::string mime = base::toLowerAscii(base::trim(mimeType));
  for (const auto& m : kMimeTable)
    if (m.type == mime) return std::string(m.ext);
  // The start of the content is enough to know a data URL, which saves lowering a large payload.
  std::string c = base::toLowerAscii(base::trim(content.substr(0, 256)));
  if (base::startsWith(c, "data:")) {
    if (auto d = decodePreviewDataURL(base::trim(content)); d && !d->second.empty()) return d->second;
  }
  return ".html";
}

base::Result<std::pair<std::string, std::string>> decodePreviewDataURL(const std::string& text) {
  // The first comma ends the header; later ones belong to the payload.
  auto comma = text.find(',');
  if (comma == std::string::npos) return base::fail("invalid data url");
  std::string header = text.substr(0, comma), payload = text.substr(comma + 1);
  if (!base::startsWith(base::toLowerAscii(header.substr(0, 5)), "data:")) return base::fail("invalid data url");
  auto parts = base::split(header.substr(5), ";");
  std::string media = parts.empty() ? "" : base::toLowerAscii(base::trim(parts.front()));
  std::string bytes = payload;
  // The marker counts only as the last part after a media type: "data:text/plain;base64,QQ=="
  // gives the byte "A" and ".txt", while in "data:base64,QQ==" the word stands in the media type's
  // place and nothing is decoded.
  if (parts.size() >= 2 && base::equalFoldAscii(parts.back(), "base64")) {
    auto d = base::base64::decode(payload);
    if (!d) return std::unexpected(d.error().wrap("decode data url"));
    bytes = std::move(*d);
  }
  // The content is passed empty, so previewFileExtension cannot call back into this function
  // without end.
  return std::pair{std::move(bytes), previewFileExtension("", media, "")};
}

}  // namespace velunor::app
