/*
 * Turns byte strings into digests, signatures, sealed text and derived keys through OpenSSL,
 * returning raw bytes or hex text in a std::string. The one-shot functions own their OpenSSL
 * objects through the smart-pointer aliases, so an early return frees them too. The streaming
 * hasher keeps one context between calls: pieces go in by message order and the digest is taken
 * last. Signing, sealing, derivation and random bytes report failure through Result, while
 * verification and comparison answer with a bool. Sealing and opening share one setup step that
 * checks sizes and feeds the additional data before any text.
 */
#include "base/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

namespace velunor::base::crypto {

namespace {
// unique_ptr skips its deleter for a null pointer, so a key that failed to load can simply go out
// of scope after the null check.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Only the type changes here; the length is not carried along, so a caller passes size() beside
// the pointer or has checked it beforehand. The pointer lives no longer than the view's storage.
const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
}  // namespace

std::string sha256(std::string_view data) {
  // The low-level digest: OpenSSL's first EVP call sets up its providers (some 2 MB resident),
  // which a start that hashes only a folder name and the page's scripts does without.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, data.data(), data.size());
  SHA256_Final(out, &ctx);
#pragma GCC diagnostic pop
  // The length is given explicitly because a digest may contain zero bytes, and building from a
  // plain C string would stop at the first one.
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  // Sized for the largest digest OpenSSL offers; HMAC sets len to the bytes it really wrote, 32
  // for SHA-256, and only those are returned.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), u8(data), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string sha1Hex(std::string_view data) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(u8(data), data.size(), out);
  return hex(std::string_view(reinterpret_cast<char*>(out), sizeof out));
}

// Writes two characters per byte, high half first: 0xAB is split into 10 and 11 and comes out as
// "ab".
std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The element type must be unsigned: as a signed char, byte 0xFF would be -1, and shifting it
  // would index before the start of the digit table.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Empty text is valid and gives an empty string, which differs from nullopt. One bad pair discards
// the whole result, so no partial decoding reaches the caller.
std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  // Returns -1 for a non-digit. Signs and spaces land there too, so "+1" and " 1" are refused
  // where a strtol-like parser would take them.
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "fA", hi is 15 and lo is 10: 15 << 4 is 240, and or-ing in 10 gives 250, the byte 0xFA.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string sha256Hex(std::string_view data) { return hex(sha256(data)); }

// The context is held as void*, which keeps OpenSSL's types out of the header; the casts here
// restore the type. The object is its sole owner, hence the deleted copies: two owners would free
// one context twice.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr); }
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::update(std::string_view data) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()); }
std::string Sha256::hexDigest() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Finalising ends the hash but does not release the context; that stays with the destructor.
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &len);
  return hex(std::string_view(reinterpret_cast<const char*>(out), len));
}

std::string md5Hex(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
  return hex(std::string_view(reinterpret_cast<const char*>(out), len));
}

// Fills the buffer four bytes at a time from the system generator and falls back to OpenSSL if
// that throws. For n = 0 the result is an empty string.
Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  // The kernel's generator, for the same reason as sha256; OpenSSL's when it cannot be read.
  try {
    // A source that cannot be opened or read is reported by an exception, from here or from the
    // calls in the loop, and that leads to the fallback.
    std::random_device kernel("getentropy");
    for (size_t i = 0; i < n; i += sizeof(uint32_t)) {
      uint32_t word = kernel();
      // The last word may be cut: for n = 5 the second pass starts at 4 and copies min(4, 1) = 1
      // byte, staying inside the buffer.
      std::memcpy(out.data() + i, &word, std::min(sizeof word, n - i));
    }
    return out;
  } catch (const std::exception&) {
  }
  // Overwrites the buffer from its start, so bytes the kernel loop had already written before
  // throwing are replaced as well.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return fail("random source unavailable");
  return out;
}

Result<std::string> ed25519Sign(std::string_view seed, std::string_view message) {
  if (seed.size() != 32) return fail("ed25519: private key must be 32 bytes", ErrorKind::InvalidArgument);
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, u8(seed), seed.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL rejects a
  // separately chosen digest for this key type. For the same reason the message is signed in one
  // call below, not in pieces.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return fail("ed25519: cannot load private key");
  std::string sig(64, '\0');
  // Goes in as the room available and comes back as the bytes written, which the final resize then
  // applies.
  size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, u8(message), message.size()) != 1)
    return fail("ed25519: signing failed");
  sig.resize(len);
  return sig;
}

// Rebuilds the key object from the seed and reads the public half out of it, so the same seed
// gives the same public key and nothing else need be stored.
Result<std::string> ed25519PublicKey(std::string_view seed) {
  if (seed.size() != 32) return fail("ed25519: private key must be 32 bytes", ErrorKind::InvalidArgument);
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, u8(seed), seed.size()));
  if (!key) return fail("ed25519: cannot load private key");
  std::string pub(32, '\0');
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &len) != 1)
    return fail("ed25519: cannot derive public key");
  pub.resize(len);
  return pub;
}

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  // Wrong sizes are answered before OpenSSL sees the data, so a malformed key is just a false
  // result, not an error to handle.
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, u8(publicKey), publicKey.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // The call gives 0 for a signature that does not match and may give a negative value for other
  // failures. Comparing with 1 makes both false; a plain truth test would accept the negative
  // ones.
  return EVP_DigestVerify(ctx.get(), u8(signature), signature.size(), u8(message), message.size()) == 1;
}

