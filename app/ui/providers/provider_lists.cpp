/*
 * Builds the model lists that need no request to a provider, from constant tables defined
 * elsewhere. Table rows are turned into responses::Model entries and sorted by id where chat
 * catalogues are concerned, while the media payload groups its rows by kind and keeps table order.
 * The route handler just writes that payload.
 */
#include "app/ui/providers/provider_lists.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/ui/json_reply.hpp"
#include "app/ui/providers/provider_routes.hpp"
#include "app/ui/server.hpp"
#include "app/ui/tables.hpp"
#include "base/text.hpp"

namespace velunor::ui {

nlohmann::ordered_json googleAIMediaModelSummary::toJson() const {
  nlohmann::ordered_json j = {{"id", ID}, {"name", Name}, {"kind", Kind}};
  // An empty description is left out, whereas recommended is written even when false.
  if (!Description.empty()) j["description"] = Description;
  j["recommended"] = Recommended;
  return j;
}

void sortModelsByID(std::vector<responses::Model>& models) {
  // Stable, so entries with equal ids keep the order they were added in.
  std::stable_sort(models.begin(), models.end(),
                   [](const responses::Model& a, const responses::Model& b) { return a.Model < b.Model; });
}

std::vector<responses::Model> defaultGoogleAIVideoModels() {
  std::vector<responses::Model> out;
  for (const auto& row : googleAIMediaModels) {
    std::string id = base::trim(row.ID);
    // The id is trimmed first, so a row holding nothing but blanks is skipped too.
    if (row.Kind != "video" || id.empty()) continue;
    responses::Model m;
    m.Model = id;
    m.Provider = "googleai";
    m.Cloud = true;
    m.DisplayName = row.Name;
    m.Description = base::trim(row.Description);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<responses::Model> defaultGoogleAIResponseModels() {
  std::vector<responses::Model> out = defaultGoogleAIModels;
  auto video = defaultGoogleAIVideoModels();
  out.insert(out.end(), video.begin(), video.end());
  sortModelsByID(out);
  return out;
}

std::vector<responses::Model> defaultPuterModels() {
  std::vector<responses::Model> out;
  for (const auto& row : puterBuiltinModels) {
    responses::Model m;
    m.Model = "puter/" + row.ID;
    m.Provider = "puter";
    m.Cloud = true;
    // A row without a name shows its prefixed id instead.
    m.DisplayName = row.Name.empty() ? m.Model : row.Name;
    m.Description = row.Description;
    m.Vision = row.Vision;
    m.SupportsTools = row.Tools;
    out.push_back(std::move(m));
  }
  sortModelsByID(out);
  return out;
}

nlohmann::ordered_json googleAIMediaModelsPayload() {
  // The three arrays exist from the start, so a kind without rows is sent as [] and not left out.
  nlohmann::ordered_json j = {{"imageModels", nlohmann::ordered_json::array()},
                              {"videoModels", nlohmann::ordered_json::array()},
                              {"musicModels", nlohmann::ordered_json::array()}};
  // The kind forms the key, "image" giving "imageModels"; a new kind in the table would add a key
  // of its own.
  for (const auto& row : googleAIMediaModels) j[row.Kind + "Models"].push_back(row.toJson());
  return j;
}

base::Result<> getGoogleAIMediaModels(Server&, http::ResponseWriter& w, http::Request&) {
  return writeJSON(w, googleAIMediaModelsPayload());
}

}  // namespace velunor::ui
