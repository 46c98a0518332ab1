#pragma once
#include <string>

namespace velunor::logrotate {

// Moves path to "<stem>-1<ext>", each older copy up one number, and drops the copy numbered 5 when
// copy 4 takes its place. Called just before the log is opened afresh. Failures are logged, never returned.
void Rotate(const std::string& path);

}  // namespace velunor::logrotate
