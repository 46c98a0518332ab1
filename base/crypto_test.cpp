#include "base/crypto.hpp"

#include <gtest/gtest.h>

namespace velunor::base::crypto {
namespace {

TEST(Crypto, Sha256AndEd25519) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto seed = randomBytes(32);
  ASSERT_TRUE(seed.has_value());
  auto pub = ed25519PublicKey(*seed);
  auto sig = ed25519Sign(*seed, "message");
  ASSERT_TRUE(pub && sig);
  EXPECT_EQ(sig->size(), 64u);
  EXPECT_EQ(*sig, *ed25519Sign(*seed, "message"));  // deterministic
  EXPECT_TRUE(ed25519Verify(*pub, "message", *sig));
  EXPECT_FALSE(ed25519Verify(*pub, "messagE", *sig));
  EXPECT_FALSE(ed25519Verify("short", "message", *sig));
}

}  // namespace
}  // namespace velunor::base::crypto
