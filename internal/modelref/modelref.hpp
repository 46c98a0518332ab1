#pragma once
// Model references with a source suffix: ":local", ":cloud", or a tag ending in "-cloud"
// (gpt-oss:120b-cloud runs in the cloud as gpt-oss:120b).
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::modelref {

enum class ModelSource { Unspecified = 0, Local = 1, Cloud = 2 };

struct ModelRef {
  std::string Text;  // the reference, trimmed
  std::string Base;  // without its source suffix
  ModelSource Source = ModelSource::Unspecified;
};

// The error every two-suffix reference wraps, so callers can test for it.
const base::Error& errConflictingSourceSuffix();

struct SourceSuffix {
  std::string base;
  ModelSource source = ModelSource::Unspecified;
  bool found = false;
};
SourceSuffix parseSourceSuffix(std::string_view name);

base::Result<ModelRef> ParseRef(std::string_view text);
// (base, true) for a cloud reference; otherwise (the text trimmed, false).
std::pair<std::string, bool> StripCloudSourceTag(std::string_view text);
bool HasExplicitCloudSource(std::string_view text);

}  // namespace velunor::modelref
