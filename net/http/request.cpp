/*
 * Looks up cookies and route values by name; the route values sit in a list that is scanned in
 * order.
 */
#include "net/http/request.hpp"

namespace velunor::http {

std::optional<std::string> Request::cookie(std::string_view name) const {
  if (name.empty()) return std::nullopt;
  auto found = readCookies(header, name);
  if (found.empty()) return std::nullopt;
  return std::move(found.front().value);
}

std::string Request::pathValue(std::string_view name) const {
  for (const auto& [k, v] : pathValues_)
    if (k == name) return v;
  return {};
}

void Request::setPathValue(std::string_view name, std::string value) {
  for (auto& [k, v] : pathValues_) {
    if (k == name) {
      // Setting a name again replaces its value, so pathValue, which returns the first match,
      // can't find a stale one.
      v = std::move(value);
      return;
    }
  }
  pathValues_.emplace_back(std::string(name), std::move(value));
}

}  // namespace velunor::http
