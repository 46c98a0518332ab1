#pragma once
// The writer a handler answers through, and the handler type.
#include <functional>
#include <string_view>

#include "base/error.hpp"
#include "net/http/cookie.hpp"
#include "net/http/header.hpp"
#include "net/http/request.hpp"

namespace velunor::http {

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The header fields to send. Changes after the status was written have no effect.
  virtual Header& header() = 0;
  // Sets the status; only the first call counts. Without one, the first write means 200.
  virtual void writeHeader(int status) = 0;
  // Appends to the body. Fails once the client is gone, or when the status or method allows no body.
  virtual base::Result<size_t> write(std::string_view data) = 0;
  // Whether flush sends buffered output on its way to the client.
  virtual bool canFlush() const { return false; }
  virtual base::Result<> flush() { return base::fail("http: response writer cannot flush"); }
  // Ends the reply as a failure: the connection closes without finishing the body, so the
  // client sees a broken transfer. Later writes fail.
  virtual void abort() = 0;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// A plain-text reply: Content-Type "text/plain; charset=utf-8", the status, the text and a newline.
void error(ResponseWriter& w, std::string_view text, int status);
// Adds a Set-Cookie field; a cookie with an invalid name is dropped.
void setCookie(ResponseWriter& w, const Cookie& cookie);

}  // namespace velunor::http
