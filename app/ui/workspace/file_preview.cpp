// GET /api/v1/preview/file and GET /api/v1/preview/fs/{base}/{path...}.
#include "app/ui/workspace/file_preview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "app/ui/file_server.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/local_access.hpp"
#include "app/ui/server.hpp"
#include "app/ui/workspace/preview_cards.hpp"
#include "app/ui/workspace/workspace_routes.hpp"
#include "base/base64.hpp"
#include "base/crypto.hpp"
#include "base/html.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/mime.hpp"
#include "platform/beneath.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"

namespace velunor::ui {

using base::fail;

namespace {

// Answers two routes: one shows a single local file, either as its own bytes or as an HTML page
// made from it, and the other serves the files such a page refers to. Both set the sandbox headers
// first, resolve the path under the access settings, open it, and then take the status and the
// content from the open descriptor. An HTML file is given a base address by previewBaseHref, so
// the browser's requests for its relative links come back to previewAssetFile, which decodes the
// folder and checks its MAC. The key of that MAC is shared by all requests.
constexpr std::string_view kAssetPrefix = "/api/v1/preview/fs/";
// Without allow-same-origin the page's scripts run in an opaque origin, so its requests can arrive
// with the Origin "null".
constexpr std::string_view kSandbox = "sandbox allow-scripts";

// Bytes go out unchanged and the three office kinds become generated pages. Other is decided by
// the content: text or not, and for text whether the extension is an HTML one.
enum class PreviewKind { Bytes, Document, Presentation, Spreadsheet, Other };

// Takes the extension with its dot and in lower case, as lowerExtension returns it. An extension
// in no list, such as ".doc", gives Other.
PreviewKind previewKind(std::string_view ext) {
  static constexpr std::string_view bytes[] = {".pdf",  ".png", ".jpg",  ".jpeg", ".gif",  ".bmp",  ".ico",
                                               ".svg",  ".webp", ".avif", ".mp3",  ".wav",  ".aac",  ".flac",
                                               ".m4a",  ".oga", ".ogg",  ".opus", ".mp4",  ".m4v",  ".mov",
                                               ".ogv",  ".webm"};
  static constexpr std::string_view docs[] = {".docx", ".docm", ".dotx", ".dotm"};
  static constexpr std::string_view decks[] = {".pptx", ".pptm", ".potx", ".potm", ".ppsx", ".ppsm"};
  static constexpr std::string_view sheets[] = {".xlsx", ".xlsm", ".xltx", ".xltm"};
  auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), ext) != std::end(list); };
  if (in(bytes)) return PreviewKind::Bytes;
  if (in(docs)) return PreviewKind::Document;
  if (in(decks)) return PreviewKind::Presentation;
  if (in(sheets)) return PreviewKind::Spreadsheet;
  return PreviewKind::Other;
}

std::string lowerExtension(std::string_view name) { return base::toLowerAscii(http::extensionOf(name)); }

// One key for the life of the process: a page's base address stays valid while the program runs.
const std::string& previewMacKey() {
  // A local static is initialised once, on first use, even when several requests arrive together.
  // Addresses from an earlier run do not match the new key.
  static const std::string key = base::crypto::randomBytes(32).value();
  return key;
}

std::string folderMac(std::string_view folder) {
  return base::base64::encode(base::crypto::hmacSha256(previewMacKey(), folder), base::base64::RawURLEncoding);
}

struct previewBase {
  std::string folder;
  // Unset when the segment has no dot. A segment ending in a dot gives an empty MAC instead, which
  // is present and fails the comparison.
  std::optional<std::string> mac;
};

// "<base64 of the folder>" or "<base64>.<MAC>"; the URL-safe alphabet has no dot.
base::Result<previewBase> decodePreviewBase(std::string_view segment) {
  previewBase out;
  size_t dot = segment.find('.');
  if (dot != std::string_view::npos) out.mac = std::string(segment.substr(dot + 1));
  // Without a dot the position is npos, and substr then takes the whole segment.
  auto folder = base::base64::decode(segment.substr(0, dot), base::base64::RawURLEncoding);
  if (!folder) return fail(folder.error());
  out.folder = std::move(*folder);
  return out;
}

// The MAC is computed again from the decoded folder. The constant-time comparison keeps the reply
// time from telling how much of a wrong MAC was right.
bool macMatches(const previewBase& b) { return b.mac && base::crypto::constantTimeEqual(*b.mac, folderMac(b.folder)); }

