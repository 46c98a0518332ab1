#pragma once
// The one way the program talks to remote model providers: a JSON request with the program's
// User-Agent under a 120-second limit whose reply is read up to a cap, plus the helpers every
// catalogue shares (model ids without their provider prefix, merged lists, capped reads, typed
// members of a decoded reply).
#include <nlohmann/json_fwd.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/client.hpp"
#include "app/ui/responses/model.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "net/http/client.hpp"

namespace velunor::ui {

inline constexpr size_t kMiB = 1024 * 1024;
inline constexpr std::chrono::seconds kCloudProviderTimeout{120};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// userAgentTransport over a client with the 120-second limit.
std::shared_ptr<const api::Transport> cloudProviderHTTPClient();

// Sends req through the transport and reads the reply body up to `cap` bytes (the rest is cut).
base::Result<http::Response> sendCapped(const api::Transport& transport, const base::Context& ctx,
                                        const http::ClientRequest& req, size_t cap);

// "Accept: application/json"; with a body also its JSON and "Content-Type: application/json"; a
// non-blank key as "Authorization: Bearer <key>"; each extra header with a non-blank value.
base::Result<http::Response> remoteProviderRequest(const base::Context& ctx, std::string_view method,
                                                   std::string_view url, std::string_view key,
                                                   const HeaderList& headers, const nlohmann::ordered_json* body,
                                                   size_t cap);

// "<what> request failed: <the provider's message>", carrying the status as an api::StatusError.
base::Error providerRefusal(std::string_view what, const http::Response& resp);
bool isSuccess(int status);

std::string normalizeProviderModelID(std::string_view modelID);
// One entry per model id (ignoring case), the later lists adding names, descriptions and
// abilities; sorted by model id.
std::vector<responses::Model> mergeRemoteModels(std::vector<responses::Model> first,
                                                const std::vector<std::vector<responses::Model>>& more = {});

// A catalogue: the models found and, where a provider falls back on a built-in list, why.
struct FetchedModels {
  std::vector<responses::Model> Models;
  std::optional<base::Error> Error;
};

// Typed members of a decoded reply: absent or null leaves `out` as it is, another type fails as
// decoding the record does.
namespace reply {
base::Result<nlohmann::ordered_json> parse(std::string_view body, std::string_view record);
base::Result<> text(const nlohmann::ordered_json& v, std::string_view record, std::string_view key, std::string& out);
base::Result<> texts(const nlohmann::ordered_json& v, std::string_view record, std::string_view key,
                     std::vector<std::string>& out);
base::Result<> boolean(const nlohmann::ordered_json& v, std::string_view record, std::string_view key, bool& out);
base::Result<> integer(const nlohmann::ordered_json& v, std::string_view record, std::string_view key, int64_t& out);
base::Result<> number(const nlohmann::ordered_json& v, std::string_view record, std::string_view key, double& out);
// The objects of an array member (each checked to be an object or null).
base::Result<std::vector<const nlohmann::ordered_json*>> objects(const nlohmann::ordered_json& v,
                                                                 std::string_view record, std::string_view key);
}  // namespace reply

}  // namespace velunor::ui
