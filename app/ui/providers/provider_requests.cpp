/*
 * Builds and sends JSON requests to model providers and turns the replies into typed values and
 * merged model lists. A call goes from remoteProviderRequest through sendCapped to the transport;
 * a refusal such as 401 comes back as an ordinary response, so the caller has to test isSuccess
 * and can make the error with providerRefusal. A good body then goes to reply::parse, and the
 * other readers in that namespace take members from the decoded record one at a time.
 */
#include "app/ui/providers/provider_requests.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "api/errors.hpp"
#include "app/ui/error_message.hpp"
#include "app/ui/runner_client.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;

std::shared_ptr<const api::Transport> cloudProviderHTTPClient() {
  http::ClientOptions opts;
  opts.timeout = kCloudProviderTimeout;
  return std::make_shared<const userAgentTransport>(std::make_shared<const api::HTTPTransport>(opts));
}

base::Result<http::Response> sendCapped(const api::Transport& transport, const base::Context& ctx,
                                        const http::ClientRequest& req, size_t cap) {
  http::Response resp;
  auto r = transport.RoundTrip(
      ctx, req,
      [&](const http::ResponseHead& head) {
        // Assigns only the head part of the response, leaving the body to the second callback.
        static_cast<http::ResponseHead&>(resp) = head;
        return true;
      },
      [&](std::string_view chunk) {
        // The subtraction cannot wrap, since the body never grows past the cap. With a cap of 10
        // and 8 bytes held, a chunk of 5 adds 2 and the callback returns false; one more chunk
        // would find room 0 and add nothing.
        size_t room = cap - resp.body.size();
        resp.body.append(chunk.substr(0, room));
        return resp.body.size() < cap;
      });
  if (!r) return std::unexpected(r.error());
  return resp;
}

