#include "app/tools/helper_protocol.hpp"

#include <fmt/format.h>

#include "app/tools/embedded_text.hpp"
#include "app/tools/python.hpp"

namespace velunor::tools {

std::string pythonStringLiteral(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out += c;  // UTF-8 passes through: the helper's source is UTF-8
        }
    }
  }
  return out + "\"";
}

std::string helperProgram(std::string_view script) {
  // A module of its own, not the script's globals: a script's own run() must not replace it.
  static const std::string bootstrap = fmt::format(
      "import sys as _velunor_sys, types as _velunor_types\n"
      "_velunor_helper = _velunor_types.ModuleType(\"velunor_helper\")\n"
      "exec(compile({}, \"velunor_helper.py\", \"exec\"), _velunor_helper.__dict__)\n"
      "_velunor_sys.modules[\"velunor_helper\"] = _velunor_helper\n"
      "del _velunor_sys, _velunor_types, _velunor_helper\n",
      pythonStringLiteral(embedded::tools::velunor_helper_py()));
  return bootstrap + std::string(script);
}

// scripts/payload_preamble.py: makes the payload path the script's first argument, wherever it came
// from ("--payload PATH", "--payload-path PATH", a first plain argument, VELUNOR_PAYLOAD_PATH).
const std::string& pythonPayloadPreamble() {
  static const std::string text{embedded::tools::payload_preamble_py()};
  return text;
}

}  // namespace velunor::tools
