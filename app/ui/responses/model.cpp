/*
 * Builds the JSON of model listings and capability lists. Models are written one by one into the
 * list reply, where a false flag or empty text costs no key.
 */
#include "app/ui/responses/model.hpp"

#include <nlohmann/json.hpp>

namespace velunor::responses {

nlohmann::ordered_json Model::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Inside this method, Model is the text member, not the type.
  j["model"] = Model;
  if (!Digest.empty()) j["digest"] = Digest;
  if (ModifiedAt) j["modified_at"] = base::formatRFC3339Nano(*ModifiedAt);
  if (Cloud) j["cloud"] = true;
  if (!Provider.empty()) j["provider"] = Provider;
  if (!DisplayName.empty()) j["displayName"] = DisplayName;
  if (!Description.empty()) j["description"] = Description;
  if (Vision) j["vision"] = true;
  if (Free) j["free"] = true;
  if (SupportsTools) j["supportsTools"] = true;
  // Zero and negative lengths are both left out.
  if (ContextLength > 0) j["contextLength"] = ContextLength;
  return j;
}

nlohmann::ordered_json ModelsResponse::toJson() const {
  // Stays null without a list; a present but empty list becomes [].
  nlohmann::ordered_json j = {{"models", nullptr}};
  if (Models) {
    j["models"] = nlohmann::ordered_json::array();
    for (const auto& m : *Models) j["models"].push_back(m.toJson());
  }
  return j;
}

nlohmann::ordered_json ModelCapabilitiesResponse::toJson() const {
  return {{"capabilities", Capabilities}};
}

}  // namespace velunor::responses
