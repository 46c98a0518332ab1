#pragma once
// What the OpenAI-style routes share: their error shape and the model list.
#include "runner/compat.hpp"

namespace velunor::http {
class ResponseWriter;
}  // namespace velunor::http

namespace velunor::runner {

// {"error":{"message":…,"type":…,"param":null,"code":null}} with the fault's status.
void writeOpenAIError(http::ResponseWriter& w, const compat::Failure& f);

// GET /v1/models: the installed models, named as /api/tags names them.
void serveOpenAIModels(http::ResponseWriter& w);

}  // namespace velunor::runner
