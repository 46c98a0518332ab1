/*
 * Writes the chat replies in two ways: toJson() builds a value tree, and appendJson() adds text
 * straight to a caller's string. Both must give the same bytes, so a key added, moved or renamed
 * in one has to change in the other as well.
 */
#include "app/ui/responses/chats.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace velunor::responses {

using OJson = nlohmann::ordered_json;

OJson ChatInfo::toJson() const {
  OJson j = OJson::object();
  j["id"] = ID;
  j["title"] = Title;
  j["userExcerpt"] = UserExcerpt;
  j["createdAt"] = base::formatRFC3339Nano(CreatedAt);
  j["updatedAt"] = base::formatRFC3339Nano(UpdatedAt);
  return j;
}

OJson ChatsResponse::toJson() const {
  OJson infos = OJson::array();
  for (const auto& info : ChatInfos) infos.push_back(info.toJson());
  return OJson{{"chatInfos", std::move(infos)}};
}

// Appends without clearing, which lets the list write its entries into one buffer. Texts go
// through appendString for quoting and escaping.
void ChatInfo::appendJson(std::string& out) const {
  out.append("{\"id\":");
  base::json::appendString(out, ID);
  out.append(",\"title\":");
  base::json::appendString(out, Title);
  out.append(",\"userExcerpt\":");
  base::json::appendString(out, UserExcerpt);
  out.append(",\"createdAt\":");
  base::json::appendString(out, base::formatRFC3339Nano(CreatedAt));
  out.append(",\"updatedAt\":");
  base::json::appendString(out, base::formatRFC3339Nano(UpdatedAt));
  out.push_back('}');
}

void ChatsResponse::appendJson(std::string& out) const {
  out.append("{\"chatInfos\":[");
  for (size_t i = 0; i < ChatInfos.size(); ++i) {
    // The comma precedes each entry but the first, so an empty list gives [] and no comma trails.
    if (i) out.push_back(',');
    ChatInfos[i].appendJson(out);
  }
  out.append("]}");
}

OJson ChatResponse::toJson() const { return OJson{{"chat", Chat.toJson()}}; }

void ChatResponse::appendJson(std::string& out) const {
  out.append("{\"chat\":");
  Chat.appendJson(out);
  out.push_back('}');
}

}  // namespace velunor::responses
