/*
 * Builds the error object with its name and message in place, adding code and details when they
 * have text.
 */
#include "app/ui/responses/error_event.hpp"

#include <nlohmann/json.hpp>

namespace velunor::responses {

nlohmann::ordered_json ErrorEvent::toJson() const {
  nlohmann::ordered_json j = {{"eventName", EventName}, {"error", Error}};
  if (!Code.empty()) j["code"] = Code;
  if (!Details.empty()) j["details"] = Details;
  return j;
}

}  // namespace velunor::responses
