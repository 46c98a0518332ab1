#pragma once
// Compact JSON bytes of a record and back.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace velunor::api {

template <class T>
std::string marshal(const T& value) {
  return base::json::write(value.toJson());
}

template <class T>
base::Result<T> unmarshal(std::string_view bytes) {
  auto j = base::json::parseOrdered(bytes);
  if (!j) return std::unexpected(j.error());
  return T::fromJson(*j);
}

}  // namespace velunor::api
