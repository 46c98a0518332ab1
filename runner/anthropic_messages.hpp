#pragma once
// POST /v1/messages: the Anthropic Messages form over the built-in models, with tool_use and
// tool_result blocks, answered whole or streamed as message_start … message_stop events. Errors
// take that API's shape: {"type":"error","error":{"type":…,"message":…}}.
#include <string>

#include "runner/compat.hpp"

namespace velunor::runner {

// GET /v1/models asked by an Anthropic client (it sends "anthropic-version"): the installed models
// in that API's list form.
void serveAnthropicModels(http::ResponseWriter& w);

void serveAnthropicMessages(const compat::Gate& gate, http::ResponseWriter& w, http::Request& r,
                            const std::string& body);

}  // namespace velunor::runner
