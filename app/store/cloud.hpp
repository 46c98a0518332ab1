#pragma once
// The switch that keeps the runner's hosted (cloud) models off: the key "disable_tarnik_cloud" of
// server.json, which the runner's own configuration shares, combined with TARNIK_NO_CLOUD.
#include <string>

#include "base/error.hpp"

namespace velunor::store {

struct CloudState {
  bool Disabled = false;
  // "both", "env", "config" or "none": what switches cloud models off.
  std::string Source;
  friend bool operator==(const CloudState&, const CloudState&) = default;
};

// The words of CloudState::Source.
std::string cloudStatusSource(bool fileDisabled, bool envDisabled);

// The file flag: false for a missing or malformed file; "read server config: ..." when the file
// exists but cannot be read.
base::Result<bool> readServerConfigCloudDisabled(const std::string& path);

// Writes the flag as the negation of `enabled`, keeping the file's other keys (all keys sorted).
// Content that is not a JSON object is kept as a ".bad-<time>" copy and replaced by a fresh object.
base::Result<> setCloudEnabled(const std::string& path, bool enabled);

}  // namespace velunor::store
