// "download_file": one http(s) URL saved as a file in the scope, named from the URL and its
// content type when the model gives no name.
#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/download_names.hpp"
#include "app/tools/office/office_tools.hpp"
#include "app/tools/outbound_http.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/client.hpp"
#include "net/http/url.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::tools {

namespace {

constexpr std::string_view kMaxBytesVariable = "VELUNOR_DOWNLOAD_MAX_BYTES";
// 4 GiB. The 64-bit type matters, as 4 << 30 does not fit a 32-bit int.
constexpr uint64_t kDefaultMaxBytes = uint64_t{4} << 30;

// The variable counts only if all of it is a positive decimal number: "1000" sets 1000 bytes,
// while "1000k", "0", an empty value or one too large for 64 bits gives the default.
uint64_t maxDownloadBytes() {
  std::string v = base::trim(platform::getEnv(kMaxBytesVariable));
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec == std::errc() && end == v.data() + v.size() && n > 0) return n;
  return kDefaultMaxBytes;
}

// A dot anywhere in the last part counts, so ".env" is taken as having an extension.
bool hasExtension(const std::string& path) { return base::path::base(path).find('.') != std::string::npos; }

// From the last dot on, dot included: "a.tar.gz" gives ".gz", and a name without a dot gives an
// empty string.
std::string extensionOf(const std::string& name) {
  std::string last = base::path::base(name);
  size_t dot = last.rfind('.');
  return dot == std::string::npos ? "" : last.substr(dot);
}

