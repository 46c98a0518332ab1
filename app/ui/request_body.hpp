#pragma once
// Request bodies that are one small JSON object, read the way every route reports a bad one:
// "invalid request body: <cause>".
#include <string>
#include <string_view>
#include <vector>
#include <initializer_list>

#include "base/error.hpp"
#include "net/http/request.hpp"

namespace velunor::ui {

// The text member `key` of the body's object; empty when absent or null.
base::Result<std::string> readBodyText(http::Request& r, std::string_view key);
// The text members `keys` of the body's object, in that order; empty when absent or null.
base::Result<std::vector<std::string>> readBodyTexts(http::Request& r, std::initializer_list<std::string_view> keys);
// The boolean member `key`; false when absent or null.
base::Result<bool> readBodyFlag(http::Request& r, std::string_view key);

}  // namespace velunor::ui
