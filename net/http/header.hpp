#pragma once
// HTTP header fields: an ordered multimap whose names compare without regard to case.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velunor::http {

class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the name; empty when absent.
  std::string get(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
  bool has(std::string_view name) const;

  // Replaces every field of the name by one (in the place of the first).
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);
  void clear() { fields_.clear(); }

  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

// A field name is a non-empty token (RFC 9110 tchar).
bool validHeaderName(std::string_view name);
// CR and LF replaced by blanks, so a value can never start another field.
std::string sanitizeHeaderValue(std::string_view value);
// True when a comma-separated header value lists `token` (any case), e.g. "close" in "Connection".
bool headerHasToken(std::string_view value, std::string_view token);

}  // namespace velunor::http