// The target cannot be settled before the response head arrives, because its name may depend on
// the headers. Execute therefore streams with two callbacks: onHead picks and opens the target,
// onChunk fills it, and the commit follows after the transfer.
class downloadFileTool : public Tool {
 public:
  explicit downloadFileTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "download_file"; }
  std::string Description() const override {
    return fmt::format(
        "Download files directly into {}, including images and other design assets for websites or apps. When no "
        "path is provided, image assets are organized into an assets/images folder automatically.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {{"url", "string", "HTTP or HTTPS URL to download."},
         {"outputPath", "string",
          "Optional output file path or target folder. If omitted, save images into an assets/images folder and other "
          "files into a downloads folder within the allowed scope."},
         {"timeoutSeconds", "integer", "Optional timeout in seconds, up to 300."}},
        {"url"});
  }

  // Expects contentType trimmed and in lower case, as onHead passes it; otherwise the image test
  // below would miss "Image/PNG". Each path it returns has gone through resolvePath, so the
  // scope's rules hold for server-given names too.
  base::Result<std::string> resolveDownloadOutput(const std::string& url, const std::string& contentType,
                                                  const std::string& disposition, const OJson& outputArg) const {
    // The name the server gives the file beats the last part of a URL such as /dl?id=7.
    std::string given = dispositionFileName(disposition);
    std::string name = ensureFileExtension(given.empty() ? downloadFileName(url) : given, contentType);
    std::string raw = base::trim(stringValue(outputArg));
    // A trailing slash or backslash marks a folder that need not exist yet. Without one, only an
    // existing folder is treated as such.
    if (!raw.empty()) {
      auto resolved = resolvePath(policy, raw);
      if (!resolved) return base::fail(resolved.error());
      // A name joined to a folder is checked again: the folder may be a link.
      if (base::endsWith(raw, "/") || base::endsWith(raw, "\\") || platform::isDirectory(*resolved)) {
        return resolvePath(policy, base::path::join(*resolved, name));
      }
      // The caller's extension stays even if the type differs: "img/logo.webp" is kept for a PNG,
      // while "img/logo" becomes "img/logo.png".
      if (hasExtension(*resolved)) return *resolved;
      return *resolved + extensionOf(name);
    }
    std::string sub = base::startsWith(contentType, "image/") ? "assets/images" : "downloads";
    std::string where;
    // The home folder is needed only here, with full access and no output path given.
    if (policy.FullAccess) {
      auto home = platform::homeDir();
      if (!home || home->empty()) return base::fail("resolve home directory: $HOME is not defined");
      where = base::path::join(std::vector<std::string_view>{*home, "Downloads", "VelunorDownloads", sub, name});
    } else {
      // Relative: resolvePath puts it under the working folder, which may itself be relative.
      where = base::path::join(std::vector<std::string_view>{sub, name});
    }
    return resolvePath(policy, where);
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string url = base::trim(textArg(args, "url"));
    if (url.empty()) return base::fail("url is required", base::ErrorKind::InvalidArgument);
    auto parsed = http::parseURL(url);
    if (!parsed) return base::fail(parsed.error().wrap("parse url"));
    if (parsed->scheme != "http" && parsed->scheme != "https") {
      return base::fail("only http and https downloads are supported", base::ErrorKind::InvalidArgument);
    }
    // 60 seconds by default, held to 5 to 300.
    int64_t timeout = std::clamp<int64_t>(truncatedInt(argValue(args, "timeoutSeconds")).value_or(60), 5, 300);
    const uint64_t maxBytes = maxDownloadBytes();

    http::ClientRequest req;
    req.url = url;
    req.header.set("User-Agent", "Velunor-AI-Desktop/1.0");

    // Shared by the callbacks and the checks after the transfer, so these must outlive the
    // streamOutbound call.
    std::optional<http::ResponseHead> head;
    std::optional<base::Error> failure;  // ours, which stopped the transfer
    std::optional<platform::Replacement> out;
    std::string path;
    uint64_t written = 0;
    auto tooLong = [&] {
      return base::Error(fmt::format("body exceeds {} bytes", maxBytes), base::ErrorKind::InvalidArgument)
          .wrap("write downloaded file");
    };

    // Returning false ends the transfer before the body. For a status outside 200 to 299 no
    // failure is set, since the check after the transfer words that error from head.
    auto onHead = [&](const http::ResponseHead& h) {
      head = h;
      if (h.statusCode < 200 || h.statusCode > 299) return false;
      std::string length = base::trim(h.header.get("Content-Length"));
      uint64_t declared = 0;
      auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), declared);
      // An early refusal only. A missing or malformed length is ignored here, and onChunk counts
      // the bytes in any case.
      if (!length.empty() && ec == std::errc() && end == length.data() + length.size() && declared > maxBytes) {
        failure = tooLong();
        return false;
      }
      std::string contentType = base::toLowerAscii(base::trim(h.header.get("Content-Type")));
      auto target = resolveDownloadOutput(url, contentType, h.header.get("Content-Disposition"), argValue(args, "outputPath"));
      if (!target) {
        failure = target.error();
        return false;
      }
      path = *target;
      auto files = ScopedFiles::open(policy);
      if (!files) {
        failure = files.error().wrap("create output directory");
        return false;
      }
      if (auto made = files->makeDirs(base::path::dir(path)); !made) {
        failure = made.error().wrap("create output directory");
        return false;
      }
      // The body goes beside the target and takes its name only when it is whole.
      auto file = files->beginOverwrite(path);
      if (!file) {
        failure = file.error().wrap("create output file");
        return false;
      }
      // onChunk uses out without a check, so it has to be filled before this callback returns
      // true.
      out.emplace(std::move(*file));
      return true;
    };
    auto onChunk = [&](std::string_view piece) {
      // Checked before writing, so the file never holds more than the limit. With a limit of 1000,
      // exactly 1000 bytes pass and 1001 do not.
      if (written + piece.size() > maxBytes) {
        failure = tooLong();
        return false;
      }
      if (auto w = out->write(piece); !w) {
        failure = w.error().wrap("write downloaded file");
        return false;
      }
      written += piece.size();
      return true;
    };

    // A stop by one of the callbacks is not reported as an error in sent, which is why failure has
    // its own check below.
    auto sent = streamOutbound(ctx, req, {.timeout = std::chrono::seconds(timeout)}, onHead, onChunk);
    if (!sent) return base::fail(sent.error().wrap("download file"));
    if (!head) return base::fail(base::Error("no response").wrap("download file"));
    if (head->statusCode < 200 || head->statusCode > 299) {
      return base::fail(fmt::format("download failed with status {}", head->status));
    }
    // Must come before the commit, or a body cut off at the limit would replace the target.
    if (failure) return base::fail(*failure);
    // Until here the target is untouched; each earlier return leaves the old file as it was.
    if (auto c = out->commit(); !c) return base::fail(c.error().wrap("write downloaded file"));

    std::string contentType = head->header.get("Content-Type");
    // contentType is reported as the server wrote it, while isImage is judged on a trimmed,
    // lower-case copy.
    OJson result = {{"bytes", written},
                    {"contentType", contentType},
                    {"isImage", base::startsWith(base::toLowerAscii(base::trim(contentType)), "image/")},
                    {"path", path},
                    {"status", head->status},
                    {"url", url}};
    return ToolResult{std::move(result), fmt::format("Downloaded {} to {}.", url, path)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewDownloadFileTool(const FileAccessPolicy& policy) { return std::make_shared<downloadFileTool>(policy); }

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"download_file", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewDownloadFileTool(s.Policy); }, "", {.Priority = 12}});
}

}  // namespace velunor::tools
