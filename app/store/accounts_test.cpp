/*
 * Checks how the store signs local accounts up and in, hashes their passwords and keeps the one
 * saved session. Tests call the store, then read the JSON files behind it, so the returned values
 * and the text and mode on disk are both held to account. Older or damaged states are made by
 * writing those files directly before calling the store. Where a test must not rely on what a
 * store already holds, it opens a second one over the same data files. AccountHashes alone needs
 * no store and works on the hash functions directly.
 */
#include "app/store/accounts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/store/session.hpp"
#include "app/store/test_support.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/seal.hpp"

namespace velunor::store {
namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

// Shares the paths of the two files and thin wrappers around the store calls. The wrappers report
// a failed call as a non-fatal failure and carry on with a plain value, so they can be used inside
// expressions and from other threads.
class Accounts : public testing::OpenStoreTest {
 protected:
  std::string accountsPath() const { return dataFile("live/velunor-accounts.json"); }
  std::string sessionPath() const { return dataFile("live/velunor-session.json"); }
  // An unreadable file gives a visible marker instead of empty text, so a failed comparison shows
  // what happened.
  std::string fileText(const std::string& path) const { return platform::readFile(path).value_or("<missing>"); }
  static int mode(const std::string& path) {
    struct stat st;
    // The mask drops the file-type bits, so a regular file with st_mode 0100600 compares equal to
    // 0600. A failed stat gives -1, which equals no real mode.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  }
  VelunorLocalAccount upsert(std::string_view name, std::string_view email, std::string_view password) {
    auto a = store->UpsertVelunorLocalAccount(name, email, password);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(a) << a.error().message();
    return a.value_or(VelunorLocalAccount{});
  }
  bool valid(std::string_view email, std::string_view password) {
    auto v = store->ValidateVelunorLocalAccount(email, password);
    EXPECT_TRUE(v) << v.error().message();
    // Two levels are told apart here: the outer result says whether the check could be made at
    // all, the inner optional whether an account matched. A wrong password is thus a false return,
    // while a store error also fails the test.
    return v && v->has_value();
  }
};

TEST_F(Accounts, CreateLookUpAndValidate) {
  // With no accounts file yet, a lookup succeeds with an empty value and does not create the file.
  auto missing = store->VelunorLocalAccount("a@b.c");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(fs::exists(accountsPath()));

  // The padding shows that name, address and password are all trimmed on the way in. The space
  // inside the password stays, which is why "s3cret pass" is what signs in below.
  VelunorLocalAccount a = upsert(" Ann ", "  Ann@Example.COM ", "  s3cret pass  ");
  EXPECT_EQ(a.Email, "ann@example.com");
  EXPECT_EQ(a.Name, "Ann");
  EXPECT_EQ(a.PasswordSalt.size(), 32u);
  // The stored text carries its own round count and salt, and that salt must be the very one kept
  // in PasswordSalt.
  EXPECT_TRUE(base::startsWith(a.PasswordHash, "pbkdf2-sha256$1000$" + a.PasswordSalt + "$")) << a.PasswordHash;
  EXPECT_TRUE(a.LastSyncedAt.isZero());
  EXPECT_EQ(a.CreatedAt, a.UpdatedAt);
  EXPECT_EQ(mode(accountsPath()), 0600);

  auto found = store->VelunorLocalAccount("ANN@example.com ");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, a);
  EXPECT_TRUE(valid("ann@EXAMPLE.com", "s3cret pass"));
  EXPECT_TRUE(valid("ann@example.com", "\ts3cret pass "));
  EXPECT_FALSE(valid("ann@example.com", "s3cret"));
  // An unknown address and an empty one are ordinary mismatches, not errors: valid() would fail
  // the test if either call returned an error.
  EXPECT_FALSE(valid("nobody@example.com", "s3cret pass"));
  EXPECT_FALSE(valid("", "s3cret pass"));

