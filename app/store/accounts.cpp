/*
 * Keeps the local accounts in one JSON file and checks passwords against the hashes stored there.
 * The store's methods read the whole list, find an account by its normalised email and, for a
 * change, write the whole list back, holding accountsMu from the read to the write so that two
 * changes cannot overwrite each other. Slow hashing for a new password is done before that lock is
 * taken. Two hash formats are accepted, told apart by a prefix on the stored hash, but new
 * passwords are stored in the PBKDF2 one.
 */
#include "app/store/accounts.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <optional>
#include <vector>

#include "app/store/json_fields.hpp"
#include "app/store/json_file.hpp"
#include "app/store/store_impl.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::store {

namespace jf = jsonfields;
using OJson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kRecord = "VelunorLocalAccount";
// Marks the format of a stored hash. Changing this text would send the hashes already on disk to
// the plain SHA-256 comparison, where they cannot match.
constexpr std::string_view kPbkdf2Prefix = "pbkdf2-sha256$";
// Bounds a stored round count, so an edited file cannot make a sign-in spin for hours.
constexpr int kMaxRounds = 10'000'000;

// Expects "<prefix><rounds>$<salt hex>$<hash hex>". The caller must have checked the prefix, which
// is cut off here by length alone. Rounds and salt come from this string, not from the account's
// PasswordSalt, and a malformed value counts as a wrong password.
bool pbkdf2Matches(std::string_view stored, std::string_view password) {
  auto parts = base::split(stored.substr(kPbkdf2Prefix.size()), "$");
  if (parts.size() != 3) return false;
  int rounds = 0;
  auto [p, ec] = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), rounds);
  // from_chars stops at the first character that is not a digit, so the end pointer is compared
  // too: "1000x" would otherwise pass as 1000. A number too large for int sets ec.
  if (ec != std::errc() || p != parts[0].data() + parts[0].size() || rounds < 1 || rounds > kMaxRounds) return false;
  auto salt = base::crypto::unhex(parts[1]);
  auto want = base::crypto::unhex(parts[2]);
  // 32 bytes is the length velunorPasswordHashPBKDF2 writes; a shorter stored hash would be
  // matched on fewer bytes.
  if (!salt || !want || want->size() != 32) return false;
  auto got = base::crypto::pbkdf2HmacSha256(password, *salt, rounds, want->size());
  // The comparison takes the same time wherever the first difference lies, so timing does not show
  // how much of a guess was right.
  return got && base::crypto::constantTimeEqual(*got, *want);
}

base::Result<std::vector<VelunorLocalAccount>> velunorLocalAccounts(const std::string& path) {
  auto text = platform::readFile(path);
  if (!text) {
    // No file yet means no accounts. Other read errors are passed on, because an empty list in
    // their place would be written back over the real accounts by the next change.
    if (text.error().is(base::ErrorKind::NotFound)) return std::vector<VelunorLocalAccount>{};
    return base::fail(text.error());
  }
  auto j = jsonfile::parse(*text);
  if (!j) return base::fail(j.error());
  if (auto r = jf::checkRecord(*j, "accounts file"); !r) return base::fail(r.error());
  std::vector<VelunorLocalAccount> out;
  const OJson* list = j->is_object() ? jf::member(*j, "accounts") : nullptr;
  // A null document or one without "accounts" also counts as an empty list.
  if (!list) return out;
  if (!list->is_array()) return base::fail(jf::memberTypeError("accounts file", "accounts", "array", *list));
  for (const auto& e : *list) {
    auto a = VelunorLocalAccount::fromJson(e);
    // One bad entry fails the whole read. If it were skipped, the next write would delete that
    // account from the file.
    if (!a) return base::fail(a.error());
    out.push_back(std::move(*a));
  }
  return out;
}

