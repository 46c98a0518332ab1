/*
 * Checks the text helpers directly with fixed strings, then the import route through a test store
 * and recorded HTTP answers. The route tests set up the configuration with configure(), send files
 * with post() and compare the stored profile and source names afterwards. Together they pin the
 * limits, the skipping and refusing of files, and that parallel writers keep each other's changes.
 */
#include "app/ui/chat/learning_import.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/store/live_config.hpp"
#include "app/ui/routes/store_test_support.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "platform/fs.hpp"

namespace velunor::ui {
namespace {

using OJson = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

// Each odd line covers one rule: the second "Introduction:" is a duplicate, "section" loses its
// trailing space in trimming, "chapter " plus 93 letters is 101 bytes, and ":" has no name left.
// "Extra:" would be the seventh heading and falls to the limit of six.
TEST(LearningImport, Headings) {
  const std::string text = "CHAPTER One: The Start\n"
                           "  Part 2  \n"
                           "plain text line\n"
                           "Introduction:\n"
                           "Introduction:\n"
                           "   section   \n"
                           "chapter " + std::string(93, 'x') + "\n"
                           ":\n"
                           "Appendix A\n"
                           "Notes::\n"
                           "Ingredients:\n"
                           "Extra:";
  EXPECT_EQ(extractLearningImportHeadings(text),
            (Strings{"CHAPTER One: The Start", "Part 2", "Introduction", "Appendix A", "Notes:", "Ingredients"}));
  // 100 bytes is still a heading.
  EXPECT_EQ(extractLearningImportHeadings("chapter " + std::string(92, 'x')).size(), 1u);
}

// "was" and "the" are under four bytes, "with" is a stop word and 2024 is a plain integer. "3.14"
// splits at the dot into two short tokens. The Arabic digits stay because only ASCII digits count
// as an integer, and the twenty nines stay because they overflow int64.
TEST(LearningImport, TokensAndThemes) {
  EXPECT_EQ(tokenizeLearningImportText("Year 2024 was GREAT, great with the Café's 3.14 ٣٤ naïve 99999999999999999999"),
            (Strings{"year", "great", "great", "café", "٣٤", "naïve", "99999999999999999999"}));
  // The invalid byte ends the token "bad", which is then too short. The literal is split in two
  // because the b of "byte" would otherwise be read as part of the hex escape.
  EXPECT_EQ(tokenizeLearningImportText("bad\xff" "byte"), (Strings{"byte"}));
  // Budget occurs three times and leads; the other two occur twice each and come in alphabetical
  // order. The repeated "2024" and "cat" never become tokens, so they cannot become themes.
  EXPECT_EQ(extractLearningImportHighlights("Budget budget planning. Budget planning with 2024 2024 and the cat cat"),
            (Strings{"budget", "budget planning", "planning"}));
  EXPECT_EQ(extractLearningImportHighlights("every word once here"), Strings{});
}

// The first name shows that the extension is matched whatever its case. In the second the dot
// belongs to the directory part, so ".pdf" does not make it long-form, and with no headings or
// repeated words both optional blocks are absent.
TEST(LearningImport, Sections) {
  EXPECT_EQ(buildLearningImportSection("Book.EPUB", "Chapter 1 basics\nsoup soup"),
            "Imported learning reference from Book.EPUB:\n\n"
            "Source type: book or long-form reference\n\n"
            "Use this material as reusable background knowledge for later tasks, not just as a one-off chat attachment."
            "\n\nDetected structure:\n- Chapter 1 basics\n\n"
            "Key themes:\n- soup\n\n"
            "Reference text:\nChapter 1 basics\nsoup soup");
  EXPECT_EQ(buildLearningImportSection("dir.pdf/notes", "just once"),
            "Imported learning reference from dir.pdf/notes:\n\n"
            "Source type: reference document\n\n"
            "Use this material as reusable background knowledge for later tasks, not just as a one-off chat attachment."
            "\n\nReference text:\njust once");
}

class ImportRoute : public testing::StoreRouteTest {
 protected:
  // Encodes the raw bytes, so binary content can be passed as well as text.
  static OJson file(std::string name, std::string_view bytes) {
    return {{"filename", std::move(name)}, {"data", base::base64::encode(bytes)}};
  }
  http::ResponseRecorder post(const std::vector<OJson>& files) {
    OJson body{{"files", OJson::array()}};
    for (const auto& f : files) body["files"].push_back(f);
    return call("POST", "/api/v1/velunor/config/import-learning", base::json::write(body));
  }
  // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper, not
  // the calling test.
  void configure(const std::function<void(store::VelunorConfig&)>& change) {
    ASSERT_TRUE(st->UpdateVelunorConfig([&](store::VelunorConfig& c) -> base::Result<> {
      change(c);
      return {};
    }));
  }
  std::string configFile() { return platform::readFile(st->DefaultVelunorConfigPath()).value_or(""); }
};

TEST_F(ImportRoute, RefusedRequestsChangeNothing) {
  configure([](auto& c) {
    c.LearningProfile = "Existing.";
    c.ImportedLearningSources = {"old.txt"};
  });
  // The raw file is compared rather than single fields, so a change to any setting would show.
  const std::string before = configFile();
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"{not json", "invalid request body: "},
      {R"({"files":"a.txt"})", "invalid request body: "},
      {R"({"files":[{"filename":7}]})", "invalid request body: "},
      {"{}", "at least one file is required"},
      {R"({"files":[]})", "at least one file is required"},
      {R"({"files":[{"filename":"a.txt","data":"   "},{"filename":" ","data":"aGk="},{"filename":"b.txt","data":"IAo="}]})",
       "no readable text could be imported from the selected files"},
      // One bad file fails the import, the good one before it included.
      {R"({"files":[{"filename":"a.txt","data":"aGVsbG8="},{"filename":" b.txt ","data":"!!!!"}]})",
       "decode b.txt: illegal base64 data at input byte 0"},
  };
  for (const auto& c : cases) {
    auto w = call("POST", "/api/v1/velunor/config/import-learning", c.body);
    EXPECT_EQ(w.code, 500) << c.body;
    EXPECT_TRUE(testing::parsedJson(w.body).value("error", "").starts_with(c.error)) << c.body << " -> " << w.body;
  }
  EXPECT_EQ(configFile(), before);
}

