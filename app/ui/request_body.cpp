/*
 * Turns a request body into a checked JSON object and picks typed members from it, with errors
 * passed up as results. Each reader goes through bodyObject, which reads the body itself, so a
 * route that needs several texts asks for them in one readBodyTexts call.
 */
#include "app/ui/request_body.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kRecord = "request";

base::Result<OJson> bodyObject(http::Request& r) {
  auto body = r.readBody();
  if (!body) return base::fail(body.error().wrap("invalid request body"));
  auto j = base::json::parseOrdered(*body, r.context());  // a client gone stops the reading
  if (!j) return base::fail(j.error().wrap("invalid request body"));
  if (auto ok = base::json::checkRecord(*j, kRecord); !ok) return base::fail(ok.error().wrap("invalid request body"));
  return j;
}

}  // namespace

base::Result<std::string> readBodyText(http::Request& r, std::string_view key) {
  auto texts = readBodyTexts(r, {key});
  if (!texts) return base::fail(texts.error());
  return std::move(texts->front());
}

base::Result<std::vector<std::string>> readBodyTexts(http::Request& r, std::initializer_list<std::string_view> keys) {
  auto j = bodyObject(r);
  if (!j) return base::fail(j.error());
  // Sized before the loop, so out[i] belongs to the i-th key and readBodyText can take front() for
  // its single key.
  std::vector<std::string> out(keys.size());
  size_t i = 0;
  for (std::string_view key : keys) {
    if (auto ok = base::json::readString(*j, kRecord, key, out[i++]); !ok)
      return base::fail(ok.error().wrap("invalid request body"));
  }
  return out;
}

base::Result<bool> readBodyFlag(http::Request& r, std::string_view key) {
  auto j = bodyObject(r);
  if (!j) return base::fail(j.error());
  const OJson* v = base::json::member(*j, key);
  // Absence is no error, but a present value must be a real boolean: the text "true" is refused.
  if (!v) return false;
  if (!v->is_boolean())
    return base::fail(base::json::memberTypeError(kRecord, key, "bool", *v).wrap("invalid request body"));
  return v->get<bool>();
}

}  // namespace velunor::ui
