/*
 * Pins the crypto wrappers to fixed expected values, then checks what fixed values cannot show:
 * round trips under random keys, and refusal of altered or wrongly sized input. Hex text is used
 * for most expected values, so the hex encoder is exercised along with the digests. The
 * random-byte checks are statistical, with lengths and repeat counts chosen to make a chance
 * failure negligible.
 */
#include "base/crypto.hpp"

#include <gtest/gtest.h>

namespace velunor::base::crypto {
namespace {

TEST(Crypto, Sha256OverBlockBoundariesAndRandomBytesOfAnyLength) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // At 56 bytes the message leaves no room in its 64-byte block for the padding byte and the
  // 8-byte length, which forces a second block.
  EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes are exactly 15625 blocks of 64, so the padding gets a block of its own.
  EXPECT_EQ(sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  for (size_t n : {0, 1, 3, 4, 5, 17, 64}) {
    auto a = randomBytes(n), b = randomBytes(n);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), n);
    // Shorter lengths are left out because equal draws are likely there: a single byte matches
    // once in 256 tries, and two empty results are equal.
    if (n >= 4) EXPECT_NE(*a, *b) << n;  // 2^-32 at worst
  }
  // The tail of a length that is no multiple of four is filled too.
  bool tailSet = false;
  // The fifth byte may be zero by chance once in 256 draws; 64 such draws in a row would mean the
  // tail is not being filled.
  for (int i = 0; i < 64 && !tailSet; ++i) tailSet = randomBytes(5)->back() != '\0';
  EXPECT_TRUE(tailSet);
}

TEST(Crypto, DigestsAndEd25519) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // RFC 4231, test case 2.
  EXPECT_EQ(hex(hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  auto seed = randomBytes(32);
  ASSERT_TRUE(seed.has_value());
  auto pub = ed25519PublicKey(*seed);
  auto sig = ed25519Sign(*seed, "message");
  ASSERT_TRUE(pub && sig);
  EXPECT_EQ(sig->size(), 64u);
  EXPECT_EQ(*sig, *ed25519Sign(*seed, "message"));  // deterministic
  EXPECT_TRUE(ed25519Verify(*pub, "message", *sig));
  // One changed letter in the message must be enough to reject the signature.
  EXPECT_FALSE(ed25519Verify(*pub, "messagE", *sig));
  EXPECT_FALSE(ed25519Verify("short", "message", *sig));
}

TEST(Crypto, AesGcmKnownAnswersAndTampering) {
  std::string key(32, '\0'), nonce(12, '\0');
  // Published AES-256-GCM vectors: all-zero key and nonce, empty and one zero block of plaintext.
  auto empty = aes256GcmSeal(key, nonce, "");
  ASSERT_TRUE(empty);
  // With no plaintext the sealed value is just the 16-byte tag, hence 32 hex digits.
  EXPECT_EQ(hex(*empty), "530f8afbc74536b9a963b4f1c4cb738b");
  auto block = aes256GcmSeal(key, nonce, std::string(16, '\0'));
  ASSERT_TRUE(block);
  // The first 32 hex digits are the ciphertext block and the other 32 the tag.
  EXPECT_EQ(hex(*block), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");

  auto k = *randomBytes(32), n = *randomBytes(12);
  auto sealed = aes256GcmSeal(k, n, "secret value", "aad");
  ASSERT_TRUE(sealed);
  auto opened = aes256GcmOpen(k, n, *sealed, "aad");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, "secret value");

  std::string flipped = *sealed;
  // Flips the lowest bit of the first ciphertext byte; the length is still right, so only the tag
  // check can catch it.
  flipped[0] ^= 1;
  EXPECT_FALSE(aes256GcmOpen(k, n, flipped, "aad"));
  EXPECT_FALSE(aes256GcmOpen(k, n, *sealed, "other"));
  EXPECT_FALSE(aes256GcmOpen(*randomBytes(32), n, *sealed, "aad"));
  // Ten bytes cannot hold a tag, so this exercises the length check, not authentication.
  EXPECT_FALSE(aes256GcmOpen(k, n, sealed->substr(0, 10), "aad"));
  EXPECT_FALSE(aes256GcmSeal("short", n, "x"));
  EXPECT_FALSE(aes256GcmSeal(k, "short", "x"));
}

TEST(Crypto, Pbkdf2KnownAnswersAndCompare) {
  struct Case {
    int iterations;
    const char* want;
  } cases[] = {
      {1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
  };
  for (const auto& c : cases) {
    auto dk = pbkdf2HmacSha256("password", "salt", c.iterations);
    ASSERT_TRUE(dk);
    EXPECT_EQ(hex(*dk), c.want) << c.iterations;
  }
  EXPECT_FALSE(pbkdf2HmacSha256("password", "salt", 0));

  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(constantTimeEqual("abc", "abcd"));

  // The expected string needs its explicit length of 3, since its first byte is zero and would end
  // a C string at once.
  EXPECT_EQ(unhex("00fFa0"), std::string("\x00\xff\xa0", 3));
  EXPECT_EQ(unhex(hex("any bytes \x01")), "any bytes \x01");
  // The first has an odd length; the others have an even length and fail on a character that is
  // not a hex digit.
  for (const char* bad : {"abc", "0g", "+1", " 1"}) EXPECT_FALSE(unhex(bad)) << bad;
}

}  // namespace
}  // namespace velunor::base::crypto
