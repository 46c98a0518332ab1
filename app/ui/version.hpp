#pragma once
#include <string_view>

namespace velunor::ui {

// The program's version text, sent as X-Version and in the User-Agent.
inline constexpr std::string_view kVersion = "3.7.0.40";

}  // namespace velunor::ui