// The nameless file is skipped and " a.txt " is trimmed. The PNG is not refused: its text is a
// one-line description giving its 12 bytes, eight of signature and four zeros. The last file
// repeats the first, so its section appears twice while its name is listed once.
TEST_F(ImportRoute, AppendsSectionsAndSources) {
  configure([](auto& c) {
    c.LearningProfile = "  Existing notes.  ";
    c.ImportedLearningSources = {"a.txt"};
    c.DesktopAPIKey = "desk-secret";
  });
  const std::string png = "\x89PNG\r\n\x1a\n0000";
  auto w = post({file("", "nameless"), file(" a.txt ", "Soup recipes:\nsoup soup"), file("pic.png", png),
                 file("a.txt", "Soup recipes:\nsoup soup")});
  ASSERT_EQ(w.code, 200) << w.body;
  EXPECT_EQ(w.resultHeader().get("Content-Type"), "application/json");

  const std::string soup = buildLearningImportSection("a.txt", "Soup recipes:\nsoup soup");
  const std::string expected = "Existing notes.\n\n" + soup + "\n\n" +
                               buildLearningImportSection("pic.png", "[Binary file of type .png - 12 bytes]") + "\n\n" +
                               soup;
  auto cfg = st->VelunorConfig().Config;
  EXPECT_EQ(cfg.LearningProfile, expected);
  // The names are appended as they come; the store keeps each name once.
  EXPECT_EQ(cfg.ImportedLearningSources, (Strings{"a.txt", "pic.png"}));
  // The stored key must survive the import, while the answer sent to the client shows it blank.
  EXPECT_EQ(cfg.DesktopAPIKey, "desk-secret");
  auto answer = testing::parsedJson(w.body);
  EXPECT_EQ(answer["learningProfile"], expected);
  EXPECT_EQ(answer["desktopApiKey"], "");
  EXPECT_NE(soup.find("Detected structure:\n- Soup recipes\n\nKey themes:\n- soup\n\n"), std::string::npos);

  // A profile of white space only is replaced.
  configure([](auto& c) { c.LearningProfile = " \n\t "; });
  ASSERT_EQ(post({file("n.md", "fresh")}).code, 200);
  EXPECT_EQ(st->VelunorConfig().Config.LearningProfile, buildLearningImportSection("n.md", "fresh"));
}

// The limit is 24000 bytes: exactly that many stay whole, one more is cut and marked. With 23999
// letters the two-byte "é" would straddle the limit, so it goes entirely. In the last case the cut
// leaves trailing spaces, which are trimmed before the marker is added.
TEST_F(ImportRoute, LongTextsAreCutOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::string kept;
  } cases[] = {
      {std::string(24000, 'x'), std::string(24000, 'x')},
      {std::string(24001, 'x'), std::string(24000, 'x') + "\n\n[Imported text truncated for profile memory.]"},
      {std::string(23999, 'x') + "é", std::string(23999, 'x') + "\n\n[Imported text truncated for profile memory.]"},
      {std::string(23990, 'x') + "          yz", std::string(23990, 'x') + "\n\n[Imported text truncated for profile memory.]"},
  };
  for (const auto& c : cases) {
    // Emptied before each case so that the profile holds one section only; ends_with then checks
    // its reference text in full.
    configure([](auto& cfg) { cfg.LearningProfile.clear(); });
    ASSERT_EQ(post({file("long.txt", c.text)}).code, 200);
    const auto profile = st->VelunorConfig().Config.LearningProfile;
    EXPECT_TRUE(profile.ends_with("Reference text:\n" + c.kept)) << c.text.size() << ": ..." << profile.substr(profile.size() - 80);
  }
}

// Four imports run while the main thread changes another field. An import that wrote back a whole
// configuration read earlier would lose a section or the subject.
TEST_F(ImportRoute, ConcurrentWritersLoseNothing) {
  constexpr int kImports = 4;
  std::vector<std::thread> threads;
  for (int i = 0; i < kImports; ++i)
    threads.emplace_back([this, i] {
      EXPECT_EQ(post({file("f" + std::to_string(i) + ".txt", "notes number " + std::to_string(i))}).code, 200);
    });
  configure([](auto& c) { c.TeacherSubject = "Physics"; });
  // All writers must be done before the configuration is read.
  for (auto& t : threads) t.join();
  auto cfg = st->VelunorConfig().Config;
  EXPECT_EQ(cfg.TeacherSubject, "Physics");
  ASSERT_EQ(cfg.ImportedLearningSources.size(), static_cast<size_t>(kImports));
  // The imports may land in any order, so each text is searched for instead of comparing the whole
  // profile.
  for (int i = 0; i < kImports; ++i)
    EXPECT_NE(cfg.LearningProfile.find("Reference text:\nnotes number " + std::to_string(i)), std::string::npos) << i;
}

}  // namespace
}  // namespace velunor::ui
