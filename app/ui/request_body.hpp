#pragma once
// Request bodies that are one small JSON object, read the way every route reports a bad one:
// "invalid request body: <cause>".
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "net/http/request.hpp"

namespace velunor::ui {

// The text member `key` of the body's object; empty when absent or null.
base::Result<std::string> readBodyText(http::Request& r, std::string_view key);
// The boolean member `key`; false when absent or null.
base::Result<bool> readBodyFlag(http::Request& r, std::string_view key);

}  // namespace velunor::ui
