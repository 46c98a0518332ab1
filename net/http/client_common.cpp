/*
 * Gives both HTTP clients the same error prefix, header check and dial address, so their failures
 * read alike.
 */
#include "net/http/client_common.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace velunor::http::detail {

std::string requestContext(std::string_view method, std::string_view url) {
  std::string op = base::toLowerAscii(method);
  // Only the first letter is raised again: "POST" becomes "post", then "Post". An empty method
  // stays empty.
  if (!op.empty() && op[0] >= 'a' && op[0] <= 'z') op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return fmt::format("{} {}", op, base::quote(url));
}

std::optional<std::string> invalidField(const Header& header) {
  for (const auto& [k, v] : header) {
    if (!validHeaderName(k)) return fmt::format("net/http: invalid header field name {}", base::quote(k));
    // The explicit length 3 keeps the NUL in the set; without it the view would end after CR and
    // LF.
    if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fmt::format("net/http: invalid header field value for {}", base::quote(k));
  }
  return std::nullopt;
}

std::string dialAddress(const URL& u) {
  std::string host = u.hostname();
  std::string port = u.port().empty() ? (u.scheme == "https" ? "443" : "80") : u.port();
  return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

}  // namespace velunor::http::detail
