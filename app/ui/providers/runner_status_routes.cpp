// The runner panels: the cloud switch, the inference hardware and the model upstream check.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <charconv>

#include "app/server/inference.hpp"
#include "app/store/store.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/providers/model_upstream.hpp"
#include "app/ui/providers/provider_requests.hpp"
#include "app/ui/providers/provider_routes.hpp"
#include "app/ui/providers/providers.hpp"
#include "app/ui/request_body.hpp"
#include "app/ui/runner_client.hpp"
#include "app/ui/server.hpp"
#include "app/ui/tables.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "manifest/manifest.hpp"
#include "net/http/url.hpp"
#include "types/model/name.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;

namespace {

// Answers three panels: the stored cloud switch, the devices found by GetInferenceInfo, and
// whether the registry holds a newer manifest than the installed one. The upstream check runs from
// modelUpstream through modelUpstreamStatus to checkModelUpstream, which builds its URL with
// registryPath and reads the digest and push time from response headers. checkModelUpstream
// returns failures as errors, and modelUpstreamStatus turns them into a field of an ordinary
// reply. Both cloud handlers finish in writeCloudStatus, so a read and a save report in the same
// form.
constexpr auto kUpstreamTimeout = std::chrono::seconds(5);
constexpr size_t kUpstreamReplyCap = 64 * 1024;

// The registry path of a name such as "ns/model": each segment escaped, and no segment that
// would step out of the manifests path.
base::Result<std::string> registryPath(std::string_view name) {
  std::string out;
  for (auto part : base::split(name, "/")) {
    // Refuses the whole name on one bad segment, so "a/../../b" yields an error and no partial
    // path.
    if (part.empty() || part == "." || part == "..") return base::fail(fmt::format("invalid model name {:?}", std::string(name)));
    out += "/" + http::pathEscape(part);
  }
  return out;
}

base::Result<> writeCloudStatus(const Server& s, http::ResponseWriter& w) {
  auto status = s.Store.CloudStatus();
  if (!status) return base::fail(status.error().wrap("failed to load cloud status"));
  return writeJSON(w, OJson{{"disabled", status->Disabled}, {"source", status->Source}});
}

}  // namespace

base::Result<UpstreamManifest> checkModelUpstream(const base::Context& parent, std::string_view registryBase,
                                                  std::string_view model, std::chrono::milliseconds timeout) {
  std::string_view name = model;
  std::string_view tag = "latest";
  if (auto colon = model.find(':'); colon != std::string_view::npos) {
    name = model.substr(0, colon);
    tag = model.substr(colon + 1);
    // Keeps what lies between the first and second colon: "m:a:b" gives "a". Without a second
    // colon find returns npos and the tag stays whole.
    tag = tag.substr(0, tag.find(':'));
  }
  // A name without a slash belongs to the "library" namespace, so "echo" is asked for at
  // /v2/library/echo/manifests/latest.
  std::string qualified = base::contains(name, "/") ? std::string(name) : "library/" + std::string(name);
  auto path = registryPath(qualified);
  if (!path) return base::fail(path.error());
  // A trailing colon, as in "echo:", leaves the tag empty and ends here. Name and tag are both
  // checked before a request is built.
  if (tag.empty() || tag == "." || tag == "..") return base::fail(fmt::format("invalid model tag {:?}", std::string(tag)));

  // HEAD is enough, since only the status and two header fields are read.
  http::ClientRequest req{.method = "HEAD",
                          .url = std::string(registryBase) + "/v2" + *path + "/manifests/" + http::pathEscape(tag)};
  http::ClientOptions opts;
  opts.timeout = timeout;
  userAgentTransport transport(std::make_shared<const api::HTTPTransport>(opts));
  // The derived context also ends when the parent does, so a caller that goes away stops the check
  // before the timeout.
  auto [ctx, cancel] = parent.withTimeout(timeout);
  auto resp = sendCapped(transport, ctx, req, kUpstreamReplyCap);
  cancel();
  if (!resp) return base::fail(resp.error());
  if (resp->statusCode != 200) return base::fail(fmt::format("registry returned status {}", resp->statusCode));

  UpstreamManifest out;
  out.Digest = resp->header.get("tarnik-content-digest");
  if (out.Digest.empty()) return base::fail("no digest header found");
  std::string push = resp->header.get("tarnik-push-time");
  int64_t n = 0;
  auto [end, ec] = std::from_chars(push.data(), push.data() + push.size(), n);
  // Accepts the push time only when the whole text is a number: "soon" fails to parse and "17x"
  // stops before the end. Otherwise PushTime keeps its initial value.
  if (ec == std::errc() && end == push.data() + push.size()) out.PushTime = n;
  return out;
}

