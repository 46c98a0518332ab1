/*
 * Turns the think setting into JSON, truth and text, and back again. Each accessor tries the
 * variant's alternatives in turn and treats what is left as unset. fromJson refuses any string but
 * the three exact lower-case levels, while the constructors take every string, so IsValid is the
 * check for values built in code.
 */
#include "api/think.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace velunor::api {

namespace {
bool isLevel(const std::string& s) { return s == "high" || s == "medium" || s == "low"; }
}  // namespace

bool ThinkValue::IsValid() const {
  if (auto* s = std::get_if<std::string>(&value)) return isLevel(*s);
  return true;
}

bool ThinkValue::Bool() const {
  if (auto* b = std::get_if<bool>(&value)) return *b;
  // A string that is no level counts as false, though String() still returns it: "max" gives false
  // and "max".
  if (auto* s = std::get_if<std::string>(&value)) return isLevel(*s);
  return false;
}

std::string ThinkValue::String() const {
  if (auto* b = std::get_if<bool>(&value)) return *b ? "medium" : "";
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  return "";
}

nlohmann::ordered_json ThinkValue::toJson() const {
  if (auto* b = std::get_if<bool>(&value)) return *b;
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  return nullptr;
}

base::Result<ThinkValue> ThinkValue::fromJson(const nlohmann::ordered_json& j) {
  // Null gives the unset value, which toJson writes as null again, so the round trip holds.
  if (j.is_null()) return ThinkValue{};
  if (j.is_boolean()) return ThinkValue(j.get<bool>());
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (!isLevel(s)) {
      return base::fail("invalid think value: " + base::quote(s) +
                            " (must be \"high\", \"medium\", \"low\", true, or false)",
                        base::ErrorKind::InvalidArgument);
    }
    return ThinkValue(s);
  }
  return base::fail("think must be a boolean or string (\"high\", \"medium\", \"low\", true, or false)",
                    base::ErrorKind::InvalidArgument);
}

}  // namespace velunor::api
