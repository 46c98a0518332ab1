#pragma once
// UUIDs in their canonical 36-character lower-case form, from the system's secure random source.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::base::uuid {

// Random (version 4).
Result<std::string> v4();
// Time-ordered (version 7): Unix milliseconds first; ids made by one process sort in creation order.
Result<std::string> v7();

// Canonical form: 8-4-4-4-12 lower-case hexadecimal digits.
bool isCanonical(std::string_view s);

}  // namespace velunor::base::uuid
