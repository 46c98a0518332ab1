// OpenRouter as the web application sees it: model-list entries made from its catalogues, and the
// catalogue, video-catalogue and account routes.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "app/store/live_config.hpp"
#include "app/ui/error_message.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/provider_config.hpp"
#include "app/ui/providers/openrouter_catalogue.hpp"
#include "app/ui/providers/provider_routes.hpp"
#include "app/ui/providers/providers.hpp"
#include "app/ui/server.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;
using responses::Model;

namespace {

// The space goes in only when text already holds something, so an empty description becomes
// "(Video model)" with no leading blank.
void appendSuffix(std::string& text, std::string_view suffix) {
  if (!text.empty()) text += " ";
  text += suffix;
}

// Builds the part that chat, image and video entries share. The id is moved into m.Model first, so
// the fallback for a blank name has to read m.Model and not the emptied id.
Model openRouterEntry(std::string id, std::string_view name, std::string description) {
  Model m;
  m.Model = std::move(id);
  m.Cloud = true;
  m.Provider = "openrouter";
  std::string n = base::trim(name);
  m.DisplayName = n.empty() ? m.Model : n;
  m.Description = base::trim(description);
  return m;
}

void sortByLowerID(std::vector<Model>& models) {
  std::stable_sort(models.begin(), models.end(), [](const Model& a, const Model& b) {
    return lowerTrim(a.Model) < lowerTrim(b.Model);
  });
}

}  // namespace

std::vector<Model> openRouterSummariesToResponseModels(const std::vector<openRouterModelSummary>& list,
                                                       const store::VelunorConfig& cfg) {
  // Selected ids are folded into a set once, so the lookup below ignores case and outer blanks.
  // Blank settings entries are left out.
  std::set<std::string> selected;
  for (const auto& s : cfg.OpenRouterSelectedModels)
    if (!base::isBlank(s)) selected.insert(lowerTrim(s));
  std::vector<Model> out;
  for (const auto& s : list) {
    std::string id = base::trim(s.ID);
    // An entry needs an id and at least one of the three outputs, otherwise it never reaches the
    // model list.
    if (id.empty() || !(s.ChatCapable || s.ImageOutput || s.VideoOutput)) continue;
    std::string desc = base::trim(s.Description);
    // Only models that cannot chat get a kind suffix, and video is tested first, so a model with
    // both video and image output is labelled as video. A selected image-only model described as
    // "Fast" ends up as "Fast (Image model) (Selected for chat)".
    if (s.VideoOutput && !s.ChatCapable) appendSuffix(desc, "(Video model)");
    else if (s.ImageOutput && !s.ChatCapable) appendSuffix(desc, "(Image model)");
    if (selected.contains(base::toLowerUnicode(id))) appendSuffix(desc, "(Selected for chat)");
    Model m = openRouterEntry(id, s.Name, desc);
    m.Vision = s.Vision;
    m.Free = s.Free;
    m.SupportsTools = s.SupportsTools;
    m.ContextLength = s.ContextLength;
    out.push_back(std::move(m));
  }
  return out;
}

// Unlike the conversion above, this one sees no configuration, so it adds no selection mark, and
// it leaves the vision, free, tools and context fields at their defaults.
std::vector<Model> openRouterVideoSummariesToResponseModels(const std::vector<openRouterVideoModelSummary>& list) {
  std::vector<Model> out;
  for (const auto& s : list) {
    std::string id = base::trim(s.ID);
    if (id.empty()) continue;
    std::string desc = base::trim(s.Description);
    appendSuffix(desc, "(Video model)");
    out.push_back(openRouterEntry(id, s.Name, desc));
  }
  return out;
}

// Merges both catalogues into one list, and falls back to the user's selected ids when that list
// is empty. A failed fetch becomes an error only if neither source applies; a single failing
// catalogue is hidden by entries from the other. A disabled provider or a blank key gives an empty
// list, not an error, and nothing is fetched.
base::Result<std::vector<Model>> configuredOpenRouterModels(const base::Context& ctx, const store::VelunorConfig& cfg) {
  if (!cfg.OpenRouterEnabled || base::isBlank(cfg.OpenRouterAPIKey)) return std::vector<Model>{};
  std::map<std::string, Model> byID;
  std::optional<base::Error> remembered;
  auto store = [&](std::vector<Model> models) {
    for (auto& m : models) {
      // The key is taken before the entry is moved into the map. A later entry replaces an earlier
      // one with the same folded id, so the video catalogue, stored second, wins over the chat
      // catalogue.
      std::string key = lowerTrim(m.Model);
      if (!key.empty()) byID.insert_or_assign(key, std::move(m));
    }
  };
  if (auto chat = fetchOpenRouterModels(ctx, cfg)) store(openRouterSummariesToResponseModels(*chat, cfg));
  else remembered = chat.error();
  // Only the first failure is kept: when both fetches fail, the caller sees the chat catalogue's
  // error.
  if (auto video = fetchOpenRouterVideoModels(ctx, cfg)) store(openRouterVideoSummariesToResponseModels(*video));
  else if (!remembered) remembered = video.error();

  if (!byID.empty()) {
    std::vector<Model> out;
    for (auto& [k, m] : byID) out.push_back(std::move(m));
    sortByLowerID(out);
    return out;
  }
  // Reached when the catalogues failed and also when they answered with nothing usable. The user's
  // own choices then stand in, so the model list does not lose them while the catalogue is
  // unavailable.
  if (!cfg.OpenRouterSelectedModels.empty()) {
    std::map<std::string, openRouterModelSummary> chosen;
    for (const auto& s : cfg.OpenRouterSelectedModels) {
      std::string id = base::trim(s);
      if (id.empty()) continue;
      openRouterModelSummary sum;
      sum.ID = id;
      sum.Name = id;
      // Without this flag the conversion below would drop the entry, since it has no known output
      // of any kind.
      sum.ChatCapable = true;
      // Selections that differ only in case collapse into one entry, and the last spelling is the
      // one shown.
      chosen.insert_or_assign(base::toLowerUnicode(id), sum);
    }
    std::vector<openRouterModelSummary> list;
    for (auto& [k, s] : chosen) list.push_back(std::move(s));
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return base::toLowerUnicode(a.Name) < base::toLowerUnicode(b.Name);
    });
    // Passing the made-up summaries through the normal conversion also marks them as selected: "
    // openai/GPT-5 " becomes the entry "openai/GPT-5" described as "(Selected for chat)".
    return openRouterSummariesToResponseModels(list, cfg);
  }
  if (remembered) return std::unexpected(*remembered);
  return std::vector<Model>{};
}

