#pragma once
// Readers of tool arguments. A missing argument reads like a JSON null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/tool.hpp"

namespace velunor::tools {

// The argument's value; a null value when absent (or when args is not an object).
const OJson& argValue(const OJson& args, std::string_view key);
// The argument as text when it is a JSON string, else "".
std::string textArg(const OJson& args, std::string_view key);

// The trimmed text when the value is a non-blank string, else `def`.
std::string stringArgDefault(const OJson& value, std::string_view def);
// The members of a list that are non-blank strings, unchanged and in order; [] for anything else.
std::vector<std::string> stringArgs(const OJson& value);
// A number's value; a string trimmed and parsed whole as a float; `def` for anything else.
double floatValue(const OJson& value, double def);
// A JSON number cut toward zero (saturating at the 64-bit limits); nullopt for anything else.
std::optional<int64_t> truncatedInt(const OJson& value);
// Like stringArgs: the non-blank string members of a list, in order.
std::vector<std::string> stringSliceValue(const OJson& value);
// The value when it is a JSON string (untrimmed), else "".
std::string stringValue(const OJson& value);
// The value when it is a JSON boolean, else false: the strings "true" and "false" read false too.
bool boolValue(const OJson& value);

}  // namespace velunor::tools
