#pragma once
// A stored chat read from its newest end for one request: the newest page first, then only what
// the request, a resend, the selected plugins, the text browser and Goal Mode need of the rest.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/store/records.hpp"
#include "app/ui/chat/request_assembly.hpp"
#include "base/error.hpp"

namespace velunor::store {
class Store;
}

namespace velunor::ui {

class HistoryReader {
 public:
  // Fills `chat`, which must outlive the reader.
  HistoryReader(store::Store& store, std::string chatId, store::Chat& chat);

  // Reads the newest page. For a resend (`index` >= 0) that is the page ending with the message at
  // that position of the whole chat, whose place among the held messages `resent()` then gives;
  // a position past the end reads the newest page and leaves `resent()` empty. A chat that is not
  // stored fails with store::ErrNotFound.
  base::Result<> open(int64_t index = -1);
  std::optional<size_t> resent() const { return resent_; }

  // Up to `count` older messages go in front of the held ones; `onShift(added)` is told first.
  base::Result<> loadOlder(size_t count);
  // Pages back, each twice what is held, until `enough()` or nothing older remains.
  base::Result<> loadBackUntil(const std::function<bool()>& enough);
  // The unread messages that may hold a "/use" line, into `history.OlderUseLines`. Those read
  // later are held as well then, which changes no plugin's first mention.
  base::Result<> readUseLines();
  // The newest tool result of the unread messages that `takes` answers true for among those that
  // may be a text-browser state.
  base::Result<std::optional<std::string>> olderBrowserState(const std::function<bool(std::string_view)>& takes);

  // Whether a message of the chat, held or not, has the role.
  base::Result<bool> holdsRole(std::string_view role);

  PartialHistory history;
  std::function<void(size_t added)> onShift;

 private:
  store::Store& store_;
  std::string id_;
  store::Chat& chat_;
  int64_t oldestRow_ = 0;
  std::optional<size_t> resent_;
};

}  // namespace velunor::ui
