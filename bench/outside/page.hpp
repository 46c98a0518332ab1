#pragma once
// The window's page driven as its user drives it, with xdotool on the bench's X server: the model
// chosen once, then for every chat "New chat", a question typed into the composer and Enter. The
// page's layout gives the places (the sidebar's button at the top left, the composer at the
// bottom right of the 260-pixel sidebar); the store's message counter tells when an answer is in.
#include <functional>
#include <string>

#include "base/error.hpp"
#include "bench/outside/program.hpp"

namespace velunor::bench {

class Page {
 public:
  Page(const Instance& inst, std::string display) : inst_(inst), display_(std::move(display)) {}
  // `n` chats with velunor/echo; `stopped` is asked between chats, `done` is told how many are in
  // after each.
  base::Result<> chats(int n, const std::function<bool()>& stopped, const std::function<void(int)>& done = {});

 private:
  base::Result<std::string> xdo(const std::vector<std::string>& args);
  base::Result<> click(int x, int y);
  base::Result<> findWindow();
  base::Result<> waitForMessages(int64_t want, int chat, const std::function<bool()>& stopped);

  const Instance& inst_;
  std::string display_;
  std::string window_;
  int width_ = 0, height_ = 0;
};

}  // namespace velunor::bench
