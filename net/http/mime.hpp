#pragma once
// Content types: by file extension, and sniffed from the first bytes of the content.
#include <string>
#include <string_view>

namespace velunor::http {

// ".css" -> "text/css; charset=utf-8" (the extension's case does not matter); "" when unknown.
std::string typeByExtension(std::string_view ext);

// The extension of a name's last element, with its dot ("" when it has none).
std::string_view extensionOf(std::string_view name);

// The type the first 512 bytes suggest, "application/octet-stream" when nothing matches.
std::string detectContentType(std::string_view data);

}  // namespace velunor::http
