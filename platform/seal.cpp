/*
 * Turns secrets into storable text and back with a key that is read from its file at first need
 * and then cached in the Sealer. Both directions go through loadKey, but only sealing lets it go
 * on to createKey. The mutex orders threads that share one Sealer, while separate sealers and
 * processes are kept in step by the hard link that puts the key file in place.
 */
#include "platform/seal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/base64.hpp"
#include "base/crypto.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/beneath.hpp"
#include "platform/fs.hpp"

namespace velunor::platform {

namespace crypto = base::crypto;
using base::fail;

namespace {

constexpr size_t kKeySize = 32;

base::Result<std::string> decodeKey(const std::string& text, const std::string& path) {
  auto key = base::base64::decode(base::trim(text));
  // Trimming drops the newline that createKey adds; the size is checked on the decoded bytes, so
  // 32 bytes means 44 Base64 characters in the file.
  if (!key || key->size() != kKeySize)
    return fail("seal key " + path + " is not a valid key", base::ErrorKind::InvalidArgument);
  return *key;
}

// Writes the key under a temporary name and links it into place, so two first users never end up
// with different keys: the loser of the race reads the winner's file.
base::Result<std::string> createKey(const std::string& path) {
  auto key = crypto::randomBytes(kKeySize);
  if (!key) return fail(key.error().wrap("create seal key"));
  // The temporary file sits in the key's own folder because a hard link cannot cross file systems.
  std::string tmp = base::path::join(base::path::dir(path), tempNameFor(base::path::base(path)));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(base::errnoError("create", tmp, errno).wrap("create seal key"));
  ::fchmod(fd, 0600);
  std::string text = base::base64::encode(*key) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // Saved at once, since close and unlink may overwrite errno.
  int err = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(base::errnoError("write", tmp, err).wrap("create seal key"));
  }
  // Unlike rename, link fails if the target exists, so a key already in use is never replaced. The
  // data was synced first, so the final name never shows a half-written key.
  int linked = ::link(tmp.c_str(), path.c_str());
  err = errno;
  ::unlink(tmp.c_str());
  if (linked == 0) return *key;
  if (err != EEXIST) return fail(base::errnoError("link", path, err).wrap("create seal key"));
  auto text2 = readFile(path);
  if (!text2) return fail(text2.error().wrap("read seal key"));
  return decodeKey(*text2, path);
}

}  // namespace

bool Sealer::isSealed(std::string_view stored) { return base::startsWith(stored, kSealedPrefix); }

base::Result<std::string> Sealer::loadKey(bool create) {
  // Held through reading and creating, so threads sharing this Sealer load the key once. Callers
  // get a copy and use it without the lock.
  std::lock_guard lock(mu_);
  if (!key_.empty()) return key_;
  auto text = readFile(keyPath_);
  if (text) {
    auto key = decodeKey(*text, keyPath_);
    if (!key) return key;
    key_ = *key;
    return key_;
  }
  // Only a missing file may lead to a new key; a file that exists but cannot be read stays an
  // error.
  if (!text.error().is(base::ErrorKind::NotFound) || !create) return fail(text.error().wrap("read seal key"));
  auto key = createKey(keyPath_);
  if (!key) return key;
  key_ = *key;
  return key_;
}

base::Result<std::string> Sealer::seal(std::string_view clear) {
  if (clear.empty()) return std::string();
  auto key = loadKey(true);
  if (!key) return fail(key.error().wrap("seal secret"));
  auto nonce = crypto::randomBytes(crypto::kAesGcmNonceSize);
  if (!nonce) return fail(nonce.error().wrap("seal secret"));
  auto sealed = crypto::aes256GcmSeal(*key, *nonce, clear, kSealedPrefix);
  if (!sealed) return fail(sealed.error().wrap("seal secret"));
  return std::string(kSealedPrefix) + base::base64::encode(*nonce + *sealed);
}

base::Result<std::string> Sealer::unseal(std::string_view stored) {
  if (!isSealed(stored)) return std::string(stored);
  auto raw = base::base64::decode(stored.substr(kSealedPrefix.size()));
  // The length must be checked before the split below, as substr throws when its start lies past
  // the end.
  if (!raw || raw->size() < crypto::kAesGcmNonceSize + crypto::kAesGcmTagSize)
    return fail("unseal secret: malformed sealed value", base::ErrorKind::InvalidArgument);
  auto key = loadKey(false);
  if (!key) return fail(key.error().wrap("unseal secret"));
  auto clear = crypto::aes256GcmOpen(*key, std::string_view(*raw).substr(0, crypto::kAesGcmNonceSize),
                                     std::string_view(*raw).substr(crypto::kAesGcmNonceSize), kSealedPrefix);
  if (!clear) return fail(clear.error().wrap("unseal secret"));
  return *clear;
}

base::Result<std::string> Sealer::reseal(std::string_view clear, std::string_view stored) {
  // If the stored value does open, an empty `clear` means the secret was removed, and seal returns
  // the empty text.
  if (clear.empty() && isSealed(stored) && !unseal(stored)) return std::string(stored);
  return seal(clear);
}

}  // namespace velunor::platform
