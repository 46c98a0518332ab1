#pragma once
// A failed chat pass as the user sees it: sign-in and key problems, exhausted credits, failed
// downloads and lost connections, each with a text and a code the web application keys on.
#include <string_view>

#include "app/ui/responses/chat_event.hpp"
#include "base/error.hpp"

namespace velunor::ui {

responses::ErrorEvent errorEventForProvider(const base::Error& err, std::string_view provider);
// Whether a transport error's text names a network failure (case-sensitive).
bool isNetworkError(std::string_view text);

}  // namespace velunor::ui
