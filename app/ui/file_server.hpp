#pragma once
// Sending a file's content the way a standard static file server does: Content-Type from the
// name (or the first bytes), Accept-Ranges, single and multiple byte ranges (206, 416), and the
// conditional headers If-Match, If-None-Match and If-Range (304, 412). Content without a
// modification time sends no Last-Modified and ignores the date conditions.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "net/http/response_writer.hpp"

namespace velunor::ui {

// Content read piece by piece, so that a large file is never held whole: `read` fills `out` with
// the `n` bytes at `offset` (fewer only at the end).
struct ContentSource {
  int64_t size = 0;
  std::function<base::Result<>(int64_t offset, size_t n, std::string& out)> read;
};

// The content coding of a reply, chosen from the forms a file has by the request's
// Accept-Encoding (codings with q-values, "*", "identity"). The plain form is the fallback
// whenever no compressed form is acceptable; at equal weight the smaller brotli form wins.
enum class Coding { Identity, Gzip, Brotli };
Coding chooseCoding(std::string_view acceptEncoding, bool haveGzip, bool haveBrotli);

// The content is sent as it is: with a Content-Encoding already in the header, ranges and the
// length are of the encoded bytes.
void serveContent(http::ResponseWriter& w, const http::Request& r, std::string_view name, std::string_view content);
// A content type already set in the header is kept. A read failure after the status was sent
// aborts the reply.
void serveContent(http::ResponseWriter& w, const http::Request& r, std::string_view name, const ContentSource& content);

}  // namespace velunor::ui
