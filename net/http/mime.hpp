#pragma once
// Content types: by file extension, and sniffed from the first bytes of the content.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::http {

// ".css" -> "text/css; charset=utf-8" (the extension's case does not matter): the built-in table
// of web types, then the system's /etc/mime.types; "" when unknown.
std::string typeByExtension(std::string_view ext);

// The extension of a name's last element, with its dot ("" when it has none).
std::string_view extensionOf(std::string_view name);

// The extensions of a media type ("image/webp; q=1" -> {".webp"}), sorted: those of the built-in
// table, or, for a type that table lacks, the system's /etc/mime.types; nullopt when the text is no
// media type ("type/subtype" tokens, then parameters).
std::optional<std::vector<std::string>> extensionsByType(std::string_view mediaType);

// The type the first 512 bytes suggest, "application/octet-stream" when nothing matches.
std::string detectContentType(std::string_view data);

}  // namespace velunor::http
