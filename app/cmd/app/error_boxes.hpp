#pragma once
// The error boxes of a start that cannot go on, shown only when a display exists (zenity).
#include <string>

#include "base/error.hpp"

namespace velunor::app {

void showDesktopStartupError(const base::Error& err, const std::string& logPath);
void showDesktopFatalError(const std::string& message, const base::Error* err, const std::string& logPath);
std::string desktopStartupErrorText(const base::Error& err, const std::string& logPath);
std::string desktopFatalErrorText(const std::string& message, const base::Error* err, const std::string& logPath);

}  // namespace velunor::app
