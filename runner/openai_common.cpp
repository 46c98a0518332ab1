/*
 * Writes the error and model list replies that the OpenAI-style routes share. A fault decides both
 * the HTTP status and the type string, and a listing that fails goes out through the same error
 * writer as a server fault.
 */
#include "runner/openai_common.hpp"

#include <nlohmann/json.hpp>

#include "runner/store.hpp"

namespace velunor::runner {

namespace {

std::string_view typeOf(compat::Fault f) {
  switch (f) {
    case compat::Fault::InvalidRequest: return "invalid_request_error";
    case compat::Fault::Unauthorized: return "authentication_error";
    case compat::Fault::Forbidden: return "permission_error";
    case compat::Fault::NotFound: return "not_found_error";
    case compat::Fault::Server: return "api_error";
  }
  // The switch has no default, so a compiler can warn when a new fault is not handled; this covers
  // values outside the enum.
  return "api_error";
}

}  // namespace

void writeOpenAIError(http::ResponseWriter& w, const compat::Failure& f) {
  compat::OJson e = {{"message", f.message}, {"type", typeOf(f.fault)}, {"param", nullptr}, {"code", nullptr}};
  compat::writeJson(w, compat::statusOf(f.fault), compat::OJson{{"error", std::move(e)}});
}

void serveOpenAIModels(http::ResponseWriter& w) {
  auto list = ListInstalled();
  if (!list) return writeOpenAIError(w, {compat::Fault::Server, list.error().message()});
  compat::OJson data = compat::OJson::array();
  for (const auto& m : list->models) {
    size_t slash = m.name.find('/');
    // The owner is the text before the first slash: "velunor/echo" gives "velunor", plain "echo"
    // gives "library".
    std::string owner = slash == std::string::npos ? "library" : m.name.substr(0, slash);
    data.push_back({{"id", m.name}, {"object", "model"}, {"created", m.modifiedAt.sec}, {"owned_by", owner}});
  }
  compat::writeJson(w, 200, compat::OJson{{"object", "list"}, {"data", std::move(data)}});
}

}  // namespace velunor::runner