  std::string text = fileText(accountsPath());
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  // The zero time is written out in full, whereas an empty avatar has no key at all.
  EXPECT_NE(text.find("\"lastSyncedAt\": \"0001-01-01T00:00:00Z\""), std::string::npos) << text;
  EXPECT_EQ(text.find("avatarDataUrl"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');

  // Blank counts as empty, because the check follows the trimming: "   " is refused just as "" is.
  // Only the first entry names std::pair; the others take their type from it.
  for (auto [email, password] : {std::pair{"", "x"}, {"a@b.c", ""}, {"a@b.c", "   "}, {"  ", "x"}}) {
    auto r = store->UpsertVelunorLocalAccount("n", email, password);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "email and password are required");
  }
}

TEST_F(Accounts, UpsertReplacesInPlace) {
  VelunorLocalAccount first = upsert("Ann", "ann@example.com", "one");
  upsert("Bob", "bob@example.com", "same");
  ASSERT_TRUE(store->UpdateVelunorLocalAccountProfile("ann@example.com", "", "data:image/png;base64,AAAA"));
  ASSERT_TRUE(store->MarkVelunorLocalAccountSynced("ann@example.com"));
  VelunorLocalAccount synced = **store->VelunorLocalAccount("ann@example.com");
  EXPECT_FALSE(synced.LastSyncedAt.isZero());

  // Signing up again with a known address is an update: the empty name keeps the old one, and
  // creation time, last sync and avatar survive. The password is the same "one", yet a fresh salt
  // is drawn, so the hash changes too.
  VelunorLocalAccount second = upsert("", "ANN@example.com", "one");
  EXPECT_EQ(second.Name, "Ann");
  EXPECT_EQ(second.CreatedAt, first.CreatedAt);
  EXPECT_EQ(second.LastSyncedAt, synced.LastSyncedAt);
  EXPECT_EQ(second.AvatarDataURL, "data:image/png;base64,AAAA");
  EXPECT_NE(second.PasswordSalt, first.PasswordSalt);
  EXPECT_NE(second.PasswordHash, first.PasswordHash);

  VelunorLocalAccount carol = upsert("Carol", "carol@example.com", "same");
  // Bob and Carol share a password, but their stored hashes must not reveal that.
  EXPECT_NE(carol.PasswordHash, (**store->VelunorLocalAccount("bob@example.com")).PasswordHash)
      << "the same password under two salts";

  OJson doc = *base::json::parseOrdered(fileText(accountsPath()));
  std::vector<std::string> order;
  for (const auto& e : doc["accounts"]) order.push_back(e["email"]);
  // Ann's entry was written again after Bob's was added and still comes first, so an update does
  // not move an entry to the end.
  EXPECT_EQ(order, (std::vector<std::string>{"ann@example.com", "bob@example.com", "carol@example.com"}));
}

TEST_F(Accounts, ProfileSyncAndPasswordChange) {
  upsert("Ann", "ann@example.com", "old pass");
  std::string before = fileText(accountsPath());

  // Marking an unknown or empty address succeeds and leaves the file byte for byte as it was,
  // unlike the profile update below, which returns an error for both.
  ASSERT_TRUE(store->MarkVelunorLocalAccountSynced("nobody@example.com"));
  ASSERT_TRUE(store->MarkVelunorLocalAccountSynced(""));
  EXPECT_EQ(fileText(accountsPath()), before);

  // A blank name or avatar means "keep the present value", so this call succeeds and the name
  // stays Ann.
  auto same = store->UpdateVelunorLocalAccountProfile("ann@example.com", " ", "");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->Name, "Ann");
  // Not strictly greater, since both times may come from the same clock reading.
  EXPECT_GE(same->UpdatedAt, same->CreatedAt);
  auto renamed = store->UpdateVelunorLocalAccountProfile(" Ann@example.com", " Annie ", " data:x ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->Name, "Annie");
  EXPECT_EQ(renamed->AvatarDataURL, "data:x");

  // Each case expects one message, and the rows fix the order of the checks. An unknown address
  // reads the same as a wrong password, and with a wrong current password and an empty new one,
  // the current password is reported first.
  struct Case {
    const char* email;
    const char* current;
    const char* next;
    const char* error;
  } cases[] = {
      {"nobody@example.com", "old pass", "new", "current password is incorrect"},
      {"ann@example.com", "wrong", "", "current password is incorrect"},
      {"ann@example.com", "old pass", "  ", "new password is required"},
  };
  for (const auto& c : cases) {
    auto r = store->ChangeVelunorLocalAccountPassword(c.email, c.current, c.next);
    ASSERT_FALSE(r) << c.email;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // Both passwords are trimmed here too, so " old pass" matches and "new pass" is what gets
  // stored.
  auto changed = store->ChangeVelunorLocalAccountPassword("ANN@example.com", " old pass", " new pass ");
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_TRUE(valid("ann@example.com", "new pass"));
  EXPECT_FALSE(valid("ann@example.com", "old pass"));

  for (auto [email, error] : {std::pair{"", "email is required"}, {"x@y.z", "Velunor account not found"}}) {
    auto r = store->UpdateVelunorLocalAccountProfile(email, "n", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), error);
  }
}

TEST_F(Accounts, OlderHashFormValidatesAndIsUpgradedOnWrite) {
  const std::string salt = "00112233445566778899aabbccddeeff";
  const std::string legacy = velunorPasswordHash(salt, "secret");
  std::string data = salt;
  // The zero byte has to be pushed as a character: appending the literal "\0" would add nothing,
  // because a C string ends there.
  data.push_back('\0');
  EXPECT_EQ(legacy, base::crypto::sha256Hex(data + "secret"));
  fs::create_directories(dataFile("live"));
  // Writes an account as an older program left it: a bare 64-digit hash and an address with
  // capitals. The lower-case lookups below only succeed if the stored address is normalised as
  // well.
  ASSERT_TRUE(platform::writeFileAtomic(
      accountsPath(),
      R"({"accounts": [{"name": "Old", "email": "Old@Example.com", "passwordSalt": ")" + salt +
          R"(", "passwordHash": ")" + legacy +
          R"(", "createdAt": "2024-01-02T03:04:05+02:00", "updatedAt": "2024-01-02T03:04:05+02:00", "lastSyncedAt": "0001-01-01T00:00:00Z"}]})",
      0600));
  std::string before = fileText(accountsPath());
  EXPECT_TRUE(valid("old@example.com", " secret "));
  EXPECT_FALSE(valid("old@example.com", "Secret"));
  // Signing in does not upgrade the old hash; that waits for the next write of the password.
  EXPECT_EQ(fileText(accountsPath()), before) << "validation writes nothing";

  VelunorLocalAccount up = upsert("", "old@example.com", "secret");
  EXPECT_TRUE(base::startsWith(up.PasswordHash, "pbkdf2-sha256$"));
  EXPECT_EQ(up.Name, "Old");
  // The creation time keeps its +02:00 offset through the upgrade instead of being turned into
  // UTC.
  EXPECT_EQ(base::formatRFC3339Nano(up.CreatedAt), "2024-01-02T03:04:05+02:00");
  EXPECT_TRUE(valid("old@example.com", "secret"));
}