// Every reply of these routes, refusals included, is sandboxed until it is known to be one that
// cannot run script.
void sandboxReply(http::Header& h) {
  h.set("X-Content-Type-Options", "nosniff");
  h.set("Content-Security-Policy", kSandbox);
}

void unsandboxMedia(http::Header& h, std::string_view contentType) {
  // Parameters and capitals are dropped before the comparison: "Image/PNG; q=1" is judged as
  // "image/png".
  std::string type = base::toLowerAscii(base::trimSpace(contentType.substr(0, contentType.find(';'))));
  // SVG is left out of the pictures because an SVG document can carry script, so it keeps the
  // sandbox.
  bool media = type == "application/pdf" || base::startsWith(type, "audio/") || base::startsWith(type, "video/") ||
               (base::startsWith(type, "image/") && type != "image/svg+xml");
  if (media) h.del("Content-Security-Policy");
}

// Expects sandboxReply to have run on the same headers: this step can only lift the policy for
// media, it does not add one.
void setInline(http::Header& h, std::string_view name, std::string_view contentType) {
  h.set("Content-Type", contentType);
  h.set("Content-Disposition", "inline; filename=" + base::quote(base::path::base(name)));
  unsandboxMedia(h, contentType);
}

struct previewTarget {
  platform::Fd fd;
  platform::FileStatus st;
};

// Opens the resolved path following links: with full access anywhere, else beneath the working
// directory, so that no link (not even one swapped in after the path was checked) leads outside.
base::Result<previewTarget> openPreviewTarget(const LocalAccessConfig& cfg, const std::string& path) {
  const int kFlags = platform::kOpenReadOnly | platform::kOpenNonBlocking;  // a pipe cannot stall the open
  previewTarget t;
  if (cfg.AccessMode == "full") {
    auto fd = platform::openForRead(path, false, true);
    if (!fd) return fail(base::errnoError("open", path, fd.error()));
    t.fd = std::move(*fd);
  } else {
    std::string workspace = base::trim(cfg.WorkingDir);
    auto abs = base::path::abs(workspace);
    // The path relative to the workspace is what Beneath opens: with the workspace /w, the path
    // /w/a/b.txt becomes a/b.txt.
    auto rel = abs ? base::path::rel(*abs, path) : std::nullopt;
    auto root = abs ? platform::Beneath::open(*abs) : base::Result<platform::Beneath>(fail(abs.error()));
    if (!root) return fail(root.error());
    auto fd = rel ? root->openAt(*rel, kFlags) : base::Result<platform::Fd>(fail("not below the workspace"));
    if (!fd) {
      // NotFound passes through so that the routes can answer 404. The other failures to open, a
      // path not below the workspace among them, become one PermissionDenied, which the routes
      // turn into 403.
      if (fd.error().is(base::ErrorKind::NotFound)) return fail(fd.error());
      return fail(fmt::format("path {} is outside the allowed workspace {}", base::quote(path), base::quote(*abs)),
                  base::ErrorKind::PermissionDenied);
    }
    t.fd = std::move(*fd);
  }
  // The status is asked of the descriptor, not the path, so it describes the opened file even if
  // the name has since been given to another.
  auto st = platform::fdStatus(t.fd.get());
  if (!st) return fail(base::errnoError("stat", path, st.error()));
  t.st = *st;
  return t;
}

// A file's bytes as they are, with byte ranges, read only as they are sent.
void servePreviewFile(http::ResponseWriter& w, const http::Request& r, const std::string& name, const previewTarget& t,
                      std::string contentType) {
  // The reader below holds the bare descriptor number, which t still owns, so t has to stay alive
  // until serveContent returns.
  int fd = t.fd.get();
  ContentSource source{t.st.size, [fd, name](int64_t offset, size_t n, std::string& out) -> base::Result<> {
                         out.resize(n);
                         size_t got = 0;
                         // One read may return less than was asked, so the loop goes on from
                         // offset + got. At the end of the file it stops, and out is cut to the
                         // bytes received, which covers a file that has shrunk since its size was
                         // taken.
                         while (got < n) {
                           auto k = platform::readSomeAt(fd, out.data() + got, n - got,
                                                         offset + static_cast<int64_t>(got));
                           if (!k) return fail(base::errnoError("read", name, k.error()));
                           if (*k == 0) break;
                           got += *k;
                         }
                         out.resize(got);
                         return {};
                       }};
  // The extension decides first, then the first 512 bytes. If those cannot be read the type stays
  // empty and becomes application/octet-stream.
  if (contentType.empty()) contentType = http::typeByExtension(lowerExtension(name));
  if (contentType.empty()) {
    std::string head;
    if (auto ok = source.read(0, 512, head); ok) contentType = http::detectContentType(head);
    if (contentType.empty()) contentType = "application/octet-stream";
  }
  setInline(w.header(), name, contentType);
  serveContent(w, r, name, source);
}