base::Result<> writeVelunorLocalAccounts(const std::string& path, const std::vector<VelunorLocalAccount>& accounts) {
  if (auto r = platform::makeDirs(base::path::dir(path), platform::kPrivateDirMode); !r) return r;
  OJson list = OJson::array();
  for (const auto& a : accounts) list.push_back(a.toJson());
  OJson doc = OJson::object();
  doc["accounts"] = std::move(list);
  // The file is replaced as a whole, so a reader does not meet a half-written list. Mode 0600
  // keeps the password hashes readable by the owner only.
  return platform::writeFileAtomic(path, base::json::writeIndented(doc), 0600);
}

// The email passed in must already be normalised; the stored one is normalised here, so an entry
// edited by hand with capitals or outer blanks is still found. With duplicates the first wins.
std::vector<VelunorLocalAccount>::iterator findAccount(std::vector<VelunorLocalAccount>& list,
                                                       const std::string& email) {
  for (auto it = list.begin(); it != list.end(); ++it)
    if (normalizeVelunorEmail(it->Email) == email) return it;
  return list.end();
}

// A fresh salt and the stored hash of the password under it.
base::Result<std::pair<std::string, std::string>> newPasswordHash(std::string_view password, int rounds) {
  // The password is hashed as given, so callers trim it first: velunorPasswordMatches trims what
  // it checks, and a hash made with outer blanks could not be matched.
  auto salt = velunorPasswordSalt();
  if (!salt) return base::fail(salt.error().wrap("generate Velunor password salt"));
  auto hash = velunorPasswordHashPBKDF2(*salt, password, rounds);
  if (!hash) return base::fail(hash.error().wrap("hash Velunor password"));
  return std::pair{std::move(*salt), std::move(*hash)};
}

}  // namespace

// A new field must be added here and in fromJson, since each change rewrites the file from these
// records and would drop it otherwise.
OJson VelunorLocalAccount::toJson() const {
  OJson o = OJson::object();
  o["name"] = Name;
  o["email"] = Email;
  if (!AvatarDataURL.empty()) o["avatarDataUrl"] = AvatarDataURL;
  o["passwordSalt"] = PasswordSalt;
  o["passwordHash"] = PasswordHash;
  o["createdAt"] = base::formatRFC3339Nano(CreatedAt);
  o["updatedAt"] = base::formatRFC3339Nano(UpdatedAt);
  o["lastSyncedAt"] = base::formatRFC3339Nano(LastSyncedAt);
  return o;
}

base::Result<VelunorLocalAccount> VelunorLocalAccount::fromJson(const OJson& j) {
  if (auto r = jf::checkRecord(j, kRecord); !r) return base::fail(r.error());
  VelunorLocalAccount a;
  // A null entry passes the check above and yields an account with every field at its default.
  if (j.is_null()) return a;
  // The pairs tie each JSON key to the member it fills. The first one spells out std::pair so that
  // the list's element type can be deduced for the rest.
  for (auto [key, field] : {std::pair{"name", &a.Name}, {"email", &a.Email}, {"avatarDataUrl", &a.AvatarDataURL},
                            {"passwordSalt", &a.PasswordSalt}, {"passwordHash", &a.PasswordHash}}) {
    if (auto r = jf::readString(j, kRecord, key, *field); !r) return base::fail(r.error());
  }
  for (auto [key, field] :
       {std::pair{"createdAt", &a.CreatedAt}, {"updatedAt", &a.UpdatedAt}, {"lastSyncedAt", &a.LastSyncedAt}}) {
    if (auto r = jf::readTime(j, kRecord, key, *field); !r) return base::fail(r.error());
  }
  return a;
}

// The key by which accounts are found; the stored and the requested email both have to pass
// through it before they are compared.
std::string normalizeVelunorEmail(std::string_view email) {
  return base::toLowerUnicode(base::trimSpace(email));
}

// 16 random bytes, returned as 32 hex digits. The PBKDF2 hash decodes them again, while
// velunorPasswordHash uses the digits as text.
base::Result<std::string> velunorPasswordSalt() {
  auto bytes = base::crypto::randomBytes(16);
  if (!bytes) return base::fail(bytes.error());
  return base::crypto::hex(*bytes);
}