namespace {

// One catalogue as {"models": [...]}, fetched under the routes' 15-second deadline.
template <class Fetch>
base::Result<> answerCatalogue(const Server& s, http::ResponseWriter& w, http::Request& r, Fetch fetch) {
  auto cfg = loadVelunorConfig(s);
  if (!cfg) return std::unexpected(cfg.error());
  auto [ctx, cancel] = r.context().withTimeout(std::chrono::seconds(15));
  auto models = fetch(ctx, *cfg);
  // Cancelled before the result is tested, so the failing path releases the deadline as well.
  cancel();
  if (!models) return std::unexpected(models.error());
  OJson list = OJson::array();
  for (const auto& m : *models) list.push_back(m.toJson());
  return writeJSON(w, {{"models", std::move(list)}});
}

}  // namespace

// Answers with the summaries as fetched, not with the model-list entries that
// configuredOpenRouterModels builds from them.
base::Result<> getOpenRouterModels(Server& s, http::ResponseWriter& w, http::Request& r) {
  return answerCatalogue(s, w, r, fetchOpenRouterModels);
}

base::Result<> getOpenRouterVideoModels(Server& s, http::ResponseWriter& w, http::Request& r) {
  return answerCatalogue(s, w, r, fetchOpenRouterVideoModels);
}

// Only a configuration that cannot be loaded fails this route. Trouble with the key lookup is put
// in the "error" field, so the page still gets the saved settings along with it.
base::Result<> getOpenRouterAccount(Server& s, http::ResponseWriter& w, http::Request& r) {
  auto cfg = loadVelunorConfig(s);
  if (!cfg) return std::unexpected(cfg.error());
  // One flag feeds both "apiKeySaved" and "loggedIn": being logged in means here that a key is
  // stored, not that OpenRouter accepted it.
  bool keySaved = !base::isBlank(cfg->OpenRouterAPIKey);
  OJson j = {{"enabled", cfg->OpenRouterEnabled},
             {"apiKeySaved", keySaved},
             {"loggedIn", keySaved},
             {"configured", cfg->OpenRouterEnabled && keySaved}};
  if (!cfg->OpenRouterDefaultModel.empty()) j["defaultModel"] = cfg->OpenRouterDefaultModel;
  j["selectedModels"] = cfg->OpenRouterSelectedModels;
  j["dashboardUrl"] = cfg->OpenRouterAccountURL;

  std::string error;
  double limit = 0, usage = 0, remaining = 0;
  if (keySaved) {
    auto [ctx, cancel] = r.context().withTimeout(std::chrono::seconds(12));
    auto resp = openRouterRequest(ctx, "GET", "/key", cfg->OpenRouterAPIKey, "", kMiB);
    cancel();
    if (!resp) {
      error = resp.error().message();
    } else if (!isSuccess(resp->statusCode)) {
      error = velunorErrorMessage(resp->statusCode, resp->body).message();
    } else {
      constexpr std::string_view record = "openRouterKeyResponse";
      auto decoded = [&]() -> base::Result<> {
        auto k = reply::parse(resp->body, record);
        if (!k) return std::unexpected(k.error());
        const OJson* data = base::json::member(*k, "data");
        // A reply without "data" counts as success and leaves all three figures at zero.
        if (!data) return {};
        if (auto ok = base::json::checkRecord(*data, "data"); !ok) return ok;
        // The braced list runs all three reads before the loop looks at the first result. A bad
        // "limit" therefore does not stop "usage" from being filled in.
        for (auto ok : {reply::number(*data, "data", "limit", limit), reply::number(*data, "data", "usage", usage),
                        reply::number(*data, "data", "limit_remaining", remaining)})
          if (!ok) return ok;
        return {};
      }();
      if (!decoded) {
        error = decoded.error().message();
        // Clears whatever the other reads stored before the failure was noticed, so an error is
        // never sent together with half of the figures.
        limit = usage = remaining = 0;
      }
    }
  }
  // Zero stands for "no figure" here, so a zero amount is left out of the reply instead of being
  // sent as 0.
  if (limit != 0) j["totalCredits"] = limit;
  if (usage != 0) j["totalUsage"] = usage;
  if (remaining != 0) j["remaining"] = remaining;
  if (!error.empty()) j["error"] = error;
  return writeJSON(w, j);
}

}  // namespace velunor::ui
