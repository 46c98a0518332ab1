#pragma once
// The file preview routes: one local file shown in the window, and the files a previewed page
// refers to, below its folder. Workspace pages are served on the interface's own origin, so every
// reply that is not a PDF, audio, video or raster picture is sandboxed (no same-origin rights);
// a sandboxed page's requests carry no token cookie, so its base address names its folder with a
// MAC under a key made fresh for each run, which the asset route takes in place of the token.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "net/http/response_writer.hpp"

namespace velunor::ui {

// "/api/v1/preview/fs/<base64 of the folder>.<MAC>/".
std::string previewBaseHref(std::string_view folder);
// Whether an asset request's {base} segment carries the MAC of its folder.
bool previewAssetSigned(const http::Request& r);

// The tag <base href="..."> after the head's opening tag, else in a head after <html ...>, else
// around the whole text in a document of its own.
std::string injectPreviewBaseHref(std::string_view html, std::string_view href);

// A reply of bytes in memory: the given type, else the extension's, else the sniffed one; inline
// with the file's base name.
base::Result<> servePreviewBytes(http::ResponseWriter& w, std::string_view name, std::string_view bytes,
                                 std::string_view contentType);

}  // namespace velunor::ui
