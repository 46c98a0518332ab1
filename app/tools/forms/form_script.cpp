// The form helper script (scripts/form_manager.py), run with the shared helper protocol.
#include "app/tools/forms/embedded_text.hpp"
#include "app/tools/forms/forms.hpp"
#include "app/tools/helper_protocol.hpp"

namespace velunor::tools {

const std::string& formManagerScript() {
  static const std::string text = helperProgram(embedded::forms::form_manager_py());
  return text;
}

}  // namespace velunor::tools
