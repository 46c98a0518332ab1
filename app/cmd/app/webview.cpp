/*
 * Stands in for the window with one atomic flag: the first Run writes the sign-in link's file and
 * prints its path, later ones just log until Terminate clears the flag.
 */
#include "app/cmd/app/webview.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "app/cmd/app/start.hpp"
#include "base/log.hpp"
#include "platform/desktop/main_loop.hpp"

namespace velunor::app {

bool HeadlessWebview::Run(const std::string& path) {
  if (running_) {
    base::log::info("headless window navigated", {{"path", path}});
    return true;
  }
  auto link = writeUILink(dataDir_, port_, token_);
  if (!link) {
    base::log::error("failed to write the UI link", {{"error", link.error()}});
    return false;
  }
  // Set after the link is written, so a failed write leaves the window closed and the next Run
  // tries again.
  running_ = true;
  base::log::info("headless window opened", {{"path", path}, {"link", *link}});
  fmt::print("Open the sign-in link in {}\n", *link);
  std::fflush(stdout);
  return true;
}

void HeadlessWebview::Terminate() {
  if (running_.exchange(false)) base::log::debug("headless window closed");
  loop_.wakeup();
}

void HeadlessWebview::Show() { base::log::info("headless window shown"); }

}  // namespace velunor::app
