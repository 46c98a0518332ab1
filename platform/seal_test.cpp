/*
 * Checks the sealer against real key files in temporary folders. The tests build several Sealer
 * objects on one path to stand for separate runs or users, because each object caches its own key
 * and a fresh one has to read the file. They cover the normal round trip, values that must be
 * refused, and a race to create the key.
 */
#include "platform/seal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "platform/fs.hpp"

namespace velunor::platform {
namespace {

// Gives -1 when stat fails, which no real mode equals, so a missing file fails the comparison.
int modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST(Seal, RoundTripKeyFileAndClearValues) {
  TempDir dir;
  Sealer s(dir.file("seal.key"));
  auto clear = s.unseal("sk-plain-old");
  ASSERT_TRUE(clear);
  EXPECT_EQ(*clear, "sk-plain-old");
  EXPECT_FALSE(fileExists(dir.file("seal.key"))) << "reading must not make a key";

  auto empty = s.seal("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  auto a = s.seal("sk-secret-123");
  auto b = s.seal("sk-secret-123");
  ASSERT_TRUE(a && b) << (a ? b.error().message() : a.error().message());
  EXPECT_TRUE(Sealer::isSealed(*a));
  EXPECT_EQ(a->find("sk-secret"), std::string::npos);
  EXPECT_NE(*a, *b) << "each seal takes a fresh nonce";
  EXPECT_EQ(modeOf(dir.file("seal.key")), 0600);

  // A second sealer (the next program run) reads the same key.
  Sealer again(dir.file("seal.key"));
  // `again` has an empty cache, so this passes only if the file holds the key that `s` used.
  auto opened = again.unseal(*a);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, "sk-secret-123");
}

TEST(Seal, ValuesThatCannotBeOpened) {
  TempDir dir, other;
  Sealer s(dir.file("seal.key"));
  auto sealed = s.seal("token-abc");
  ASSERT_TRUE(sealed);

  Sealer foreign(other.file("seal.key"));
  // Sealing once gives `foreign` a key file of its own; without it the first case would only
  // repeat the one with no key file.
  ASSERT_TRUE(foreign.seal("x"));
  std::string raw = *base::base64::decode(sealed->substr(kSealedPrefix.size()));
  // One bit is flipped in the decoded bytes, which are then encoded again, so the text is still
  // valid Base64 and the refusal has to come from the authenticated decryption.
  raw[raw.size() / 2] ^= 1;
  std::string tampered = std::string(kSealedPrefix) + base::base64::encode(raw);
  struct Case {
    const char* name;
    // Null stands for `nokey`, which is made after this table.
    Sealer* sealer;
    std::string value;
  } cases[] = {
      {"another user's key", &foreign, *sealed},
      {"no key file", nullptr, *sealed},
      {"changed byte", &s, tampered},
      {"not base64", &s, std::string(kSealedPrefix) + "%%%"},
      {"too short", &s, std::string(kSealedPrefix) + "AAAA"},
  };
  TempDir empty;
  Sealer nokey(empty.file("seal.key"));
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sealer* sealer = c.sealer ? c.sealer : &nokey;
    EXPECT_FALSE(sealer->unseal(c.value));
  }

  // A damaged key file is reported, never replaced (that would orphan every sealed value).
  ASSERT_TRUE(writeFileAtomic(empty.file("seal.key"), "garbage\n", 0600));
  // The folder still has no key made by `nokey`, since unseal never creates one. A new Sealer
  // reads the damaged file from scratch.
  Sealer damaged(empty.file("seal.key"));
  EXPECT_FALSE(damaged.seal("x"));
  EXPECT_EQ(*readFile(empty.file("seal.key")), "garbage\n");
}

TEST(Seal, ConcurrentFirstUseAgreesOnOneKey) {
  TempDir dir;
  std::vector<std::unique_ptr<Sealer>> sealers;
  // Eight objects have eight mutexes, so nothing in memory orders them and only the file system
  // decides whose key wins.
  for (int i = 0; i < 8; ++i) sealers.push_back(std::make_unique<Sealer>(dir.file("seal.key")));
  std::vector<std::string> out(sealers.size());
  std::vector<std::thread> threads;
  // The vector already has its full size and each thread writes just its own element, so no lock
  // is needed.
  for (size_t i = 0; i < sealers.size(); ++i)
    threads.emplace_back([&, i] { out[i] = sealers[i]->seal("v" + std::to_string(i)).value_or(""); });
  for (auto& t : threads) t.join();
  // A single key opens every value, so a sealer that had kept a losing key would show up here.
  Sealer reader(dir.file("seal.key"));
  for (size_t i = 0; i < out.size(); ++i) {
    auto v = reader.unseal(out[i]);
    ASSERT_TRUE(v) << i;
    EXPECT_EQ(*v, "v" + std::to_string(i));
  }
}

}  // namespace
}  // namespace velunor::platform
