/*
 * Keeps a fixed table of models and turns an entry into the blobs that make up a pulled model.
 * Lookup compares parsed names, and BuildFiles derives the weights, template, parameter and
 * license layers from the entry alone, then a config that lists their digests. Nothing here
 * depends on time or chance, so an entry gives the same bytes and digests every time. The
 * behaviour is stored in the config as text, which behaviourFromName can turn back into the enum
 * value.
 */
#include "runner/catalog.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "envconfig/envconfig.hpp"

namespace velunor::runner {

std::string_view behaviourName(Behaviour b) {
  switch (b) {
    case Behaviour::Echo:
      return "echo";
    case Behaviour::Think:
      return "think";
    case Behaviour::Tools:
      return "tools";
    case Behaviour::Vision:
      return "vision";
  }
  return "echo";
}

Behaviour behaviourFromName(std::string_view name) {
  for (Behaviour b : {Behaviour::Echo, Behaviour::Think, Behaviour::Tools, Behaviour::Vision})
    if (behaviourName(b) == name) return b;
  return Behaviour::Echo;
}

const std::vector<BuiltinModel>& Catalog() {
  // echo and think are two tunings of one base, so they share its weights blob.
  static const std::vector<BuiltinModel> models = {
      {"velunor/echo", Behaviour::Echo, {"completion"}, 4096, "velunor-base", 384 * 1024, "", ""},
      {"velunor/think", Behaviour::Think, {"completion", "thinking"}, 4096, "velunor-base", 384 * 1024, "", ""},
      {"velunor/tools", Behaviour::Tools, {"completion", "tools"}, 8192, "velunor-tools", 192 * 1024, "", ""},
      {"velunor/vision", Behaviour::Vision, {"completion", "vision"}, 4096, "velunor-vision", 128 * 1024, "", ""},
      {"velunor/echo:cloud",
       Behaviour::Tools,
       {"completion", "tools"},
       32768,
       "",
       0,
       fmt::format("https://{}:443", envconfig::kHostedServiceDomain),
       "echo"},
  };
  return models;
}

const BuiltinModel* FindBuiltin(const model::Name& name) {
  // The entries live in a function-local static, so the returned pointer stays valid for the rest
  // of the program; null means no entry matches.
  for (const auto& m : Catalog())
    if (m.qualifiedName().EqualFold(name)) return &m;
  return nullptr;
}

namespace {

BlobFile blob(std::string_view mediaType, std::string data) {
  // The digest must be taken before the return moves data into the result.
  std::string digest = "sha256:" + base::crypto::sha256Hex(data);
  return {std::string(mediaType), std::move(data), std::move(digest)};
}

// Stand-in weights: a SHA-256 counter stream, so equal seeds give equal bytes.
std::string weights(const std::string& seed, size_t size) {
  std::string out;
  out.reserve(size + 32);
  // The last digest can run past size, which is why 32 extra bytes are reserved and the result is
  // cut afterwards.
  for (uint64_t i = 0; out.size() < size; ++i) out += base::crypto::sha256(seed + ":" + std::to_string(i));
  out.resize(size);
  return out;
}

// "98K", "1.2M": the parameter count of the stand-in weights taken as 32-bit floats.
std::string parameterSize(size_t bytes) {
  // Four bytes count as one parameter: 384 * 1024 bytes are 393216, or 98304 parameters, shown as
  // "98K". An entry without weights gives "0".
  double n = static_cast<double>(bytes) / 4;
  if (n >= 1e6) return fmt::format("{:.1f}M", n / 1e6);
  if (n >= 1e3) return fmt::format("{:.0f}K", n / 1e3);
  return fmt::format("{:.0f}", n);
}

}  // namespace

ModelFiles BuildFiles(const BuiltinModel& m) {
  ModelFiles f;
  // An entry with an empty seed gets no weights layer, so its template comes first.
  if (!m.weightsSeed.empty()) f.layers.push_back(blob(kModelMediaType, weights(m.weightsSeed, m.weightsSize)));
  f.layers.push_back(blob(kTemplateMediaType, "{{ range .Messages }}{{ .Role }}: {{ .Content }}\n{{ end }}"));
  nlohmann::ordered_json params = {{"num_ctx", m.contextLength}, {"temperature", 0}};
  f.layers.push_back(blob(kParamsMediaType, base::json::write(params)));
  f.layers.push_back(
      blob(kLicenseMediaType, m.name + " is a built-in test model of the Velunor stand-in runner. Its answers are "
                                       "computed, not generated; it holds no trained weights."));

  // Digests are listed in layer order, so every layer has to be in place before this loop.
  nlohmann::ordered_json diffIds = nlohmann::ordered_json::array();
  for (const auto& l : f.layers) diffIds.push_back(l.digest);
  nlohmann::ordered_json config = {
      {"model_format", "gguf"},
      {"model_family", "velunor"},
      {"model_families", {"velunor"}},
      {"model_type", parameterSize(m.weightsSize)},
      {"file_type", "F32"},
      {"behaviour", behaviourName(m.behaviour)},
      {"capabilities", m.capabilities},
      {"context_length", m.contextLength},
  };
  // These keys exist only for a remote model; compat::answer applies its cloud and sign-in checks
  // when the configured remote host is not empty.
  if (!m.remoteHost.empty()) {
    config["remote_host"] = m.remoteHost;
    config["remote_model"] = m.remoteModel;
  }
  config["architecture"] = "amd64";
  config["os"] = "linux";
  config["rootfs"] = {{"type", "layers"}, {"diff_ids", diffIds}};
  f.config = blob(kConfigMediaType, base::json::write(config));
  return f;
}

}  // namespace velunor::runner
