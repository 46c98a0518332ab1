/*
 * Splits, completes, checks and prints model names. ParseNameBare cuts the text from the right,
 * and ParseName then fills the gaps from defaults() through Merge. Parsing does not reject
 * anything: an empty part beside a separator gets kMissingPart, whose "!" no part may hold, and
 * IsFullyQualified turns the name down later. Filepath and ParseNameFromFilepath rest on that same
 * check, so a change to the allowed characters also changes which store paths are accepted.
 */
#include "types/model/name.hpp"

#include <stdexcept>

#include "base/text.hpp"

namespace velunor::model {

namespace {

enum class Part { Host, Namespace, Model, Tag };

// ASCII alone, whatever the locale; std::isalnum would depend on it and must not be given a
// negative char.
bool isAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Lengths are counted in bytes. The first byte must be a letter, digit or "_", and the later ones
// may also come from extra: "_m-1.5" is a good model but "-model" is not, and "team.x" fails as a
// namespace because that part allows no dot.
bool isValidPart(Part kind, std::string_view s) {
  size_t maxLen = kind == Part::Host ? 350 : 80;
  if (s.empty() || s.size() > maxLen) return false;
  std::string_view extra;
  switch (kind) {
    case Part::Host: extra = "_-.:"; break;
    case Part::Namespace: extra = "_-"; break;
    case Part::Model:
    case Part::Tag: extra = "_-."; break;
  }
  if (!isAlnum(s.front()) && s.front() != '_') return false;
  // Bytewise: any byte of a multi-byte character is outside every allowed set.
  for (char c : s.substr(1)) {
    if (!isAlnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string orMissing(std::string_view s) { return s.empty() ? std::string(kMissingPart) : std::string(s); }

// Cuts at the last sep. When sep is present, an empty side becomes the missing-part marker.
bool cutLast(std::string& s, std::string_view sep, std::string& after) {
  size_t i = s.rfind(sep);
  if (i == std::string::npos) return false;
  // after is copied out before s is overwritten, since both pieces are views into s. "team/m"
  // becomes "team" and "m"; "/m" becomes the marker and "m".
  after = orMissing(std::string_view(s).substr(i + sep.size()));
  s = orMissing(std::string_view(s).substr(0, i));
  return true;
}

// Built on the first call, so it does not depend on the order in which globals are set up. Model
// stays empty, as there is no default model.
const Name& defaults() {
  static const Name d{std::string(kDefaultRegistryHost), "library", "", "latest", "https"};
  return d;
}

}  // namespace

Name ParseNameBare(std::string_view text) {
  Name n;
  std::string s(text);
  size_t colon = s.rfind(':');
  size_t slash = s.rfind('/');
  // "/" cannot be in a tag, so a colon before the last slash belongs to a host's port.
  if (colon != std::string::npos && (slash == std::string::npos || colon > slash)) cutLast(s, ":", n.Tag);

  if (!cutLast(s, "/", n.Model)) {
    n.Model = s;
    return n;
  }
  if (!cutLast(s, "/", n.Namespace)) {
    n.Namespace = s;
    return n;
  }
  if (size_t sep = s.find("://"); sep != std::string::npos) {
    n.ProtocolScheme = orMissing(std::string_view(s).substr(0, sep));
    n.Host = orMissing(std::string_view(s).substr(sep + 3));
  } else {
    n.Host = s;
  }
  return n;
}

Name ParseName(std::string_view s) { return Merge(ParseNameBare(s), defaults()); }

Name ParseNameFromFilepath(std::string_view path) {
  auto parts = base::split(path, "/");
  if (parts.size() != 4) return {};
  // The path holds no scheme, so it stays empty here until the name is merged with one that has
  // it.
  Name n{parts[0], parts[1], parts[2], parts[3], ""};
  if (!n.IsFullyQualified()) return {};
  return n;
}

// Only empty parts are filled. The missing-part marker is not empty, so it survives and keeps the
// name invalid.
Name Merge(const Name& a, const Name& b) {
  Name n = a;
  if (n.Host.empty()) n.Host = b.Host;
  if (n.Namespace.empty()) n.Namespace = b.Namespace;
  if (n.Tag.empty()) n.Tag = b.Tag;
  if (n.ProtocolScheme.empty()) n.ProtocolScheme = b.ProtocolScheme;
  return n;
}

std::string Name::String() const {
  std::string s;
  if (!Host.empty()) s.append(Host).append("/");
  if (!Namespace.empty()) s.append(Namespace).append("/");
  s.append(Model);
  if (!Tag.empty()) s.append(":").append(Tag);
  return s;
}

std::string Name::DisplayShortest() const {
  std::string s;
  // With another host the namespace is written even when it is "library": "host/model" would be
  // read back with the host as namespace.
  if (!base::equalFold(Host, kDefaultRegistryHost)) {
    s.append(Host).append("/").append(Namespace).append("/");
  } else if (!base::equalFold(Namespace, "library")) {
    s.append(Namespace).append("/");
  }
  s.append(Model).append(":").append(Tag);
  return s;
}

std::string Name::DisplayNamespaceModel() const { return Namespace + "/" + Model; }

bool Name::IsFullyQualified() const {
  return isValidPart(Part::Host, Host) && isValidPart(Part::Namespace, Namespace) &&
         isValidPart(Part::Model, Model) && isValidPart(Part::Tag, Tag);
}

std::string Name::Filepath() const {
  if (!IsFullyQualified()) throw std::logic_error("illegal attempt to get filepath of invalid name");
  // Valid parts hold no "/" and never start with ".", so the joined path is already clean.
  return Host + "/" + Namespace + "/" + Model + "/" + Tag;
}

bool Name::EqualFold(const Name& o) const {
  return base::equalFold(Host, o.Host) && base::equalFold(Namespace, o.Namespace) &&
         base::equalFold(Model, o.Model) && base::equalFold(Tag, o.Tag);
}

envconfig::URL Name::BaseURL() const { return envconfig::URL{ProtocolScheme, Host, "", ""}; }

const base::Error& ErrUnqualifiedName() {
  static const base::Error e =
      base::Error::sentinel("model.unqualified-name", "unqualified name", base::ErrorKind::InvalidArgument);
  return e;
}

// rewrap changes the text but keeps the link to the sentinel, so is(ErrUnqualifiedName()) still
// holds.
base::Error Unqualified(const Name& n) {
  return ErrUnqualifiedName().rewrap(std::string(ErrUnqualifiedName().message()) + ": " + n.String());
}

}  // namespace velunor::model