std::string velunorPasswordHash(std::string_view salt, std::string_view password) {
  std::string data(salt);
  // The zero byte marks where the salt ends: salt "ab" with password "c" and salt "a" with "bc"
  // would otherwise hash the same data.
  data.push_back('\0');
  data.append(password);
  return base::crypto::sha256Hex(data);
}

// The round count and salt are stored with the hash, so existing passwords still verify after the
// configured count changes. Rounds must lie between 1 and kMaxRounds, as pbkdf2Matches refuses a
// hash with any other count.
base::Result<std::string> velunorPasswordHashPBKDF2(std::string_view saltHex, std::string_view password,
                                                    int rounds) {
  auto salt = base::crypto::unhex(saltHex);
  if (!salt) return base::fail("password salt is not hexadecimal", base::ErrorKind::InvalidArgument);
  auto dk = base::crypto::pbkdf2HmacSha256(password, *salt, rounds, 32);
  if (!dk) return base::fail(dk.error());
  return std::string(kPbkdf2Prefix) + std::to_string(rounds) + "$" + std::string(saltHex) + "$" +
         base::crypto::hex(*dk);
}

// Trims as the methods that set a password do, so blanks typed round it make no difference at
// sign-in.
bool velunorPasswordMatches(const VelunorLocalAccount& account, std::string_view password) {
  std::string p = base::trim(password);
  if (base::startsWith(account.PasswordHash, kPbkdf2Prefix)) return pbkdf2Matches(account.PasswordHash, p);
  return base::crypto::constantTimeEqual(velunorPasswordHash(account.PasswordSalt, p), account.PasswordHash);
}

// ---- Store ----

base::Result<std::optional<VelunorLocalAccount>> Store::VelunorLocalAccount(std::string_view email) {
  std::string e = normalizeVelunorEmail(email);
  // The type needs its namespace here because inside Store the bare name finds this method
  // instead.
  if (e.empty()) return std::optional<store::VelunorLocalAccount>();
  std::lock_guard lock(impl_->accountsMu);
  auto list = velunorLocalAccounts(impl_->accountsPath());
  if (!list) return base::fail(list.error());
  auto it = findAccount(*list, e);
  if (it == list->end()) return std::optional<store::VelunorLocalAccount>();
  return std::optional<store::VelunorLocalAccount>(std::move(*it));
}

base::Result<VelunorLocalAccount> Store::UpsertVelunorLocalAccount(std::string_view name, std::string_view email,
                                                                   std::string_view password) {
  // The email decides between adding and replacing. The list is read only after the hashing, under
  // the lock, so it is current when it is changed.
  std::string e = normalizeVelunorEmail(email);
  std::string n = base::trim(name);
  std::string p = base::trim(password);
  if (e.empty() || p.empty()) return base::fail("email and password are required", base::ErrorKind::InvalidArgument);
  // Hashing is slow on purpose; it runs before the lock so other account calls are not held up.
  auto hash = newPasswordHash(p, impl_->passwordIterations);
  if (!hash) return base::fail(hash.error());

  std::lock_guard lock(impl_->accountsMu);
  auto list = velunorLocalAccounts(impl_->accountsPath());
  if (!list) return base::fail(list.error());
  base::Time now = base::Time::now();
  store::VelunorLocalAccount rec{.Name = n, .Email = e, .PasswordSalt = hash->first, .PasswordHash = hash->second,
                                 .CreatedAt = now, .UpdatedAt = now};
  auto it = findAccount(*list, e);
  // A known email gets a new password but keeps its creation time, last sync and avatar, and its
  // name too when the new one is blank.
  if (it != list->end()) {
    rec.CreatedAt = it->CreatedAt;
    rec.LastSyncedAt = it->LastSyncedAt;
    rec.AvatarDataURL = it->AvatarDataURL;
    if (rec.Name.empty()) rec.Name = it->Name;
    *it = rec;
  } else {
    list->push_back(rec);
  }
  if (auto r = writeVelunorLocalAccounts(impl_->accountsPath(), *list); !r) return base::fail(r.error());
  return rec;
}

