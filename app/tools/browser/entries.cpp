// The family's part in the catalogue: each registry build that takes hidden-browser tools gets one
// real session of its own (the chat request closes it when it ends).
#include "app/tools/browser/session.hpp"
#include "app/tools/catalogue.hpp"

namespace velunor::tools {

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.setSessionMaker([] { return std::make_shared<HeadlessBrowserSession>(); });
}

}  // namespace velunor::tools
