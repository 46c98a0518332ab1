#include "app/ui/json_reply.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace velunor::ui {

base::Result<> writeJSON(http::ResponseWriter& w, const nlohmann::ordered_json& value, int status) {
  return writeJSONText(w, base::json::write(value), status);
}

base::Result<> writeJSONText(http::ResponseWriter& w, std::string body, int status) {
  body.push_back('\n');
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  if (auto n = w.write(body); !n) return base::fail(n.error());
  return {};
}

base::Result<> jsonError(http::ResponseWriter& w, int status, std::string_view message) {
  return writeJSON(w, nlohmann::ordered_json{{"error", message}}, status);
}

base::Result<> writeStreamLine(http::ResponseWriter& w, std::string_view line) {
  if (auto n = w.write(line); !n) return base::fail(n.error());
  // A flush has no result worth reporting: a client that is gone shows in the next write.
  if (w.canFlush()) (void)w.flush();
  return {};
}

}  // namespace velunor::ui
