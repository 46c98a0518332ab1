#pragma once
// The replies of the chat routes: the side list's entries and one whole chat.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "app/store/records.hpp"
#include "base/time.hpp"

namespace velunor::responses {

// One entry of the chat list; every key is always written.
struct ChatInfo {
  std::string ID;
  std::string Title;
  std::string UserExcerpt;  // the first user message that has content
  base::Time CreatedAt;
  base::Time UpdatedAt;  // the latest message update; the zero time without messages

  nlohmann::ordered_json toJson() const;
  // The same bytes as writing toJson's value, in one pass.
  void appendJson(std::string& out) const;
};

struct ChatsResponse {
  std::vector<ChatInfo> ChatInfos;  // written as [] when empty

  nlohmann::ordered_json toJson() const;
  // The same bytes as writing toJson's value, in one pass: the list is asked for often.
  void appendJson(std::string& out) const;
};

// Not the runner API's record of that name: {"chat": the stored chat in its own shape}.
struct ChatResponse {
  store::Chat Chat;

  nlohmann::ordered_json toJson() const;
  // The same bytes as writing toJson's value, in one pass (a long chat builds no value tree).
  void appendJson(std::string& out) const;
};

}  // namespace velunor::responses
