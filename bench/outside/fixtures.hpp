#pragma once
// Data folders' databases filled before a start: chats made with the store library, more chats
// than the store keeps copied in with plain SQL, and the store's counter of messages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace velunor::bench {

// A database in `dir` with the chats "chat-0", "chat-1", … holding these many messages each
// (user and assistant in turn, 120 and 400 bytes), the first one beginning with `firstLine` when
// given; its path.
base::Result<std::string> makeDatabase(const std::string& dir, const std::vector<size_t>& messages,
                                       const std::string& firstLine = {});

// The store keeps 20 chats (older ones are pruned at every write), but a database may hold more
// from before: chat-0 is copied with its messages into chat-1 … chat-(total-1).
base::Result<> cloneFirstChat(const std::string& dbPath, size_t total);

// The store's counter of message rows, those of pruned chats included; -1 when unreadable.
int64_t storedMessages(const std::string& dbPath);

}  // namespace velunor::bench
