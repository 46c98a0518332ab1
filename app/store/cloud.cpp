/*
 * Reads and writes one boolean key in the runner's JSON configuration and names which of two
 * switches, file or environment, keeps cloud models off. A write goes over the whole file: load
 * it, convert its numbers, set the key, then replace the file in one atomic write. The reader
 * takes malformed content as "not disabled", while the writer first saves a copy of it.
 */
#include "app/store/cloud.hpp"

#include <nlohmann/json.hpp>

#include "app/store/json_file.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "platform/fs.hpp"

namespace velunor::store {

namespace {

constexpr const char* kCloudKey = "disable_tarnik_cloud";

// Values pass through a double, as the runner's own reader and writer of this file do.
void numbersToDouble(nlohmann::json& v) {
  if (v.is_number_integer()) {
    v = v.is_number_unsigned() ? static_cast<double>(v.get<uint64_t>()) : static_cast<double>(v.get<int64_t>());
  } else if (v.is_structured()) {
    // Recursion reaches numbers nested in arrays and objects; iterating an object visits its
    // values, so the keys stay as they are.
    for (auto& e : v) numbersToDouble(e);
  }
}

}  // namespace

std::string cloudStatusSource(bool fileDisabled, bool envDisabled) {
  if (fileDisabled && envDisabled) return "both";
  if (envDisabled) return "env";
  if (fileDisabled) return "config";
  return "none";
}

base::Result<bool> readServerConfigCloudDisabled(const std::string& path) {
  auto text = platform::readFile(path);
  if (!text) {
    if (text.error().is(base::ErrorKind::NotFound)) return false;
    return base::fail(text.error().wrap("read server config"));
  }
  auto v = base::json::parse(*text);
  if (!v || !v->is_object()) return false;
  const auto* flag = base::json::find(*v, kCloudKey);
  // A key of another type, such as the text "true", counts as not set.
  return flag && flag->is_boolean() && flag->get<bool>();
}

base::Result<> setCloudEnabled(const std::string& path, bool enabled) {
  if (auto r = platform::makeDirs(base::path::dir(path), platform::kPrivateDirMode); !r)
    return base::fail(r.error().wrap("create server config directory"));
  nlohmann::json cfg = nlohmann::json::object();
  auto text = platform::readFile(path);
  // A missing file starts from the empty object; another read error must stop here, or the write
  // below would wipe keys that could not be read.
  if (!text && !text.error().is(base::ErrorKind::NotFound))
    return base::fail(text.error().wrap("read server config"));
  if (text) {
    auto v = base::json::parse(*text);
    if (v && v->is_object()) {
      cfg = std::move(*v);
    } else {
      // Other programs' keys live here too; keep what cannot be read for the user to recover.
      auto copy = jsonfile::keepBadCopy(path, *text);
      if (!copy) return base::fail(copy.error().wrap("keep unreadable server config"));
      base::log::warn("server config is not a JSON object; replaced", {{"path", path}, {"copy", *copy}});
    }
  }
  numbersToDouble(cfg);
  cfg[kCloudKey] = !enabled;
  if (auto r = platform::writeFileAtomic(path, base::json::writeIndented(cfg), jsonfile::modeOr(path, 0644)); !r)
    return base::fail(r.error().wrap("write server config"));
  return {};
}

}  // namespace velunor::store