TEST(AccountHashes, MalformedStoredHashesMatchNothing) {
  auto good = velunorPasswordHashPBKDF2("00ff00ff00ff00ff00ff00ff00ff00ff", "pw", 10);
  ASSERT_TRUE(good);
  // PasswordSalt is left empty on purpose: for this form the salt and the 10 rounds are taken from
  // the stored text itself.
  EXPECT_TRUE(velunorPasswordMatches({.PasswordHash = *good}, "pw"));
  auto parts = base::split(*good, "$");
  ASSERT_EQ(parts.size(), 4u);
  // The variants damage the good hash in turn: zero rounds, 99999999 rounds, a salt that is not
  // hex, a hash one byte short (two digits dropped), no hash field, the prefix alone, and a round
  // count with a letter behind it. Each must give a plain false.
  for (std::string bad : {parts[0] + "$0$" + parts[2] + "$" + parts[3], parts[0] + "$99999999$" + parts[2] + "$" + parts[3],
                          parts[0] + "$10$zz$" + parts[3], parts[0] + "$10$" + parts[2] + "$" + parts[3].substr(2),
                          parts[0] + "$10$" + parts[2], std::string("pbkdf2-sha256$"), parts[0] + "$1x$" + parts[2] + "$" + parts[3]}) {
    EXPECT_FALSE(velunorPasswordMatches({.PasswordHash = bad}, "pw")) << bad;
  }
  EXPECT_FALSE(velunorPasswordMatches({.PasswordSalt = "s", .PasswordHash = ""}, "pw"));
}