base::Result<http::Response> remoteProviderRequest(const base::Context& ctx, std::string_view method,
                                                   std::string_view url, std::string_view key,
                                                   const HeaderList& headers, const OJson* body, size_t cap) {
  http::ClientRequest req;
  req.method = std::string(method);
  req.url = std::string(url);
  req.header.set("Accept", "application/json");
  // A null pointer means a request without a body; a pointer to a JSON null would still send one.
  if (body) {
    req.body = base::json::write(*body);
    req.header.set("Content-Type", "application/json");
  }
  std::string_view k = base::trimSpace(key);
  if (!k.empty()) req.header.set("Authorization", fmt::format("Bearer {}", k));
  for (const auto& [name, value] : headers)
    if (!base::isBlank(value)) req.header.set(name, value);
  // The temporary shared pointer lives until the end of this full expression, so the transport
  // outlasts the call that uses it.
  auto resp = sendCapped(*cloudProviderHTTPClient(), ctx, req, cap);
  // A wrong address often answers 200 with a web page; a JSON parser error would not say so.
  if (resp && isSuccess(resp->statusCode) && base::startsWith(base::trimSpace(resp->body), "<"))
    return base::fail(fmt::format("the provider at {} answered with a web page instead of JSON; check its address", url));
  return resp;
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// The provider's own message is used twice: behind the prefix for people, as in "OpenAI request
// failed: bad key", and bare in the StatusError, where code can read the status without parsing
// text.
base::Error providerRefusal(std::string_view what, const http::Response& resp) {
  base::Error why = velunorErrorMessage(resp.statusCode, resp.body);
  return base::Error::withDetail(fmt::format("{} request failed: {}", what, why.message()),
                                 std::make_shared<const api::StatusError>(resp.statusCode, resp.status, why.message()));
}

// Cuts at the first slash only: "openrouter/openai/gpt-4o" gives "openai/gpt-4o". A second call
// would cut that to "gpt-4o", so apply it once. An id without a slash is just trimmed.
std::string normalizeProviderModelID(std::string_view modelID) {
  std::string_view id = base::trimSpace(modelID);
  auto slash = id.find('/');
  return std::string(slash == std::string_view::npos ? id : id.substr(slash + 1));
}

std::vector<responses::Model> mergeRemoteModels(std::vector<responses::Model> first,
                                                const std::vector<std::vector<responses::Model>>& more) {
  std::vector<responses::Model> out;
  // Maps the lower-cased id to a position in out. Positions stay valid when push_back moves the
  // elements; pointers would not.
  std::map<std::string, size_t> at;
  auto add = [&](const responses::Model& m) {
    std::string key = base::toLowerUnicode(base::trimSpace(m.Model));
    if (key.empty()) return;
    auto [it, fresh] = at.emplace(key, out.size());
    if (fresh) {
      out.push_back(m);
      return;
    }
    // The first entry keeps its id spelling and the fields not named below, such as ContextLength.
    // Later names and descriptions replace earlier ones unless blank, while the flags can only be
    // switched on.
    responses::Model& kept = out[it->second];
    if (!base::isBlank(m.DisplayName)) kept.DisplayName = m.DisplayName;
    if (!base::isBlank(m.Description)) kept.Description = m.Description;
    kept.Vision = kept.Vision || m.Vision;
    kept.SupportsTools = kept.SupportsTools || m.SupportsTools;
    kept.Cloud = kept.Cloud || m.Cloud;
    if (base::isBlank(kept.Provider)) kept.Provider = m.Provider;
  };
  for (const auto& m : first) add(m);
  for (const auto& list : more)
    for (const auto& m : list) add(m);
  // Has to come last, as the stored positions refer to the unsorted list. Ids are compared by
  // bytes, so upper case sorts before lower case.
  std::stable_sort(out.begin(), out.end(),
                   [](const responses::Model& a, const responses::Model& b) { return a.Model < b.Model; });
  return out;
}

namespace reply {

base::Result<OJson> parse(std::string_view body, std::string_view record) {
  auto j = base::json::parseOrdered(body);
  if (!j) return std::unexpected(j.error().wrap(fmt::format("decode {}", record)));
  if (auto ok = base::json::checkRecord(*j, record); !ok) return std::unexpected(ok.error());
  return j;
}

base::Result<> text(const OJson& v, std::string_view record, std::string_view key, std::string& out) {
  return base::json::readString(v, record, key, out);
}

// The array is collected aside, so a wrong element near the end leaves out untouched. A null
// element becomes an empty string and keeps its place.
base::Result<> texts(const OJson& v, std::string_view record, std::string_view key, std::vector<std::string>& out) {
  const OJson* m = base::json::member(v, key);
  if (!m) return {};
  if (!m->is_array()) return base::fail(base::json::memberTypeError(record, key, "array", *m));
  std::vector<std::string> got;
  for (const auto& e : *m) {
    if (e.is_null()) {
      got.emplace_back();
      continue;
    }
    if (!e.is_string()) return base::fail(base::json::memberTypeError(record, key, "array of strings", *m));
    got.push_back(e.get<std::string>());
  }
  out = std::move(got);
  return {};
}

base::Result<> boolean(const OJson& v, std::string_view record, std::string_view key, bool& out) {
  const OJson* m = base::json::member(v, key);
  if (!m) return {};
  if (!m->is_boolean()) return base::fail(base::json::memberTypeError(record, key, "boolean", *m));
  out = m->get<bool>();
  return {};
}

base::Result<> integer(const OJson& v, std::string_view record, std::string_view key, int64_t& out) {
  const OJson* m = base::json::member(v, key);
  if (!m) return {};
  // Tests how the number is held, not its value: 4096 passes, 4096.0 is a floating-point value and
  // fails.
  if (m->is_number_integer()) {
    out = m->get<int64_t>();
    return {};
  }
  return base::fail(base::json::memberTypeError(record, key, "integer", *m));
}

base::Result<> number(const OJson& v, std::string_view record, std::string_view key, double& out) {
  const OJson* m = base::json::member(v, key);
  if (!m) return {};
  // Whole numbers are accepted here too, so 3 is read as 3.0.
  if (!m->is_number()) return base::fail(base::json::memberTypeError(record, key, "number", *m));
  out = m->get<double>();
  return {};
}

base::Result<std::vector<const OJson*>> objects(const OJson& v, std::string_view record, std::string_view key) {
  std::vector<const OJson*> out;
  const OJson* m = base::json::member(v, key);
  if (!m) return out;
  if (!m->is_array()) return base::fail(base::json::memberTypeError(record, key, "array", *m));
  for (const auto& e : *m) {
    if (!e.is_object() && !e.is_null()) return base::fail(base::json::memberTypeError(record, key, "array of objects", *m));
    // The pointers lead into v, which has to outlive them unchanged. Null elements are passed on,
    // so a caller can meet one that is not an object.
    out.push_back(&e);
  }
  return out;
}

}  // namespace reply

}  // namespace velunor::ui
