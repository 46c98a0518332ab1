// The design family's helper scripts (scripts/*.py), run with the shared helper protocol.
#include "app/tools/design/design_tools.hpp"
#include "app/tools/design/embedded_text.hpp"
#include "app/tools/helper_protocol.hpp"

namespace velunor::tools {

const std::string& posterMakerScript() {
  static const std::string text = helperProgram(embedded::design::poster_py());
  return text;
}

const std::string& imageEditScript() {
  static const std::string text = helperProgram(embedded::design::image_edit_py());
  return text;
}

}  // namespace velunor::tools
