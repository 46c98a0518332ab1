/*
 * Keeps the current sign-in as one JSON file and converts it to and from its record. The Store
 * methods take sessionMu and then call the Locked helpers, which rely on the caller holding it.
 * Reading unseals the token after parsing and writing seals it before the text is made, so callers
 * handle the opened token. Email and SignedInAt together identify a sign-in wherever two sessions
 * are compared.
 */
#include "app/store/session.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>

#include "app/store/json_fields.hpp"
#include "app/store/json_file.hpp"
#include "app/store/store_impl.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "platform/fs.hpp"

namespace velunor::store {

namespace jf = jsonfields;
using OJson = nlohmann::ordered_json;

namespace {
constexpr std::string_view kRecord = "VelunorSession";
}  // namespace

OJson VelunorSession::toJson() const {
  OJson o = OJson::object();
  o["name"] = Name;
  o["email"] = Email;
  if (!AvatarDataURL.empty()) o["avatarDataUrl"] = AvatarDataURL;
  if (!Token.empty()) o["token"] = Token;
  o["localOnly"] = LocalOnly;
  o["signedInAt"] = base::formatRFC3339Nano(SignedInAt);
  return o;
}

// Token comes back just as the file holds it; readSessionLocked unseals it afterwards.
base::Result<VelunorSession> VelunorSession::fromJson(const OJson& j) {
  if (auto r = jf::checkRecord(j, kRecord); !r) return base::fail(r.error());
  VelunorSession s;
  if (j.is_null()) return s;
  // The first entry fixes the pair type, so the others can be plain braces.
  for (auto [key, field] : {std::pair{"name", &s.Name}, {"email", &s.Email}, {"avatarDataUrl", &s.AvatarDataURL},
                            {"token", &s.Token}}) {
    if (auto r = jf::readString(j, kRecord, key, *field); !r) return base::fail(r.error());
  }
  if (auto r = jf::readBool(j, kRecord, "localOnly", s.LocalOnly); !r) return base::fail(r.error());
  if (auto r = jf::readTime(j, kRecord, "signedInAt", s.SignedInAt); !r) return base::fail(r.error());
  return s;
}

namespace {

base::Result<VelunorSession> readSessionLocked(Store::Impl& impl) {
  auto text = platform::readFile(impl.sessionPath());
  if (!text) {
    // A missing file is the signed-out state and gives a default session; other read failures are
    // returned.
    if (text.error().is(base::ErrorKind::NotFound)) return store::VelunorSession{};
    return base::fail(text.error());
  }
  auto j = jsonfile::parse(*text);
  if (!j) return base::fail(j.error());
  auto s = store::VelunorSession::fromJson(*j);
  if (!s) return s;
  auto token = impl.sealer.unseal(s->Token);
  if (!token) {
    // A token that cannot be opened does not fail the read, so the name and email stay usable. The
    // file is left untouched.
    base::log::warn("session token cannot be unsealed; it reads as empty", {{"error", token.error()}});
    s->Token.clear();
  } else {
    s->Token = std::move(*token);
  }
  return s;
}

base::Result<> writeSessionLocked(Store::Impl& impl, const store::VelunorSession& session) {
  if (auto r = platform::makeDirs(impl.liveDir(), platform::kPrivateDirMode); !r) return r;
  store::VelunorSession s = session;
  // The time is set before the comparison below, so a session without one counts as a new sign-in
  // and does not match the stored one.
  if (s.SignedInAt.isZero()) s.SignedInAt = base::Time::now();
  // A stored token this key cannot open stays as it is while the same sign-in is rewritten.
  std::string stored;
  // Failures to read or parse the old file are ignored here and leave stored empty.
  if (s.Token.empty()) {
    if (auto text = platform::readFile(impl.sessionPath())) {
      if (auto j = jsonfile::parse(*text)) {
        auto old = store::VelunorSession::fromJson(*j);
        if (old && old->Email == s.Email && old->SignedInAt == s.SignedInAt) stored = std::move(old->Token);
      }
    }
  }
  auto token = impl.sealer.reseal(s.Token, stored);
  if (!token) return base::fail(token.error());
  s.Token = std::move(*token);
  base::json::WriteOptions o;
  o.indent = "  ";
  return platform::writeFileAtomic(impl.sessionPath(), base::json::write(s.toJson(), o), 0600);
}

}  // namespace

base::Result<VelunorSession> Store::VelunorSession() {
  std::lock_guard lock(impl_->sessionMu);
  return readSessionLocked(*impl_);
}

base::Result<> Store::SetVelunorSession(const store::VelunorSession& session) {
  std::lock_guard lock(impl_->sessionMu);
  return writeSessionLocked(*impl_, session);
}

// Writes only if the sign-in on file is still the one the caller loaded, with the check and the
// write under one lock. If the user signed out in between, the file reads as an empty Email, so
// the result is false and nothing is written.
base::Result<bool> Store::ReplaceVelunorSession(const store::VelunorSession& loaded,
                                                const store::VelunorSession& session) {
  std::lock_guard lock(impl_->sessionMu);
  auto now = readSessionLocked(*impl_);
  if (!now) return base::fail(now.error());
  if (now->Email != loaded.Email || now->SignedInAt != loaded.SignedInAt) return false;
  if (auto r = writeSessionLocked(*impl_, session); !r) return base::fail(r.error());
  return true;
}

base::Result<> Store::ClearVelunorSession() {
  std::lock_guard lock(impl_->sessionMu);
  return platform::removeFile(impl_->sessionPath());
}

}  // namespace velunor::store
