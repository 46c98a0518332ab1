/*
 * Checks the instrument catalogue through the tool and through its free functions. The first test
 * sends family filters to Execute and compares the families chosen, the lists that come with every
 * answer and the summary text. The second looks at the catalogue's shape and at the normaliser
 * directly. Both rely on one sorted list of family names, so a new family has to be added there,
 * and the fixed counts of families and aliases change with the tables.
 */
#include <gtest/gtest.h>

#include "app/tools/music/music_tools.hpp"

namespace velunor::tools {
namespace {

using Names = std::vector<std::string>;

// In byte order, as the tests compare it element by element.
const Names kSortedFamilies = {"Bass",          "Brass",         "Brass Band", "Chromatic Percussion", "Ensemble",
                               "Ethnic",        "Guitar",        "Organ",      "Percussive",           "Piano",
                               "Pipe",          "Reed",          "Sound Effects", "Strings",          "Synth Effects",
                               "Synth Lead",    "Synth Pad"};

// Keeps the object's own iteration order, so expected lists must be written in that order.
Names keys(const OJson& object) {
  Names out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

TEST(MusicInstruments, FamilyFilters) {
  auto tool = NewMusicInstrumentCatalogTool();
  EXPECT_EQ(tool->Name(), "list_music_instruments");
  // A null family stands for a call without the argument. The number 5 is not text and acts as no
  // filter, and "a" picks the nine families with that letter in their name.
  struct Case {
    OJson family;
    Names want;
  } cases[] = {
      {nullptr, kSortedFamilies},
      {"Synth_Lead", {"Synth Lead"}},
      {"effects", {"Sound Effects", "Synth Effects"}},
      {"choir", {"Ensemble", "Synth Pad"}},
      {"Drums", {"Chromatic Percussion", "Percussive"}},
      {"a", {"Bass", "Brass", "Brass Band", "Chromatic Percussion", "Guitar", "Organ", "Piano", "Synth Lead", "Synth Pad"}},
      {"brass", {"Brass", "Brass Band"}},
      {"electric synth lead", {"Synth Lead"}},
      {"orchestral", {"Brass", "Ensemble", "Percussive", "Pipe", "Reed", "Strings"}},
      {5, kSortedFamilies},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family.dump());
    OJson args = OJson::object();
    if (!c.family.is_null()) args["family"] = c.family;
    auto res = tool->Execute(base::Context::background(), args);
    ASSERT_TRUE(res.has_value());
    const OJson& r = res->result;
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(keys(r["families"]), c.want);
    EXPECT_EQ(r["familyList"].get<Names>(), kSortedFamilies);
    // The aliases come back in full whatever the filter.
    EXPECT_EQ(r["aliases"].size(), 14u);
    EXPECT_EQ(res->summary, "Loaded " + std::to_string(c.want.size()) + " built-in instrument families for Velunor music tools.");
  }
  auto all = tool->Execute(base::Context::background(), OJson::object());
  EXPECT_EQ(all->result["family"], "");
  EXPECT_EQ(all->result["families"]["Synth Effects"].back(), "FX 8 (sci-fi)");
  EXPECT_EQ(all->result["aliases"]["wind"], OJson({"Reed", "Pipe", "Brass"}));

  auto kazoo = tool->Execute(base::Context::background(), {{"family", " Kazoo "}});
  ASSERT_TRUE(kazoo.has_value());
  // The answer for an unknown family has no "families" member and lists the names under
  // "availableFamily" instead of "familyList".
  EXPECT_EQ(keys(kazoo->result), (Names{"aliases", "availableFamily", "family", "ok"}));
  EXPECT_EQ(kazoo->result["ok"], false);
  EXPECT_EQ(kazoo->result["family"], "kazoo");
  EXPECT_EQ(kazoo->result["availableFamily"].get<Names>(), kSortedFamilies);
  EXPECT_EQ(kazoo->summary, "That instrument family was not found in the built-in music catalog.");
}

TEST(MusicInstruments, CatalogueAndNormaliser) {
  instrumentCatalog families = generalMIDIFamilies();
  ASSERT_EQ(families.size(), 17u);
  // Eight names per family, as in General MIDI; Brass Band keeps to it too.
  for (const auto& [name, instruments] : families) EXPECT_EQ(instruments.size(), 8u) << name;
  EXPECT_EQ(families["Piano"][3], "Honky-tonk Piano");
  EXPECT_EQ(keysFromInstrumentCatalog(families), kSortedFamilies);
  EXPECT_EQ(musicInstrumentFamilyAliases().size(), 14u);

  // Covers signs that become blanks, signs that vanish, the "+" that stays, and input with nothing
  // left.
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"  Synth_Lead ", "synth lead"}, {"Honky-tonk Piano", "honky tonk piano"}, {"FX 8 (sci-fi)", "fx 8 sci fi"},
      {"Lead 8 (bass + lead)", "lead 8 bass + lead"}, {"St. Mary's   Choir", "st marys choir"}, {"", ""},
      {"( )", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeMusicInstrumentName(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace velunor::tools