namespace {
// Points into the string's own buffer, which a resize may move, so the callers take it afresh for
// each OpenSSL call.
unsigned char* mu8(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// A context keyed for one message in either direction, with the additional data already fed in.
Result<CipherCtx> startGcm(std::string_view key, std::string_view nonce, std::string_view aad, bool encrypt) {
  // OpenSSL receives key and nonce as bare pointers and reads the cipher's fixed sizes from them.
  // Without these two checks a shorter view would be read past its end.
  if (key.size() != 32) return fail("aes-gcm: key must be 32 bytes", ErrorKind::InvalidArgument);
  if (nonce.size() != kAesGcmNonceSize) return fail("aes-gcm: nonce must be 12 bytes", ErrorKind::InvalidArgument);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u8(key), u8(nonce), encrypt ? 1 : 0) != 1)
    return fail(encrypt ? "aes-gcm: cannot start encryption" : "aes-gcm: cannot start decryption");
  // A null output buffer tells OpenSSL that this input is additional data: covered by the tag but
  // not encrypted. It has to come before the text. Empty data is skipped and so equals passing
  // none.
  if (!aad.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) != 1)
    return fail(encrypt ? "aes-gcm: encryption failed" : "aes-gcm: decryption failed");
  return ctx;
}
}  // namespace

// The caller supplies the nonce and must not use one twice with the same key, as GCM loses its
// protection then. A 12-byte plaintext gives 28 bytes: 12 of ciphertext and 16 of tag.
Result<std::string> aes256GcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                  std::string_view aad) {
  auto ctx = startGcm(key, nonce, aad, true);
  if (!ctx) return fail(ctx.error());
  int len = 0;
  std::string out(plaintext.size() + kAesGcmTagSize, '\0');
  int n = 0;
  // Empty plaintext skips the update, leaving n at 0, so the output is the tag alone.
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx->get(), mu8(out), &n, u8(plaintext), static_cast<int>(plaintext.size())) != 1)
    return fail("aes-gcm: encryption failed");
  // The tag exists only after this final step, so reading it must follow.
  if (EVP_EncryptFinal_ex(ctx->get(), mu8(out) + n, &len) != 1) return fail("aes-gcm: encryption failed");
  n += len;
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize), mu8(out) + n) != 1)
    return fail("aes-gcm: cannot read tag");
  out.resize(static_cast<size_t>(n) + kAesGcmTagSize);
  return out;
}

Result<std::string> aes256GcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed,
                                  std::string_view aad) {
  auto ctx = startGcm(key, nonce, aad, false);
  if (!ctx) return fail(ctx.error());
  // Guards the subtraction below, which is unsigned and would wrap to a huge length for a value
  // shorter than the tag.
  if (sealed.size() < kAesGcmTagSize) return fail("aes-gcm: sealed value too short", ErrorKind::InvalidArgument);
  std::string_view body = sealed.substr(0, sealed.size() - kAesGcmTagSize);
  // A copy, because the control call that sets the tag takes a writable pointer and the sealed
  // view is read-only.
  std::string tag(sealed.substr(body.size()));
  int len = 0;
  std::string out(body.size(), '\0');
  int n = 0;
  if (!body.empty() && EVP_DecryptUpdate(ctx->get(), mu8(out), &n, u8(body), static_cast<int>(body.size())) != 1)
    return fail("aes-gcm: decryption failed");
  // The expected tag must be in place before the final call, which compares it with the one
  // computed over the additional data and the body.
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize), mu8(tag)) != 1)
    return fail("aes-gcm: cannot set tag");
  // Until this succeeds the bytes in out are unverified. On failure they are dropped with the
  // local string, so the caller gets an error and no text.
  if (EVP_DecryptFinal_ex(ctx->get(), mu8(out) + n, &len) != 1)
    return fail("aes-gcm: message authentication failed", ErrorKind::InvalidArgument);
  out.resize(static_cast<size_t>(n + len));
  return out;
}

// The result depends on all four arguments; a later derivation must repeat the same salt,
// iteration count and length to arrive at the same bytes. Time grows with the iteration count.
Result<std::string> pbkdf2HmacSha256(std::string_view password, std::string_view salt, int iterations,
                                     size_t length) {
  if (iterations < 1) return fail("pbkdf2: iterations must be at least 1", ErrorKind::InvalidArgument);
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), u8(salt), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(length), mu8(out)) != 1)
    return fail("pbkdf2: derivation failed");
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Lengths are compared openly and a difference returns at once; only the contents of
  // equal-length inputs are compared without an early exit.
  if (a.size() != b.size()) return false;
  // An empty view may hold a null pointer, so that case is settled before the compare.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace velunor::base::crypto
