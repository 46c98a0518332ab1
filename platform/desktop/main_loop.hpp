#pragma once
// The event loop of the main thread, over GLib's main context: other threads hand work to it, the
// single-instance channel is served from it, and the tray and the window run on it.
#include <chrono>
#include <functional>

namespace velunor::platform {

class MainLoop {
 public:
  // The process's default context, the one toolkits dispatch on.
  static MainLoop& main();
  // A context of its own (tests).
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // From any thread: runs `fn` on the loop's thread, in the order posted.
  void post(std::function<void()> fn);
  // From any thread: runs `fn` only once nothing else is waiting (as a quit message is taken last).
  void postLast(std::function<void()> fn);
  // From any thread: runs `fn` on the loop's thread once `delay` has passed.
  void after(std::chrono::milliseconds delay, std::function<void()> fn);
  // Calls `onReadable` on the loop's thread whenever `fd` can be read (or has hung up) until it
  // returns false. Returns an id for remove().
  unsigned watchReadable(int fd, std::function<bool()> onReadable);
  void remove(unsigned id);
  // Makes a waiting iterate() return.
  void wakeup();

  // On the loop's thread: dispatches what is ready, waiting for it at most `max`.
  void iterate(std::chrono::milliseconds max);
  // On the loop's thread: dispatches until `done` answers true (asked after each dispatch).
  void runUntil(const std::function<bool()>& done);

  // The GMainContext, for other platform code.
  void* context() const { return ctx_; }

 private:
  explicit MainLoop(void* ctx);
  void* ctx_;
};

}  // namespace velunor::platform
