#pragma once
// POST /v1/chat/completions: the OpenAI chat-completions form over the built-in models, answered
// whole or streamed as server-sent chunks ending in "data: [DONE]".
#include <string>

#include "runner/compat.hpp"

namespace velunor::runner {

void serveChatCompletions(const compat::Gate& gate, http::ResponseWriter& w, http::Request& r,
                          const std::string& body);

}  // namespace velunor::runner
