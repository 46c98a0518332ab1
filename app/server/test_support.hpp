#pragma once
// Shared by the package's tests.
#include <chrono>
#include <thread>

namespace velunor::server {

// Polls cond until it holds or the deadline passes.
template <class F>
bool waitUntil(F cond, std::chrono::seconds limit = std::chrono::seconds(30)) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

}  // namespace velunor::server
