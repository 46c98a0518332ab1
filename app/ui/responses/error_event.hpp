#pragma once
// The chat stream's "error" line.
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace velunor::responses {

struct ErrorEvent {
  std::string EventName = "error";
  std::string Error;    // the message for the user
  std::string Code;     // left out when empty
  std::string Details;  // left out when empty

  nlohmann::ordered_json toJson() const;
  friend bool operator==(const ErrorEvent&, const ErrorEvent&) = default;
};

}  // namespace velunor::responses