base::Result<std::optional<VelunorLocalAccount>> Store::ValidateVelunorLocalAccount(std::string_view email,
                                                                                   std::string_view password) {
  // The lookup releases the lock before the password is hashed, so a slow check does not hold up
  // other calls. An unknown email and a wrong password both give an empty result; an error means
  // that the accounts could not be read.
  auto found = VelunorLocalAccount(email);
  if (!found || !*found) return found;
  if (!velunorPasswordMatches(**found, password)) return std::optional<store::VelunorLocalAccount>();
  return found;
}

base::Result<> Store::MarkVelunorLocalAccountSynced(std::string_view email) {
  std::string e = normalizeVelunorEmail(email);
  // A blank or unknown email counts as success and writes nothing.
  if (e.empty()) return {};
  std::lock_guard lock(impl_->accountsMu);
  auto list = velunorLocalAccounts(impl_->accountsPath());
  if (!list) return base::fail(list.error());
  auto it = findAccount(*list, e);
  if (it == list->end()) return {};
  // UpdatedAt stays as it is, since a sync does not change the account itself.
  it->LastSyncedAt = base::Time::now();
  return writeVelunorLocalAccounts(impl_->accountsPath(), *list);
}

base::Result<VelunorLocalAccount> Store::UpdateVelunorLocalAccountProfile(std::string_view email,
                                                                          std::string_view name,
                                                                          std::string_view avatarDataURL) {
  std::string e = normalizeVelunorEmail(email);
  if (e.empty()) return base::fail("email is required", base::ErrorKind::InvalidArgument);
  std::lock_guard lock(impl_->accountsMu);
  auto list = velunorLocalAccounts(impl_->accountsPath());
  if (!list) return base::fail(list.error());
  auto it = findAccount(*list, e);
  if (it == list->end()) return base::fail("Velunor account not found", base::ErrorKind::NotFound);
  // A blank name or avatar means "leave as it is", so this call cannot clear either. UpdatedAt
  // moves forward even when both are blank.
  if (std::string n = base::trim(name); !n.empty()) it->Name = n;
  if (std::string a = base::trim(avatarDataURL); !a.empty()) it->AvatarDataURL = a;
  it->UpdatedAt = base::Time::now();
  if (auto r = writeVelunorLocalAccounts(impl_->accountsPath(), *list); !r) return base::fail(r.error());
  return *it;
}

base::Result<VelunorLocalAccount> Store::ChangeVelunorLocalAccountPassword(std::string_view email,
                                                                           std::string_view currentPassword,
                                                                           std::string_view newPassword) {
  // Must come before the lock below, because the validation takes accountsMu itself. An unknown
  // email also ends in "current password is incorrect".
  auto checked = ValidateVelunorLocalAccount(email, currentPassword);
  if (!checked) return base::fail(checked.error());
  if (!*checked) return base::fail("current password is incorrect", base::ErrorKind::PermissionDenied);
  std::string p = base::trim(newPassword);
  if (p.empty()) return base::fail("new password is required", base::ErrorKind::InvalidArgument);
  auto hash = newPasswordHash(p, impl_->passwordIterations);
  if (!hash) return base::fail(hash.error());

  std::lock_guard lock(impl_->accountsMu);
  auto list = velunorLocalAccounts(impl_->accountsPath());
  if (!list) return base::fail(list.error());
  // The lock was free during the hashing, so the account is looked up again and may be gone by
  // now. Only the password fields and UpdatedAt are set on the current record, so a name or avatar
  // changed in the meantime is kept.
  auto it = findAccount(*list, normalizeVelunorEmail((*checked)->Email));
  if (it == list->end()) return base::fail("Velunor account not found", base::ErrorKind::NotFound);
  it->PasswordSalt = hash->first;
  it->PasswordHash = hash->second;
  it->UpdatedAt = base::Time::now();
  if (auto r = writeVelunorLocalAccounts(impl_->accountsPath(), *list); !r) return base::fail(r.error());
  return *it;
}

}  // namespace velunor::store
