#pragma once
// Start-up and shutdown of the desktop program.
#include <string>

#include "base/error.hpp"

namespace velunor::app {

inline constexpr const char* kUILinkFile = "ui-link";

// The whole program: returns its exit status (0 after a normal shutdown and for the version
// words, 1 for "serve" and when start-up gives up).
int Main(int argc, char** argv);

// Writes the sign-in link of the UI server into <dataDir>/ui-link, readable by the user alone from
// its first byte, replacing the file of an earlier start. Returns the file's path.
base::Result<std::string> writeUILink(const std::string& dataDir, int port, const std::string& token);

}  // namespace velunor::app
