#include "app/ui/responses/chats.hpp"

#include <nlohmann/json.hpp>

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

OJson ChatResponse::toJson() const { return OJson{{"chat", Chat.toJson()}}; }

void ChatResponse::appendJson(std::string& out) const {
  out.append("{\"chat\":");
  Chat.appendJson(out);
  out.push_back('}');
}

}  // namespace velunor::responses
