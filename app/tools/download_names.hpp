#pragma once
// The file names that downloads take: the one a URL suggests, and an extension from the content
// type when the name has none. Shared by every tool that saves what it fetches.
#include <string>
#include <string_view>

namespace velunor::tools {

// The last element of the URL's decoded path, trimmed; "download" when the URL does not parse or
// the element is empty, "." or "..", or holds a "?".
std::string downloadFileName(std::string_view url);
// The file name a Content-Disposition value gives (filename*= in RFC 5987 form before filename=),
// made safe to save: no folder parts, no control characters, not "." or "..", no leading dots, at
// most 200 bytes. Empty when the value names no usable file.
std::string dispositionFileName(std::string_view header);
// The name unchanged when its last element holds a "."; else with the extension of the first
// matching content-type pattern appended (".png" for image/png, ".pdf" for application/pdf, …).
// The content type is passed lower-cased.
std::string ensureFileExtension(std::string_view name, std::string_view contentType);

}  // namespace velunor::tools
