#pragma once
// How much a model should think: unset, a boolean, or one of the levels "high", "medium", "low".
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <variant>

#include "base/error.hpp"

namespace velunor::api {

struct ThinkValue {
  std::variant<std::monostate, bool, std::string> value;

  ThinkValue() = default;
  ThinkValue(bool b) : value(b) {}
  ThinkValue(std::string s) : value(std::move(s)) {}
  ThinkValue(const char* s) : value(std::string(s)) {}

  // Unset, a boolean, or one of the three levels.
  bool IsValid() const;
  bool IsBool() const { return std::holds_alternative<bool>(value); }
  bool IsString() const { return std::holds_alternative<std::string>(value); }
  // The boolean itself; true for any of the three levels.
  bool Bool() const;
  // true: "medium"; false or unset: ""; a string: itself.
  std::string String() const;

  // Unset: null; otherwise the boolean or the string.
  nlohmann::ordered_json toJson() const;
  // A boolean, or a string naming one of the three levels.
  static base::Result<ThinkValue> fromJson(const nlohmann::ordered_json& j);
};

}  // namespace velunor::api
