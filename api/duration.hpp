#pragma once
// A span of time as "keep_alive" carries it: duration text or a number of seconds.
#include <chrono>
#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace velunor::api {

struct Duration {
  std::chrono::nanoseconds value{};

  // A negative span: the number -1; otherwise quoted duration text ("5m0s", "1.5ms", "0s").
  nlohmann::ordered_json toJson() const;
  // A number is seconds, a string is duration text; a negative span means "keep for ever" (the
  // largest span). Any other JSON value fails.
  static base::Result<Duration> fromJson(const nlohmann::ordered_json& j);
};

}  // namespace velunor::api
