#include "app/ui/json_reply.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace velunor::ui {

void writeJSONReply(http::ResponseWriter& w, int status, const nlohmann::ordered_json& value) {
  std::string body = base::json::write(value);
  body.push_back('\n');
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  (void)w.write(body);
}

}  // namespace velunor::ui
