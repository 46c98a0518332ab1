// The launch page's two routes: the launcher state, and one integration launched, answered once
// the agent's run is over.
#include <nlohmann/json.hpp>

#include "app/ui/core_routes.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/server.hpp"
#include "base/json.hpp"
#include "cmd/launch/flow.hpp"
#include "cmd/launch/registry.hpp"

namespace velunor::ui {

// The state is built anew for each request, and a failed build returns before anything is written
// to the reply.
base::Result<> getLaunchState(Server&, http::ResponseWriter& w, http::Request& r) {
  auto st = launch::BuildLauncherState(r.context());
  if (!st) return std::unexpected(st.error());
  return writeJSON(w, launch::launcherStateJson(*st));
}

// The body is checked first, so a malformed request fails before any state is built. Every failure
// leaves through the returned error, and the reply is written only after LaunchIntegration has
// succeeded.
base::Result<> runLaunchIntegration(Server&, http::ResponseWriter& w, http::Request& r) {
  auto body = r.readBody();
  if (!body) return std::unexpected(body.error());
  auto req = base::json::parse(*body);
  if (!req) return std::unexpected(req.error());
  std::string name;
  if (req->is_object()) {
    // A missing or null name leaves the string empty for the check further down, as a body of null
    // does. So {} and {"name":null} both end in "integration name is required", while {"name":5}
    // is refused here.
    if (auto it = req->find("name"); it != req->end() && !it->is_null()) {
      if (!it->is_string()) return base::fail("json: cannot decode \"name\": not a string");
      name = it->get<std::string>();
    }
  } else if (!req->is_null()) {
    return base::fail("json: cannot decode the launch request: not an object");
  }
  if (name.empty()) return base::fail("integration name is required");

  auto st = launch::BuildLauncherState(r.context());
  if (!st) return std::unexpected(st.error());
  // The request is the user's agreement; a missing local model is pulled without asking.
  launch::LaunchPolicy policy{launch::LaunchConfirmMode::Yes, launch::LaunchMissingModelMode::Pull};
  std::string model;
  // The first usable model wins: the integration's own, then the run model, then what
  // ResolveRunModel finds. With an unusable CurrentModel "a" and a usable RunModel "b", "b" is
  // launched.
  if (auto it = st->Integrations.find(name); it != st->Integrations.end() && !it->second.CurrentModel.empty() &&
                                              it->second.ModelUsable) {
    model = it->second.CurrentModel;
  } else if (!st->RunModel.empty() && st->RunModelUsable) {
    model = st->RunModel;
  } else if (auto resolved = launch::ResolveRunModel(r.context(), false, policy)) {
    model = *resolved;
  }
  // A failed ResolveRunModel ends here too: its own error is not passed on, only the empty model.
  if (model.empty()) {
    return base::fail("no usable model is configured yet. Pick a model in chat first, then try Launch again");
  }
  if (auto ok = launch::LaunchIntegration(r.context(), name, model, false, false, {}, policy); !ok) return ok;
  return writeJSON(w, nlohmann::ordered_json{{"ok", true}, {"name", name}, {"model", model}, {"message", "Launch started"}, {"launched", true}});
}

}  // namespace velunor::ui