// The slash is part of the test, so a name such as "..notes" does not count as climbing out.
bool escapes(const std::string& rel) { return rel == ".." || base::startsWith(rel, "../"); }

}  // namespace

std::string previewBaseHref(std::string_view folder) {
  // The closing slash matters: a browser replaces whatever follows the last slash, so without it
  // "css/app.css" would take the place of the folder segment.
  return fmt::format("{}{}.{}/", kAssetPrefix, base::base64::encode(folder, base::base64::RawURLEncoding),
                     folderMac(folder));
}

// False for a base without a MAC, although previewAssetFile accepts one; such a request has to
// qualify by its token.
bool previewAssetSigned(const http::Request& r) {
  auto b = decodePreviewBase(base::trim(r.pathValue("base")));
  return b && macMatches(*b);
}

// The search runs on a lower-cased copy and the insertion on the original. ASCII lowering keeps
// the length, so positions found in one hold in the other. A tag that is never closed by ">" falls
// through to the next form.
std::string injectPreviewBaseHref(std::string_view html, std::string_view href) {
  std::string tag = "<base href=\"" + base::escapeHTML(href) + "\">";
  std::string lower = base::toLowerAscii(html);
  std::string out(html);
  if (size_t head = lower.find("<head"); head != std::string::npos) {
    if (size_t close = lower.find('>', head); close != std::string::npos) return out.insert(close + 1, tag);
  }
  if (size_t root = lower.find("<html"); root != std::string::npos) {
    if (size_t close = lower.find('>', root); close != std::string::npos)
      return out.insert(close + 1, "<head>" + tag + "</head>");
  }
  return "<!DOCTYPE html><html><head>" + tag + "</head><body>" + out + "</body></html>";
}

// Sends the whole content with status 200 and no byte ranges, which suits the generated pages.
// Headers are set before writeHeader, since they go out with the status.
base::Result<> servePreviewBytes(http::ResponseWriter& w, std::string_view name, std::string_view bytes,
                                 std::string_view contentType) {
  std::string type = base::isBlank(contentType) ? http::typeByExtension(lowerExtension(name)) : std::string(contentType);
  if (type.empty()) type = http::detectContentType(bytes);
  setInline(w.header(), name, type);
  w.writeHeader(200);
  if (auto n = w.write(bytes); !n) return fail(n.error());
  return {};
}

base::Result<> filePreview(Server& s, http::ResponseWriter& w, http::Request& r) {
  sandboxReply(w.header());
  std::string raw = base::trim(r.url.query().get("path"));
  if (raw.empty()) return jsonError(w, 400, "path is required");
  LocalAccessConfig cfg = s.localAccessConfig();
  auto path = resolvePreviewFilePath(cfg, raw);
  if (!path) return jsonError(w, 403, path.error().message());

  auto target = openPreviewTarget(cfg, *path);
  if (!target) {
    if (target.error().is(base::ErrorKind::NotFound)) return jsonError(w, 404, "preview file was not found");
    if (target.error().is(base::ErrorKind::PermissionDenied)) return jsonError(w, 403, target.error().message());
    // Errors other than these two are handed to the caller rather than answered here.
    return fail(target.error());
  }
  // Anything but a regular file (a folder, a pipe, a device) has nothing to show.
  if (!target->st.isRegular) return jsonError(w, 400, "preview path must be a file");

  std::string ext = lowerExtension(*path);
  // The archive readers take a name: one of the file already opened.
  const std::string source = fmt::format("/proc/self/fd/{}", target->fd.get());
  base::Result<std::string> card;
  switch (previewKind(ext)) {
    case PreviewKind::Bytes:
      // The empty type leaves the choice to servePreviewFile; only PDF is fixed here.
      servePreviewFile(w, r, *path, *target, ext == ".pdf" ? "application/pdf" : "");
      return {};
    case PreviewKind::Document:
      card = buildDOCXPreviewHTML(*path, source);
      break;
    case PreviewKind::Presentation:
      card = buildPPTXPreviewHTML(*path, source);
      break;
    case PreviewKind::Spreadsheet:
      card = buildXLSXPreviewHTML(*path, source);
      break;
    case PreviewKind::Other: {
      auto data = platform::readAll(target->fd.get(), *path);
      if (!data) return fail(data.error());
      // An HTML file that is not valid UTF-8 gets the card for binary files too, because this test
      // comes before the one on the extension.
      if (!base::validUtf8(*data)) {
        card = binaryPreviewCard(*path);
      } else if (ext == ".html" || ext == ".htm") {
        // The base is the folder of the page itself, so its relative links resolve as they would
        // on disk.
        card = injectPreviewBaseHref(*data, previewBaseHref(base::path::dir(*path)));
      } else {
        card = buildTextFilePreviewHTML(*path, *data);
      }
      break;
    }
  }
  if (!card) return fail(card.error());
  return servePreviewBytes(w, *path, *card, "text/html; charset=utf-8");
}

