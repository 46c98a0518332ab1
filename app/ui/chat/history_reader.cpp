/*
 * Fills the caller's chat with the newest page of stored messages and moves backwards through
 * older ones on demand. open() must run first: it sets oldestRow_, the row every later store query
 * uses as its bound, and the OlderUnread flag that makes the other methods return early once
 * nothing is left. Each older page goes in front of the held messages and moves oldestRow_ back,
 * so held and unread messages do not overlap.
 */
#include "app/ui/chat/history_reader.hpp"

#include <algorithm>
#include <iterator>

#include "app/store/store.hpp"

namespace velunor::ui {

// The callback captures this and reads oldestRow_ when it is called, so it follows later loads; a
// copied or moved reader would leave it pointing at the old object.
HistoryReader::HistoryReader(store::Store& store, std::string chatId, store::Chat& chat)
    : store_(store), id_(std::move(chatId)), chat_(chat) {
  // The newest call of each name is all the trimmed-history summary reads of them.
  history.OlderToolNames = [this](const std::function<bool(std::string_view)>& taken,
                                  const std::function<bool(std::string_view)>& take) -> base::Result<> {
    auto calls = store_.NewestToolCalls(id_, oldestRow_, taken, [](std::string_view args) {
      return toolCallArgumentsParse(std::string(args));
    });
    if (!calls) return base::fail(calls.error());
    for (const auto& c : *calls)
      if (!take(c.Name)) break;
    return {};
  };
}

base::Result<> HistoryReader::open(int64_t index) {
  // A resend cuts at a position of the whole list: the page ends with the message there.
  int64_t at = 0;
  if (index >= 0) {
    auto row = store_.MessageRowAt(id_, index);
    if (!row) return base::fail(row.error());
    at = *row;
  }
  std::vector<int64_t> rows;
  bool older = false, plain = false;
  // The bound is exclusive, so at + 1 keeps the resent message as the last of the page; 0 sets no
  // bound.
  auto page = store_.ChatPage(id_, at > 0 ? at + 1 : 0, kHistoryPage, true, rows, older, plain);
  if (!page) return base::fail(page.error());
  if (at > 0 && (rows.empty() || rows.back() != at)) {
    // The chat changed in between: read the whole of it, as a position of the whole list means.
    auto whole = store_.ChatWithOptions(id_, true);
    if (!whole) return base::fail(whole.error());
    page = std::move(whole);
    rows.clear();
    older = false;
    const auto n = page->Messages ? page->Messages->size() : 0;
    if (static_cast<size_t>(index) < n) resent_ = static_cast<size_t>(index);
  } else if (at > 0) {
    resent_ = rows.size() - 1;
  }
  chat_ = std::move(*page);
  if (!chat_.Messages) chat_.Messages.emplace();
  if (!rows.empty()) oldestRow_ = rows.front();
  history.OlderUnread = older;
  history.OldestPlain = plain;
  return {};
}

base::Result<> HistoryReader::loadOlder(size_t count) {
  if (!history.OlderUnread) return {};
  std::vector<int64_t> rows;
  bool more = false, plain = false;
  auto page = store_.ChatPage(id_, oldestRow_, count, true, rows, more, plain);
  if (!page) return base::fail(page.error());
  auto& msgs = *chat_.Messages;
  const size_t added = page->Messages ? page->Messages->size() : 0;
  if (added > 0) {
    // Told before the insertion, while positions still refer to the old list.
    if (onShift) onShift(added);
    msgs.insert(msgs.begin(), std::make_move_iterator(page->Messages->begin()),
                std::make_move_iterator(page->Messages->end()));
    oldestRow_ = rows.front();
  }
  // An empty page also ends the paging, otherwise loadBackUntil could loop forever.
  history.OlderUnread = more && added > 0;
  history.OldestPlain = plain;
  return {};
}

// Asking for as many messages as are held doubles the list each round, so a long chat takes few
// store reads.
base::Result<> HistoryReader::loadBackUntil(const std::function<bool()>& enough) {
  while (history.OlderUnread && !enough())
    if (auto r = loadOlder(std::max(chat_.Messages->size(), kHistoryPage)); !r) return r;
  return {};
}

base::Result<> HistoryReader::readUseLines() {
  if (!history.OlderUnread) return {};
  auto found = store_.UseLineMessages(id_, oldestRow_);
  if (!found) return base::fail(found.error());
  history.OlderUseLines = std::move(*found);
  return {};
}

// Held messages are searched first; the store is asked only about the rows before them.
base::Result<bool> HistoryReader::holdsRole(std::string_view role) {
  if (chat_.Messages)
    for (const auto& m : *chat_.Messages)
      if (m.Role == role) return true;
  if (!history.OlderUnread) return false;
  return store_.HoldsRole(id_, oldestRow_, role);
}

base::Result<std::optional<std::string>> HistoryReader::olderBrowserState(
    const std::function<bool(std::string_view)>& takes) {
  if (!history.OlderUnread) return std::optional<std::string>();
  return store_.NewestBrowserStateResult(id_, oldestRow_, takes);
}

}  // namespace velunor::ui