TEST_F(Accounts, CorruptFileFailsEveryOperationUntilReplaced) {
  fs::create_directories(dataFile("live"));
  // The text is valid JSON, but "accounts" is an object instead of an array, so parsing succeeds
  // and the shape has to be refused. Reads and writes must both fail; a sign-up that began with an
  // empty list would wipe out what the file holds.
  ASSERT_TRUE(platform::writeFileAtomic(accountsPath(), R"({"accounts": {"oops": 1}})", 0600));
  std::string before = fileText(accountsPath());
  EXPECT_FALSE(store->VelunorLocalAccount("a@b.c"));
  EXPECT_FALSE(store->UpsertVelunorLocalAccount("A", "a@b.c", "pw"));
  EXPECT_FALSE(store->ValidateVelunorLocalAccount("a@b.c", "pw"));
  EXPECT_FALSE(store->MarkVelunorLocalAccountSynced("a@b.c"));
  EXPECT_FALSE(store->ChangeVelunorLocalAccountPassword("a@b.c", "pw", "new"));
  EXPECT_EQ(fileText(accountsPath()), before) << "nothing of the user's accounts is overwritten";
}

TEST_F(Accounts, ConcurrentSignUpsAllStay) {
  std::vector<std::thread> threads;
  // Eight threads add different addresses to one file. An update that read the file before
  // another's write and wrote after it would drop an account, so all eight entries must be there
  // at the end. The index is captured by value because the loop changes it.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { upsert("u", "user" + std::to_string(i) + "@example.com", "pw"); });
  for (auto& t : threads) t.join();
  OJson doc = *base::json::parseOrdered(fileText(accountsPath()));
  EXPECT_EQ(doc["accounts"].size(), 8u);
}

// ---- session ----

TEST_F(Accounts, SessionFile) {
  // No session file reads as a default session, not as an error.
  auto none = store->VelunorSession();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, VelunorSession{});

  // The two clock readings bracket the call, because the store fills in SignedInAt when it is left
  // zero.
  base::Time before = base::Time::now();
  ASSERT_TRUE(store->SetVelunorSession({.Name = "Ann", .Email = "ann@example.com", .LocalOnly = true}));
  base::Time after = base::Time::now();
  std::string text = fileText(sessionPath());
  EXPECT_EQ(text.find("\"token\""), std::string::npos) << text;
  // This file ends without a newline, unlike the accounts file.
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  EXPECT_EQ(mode(sessionPath()), 0600);
  auto s = store->VelunorSession();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Name, "Ann");
  EXPECT_TRUE(s->LocalOnly);
  EXPECT_GE(s->SignedInAt, before);
  EXPECT_LE(s->SignedInAt, after);

  // A new sign-in replaces the old one whole; its token never stands in clear.
  base::Time at = base::Time::fromUnix(1714557600, 5000, 3600);
  ASSERT_TRUE(store->SetVelunorSession({.Email = "bob@example.com", .Token = "tok-SECRET-42", .SignedInAt = at}));
  text = fileText(sessionPath());
  EXPECT_EQ(text.find("tok-SECRET-42"), std::string::npos);
  EXPECT_NE(text.find(platform::kSealedPrefix), std::string::npos);
  // 1714557600 is 10:00:00 UTC; the 3600-second offset shows it as 11:00 +01:00, and 5000
  // nanoseconds become .000005. A sign-in time that is given is kept, not replaced by the current
  // time.
  EXPECT_NE(text.find("\"signedInAt\": \"2024-05-01T11:00:00.000005+01:00\""), std::string::npos) << text;
  EXPECT_EQ(mode(dataFile("seal.key")), 0600);
  // A newly opened store has to get the token back from the sealed text and the key file alone.
  s = open()->VelunorSession();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (VelunorSession{.Email = "bob@example.com", .Token = "tok-SECRET-42", .SignedInAt = at}));

  ASSERT_TRUE(store->ClearVelunorSession());
  // The second call finds no file and must still succeed.
  ASSERT_TRUE(store->ClearVelunorSession());
  EXPECT_FALSE(fs::exists(sessionPath()));
}