base::Result<> previewAssetFile(Server& s, http::ResponseWriter& w, http::Request& r) {
  sandboxReply(w.header());
  std::string segment = base::trim(r.pathValue("base"));
  std::string rest = r.pathValue("path");
  if (base::startsWith(rest, "/")) rest.erase(0, 1);
  if (segment.empty() || rest.empty()) return jsonError(w, 400, "preview asset path is required");
  auto decoded = decodePreviewBase(segment);
  // A wrong MAC is refused even when the request has a token, while a base with no MAC at all
  // passes this check.
  if (!decoded || (decoded->mac && !macMatches(*decoded))) return jsonError(w, 400, "preview asset base is invalid");

  LocalAccessConfig cfg = s.localAccessConfig();
  // The folder is checked against the current settings even when its MAC is right: the MAC only
  // shows that this run issued the address.
  auto folder = resolvePreviewFilePath(cfg, decoded->folder);
  if (!folder) return jsonError(w, 403, folder.error().message());
  // "\" separates too, so an encoded "..\" climbs like "../".
  std::string cleaned = base::path::clean(base::replaceAll(rest, "\\", "/"));
  if (cleaned == "." || cleaned.empty()) return jsonError(w, 400, "preview asset path is invalid");
  std::string target = base::path::join(*folder, cleaned);
  auto rel = base::path::rel(*folder, target);
  if (!rel) return jsonError(w, 403, "failed to resolve preview asset path");
  // For the folder /w/site and the rest "..\index.html", cleaned is "../index.html", the target is
  // /w/index.html and rel is "../index.html", so the reply is 403.
  if (escapes(*rel)) return jsonError(w, 403, "preview asset path escapes the preview folder");
  auto checked = resolvePreviewFilePath(cfg, target);
  if (!checked) return jsonError(w, 403, checked.error().message());

  auto opened = openPreviewTarget(cfg, target);
  if (!opened) {
    if (opened.error().is(base::ErrorKind::NotFound)) return jsonError(w, 404, "preview asset was not found");
    if (opened.error().is(base::ErrorKind::PermissionDenied)) return jsonError(w, 403, opened.error().message());
    return fail(opened.error());
  }
  if (opened->st.isDir) {
    // A folder stands for its index.html, opened under the same confinement. A missing index gives
    // 400 rather than 404, because the folder itself was found.
    target = base::path::join(target, "index.html");
    auto index = openPreviewTarget(cfg, target);
    if (!index) {
      if (index.error().is(base::ErrorKind::PermissionDenied)) return jsonError(w, 403, index.error().message());
      return jsonError(w, 400, "preview asset path must be a file");
    }
    // From here on the index replaces the folder, so the check and the reply below both concern
    // the index.
    opened = std::move(index);
  }
  if (!opened->st.isRegular) return jsonError(w, 400, "preview asset path must be a file");
  // An HTML asset goes out without a new base tag and stays sandboxed; only media types lose the
  // policy.
  servePreviewFile(w, r, target, *opened, "");
  return {};
}

}  // namespace velunor::ui
