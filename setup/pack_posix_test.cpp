// remove-pack's builder against remove's own reader: what is built is read back byte for byte.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <sstream>

#include "pack.h"
#include "placeholders.h"

namespace setup {
namespace {

using nlohmann::json;

// json::parse throws on a line that isn't valid JSON, so a malformed listing fails the calling
// test here. Empty output gives an empty vector, which callers have to rule out before they use
// back().
std::vector<json> lines(const std::string& out) {
  std::vector<json> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) v.push_back(json::parse(line));
  return v;
}

// Lower-case hex, two digits per byte; b holds those two digits and the terminating zero.
std::string sha256(const std::string& s) {
  unsigned char md[32];
  unsigned len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned i = 0; i < len; ++i) std::snprintf(b, sizeof b, "%02x", md[i]), hex += b;
  return hex;
}

// The numbers repeat after 97 lines, so the text packs very well. It comes to 109480 bytes: 5000
// lines of 20 fixed characters, plus 520 one-digit and 4480 two-digit numbers.
std::string bigText() {
  std::string s;
  for (int i = 0; i < 5000; ++i) s += "line " + std::to_string(i % 97) + " of the manual\n";
  return s;
}

TEST(RemovePack, BuildThenListRoundTrips) {
  const std::string big = bigText();
  const json manifest = {
      {"program", "Ostravin"},
      {"programFolder", "Ostravin Folder"},
      {"version", "8.0"},
      {"showSuccess", true},
      {"count", 1},
      {"entries",
       {{{"flags", {"START_MENU_ENTRY", "NO_PAYLOAD"}},
         {"name", "Uninstall"},
         {"path", "$(UNINSTALLER)"}},
        {{"flags", {"SHELL_LINK"}}, {"name", "$(INSTALLPATH)\\ostravin.exe"}, {"path", "o.lnk"}},
        {{"pack", "stored"}, {"path", "docs\\a.txt"}, {"text", "stored bytes"}},
        {{"pack", "lzma"}, {"path", "docs\\big.txt"}, {"text", big}},
        {{"pack", "lzma-no-end-mark"}, {"flags", 0xD2000100u}, {"path", "ext\\c.dll"}, {"text", big + "!"}}}}};
  std::vector<uint8_t> pkg;
  ASSERT_EQ(pack::build(manifest, ".", pkg), "");
  std::string out;
  ASSERT_EQ(pack::list(pkg, {.installFolder = "D:\\Here"}, out), 0) << out;
  // One header line and five entry lines.
  const auto v = lines(out);
  ASSERT_EQ(v.size(), 6u) << out;
  // The manifest gives no vendor or vendorFolder, and they read back as empty texts.
  EXPECT_EQ(v[0], (json{{"mode", 0}, {"program", "Ostravin"}, {"programFolder", "Ostravin Folder"},
                        {"version", "8.0"}, {"vendor", ""}, {"vendorFolder", ""},
                        {"showSuccess", true}, {"count", 1}}));
  EXPECT_EQ(v[1]["expandedPath"], "remove.exe");
  // NO_PAYLOAD and SHELL_LINK entries have no size fields in the package, so the listing must not
  // show a size for them.
  EXPECT_FALSE(v[1].contains("size"));
  EXPECT_EQ(v[2]["expandedName"], "D:\\Here\\ostravin.exe");
  EXPECT_FALSE(v[2].contains("size"));
  // A packed size of 0 is how readPayload recognises stored data; the length is then in the size
  // field.
  EXPECT_EQ(v[3]["packedSize"], 0);
  EXPECT_EQ(v[3]["sha256"], sha256("stored bytes"));
  EXPECT_EQ(v[4]["sha256"], sha256(big));
  EXPECT_LT(v[4]["packedSize"].get<uint32_t>(), big.size() / 10);
  // The extra character makes this payload differ from the previous one, so a mix-up of the two
  // entries would show in the hash and in the size.
  EXPECT_EQ(v[5]["sha256"], sha256(big + "!"));
  // Flags given as a number must survive with their high bits. Neither NO_PAYLOAD nor SHELL_LINK
  // is set in this value, so the entry still carries data.
  EXPECT_EQ(v[5]["flags"], 0xD2000100u);
  EXPECT_EQ(v[5]["size"], big.size() + 1);
}

