#pragma once
// POST /v1/responses: the OpenAI Responses form over the built-in models. Stateless: the whole
// conversation comes as input items (messages, function calls and their outputs); answered whole
// or streamed as the Responses API's typed events.
#include <string>

#include "runner/compat.hpp"

namespace velunor::runner {

void serveResponses(const compat::Gate& gate, http::ResponseWriter& w, http::Request& r, const std::string& body);

}  // namespace velunor::runner
