/*
 * Streams one HTTP reply into a new file in a policy's scope. The head callback checks the status,
 * settles the name and opens the replacement file; the chunk callback appends to it; the commit
 * after the transfer gives the file its name. Both callbacks stop the transfer by returning false
 * and leave the cause in shared locals, which are examined once streamOutbound returns.
 */
#include "app/tools/image_download.hpp"

#include <fmt/format.h>

#include <optional>

#include "app/tools/download_names.hpp"
#include "app/tools/outbound_http.hpp"
#include "app/tools/user_agents.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

base::Result<std::string> downloadImageAsset(const base::Context& ctx, const FileAccessPolicy& policy,
                                             std::string_view url, const std::string& folder,
                                             const ImageDownloadOptions& options) {
  http::ClientRequest req;
  req.url = std::string(url);
  req.header.set("User-Agent", options.userAgent.empty() ? std::string(kDesktopUserAgent) : options.userAgent);

  std::optional<http::ResponseHead> head;
  std::optional<base::Error> failure;  // ours, which stopped the transfer
  std::optional<platform::Replacement> out;
  std::string path;
  auto onHead = [&](const http::ResponseHead& h) {
    // Kept even when the status is refused, because the error after the transfer quotes it.
    head = h;
    // Refusing here means that no folder or file is made for an error page.
    if (h.statusCode < 200 || h.statusCode > 299) return false;
    std::string name =
        options.fileName.empty()
            ? ensureFileExtension(downloadFileName(url), base::toLowerAscii(h.header.get("Content-Type")))
            : base::path::base(options.fileName);
    // The joined name is checked again: the folder may be a link.
    auto target = resolvePath(policy, base::path::join(folder, name));
    if (!target) {
      failure = target.error();
      return false;
    }
    path = *target;
    auto files = ScopedFiles::open(policy);
    if (!files) {
      failure = files.error();
      return false;
    }
    if (auto made = files->makeDirs(base::path::dir(path)); !made) {
      failure = made.error();
      return false;
    }
    auto file = files->beginOverwrite(path);
    if (!file) {
      failure = file.error();
      return false;
    }
    // The chunk callback dereferences `out` unchecked, so returning true depends on this having
    // been filled.
    out.emplace(std::move(*file));
    return true;
  };
  size_t written = 0;
  auto onChunk = [&](std::string_view piece) {
    written += piece.size();
    if (auto w = out->write(piece); !w) {
      failure = w.error();
      return false;
    }
    return true;
  };
  auto sent = streamOutbound(ctx, req, {.timeout = options.timeout}, onHead, onChunk);
  // A transfer that broke off leaves here, before the commit, so a partial body never takes the
  // final name.
  if (!sent) return base::fail(sent.error());
  if (!head) return base::fail("no response");
  if (head->statusCode < 200 || head->statusCode > 299) {
    return base::fail(fmt::format("download failed with status {}", head->status));
  }
  if (failure) return base::fail(*failure);
  // Checked before the commit, so that a refused empty body does not replace a file already there.
  if (options.refuseEmpty && written == 0) return base::fail("download failed: the body was empty");
  if (auto c = out->commit(); !c) return base::fail(c.error());
  return path;
}

}  // namespace velunor::tools