// Every failure text, after the entries read so far, and exit code 1.
TEST(RemovePack, ListFailures) {
  // The last check needs this variable to be absent, whatever environment the test was started
  // from.
  setProcessVariable("VELUNOR_PACK_TEST_UNSET", nullptr);
  const json base = {{"program", "P"},
                     {"entries",
                      {{{"path", "first.txt"}, {"pack", "stored"}, {"text", "one"}},
                       {{"path", "second.txt"}, {"pack", "lzma-no-end-mark"}, {"text", bigText()}}}}};
  std::vector<uint8_t> good;
  ASSERT_EQ(pack::build(base, ".", good), "");
  // Offsets inside the second entry: its head is 4 + 4 + 2 + 4 + 11 bytes.
  const size_t second = kEntriesOffset + 4 + 4 + 2 + 4 + 10 + 8 + 3;
  // Position of the packed size; the size follows at +4, the 5 LZMA property bytes at +8 and the
  // stream itself at +13.
  const size_t secondData = second + 4 + 4 + 2 + 4 + 11;

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;
    size_t entriesBefore;
  };
  std::vector<Case> cases;
  auto bad = good;
  bad[kImageSize + 3] = 'X';
  cases.push_back({"bad magic", bad, kNoFiles, 0});
  // Leaves the packed size whole but just 2 of the 4 bytes of the size.
  cases.push_back({"size fields cut off",
                   std::vector<uint8_t>(good.begin(), good.begin() + secondData + 6), kCorruptRead, 1});
  cases.push_back({"file ends inside the data",
                   std::vector<uint8_t>(good.begin(), good.end() - 1), kCorruptRead, 1});
  bad = good;
  // Starts behind the 5 property bytes, so these stay valid and it is the stream that fails to
  // decode.
  for (size_t i = secondData + 8 + 5; i < secondData + 8 + 40; ++i) bad[i] ^= 0x5a;
  cases.push_back({"corrupt lzma", bad, kCorruptDecode, 1});
  bad = good;
  {  // one byte more than the stream holds: a status, not an error
    // Three bytes are enough: the size is 109480 (0x1ABA8), so the top byte is 0 and stays 0 after
    // the increment.
    uint32_t size = bad[secondData + 4] | bad[secondData + 5] << 8 | bad[secondData + 6] << 16;
    ++size;
    bad[secondData + 4] = static_cast<uint8_t>(size);
    bad[secondData + 5] = static_cast<uint8_t>(size >> 8);
    bad[secondData + 6] = static_cast<uint8_t>(size >> 16);
  }
  cases.push_back({"stream stops short of size", bad, kCorruptDecode, 1});
  bad = good;
  // The file still holds far more than 4 bytes, so the check for missing data passes and the
  // refusal comes from lzmaDecode, which needs at least 5 property bytes.
  bad[secondData] = 4, bad[secondData + 1] = bad[secondData + 2] = bad[secondData + 3] = 0;
  cases.push_back({"packed size below 5", bad, kCorruptDecode, 1});

  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(pack::list(c.bytes, {}, out), 1) << c.what;
    const auto v = lines(out);
    // back() on an empty vector would be undefined, hence the ASSERT.
    ASSERT_FALSE(v.empty()) << c.what;
    EXPECT_EQ(v.back(), (json{{"error", c.error}})) << c.what;
    // The header line (when there is one) and the entries before the failure.
    EXPECT_EQ(v.size(), c.entriesBefore + (c.error == kNoFiles ? 1 : 2)) << c.what << out;
  }

  std::vector<uint8_t> withVar;
  // Building succeeds because the path is stored with its placeholder; the variable is looked up
  // when the package is listed.
  ASSERT_EQ(pack::build({{"program", "P"},
                         {"entries", {{{"path", "%VELUNOR_PACK_TEST_UNSET%\\x"}, {"text", "x"}}}}},
                        ".", withVar),
            "");
  std::string out;
  EXPECT_EQ(pack::list(withVar, {}, out), 1);
  EXPECT_EQ(lines(out).back(),
            (json{{"error", "Environment variable not found: VELUNOR_PACK_TEST_UNSET"}}));
}

// The setup's entries must reappear with REMOVE added to their flags and without size fields or
// data. Listing them works because the header's mode makes carriesData false; otherwise the reader
// would take the next entry's head for size fields.
TEST(RemovePack, UninstallerCarriesHeadsOnly) {
  const json manifest = {
      {"program", "P"},
      {"count", 3},
      {"entries",
       {{{"path", "a.txt"}, {"text", "aaaa"}},
        {{"flags", {"RUN_HIDDEN"}}, {"name", "svc"}, {"path", "firststart.bat"}, {"text", "@echo"}},
        {{"flags", {"NO_PAYLOAD", "START_MENU_ENTRY"}}, {"name", "Uninstall"}, {"path", "$(UNINSTALLER)"}}}}};
  std::vector<uint8_t> setupFile, uninst;
  ASSERT_EQ(pack::build(manifest, ".", setupFile), "");
  ASSERT_EQ(pack::uninstaller(setupFile, uninst), "");
  std::string out;
  ASSERT_EQ(pack::list(uninst, {}, out), 0) << out;
  const auto v = lines(out);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0]["mode"], 1);
  // The manifest doesn't set showSuccess; forUninstaller turns it on.
  EXPECT_EQ(v[0]["showSuccess"], true);
  // This entry had no flags in the manifest, so REMOVE stands alone.
  EXPECT_EQ(v[1]["flags"], REMOVE);
  EXPECT_EQ(v[2]["flags"], RUN_HIDDEN | REMOVE);
  EXPECT_EQ(v[3]["flags"], NO_PAYLOAD | START_MENU_ENTRY | REMOVE);
  for (size_t i = 1; i < v.size(); ++i) EXPECT_FALSE(v[i].contains("size"));
}

}  // namespace
}  // namespace setup
