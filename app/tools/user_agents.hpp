#pragma once
// How the tools name the program to the services they call.
#include <string>
#include <string_view>

namespace velunor::tools {

// The generic web tools and downloads.
inline constexpr std::string_view kDesktopUserAgent = "Velunor-AI-Desktop/1.0";
// The news service.
inline constexpr std::string_view kNewsUserAgent = "Velunor-AI-Desktop/3.7";
// The address services that ask for one (Wikipedia, place search and routing) may write to.
inline constexpr std::string_view kProductContactAddress = "support@velunor.ai";

// "Velunor-AI-Desktop/3.9 (support@velunor.ai)".
inline std::string contactUserAgent() {
  return "Velunor-AI-Desktop/3.9 (" + std::string(kProductContactAddress) + ")";
}

}  // namespace velunor::tools
