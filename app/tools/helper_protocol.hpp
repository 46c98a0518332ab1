#pragma once
// The Python helper scripts' shared protocol (scripts/velunor_helper.py): the text a helper runs
// as, with the protocol module loaded ahead of the script under its own name.
#include <string>
#include <string_view>

namespace velunor::tools {

// The program text of a helper script that imports velunor_helper: a bootstrap that executes the
// embedded module in a module object of its own and registers it, then the script unchanged.
std::string helperProgram(std::string_view script);

// A double-quoted Python string literal of the text (one line).
std::string pythonStringLiteral(std::string_view text);

}  // namespace velunor::tools
