#pragma once
// A failed chat pass as the user sees it: sign-in and key problems, exhausted credits, failed
// downloads and lost connections, each with a text and a code the web application keys on.
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/responses/chat_event.hpp"
#include "base/error.hpp"

namespace velunor::ui {

responses::ErrorEvent errorEventForProvider(const base::Error& err, std::string_view provider);
// A transport failure (refused, unknown host, hung up) told as "<who> cannot be reached at
// <address>; check the address or try again.", for the routes that show a peer's failure (a
// provider id, or "velunor" for the web service); none for any other error.
std::optional<std::string> unreachableInWords(std::string_view message, std::string_view provider);
// Whether a transport error's text names a network failure (case-sensitive).
bool isNetworkError(std::string_view text);

}  // namespace velunor::ui
