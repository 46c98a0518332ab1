#include "auth/openssh.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "base/base64.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"

namespace velunor::auth {

namespace {

constexpr std::string_view kKeyType = "ssh-ed25519";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};

base::Error parseError(std::string text) { return base::Error(std::move(text), base::ErrorKind::Parse); }
base::Error malformed(std::string_view what) {
  return parseError(fmt::format("ssh: malformed OpenSSH key: {}", what));
}

void putString(std::string& out, std::string_view s) {
  uint32_t n = static_cast<uint32_t>(s.size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out.append(s);
}

// Reads the SSH wire encoding: big-endian uint32 and length-prefixed strings.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}

  std::optional<uint32_t> u32() {
    if (data_.size() < 4) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = (v << 8) | static_cast<unsigned char>(data_[i]);
    data_.remove_prefix(4);
    return v;
  }
  std::optional<std::string_view> string() {
    auto n = u32();
    if (!n || *n > data_.size()) return std::nullopt;
    std::string_view s = data_.substr(0, *n);
    data_.remove_prefix(*n);
    return s;
  }
  std::string_view rest() const { return data_; }

 private:
  std::string_view data_;
};

struct PemBlock {
  std::string type;
  std::string_view body;
};

std::optional<PemBlock> findPem(std::string_view text) {
  constexpr std::string_view begin = "-----BEGIN ";
  constexpr std::string_view dashes = "-----";
  for (size_t at = text.find(begin); at != std::string_view::npos; at = text.find(begin, at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    size_t typeStart = at + begin.size();
    size_t typeEnd = text.find(dashes, typeStart);
    size_t lineEnd = text.find('\n', typeStart);
    if (typeEnd == std::string_view::npos || (lineEnd != std::string_view::npos && typeEnd > lineEnd)) continue;
    std::string type(text.substr(typeStart, typeEnd - typeStart));
    if (lineEnd == std::string_view::npos) return std::nullopt;
    std::string end = fmt::format("-----END {}-----", type);
    size_t endAt = text.find(end, lineEnd);
    if (endAt == std::string_view::npos) return std::nullopt;
    return PemBlock{std::move(type), text.substr(lineEnd + 1, endAt - lineEnd - 1)};
  }
  return std::nullopt;
}

base::Result<Ed25519Key> parseOpenSSH(std::string_view raw) {
  if (!base::startsWith(raw, kMagic)) return std::unexpected(malformed("invalid magic"));
  WireReader r(raw.substr(kMagic.size()));
  auto cipher = r.string();
  auto kdf = r.string();
  auto kdfOptions = r.string();
  auto count = r.u32();
  auto pubBlob = r.string();
  auto privBlock = r.string();
  if (!cipher || !kdf || !kdfOptions || !count || !pubBlob || !privBlock)
    return std::unexpected(malformed("truncated header"));
  if (*cipher != "none" || *kdf != "none")
    return std::unexpected(parseError("ssh: this private key is passphrase protected"));
  if (*count != 1) return std::unexpected(malformed("multi-key files are not supported"));

  WireReader pub(*pubBlob);
  auto pubType = pub.string();
  if (!pubType) return std::unexpected(malformed("truncated public key"));
  if (*pubType != kKeyType) return std::unexpected(parseError(fmt::format("ssh: unsupported key type {}", base::quote(*pubType))));

  WireReader priv(*privBlock);
  auto check1 = priv.u32();
  auto check2 = priv.u32();
  if (!check1 || !check2 || *check1 != *check2) return std::unexpected(malformed("checkint mismatch"));
  auto keyType = priv.string();
  auto pubKey = priv.string();
  auto privKey = priv.string();
  auto comment = priv.string();
  if (!keyType || !pubKey || !privKey || !comment) return std::unexpected(malformed("truncated private key"));
  if (*keyType != kKeyType) return std::unexpected(parseError(fmt::format("ssh: unsupported key type {}", base::quote(*keyType))));
  if (pubKey->size() != 32 || privKey->size() != 64) return std::unexpected(malformed("bad Ed25519 key sizes"));
  // The private half carries the public key again; it must agree with the header and the seed.
  if (privKey->substr(32) != *pubKey) return std::unexpected(malformed("public key mismatch"));
  std::string_view padding = priv.rest();
  for (size_t i = 0; i < padding.size(); i++)
    if (static_cast<unsigned char>(padding[i]) != i + 1) return std::unexpected(malformed("bad padding"));

  Ed25519Key key{std::string(privKey->substr(0, 32)), std::string(*pubKey), std::string(*comment)};
  if (key.publicBlob() != *pubBlob) return std::unexpected(malformed("public key mismatch"));
  auto derived = base::crypto::ed25519PublicKey(key.seed);
  if (!derived || *derived != key.publicKey) return std::unexpected(malformed("public key mismatch"));
  return key;
}

}  // namespace

std::string Ed25519Key::publicBlob() const {
  std::string blob;
  putString(blob, kKeyType);
  putString(blob, publicKey);
  return blob;
}

std::string Ed25519Key::authorizedKey() const {
  return fmt::format("{} {}", kKeyType, base::base64::encode(publicBlob()));
}

base::Result<Ed25519Key> GenerateKey(std::string_view comment) {
  auto seed = base::crypto::randomBytes(32);
  if (!seed) return std::unexpected(seed.error());
  auto pub = base::crypto::ed25519PublicKey(*seed);
  if (!pub) return std::unexpected(pub.error());
  return Ed25519Key{std::move(*seed), std::move(*pub), std::string(comment)};
}

base::Result<std::string> FormatPrivateKey(const Ed25519Key& key) {
  auto check = base::crypto::randomBytes(4);
  if (!check) return std::unexpected(check.error());
  std::string priv = *check + *check;
  putString(priv, kKeyType);
  putString(priv, key.publicKey);
  putString(priv, key.seed + key.publicKey);
  putString(priv, key.comment);
  for (char pad = 1; priv.size() % 8 != 0; ++pad) priv.push_back(pad);

  std::string raw(kMagic);
  putString(raw, "none");
  putString(raw, "none");
  putString(raw, "");
  raw.append(std::string_view("\0\0\0\1", 4));
  putString(raw, key.publicBlob());
  putString(raw, priv);

  std::string b64 = base::base64::encode(raw);
  std::string pem = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t at = 0; at < b64.size(); at += 70) pem += b64.substr(at, 70) + "\n";
  pem += "-----END OPENSSH PRIVATE KEY-----\n";
  return pem;
}

base::Result<Ed25519Key> ParsePrivateKey(std::string_view pem) {
  auto block = findPem(pem);
  if (!block) return std::unexpected(parseError("ssh: no key found"));
  if (block->type != "OPENSSH PRIVATE KEY")
    return std::unexpected(parseError(fmt::format("ssh: unsupported key type {}", base::quote(block->type))));
  std::string compact;
  compact.reserve(block->body.size());
  for (char c : block->body)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact.push_back(c);
  auto raw = base::base64::decode(compact);
  if (!raw) return std::unexpected(malformed(raw.error().message()));
  return parseOpenSSH(*raw);
}

}  // namespace velunor::auth
