#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::server {

struct InferenceCompute {
  std::string Library;
  std::string Variant;
  std::string Compute;
  std::string Driver;
  std::string Name;
  std::string VRAM;

  nlohmann::ordered_json toJson() const;
};

struct InferenceInfo {
  std::vector<InferenceCompute> Computes;
  int64_t DefaultContextLength = 0;
};

// Reads the compute devices and the default context length from the runner log at logPath, polling
// until the runner has written them or ctx ends ("timeout scanning server log for inference compute details").
base::Result<InferenceInfo> GetInferenceInfo(const base::Context& ctx, const std::string& logPath);
// The same over the supervisor's server.log.
base::Result<InferenceInfo> GetInferenceInfo(const base::Context& ctx);

}  // namespace velunor::server