TEST_F(Accounts, SessionTokensFromElsewhere) {
  fs::create_directories(dataFile("live"));
  auto put = [&](const std::string& token) {
    ASSERT_TRUE(platform::writeFileAtomic(
        sessionPath(), R"({"name": "A", "email": "a@b.c", "token": ")" + token + R"(", "localOnly": false, "signedInAt": "2024-05-01T10:00:00Z"})",
        0600));
  };
  // A token stored in clear by an older program is read as it stands, and is sealed once the
  // session is written again.
  put("clear-old-token");
  auto s = store->VelunorSession();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Token, "clear-old-token");
  ASSERT_TRUE(store->SetVelunorSession(*s));
  EXPECT_EQ(fileText(sessionPath()).find("clear-old-token"), std::string::npos) << "sealed at the next write";
  EXPECT_EQ(store->VelunorSession()->Token, "clear-old-token");

  platform::TempDir other;
  platform::Sealer foreign(other.file("seal.key"));
  // A token sealed under another key cannot be opened. It reads as empty while the rest of the
  // session stays usable.
  put(*foreign.seal("their-token"));
  s = store->VelunorSession();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Token, "");
  EXPECT_EQ(s->Email, "a@b.c");

  // A lost key: rewriting the same sign-in keeps the sealed token for the key's return; a new
  // sign-in does not carry it over.
  ASSERT_TRUE(store->SetVelunorSession({.Email = "a@b.c", .Token = "tok-kept", .SignedInAt = base::Time::fromUnix(1714557600)}));
  const std::string key = fileText(dataFile("seal.key"));
  fs::remove(dataFile("seal.key"));
  auto lost = open();
  s = lost->VelunorSession();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Token, "");
  s->Name = "renamed";
  // The token in hand is empty because the key is gone, but the sealed text in the file must
  // outlive this write. Once the old key is back, it reads as "tok-kept" beside the new name.
  ASSERT_TRUE(lost->SetVelunorSession(*s));
  ASSERT_TRUE(platform::writeFileAtomic(dataFile("seal.key"), key, 0600));
  s = open()->VelunorSession();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Name, "renamed");
  EXPECT_EQ(s->Token, "tok-kept");
  fs::remove(dataFile("seal.key"));
  lost = open();
  // A different address is a new sign-in, so the unreadable sealed token is dropped and stays gone
  // even after the key returns.
  ASSERT_TRUE(lost->SetVelunorSession({.Email = "other@b.c"}));
  ASSERT_TRUE(platform::writeFileAtomic(dataFile("seal.key"), key, 0600));
  EXPECT_EQ(open()->VelunorSession()->Token, "");

  ASSERT_TRUE(platform::writeFileAtomic(sessionPath(), "{broken", 0600));
  auto broken = store->VelunorSession();
  EXPECT_FALSE(broken);

  // Cut off inside a clear token: the error does not quote it.
  ASSERT_TRUE(platform::writeFileAtomic(sessionPath(), R"({"email": "a@b.c", "token": "tok-torn-91c)", 0600));
  auto torn = store->VelunorSession();
  ASSERT_FALSE(torn);
  // JSON parse errors commonly quote the last text read, which here would be part of the token.
  EXPECT_EQ(torn.error().message().find("tok-torn"), std::string::npos) << torn.error().message();
}

}  // namespace
}  // namespace velunor::store