responses::ModelUpstreamResponse modelUpstreamStatus(const base::Context& ctx, std::string_view registryBase,
                                                     std::string_view model) {
  // The separately installed runner's models have no upstream here.
  if (isExternalTarnikModelID(model)) return {};
  auto upstream = checkModelUpstream(ctx, registryBase, model, kUpstreamTimeout);
  if (!upstream) {
    base::log::warn("failed to check upstream digest", {{"error", upstream.error()}, {"model", model}});
    // Stale stays false on failure, so an unreachable registry is not shown as an available
    // update.
    return {.Stale = false, .Error = upstream.error().message()};
  }
  auto local = manifest::ParseNamedManifest(model::ParseName(model));
  // A local manifest that can't be read counts as stale once the registry has answered for the
  // model.
  if (!local) return {.Stale = true};
  // Digests are compared before times, so identical content is current even if it was pushed again
  // later.
  if (local->Digest() == upstream->Digest) return {.Stale = false};
  // Zero stands for no usable push time, which leaves the differing digests to decide.
  if (upstream->PushTime == 0) return {.Stale = true};
  // Compares whole Unix seconds, strictly: a manifest file modified at 1700000000 is stale for a
  // push at 1700000001, but not for one at 1700000000.
  return {.Stale = local->FileInfo().modTime.sec < upstream->PushTime};
}

base::Result<> getCloudSetting(Server& s, http::ResponseWriter& w, http::Request&) { return writeCloudStatus(s, w); }

base::Result<> cloudSetting(Server& s, http::ResponseWriter& w, http::Request& r) {
  auto enabled = readBodyFlag(r, "enabled");
  if (!enabled) return base::fail(enabled.error());
  if (auto saved = s.Store.SetCloudEnabled(*enabled); !saved)
    return base::fail(saved.error().wrap("failed to persist cloud setting"));
  // Runs only after the setting is saved, and also when the value did not change. Restart may be
  // unset.
  if (s.Restart) s.Restart();
  // Reads the status back instead of echoing the request, because the effective state can differ
  // from the value just saved.
  return writeCloudStatus(s, w);
}

base::Result<> getInferenceCompute(Server& s, http::ResponseWriter& w, http::Request& r) {
  // Bounds the lookup to half a second, so the panel gets an error instead of waiting for devices
  // that are not reported.
  auto [ctx, cancel] = r.context().withTimeout(std::chrono::milliseconds(500));
  auto info = server::GetInferenceInfo(ctx);
  cancel();
  if (!info) {
    s.log().error("failed to get inference info", {{"error", info.error()}});
    return base::fail(info.error().wrap("failed to get inference info"));
  }
  responses::InferenceComputeResponse reply;
  reply.DefaultContextLength = info->DefaultContextLength;
  for (const auto& c : info->Computes)
    reply.InferenceComputes.push_back({c.Library, c.Variant, c.Compute, c.Driver, c.Name, c.VRAM});
  return writeJSON(w, reply.toJson());
}

base::Result<> modelUpstream(Server&, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return base::fail("method not allowed");
  auto model = readBodyText(r, "model");
  if (!model) return base::fail(model.error());
  if (model->empty()) return base::fail("model is required");
  // Only a wrong method or a bad body becomes a route error; a failed registry check still goes
  // out as a normal reply.
  return writeJSON(w, modelUpstreamStatus(r.context(), registrySiteBaseURL, *model).toJson());
}

}  // namespace velunor::ui
