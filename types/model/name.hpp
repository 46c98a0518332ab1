#pragma once
// Model names as the runner writes them: scheme://host/namespace/model:tag, every part but the
// model optional.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "envconfig/url.hpp"

namespace velunor::model {

// The registry that names without a host belong to (a build setting).
inline constexpr std::string_view kDefaultRegistryHost = "registry.tarnik.com";
// Put into a part that is present but empty, so that such a name fails validation instead of
// silently taking a default.
inline constexpr std::string_view kMissingPart = "!MISSING!";

struct Name {
  std::string Host;  // may carry ":" and a port
  std::string Namespace;
  std::string Model;
  std::string Tag;
  std::string ProtocolScheme;

  // [host/][namespace/]model[:tag]; the scheme is never written.
  std::string String() const;
  // The same text as String(), for log fields.
  std::string LogValue() const { return String(); }
  // The shortest text that parses back to this name: host and namespace left out when they are the
  // defaults (ignoring letter case). Always ends in ":" + tag.
  std::string DisplayShortest() const;
  // namespace + "/" + model.
  std::string DisplayNamespaceModel() const;
  // Host, namespace, model and tag are all well formed (lengths, characters).
  bool IsFullyQualified() const;
  bool IsValid() const { return IsFullyQualified(); }
  // host/namespace/model/tag, a path relative to the manifest store. Throws std::logic_error("illegal
  // attempt to get filepath of invalid name") when the name is not fully qualified: callers test first.
  std::string Filepath() const;
  // Host, namespace, model and tag equal ignoring letter case; the scheme is not compared.
  bool EqualFold(const Name& other) const;
  // scheme = ProtocolScheme, host = Host, nothing else.
  envconfig::URL BaseURL() const;

  bool operator==(const Name&) const = default;
};

// Splits only: no defaults filled in.
Name ParseNameBare(std::string_view s);
// ParseNameBare merged with the defaults (default registry host, "library", "latest", "https").
// Never fails; ask IsValid.
Name ParseName(std::string_view s);
// The inverse of Filepath: exactly four "/"-separated pieces forming a fully qualified name, else the
// zero Name.
Name ParseNameFromFilepath(std::string_view path);
// a, with its empty Host, Namespace, Tag and ProtocolScheme taken from b; Model stays a's.
Name Merge(const Name& a, const Name& b);

// The sentinel "unqualified name"; test with err.is(ErrUnqualifiedName()).
const base::Error& ErrUnqualifiedName();
// "unqualified name: <name>", wrapping the sentinel.
base::Error Unqualified(const Name& n);

}  // namespace velunor::model
