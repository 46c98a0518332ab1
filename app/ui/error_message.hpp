#pragma once
// The error text of an unsuccessful reply from a remote web service.
#include <string_view>

#include "base/error.hpp"

namespace velunor::ui {

// The reply's own "error" or "message" text when its body is a JSON object holding one, else the
// body's text, else "Velunor request failed with status <status>". Always an error.
base::Error velunorErrorMessage(int status, std::string_view body);

}  // namespace velunor::ui
