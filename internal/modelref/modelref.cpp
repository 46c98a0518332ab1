/*
 * Splits a model reference into a base name and the source it asks for, local or cloud.
 * parseSourceSuffix takes one suffix off the end; ParseRef applies it again to the result to catch
 * a second one. Both cloud helpers go through ParseRef and treat its failure as "not cloud".
 */
#include "internal/modelref/modelref.hpp"

#include "base/text.hpp"

namespace velunor::modelref {

const base::Error& errConflictingSourceSuffix() {
  static const base::Error e = base::Error::sentinel("modelref.conflict", "use either :local or :cloud, not both");
  return e;
}

SourceSuffix parseSourceSuffix(std::string_view name) {
  size_t colon = name.rfind(':');
  if (colon == std::string_view::npos) return {std::string(name), ModelSource::Unspecified, false};
  std::string tag = base::toLowerAscii(base::trimSpace(name.substr(colon + 1)));
  std::string before(name.substr(0, colon));
  if (tag == "cloud") return {before, ModelSource::Cloud, true};
  if (tag == "local") return {before, ModelSource::Local, true};
  // A slash shows that the colon came before a port, as in "host:5000/a-cloud". The kept tag is
  // the lower-cased one: "m:120B-Cloud" has the base "m:120b".
  if (tag.find('/') == std::string::npos && tag.size() > 5 && tag.ends_with("-cloud")) {
    return {before + ":" + tag.substr(0, tag.size() - 6), ModelSource::Cloud, true};
  }
  return {std::string(name), ModelSource::Unspecified, false};
}

base::Result<ModelRef> ParseRef(std::string_view text) {
  std::string trimmed = base::trim(text);
  if (trimmed.empty()) return base::fail("model is required");
  SourceSuffix first = parseSourceSuffix(trimmed);
  // "a:x-cloud:cloud" first yields "a:x-cloud", which still carries a suffix and is refused.
  if (first.found && parseSourceSuffix(first.base).found) {
    return base::fail(errConflictingSourceSuffix().rewrap(std::string(errConflictingSourceSuffix().message()) + ": " + base::quote(trimmed)));
  }
  return ModelRef{trimmed, first.found ? first.base : trimmed, first.source};
}

std::pair<std::string, bool> StripCloudSourceTag(std::string_view text) {
  auto ref = ParseRef(text);
  if (ref && ref->Source == ModelSource::Cloud) return {ref->Base, true};
  return {base::trim(text), false};
}

bool HasExplicitCloudSource(std::string_view text) {
  auto ref = ParseRef(text);
  return ref && ref->Source == ModelSource::Cloud;
}

}  // namespace velunor::modelref
