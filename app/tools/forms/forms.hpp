#pragma once
// "form_manager": inspects or fills PDF, DOCX, text, JSON and CSV forms through an embedded Python
// helper (pypdf, python-docx, Pillow, reportlab), writing a filled copy, a field-data file and a
// review preview.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

std::shared_ptr<Tool> NewFormManagerTool(const FileAccessPolicy& policy);

// The fill values of the "fields" argument: members with a non-blank name, name and value trimmed;
// strings as they are, flags "true"/"false", numbers as the JSON writer writes them (42, 2.5), null
// as "", lists and objects as their compact JSON text. Anything but an object gives none.
std::map<std::string, std::string> stringMapValue(const OJson& value);

// The helper script as it runs (scripts/form_manager.py after the helper protocol; its functions
// are the form formats' handlers).
const std::string& formManagerScript();

}  // namespace velunor::tools
