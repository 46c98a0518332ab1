#pragma once
// The single-instance channel: a Unix socket in a per-user folder of mode 0700, owned by the
// process that holds its lock file. Another start of the program sends one message over it and
// waits, within a bound, for the one-byte answer. Both ends check that the peer is the same user.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::platform {

class MainLoop;

struct InstanceAddress {
  std::string socketPath;
  std::string lockPath;
};

// The address of the instances that share `dataDir`: in $XDG_RUNTIME_DIR when that is a folder of
// ours that nobody else can enter, else in "velunor-ai-<uid>" (made 0700) in the temporary folder.
base::Result<InstanceAddress> instanceAddress(std::string_view dataDir);

// Whether a live process holds the address.
bool instanceRunning(const InstanceAddress& address);

// The largest message accepted.
inline constexpr size_t kMaxInstancePayload = size_t(1) << 30;

// Sends one message to the process that holds the address and returns its answer. An error when
// nobody holds it, or nobody answers within `timeout`.
base::Result<uint8_t> sendInstanceMessage(const InstanceAddress& address, uint8_t kind, std::string_view payload,
                                          std::chrono::milliseconds timeout);

// The holder's end: the lock, the listening socket and its service on a main loop.
class InstanceServer {
 public:
  using Handler = std::function<uint8_t(uint8_t kind, std::string payload)>;

  // Takes the address and serves it on `loop`, calling `handler` on the loop's thread for each
  // message. Waits up to `wait` for a holder that is ending; AlreadyExists while one holds it.
  static base::Result<std::unique_ptr<InstanceServer>> claim(const InstanceAddress& address, MainLoop& loop,
                                                             Handler handler, std::chrono::milliseconds wait);
  // Stops serving, removes the socket and lets the lock go. On the loop's thread.
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  struct State;

 private:
  explicit InstanceServer(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace velunor::platform
