/*
 * Checks the bundled asset library code against real files in temporary folders: finding the root,
 * listing and searching entries, copying one out, preparing a video project and importing media.
 * SetUp lays out a ten-file library that the tests count on, and the tools reach it through a
 * finder function, so a test can also hand them a finder that fails. Tools are built over a
 * workspace folder, run through their public Execute, and judged by the returned JSON, the error
 * text and the files left on disk. Several tests build on files made by their own earlier steps,
 * so the order of statements inside a test matters.
 */
#include "app/tools/media/asset_library.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/tools/fake_web_service.hpp"
#include "app/tools/link_swap_test_util.hpp"
#include "app/tools/tables.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using testing::FakeWebService;
using testing::reply;

// Returns void because GoogleTest's fatal assertions need that. A failed ASSERT_TRUE leaves only
// this helper, so the calling test carries on with the file missing.
void put(const std::string& path, const std::string& data = "x") {
  ASSERT_TRUE(platform::makeDirs(base::path::dir(path)));
  ASSERT_TRUE(platform::writeFileAtomic(path, data));
}

// A small library: icons in byte order "Mid/", "Zeta", "alpha" (with one catalogued by mistake),
// two tracks with a catalogue, one starter PSD and a sample image.
class AssetLibrary : public ::testing::Test {
 protected:
  // Later expectations depend on these exact names, sizes and counts. There are four icons, one
  // image, three files under sample-music and two under psd-templates, ten in all, so adding a
  // file here shifts the limits and summaries checked below.
  void SetUp() override {
    std::string r = lib.path();
    put(r + "/icons/AboutBox.svg", "<svg/>");
    put(r + "/icons/Mid/x.svg");
    put(r + "/icons/Zeta.svg");
    put(r + "/icons/alpha.svg");
    put(r + "/sample-images/image-1.jpg", "jpeg");
    put(r + "/sample-music/track-a.m4a", "aaaa");
    put(r + "/sample-music/track-b.m4a");
    // Each element exercises one catalogue rule: a padded file name, a number where text is
    // expected, a null entry, an entry for a file of another category, an entry with no file name,
    // and one whose name carries a folder.
    put(r + "/sample-music/velunor-music-catalog.json",
        R"([{"file": " track-a.m4a ", "title": "Morning Drift", "mood": "calm", "style": 7},
            null, {"file": "AboutBox.svg", "mood": "calm"}, {"file": "track-b.m4a", "title": "Loud"},
            {"title": "no file"}, {"file": "sub/track-b.m4a", "mood": "calm"}])");
    put(r + "/psd-templates/Barber Shop.psd", "8BPS");
    put(r + "/psd-templates/velunor-psd-catalog.json", R"({"not": "a list"})");
  }
  // The lambda holds this and reads the path when it is called, so a tool built on it must not
  // outlive the test object.
  assetLibraryFinder fixture() {
    return [this]() -> base::Result<std::string> { return lib.path(); };
  }
  // Stands for a machine without a library. The tests compare this message word for word to show
  // that the tools pass a finder's error on unchanged.
  static assetLibraryFinder none() {
    return []() -> base::Result<std::string> { return base::fail("Velunor asset library is not available on this machine"); };
  }
  base::Result<ToolResult> run(const std::shared_ptr<Tool>& tool, const OJson& args) {
    return tool->Execute(base::Context::background(), args);
  }
  // Keeps the order of the array, so comparing the result checks sorting as well as membership.
  std::vector<std::string> paths(const OJson& assets) {
    std::vector<std::string> out;
    for (const auto& a : assets) out.push_back(a["assetPath"]);
    return out;
  }

  // The library and the workspace are separate folders, so a copy has to cross from one to the
  // other. GoogleTest builds a new fixture for each test, so no files carry over between tests.
  platform::TempDir lib, work;
};

// The candidates are created from weakest to strongest, and each new one must take over from the
// last. Created the other way round, the strongest would win from the start and the weaker ones
// would never be returned.
TEST_F(AssetLibrary, FindsTheRootAmongTheCandidates) {
  platform::TempDir top;
  std::string program = top.file("build/bin");
  ASSERT_TRUE(platform::makeDirs(program));
  EXPECT_FALSE(findBundledAssetLibraryRoot(program, top.file("elsewhere")));
  EXPECT_EQ(findBundledAssetLibraryRoot(program, top.file("elsewhere")).error().message(),
            "Velunor asset library is not available on this machine");
  // Later candidates count only while the earlier ones are missing.
  ASSERT_TRUE(platform::makeDirs(top.file("cwd/assets/library")));
  // value_or("") turns a failed lookup into a plain mismatch, so the test reports it and goes on
  // instead of reading a value that is not there.
  EXPECT_EQ(findBundledAssetLibraryRoot(program, top.file("cwd")).value_or(""), top.file("cwd/assets/library"));
  ASSERT_TRUE(platform::makeDirs(top.file("app/assets/library")));
  EXPECT_EQ(findBundledAssetLibraryRoot(program, top.file("cwd")).value_or(""), top.file("app/assets/library"));
  ASSERT_TRUE(platform::makeDirs(top.file("build/assets/library")));
  EXPECT_EQ(findBundledAssetLibraryRoot(program, "").value_or(""), top.file("build/assets/library"));
  ASSERT_TRUE(platform::makeDirs(program + "/assets/library"));
  EXPECT_EQ(findBundledAssetLibraryRoot(program, "").value_or(""), program + "/assets/library");
  // A file of that name is no library.
  platform::TempDir other;
  // put makes assets a folder and library a plain file inside it, so the path exists but cannot
  // serve as a root.
  put(other.file("assets/library"));
  EXPECT_FALSE(findBundledAssetLibraryRoot("", other.path()));
}

// Names are trimmed, lower-cased and then mapped through aliases. A name without an alias is
// passed on in its cleaned form instead of being refused: " Videos " becomes "videos".
TEST_F(AssetLibrary, CategoryAndExtensionNames) {
  const std::pair<const char*, const char*> categories[] = {
      {"", "all"},         {" ALL ", "all"},          {"icon", "icons"},       {"Images", "sample-images"},
      {"samples", "sample-images"}, {"tracks", "sample-music"}, {"audio", "sample-music"},
      {"sample-tracks", "sample-music"}, {"psd", "psd-templates"}, {"Design-Templates", "psd-templates"},
      {"image", "image"},  {" Videos ", "videos"},
  };
  // The streamed name tells which row failed, since the rows share one line.
  for (auto [given, want] : categories) EXPECT_EQ(normalizeAssetLibraryCategory(given), want) << given;
  EXPECT_EQ(normalizeAssetLibraryExtension(" .PNG "), "png");
  // Only one leading dot is removed, so "..jpg" keeps its second one.
  EXPECT_EQ(normalizeAssetLibraryExtension("..jpg"), ".jpg");
  EXPECT_EQ(normalizeAssetLibraryExtension("svg"), "svg");
}

TEST_F(AssetLibrary, WalkOrderLimitAndSort) {
  // A limit of 100 is far above the four icons, so this call shows the sort alone.
  auto all = collectAssetLibraryEntries(lib.path(), "icons", "", "", 100);
  ASSERT_TRUE(all);
  // The sort ignores case: alpha comes before Mid, although a byte compare would put the
  // upper-case M first.
  EXPECT_EQ(paths(*all), (std::vector<std::string>{"icons/AboutBox.svg", "icons/alpha.svg", "icons/Mid/x.svg",
                                                   "icons/Zeta.svg"}));
  // The limit counts in walk order (upper case before lower case, a folder where its name falls)
  // before the sort: alpha sorts second but is walked last.
  auto three = collectAssetLibraryEntries(lib.path(), "icons", "", "", 3);
  EXPECT_EQ(paths(*three), (std::vector<std::string>{"icons/AboutBox.svg", "icons/Mid/x.svg", "icons/Zeta.svg"}));
  // A full list stops the later categories.
  auto capped = collectAssetLibraryEntries(lib.path(), "anything", "", "", 4);
  EXPECT_EQ(paths(*capped).size(), 4u);
  // A path from any other category would sort after the icons, so an icon in last place shows that
  // all four slots were filled from the first category.
  EXPECT_EQ(paths(*capped).back(), "icons/Zeta.svg");

  const OJson& about = (*all)[0];
  // The whole record is compared, so a field added, dropped or renamed fails here. sizeBytes is 6,
  // the length of "<svg/>". The mood is empty although the music catalogue has a calm entry for
  // AboutBox.svg, because an icon takes nothing from that catalogue.
  EXPECT_EQ(about, (OJson{{"name", "AboutBox.svg"},
                          {"assetPath", "icons/AboutBox.svg"},
                          {"category", "icons"},
                          {"extension", "svg"},
                          {"sizeBytes", 6},
                          {"libraryPath", lib.file("icons/AboutBox.svg")},
                          {"previewLabel", "AboutBox"},
                          {"title", ""},
                          {"artist", ""},
                          {"style", ""},
                          {"mood", ""},
                          {"bestFor", ""}}));
  // Catalogue rules: trimmed names, later objects win, foreign types read empty, folders never match.
  auto music = collectAssetLibraryEntries(lib.path(), "sample-music", "", "", 100);
  // The catalogue lies in the folder it describes and is listed as an asset like the two tracks,
  // which makes three.
  ASSERT_EQ(music->size(), 3u);
  EXPECT_EQ((*music)[0]["title"], "Morning Drift");
  // The catalogue gives the number 7 here, and a value that is not text reads as an empty string.
  EXPECT_EQ((*music)[0]["style"], "");
  EXPECT_EQ((*music)[1]["title"], "Loud");
  // The calm entry names sub/track-b.m4a. It is not cut down to its last part, so it does not
  // reach track-b.m4a.
  EXPECT_EQ((*music)[1]["mood"], "");
  EXPECT_EQ((*music)[2]["extension"], "json");
  // A catalogue that is not a list gives no metadata.
  auto psd = collectAssetLibraryEntries(lib.path(), "psd-templates", "", "psd", 100);
  // The extension filter drops the catalogue file from the same folder and leaves only the
  // template.
  ASSERT_EQ(psd->size(), 1u);
  EXPECT_EQ((*psd)[0]["previewLabel"], "Barber Shop");
  EXPECT_EQ((*psd)[0]["title"], "");
  // A missing catalogue is the same as an empty one, not an error.
  EXPECT_TRUE(loadBundledAssetCatalog(lib.file("nothing.json")).empty());
  // A number among the entries discards the whole catalogue, the good first entry included,
  // whereas the null in the fixture's music catalogue is merely skipped.
  put(lib.file("bad.json"), R"([{"file": "a"}, 3])");
  EXPECT_TRUE(loadBundledAssetCatalog(lib.file("bad.json")).empty());
}

TEST_F(AssetLibrary, SearchTool) {
  auto tool = NewAssetLibrarySearchTool({work.path(), false}, fixture());
  auto calm = run(tool, {{"query", " CALM "}, {"category", "tracks"}});
  ASSERT_TRUE(calm) << calm.error().message();
  // The word "calm" stands in no file name here, so the match has to come from the catalogue's
  // mood. The catalogue's other calm entries name no file that lies in this folder.
  EXPECT_EQ(paths(calm->result["assets"]), (std::vector<std::string>{"sample-music/track-a.m4a"}));
  EXPECT_EQ(calm->result["assets"][0]["title"], "Morning Drift");
  EXPECT_EQ(calm->result["category"], "sample-music");
  // The result reports the query and the category as they were used, after trimming, lower-casing
  // and alias lookup, not as the caller typed them.
  EXPECT_EQ(calm->result["query"], "calm");
  EXPECT_EQ(calm->result["root"], lib.path());
  EXPECT_EQ(calm->summary, "Matched 1 built-in assets for \"calm\".");
  // Icons have no metadata, so "calm" finds no icon even though a catalogue names one.
  EXPECT_TRUE(run(tool, {{"query", "calm"}, {"category", "icons"}})->result["assets"].empty());

  // A query with a backslash finds the icon by folder and name, while the same query with a
  // forward slash finds nothing. The two checks pin that difference down.
  auto backslash = run(tool, {{"query", "icons\\about"}});
  EXPECT_EQ(paths(backslash->result["assets"]), (std::vector<std::string>{"icons/AboutBox.svg"}));
  EXPECT_TRUE(run(tool, {{"query", "icons/about"}})->result["assets"].empty());

  struct Limit {
    OJson value;
    size_t count;
  };
  // 10 files in all; limits clamp to 5..200, a string reads as the default.
  const Limit limits[] = {{0, 5}, {-3, 5}, {1000, 10}, {"3", 10}, {7.9, 7}};
  for (const auto& l : limits) {
    auto r = run(tool, {{"maxResults", l.value}});
    EXPECT_EQ(r->result["assets"].size(), l.count) << l.value.dump();
  }
  auto all = run(tool, OJson::object());
  EXPECT_EQ(all->summary, "Found 10 built-in assets Velunor can use.");
  // The filter is normalised like a category, so ".JPG" finds image-1.jpg. No spellings are
  // treated as equal, so "jpeg" finds nothing.
  EXPECT_EQ(run(tool, {{"extension", ".JPG"}})->result["assets"].size(), 1u);
  EXPECT_EQ(run(tool, {{"extension", "jpeg"}})->result["assets"].size(), 0u);

  // Both tools get empty arguments, yet the finder's error comes back. The copy tool therefore
  // looks for the library before it checks its own required arguments.
  for (auto t : {NewAssetLibrarySearchTool({work.path(), false}, none()),
                 NewAssetLibraryCopyTool({work.path(), false}, none())}) {
    auto r = run(t, OJson::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Velunor asset library is not available on this machine");
  }
}

TEST_F(AssetLibrary, PathGuardAndCopies) {
  struct Case {
    std::string asset;
    std::string error;
  };
  // Backslashes count as separators before the path is judged, so the third row fails like the
  // first. "./" cleans down to nothing and reads as a missing path. The folder icons exists, but
  // only files count as assets, so it is reported as not found, with the spaces trimmed from its
  // name.
  const Case cases[] = {
      {"icons/../../x", "assetPath must stay inside the Velunor asset library"},
      {"../notes.txt", "assetPath must stay inside the Velunor asset library"},
      {"icons\\..\\..\\x", "assetPath must stay inside the Velunor asset library"},
      {"./", "assetPath is required"},
      {" icons ", "asset \"icons\" was not found in the Velunor asset library"},
      {"icons/missing.svg", "asset \"icons/missing.svg\" was not found in the Velunor asset library"},
  };
  for (const auto& c : cases) {
    auto r = resolveAssetLibraryPath(lib.path(), c.asset);
    ASSERT_FALSE(r) << c.asset;
    EXPECT_EQ(r.error().message(), c.error) << c.asset;
  }
  EXPECT_EQ(resolveAssetLibraryPath(lib.path(), "icons\\Mid\\x.svg").value_or(""), lib.file("icons/Mid/x.svg"));
  // A leading slash is taken as relative to the library root, not as an absolute path on the
  // machine.
  EXPECT_EQ(resolveAssetLibraryPath(lib.path(), "/icons/Zeta.svg").value_or(""), lib.file("icons/Zeta.svg"));
  // The root compare is exact: a sibling folder whose name starts like the root is outside.
  put(lib.path() + "-other/x");
  // The file really exists and its full path begins with the same characters as the root, so a
  // plain prefix compare without a separator would let it through.
  auto sibling = resolveAssetLibraryPath(lib.path(), "../" + base::path::base(lib.path()) + "-other/x");
  EXPECT_FALSE(sibling);
  // The sibling folder lies beside the temporary folder, not in it, so the test removes it itself.
  fs::remove_all(lib.path() + "-other");

  auto tool = NewAssetLibraryCopyTool({work.path(), false}, fixture());
  // The trailing slash marks starters as a folder although it does not exist yet, so the copy
  // creates it and keeps the asset's own file name.
  auto copied = run(tool, {{"assetPath", "psd-templates/Barber Shop.psd"}, {"outputPath", "starters/"}});
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(copied->result, (OJson{{"ok", true},
                                   {"assetPath", "psd-templates/Barber Shop.psd"},
                                   {"sourcePath", lib.file("psd-templates/Barber Shop.psd")},
                                   {"outputPath", work.file("starters/Barber Shop.psd")}}));
  EXPECT_EQ(copied->summary, "Copied psd-templates/Barber Shop.psd into " + work.file("starters/Barber Shop.psd") + ".");
  EXPECT_EQ(platform::readFile(work.file("starters/Barber Shop.psd")).value_or(""), "8BPS");
  // Without the slash the name is a file; an existing folder takes the library name.
  ASSERT_TRUE(run(tool, {{"assetPath", "icons/Zeta.svg"}, {"outputPath", "out"}}));
  EXPECT_TRUE(fs::is_regular_file(work.file("out")));
  // This relies on the first copy having created starters. Without that folder, the same argument
  // would name a file, as "out" did.
  ASSERT_TRUE(run(tool, {{"assetPath", "icons/Zeta.svg"}, {"outputPath", "starters"}}));
  EXPECT_TRUE(fs::is_regular_file(work.file("starters/Zeta.svg")));

  EXPECT_EQ(run(tool, {{"assetPath", "icons/../../x"}, {"outputPath", "o"}}).error().message(),
            "assetPath must stay inside the Velunor asset library");
  EXPECT_EQ(run(tool, {{"assetPath", "icons/Zeta.svg"}}).error().message(), "assetPath and outputPath are required");
  // The destination is checked against the workspace as well. Only the word "outside" is looked
  // for, so the rest of the message may change.
  EXPECT_NE(run(tool, {{"assetPath", "icons/Zeta.svg"}, {"outputPath", "../o"}}).error().message().find("outside"),
            std::string::npos);
  // A copy onto its own source leaves it whole.
  auto self = run(NewAssetLibraryCopyTool({lib.path(), false}, fixture()),
                  {{"assetPath", "icons/AboutBox.svg"}, {"outputPath", "icons/AboutBox.svg"}});
  // The library is the workspace here, so source and destination are one file. A copy that emptied
  // its destination before reading would leave nothing behind.
  ASSERT_TRUE(self) << self.error().message();
  EXPECT_EQ(platform::readFile(lib.file("icons/AboutBox.svg")).value_or(""), "<svg/>");
}

// The copy is moved in whole beneath the workspace: a link at the destination is replaced, not
// written through, and a folder swapped for a link to the outside never receives one.
TEST_F(AssetLibrary, CopiesLandOnlyBeneathTheWorkspace) {
  // The first half uses a link that stands still, the second a folder that changes while copies
  // are running.
  auto tool = NewAssetLibraryCopyTool({work.path(), false}, fixture());
  put(work.file("keep.svg"), "keep");
  // The link's target lies inside the workspace, so a check of the final location alone would not
  // object. Only replacing the link itself keeps keep.svg unchanged.
  fs::create_symlink(work.file("keep.svg"), work.file("linked.svg"));
  ASSERT_TRUE(run(tool, {{"assetPath", "icons/AboutBox.svg"}, {"outputPath", "linked.svg"}}));
  EXPECT_EQ(platform::readFile(work.file("keep.svg")).value_or(""), "keep");
  EXPECT_FALSE(fs::is_symlink(work.file("linked.svg")));
  EXPECT_EQ(platform::readFile(work.file("linked.svg")).value_or(""), "<svg/>");

  platform::TempDir outside;
  fs::create_directories(work.file("d"));
  fs::create_directory_symlink(outside.path(), work.file("l"));
  {
    // The inner scope ends the swapper before the checks below, so they look at folders that no
    // longer change.
    testing::LinkSwapper swapper(work.file("d"), work.file("l"));
    // Results are ignored because a copy may fairly fail when it meets the link instead of the
    // folder. Many rounds raise the chance that a swap falls in the middle of a copy.
    for (int i = 0; i < 1000; ++i) {
      (void)run(tool, {{"assetPath", "icons/Zeta.svg"}, {"outputPath", "d/z" + std::to_string(i) + ".svg"}});
    }
  }
  // Not one file may have reached the link's target, however the swaps and copies happened to
  // interleave.
  EXPECT_EQ(testing::treeOf(outside.path()), std::vector<std::string>{});
  // With the swapping over, an ordinary copy into the same folder must succeed, so the refusals
  // were not lasting.
  ASSERT_TRUE(run(tool, {{"assetPath", "icons/Zeta.svg"}, {"outputPath", "d/z.svg"}}));
  EXPECT_EQ(platform::readFile(work.file("d/z.svg")).value_or(""), "x");
}

TEST_F(AssetLibrary, PrepareVideoAssetLibrary) {
  // The second route compares the raw request URI, because the decoded path no longer shows the
  // %2E escapes. Requests that match neither route get a 404.
  FakeWebService web([](http::ResponseWriter& w, http::Request& r) {
    if (r.url.path == "/img") return reply(w, 200, "image/png", "PNG");
    if (r.requestURI == "/%2E%2E") return reply(w, 200, "image/jpeg", "JPG");
    reply(w, 404, "text/plain", "gone");
  });
  // The service runs on a loopback address, which the tools refuse by default. The setting admits
  // this one origin while the object lives, and the other origins stay refused.
  platform::ScopedEnv configured{testing::kConfiguredServiceSetting, web.origin()};
  put(work.file("src/a.png"), "A");
  put(work.file("proj/assets/images/own.png"), "OWN");
  // nowFunc is shared by the whole program, so the old clock is kept and put back straight after
  // the run, before an ASSERT could leave the test early.
  auto saved = nowFunc;
  nowFunc = [] { return base::Time::fromUnix(1700000000, 0, 0); };
  auto tool = NewVideoAssetLibraryTool({work.path(), false}, fixture());
  // One run mixes good and bad inputs to show that single failures are collected while the rest is
  // still prepared. The music flag is the string "true", which does not count as a JSON true.
  auto r = run(tool, {{"projectDir", "proj"},
                      {"imageURLs", {web.origin() + "/img", web.origin() + "/gone", web.origin() + "/%2E%2E",
                                     web.otherOrigins()[2] + "/img"}},
                      {"sourceImagePaths", {"src/a.png", "src/missing.png", "proj/assets/images/own.png"}},
                      {"includeBundledIcons", true},
                      {"bundledIconCount", 2},
                      {"includeBundledSampleMusic", "true"}});
  nowFunc = saved;
  ASSERT_TRUE(r) << r.error().message();
  std::string p = work.file("proj");
  EXPECT_EQ(r->summary, "Prepared a video asset library in " + p + ".");
  const OJson& res = r->result;
  // The first URL has no extension, so .png comes from the content type. The last one decodes to
  // "..", which cannot be a file name, so the name falls back to "download" with .jpg added.
  EXPECT_EQ(res["downloadedImages"], (OJson{p + "/assets/images/img.png", p + "/assets/images/download.jpg"}));
  // An image already in the images folder is its own destination: listed, and left whole.
  EXPECT_EQ(res["importedImages"], (OJson{p + "/assets/images/a.png", p + "/assets/images/own.png"}));
  EXPECT_EQ(platform::readFile(p + "/assets/images/own.png").value_or(""), "OWN");
  // The count follows walk order, in which Mid/x.svg comes second, ahead of alpha.svg. The copy
  // drops the folder Mid from its name.
  EXPECT_EQ(res["bundledIcons"], (OJson{p + "/assets/icons/AboutBox.svg", p + "/assets/icons/x.svg"}));
  EXPECT_EQ(res["bundledSampleMusic"], OJson::array());
  EXPECT_EQ(res["bundledSampleImages"], OJson::array());
  ASSERT_EQ(res["failures"].size(), 3u);
  // Local files are handled before downloads, so the missing file comes first in the list although
  // the URLs stand first in the arguments.
  EXPECT_EQ(res["failures"][0]["item"], "src/missing.png");
  EXPECT_EQ(res["failures"][1],
            (OJson{{"item", web.origin() + "/gone"}, {"error", "download failed with status 404 Not Found"}}));
  // 127.1 is a short spelling of 127.0.0.1. The host is judged by the address it resolves to, and
  // the message names both.
  EXPECT_EQ(res["failures"][2],
            (OJson{{"item", web.otherOrigins()[2] + "/img"},
                   {"error", "refusing to connect to 127.1 (127.0.0.1): loopback address (to let the tools reach "
                             "your own service there, add " + web.otherOrigins()[2] +
                                 " to Features → Allowed local services)"}}));
  // The whole folder layout is created, including the folders that this run leaves empty.
  for (const char* dir : {"assets/images", "assets/audio", "assets/voice", "assets/overlays", "assets/icons",
                          "assets/subtitles", "exports"}) {
    EXPECT_TRUE(fs::is_directory(p + "/" + dir)) << dir;
    EXPECT_EQ(res["folders"].size(), 7u);
  }
  EXPECT_EQ(res["manifestPath"], p + "/velunor-video-assets.json");
  std::string manifest = platform::readFile(p + "/velunor-video-assets.json").value_or("");
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.back(), '\n');
  // The 22 characters cover the opening brace, a two-space indent and the first key, which fixes
  // both the layout and the key that leads the manifest.
  EXPECT_EQ(manifest.substr(0, 22), "{\n  \"bundledIcons\": [\n");
  auto parsed = base::json::parse(manifest);
  ASSERT_TRUE(parsed);
  // No name was given, so the manifest takes the last part of the project folder.
  EXPECT_EQ((*parsed)["name"], "proj");
  EXPECT_EQ((*parsed)["importedAudio"], base::json::Json::array());
  // The text is parsed and compared as a moment in time, so the check does not depend on the time
  // zone it was written in.
  auto created = base::parseRFC3339((*parsed)["createdAt"].get<std::string>());
  ASSERT_TRUE(created);
  EXPECT_EQ(created->sec, 1700000000);
  EXPECT_NE(manifest.find("\"bundledSampleMusic\": []"), std::string::npos);

  // Starter sets without a library are reported by category; the rest of the run goes on.
  auto bare = run(NewVideoAssetLibraryTool({work.path(), false}, none()),
                  {{"projectDir", "bare"}, {"name", " Trailer "}, {"includeBundledSampleImages", true}});
  ASSERT_TRUE(bare);
  // The run itself succeeds, and the missing library becomes one failure entry named after the
  // category that was asked for.
  EXPECT_EQ(bare->result["failures"],
            (OJson{{{"item", "sample-images"}, {"error", "Velunor asset library is not available on this machine"}}}));
  EXPECT_EQ(base::json::parse(platform::readFile(work.file("bare/velunor-video-assets.json")).value_or(""))
                .value_or(base::json::Json())["name"],
            "Trailer");
  EXPECT_EQ(run(tool, {{"projectDir", " "}}).error().message(), "projectDir is required");
  // A source outside the workspace ends the whole run with an error, unlike the missing file
  // above, which was only recorded as a failure.
  EXPECT_NE(run(tool, {{"projectDir", "p2"}, {"sourceImagePaths", {"../x.png"}}}).error().message().find("outside"),
            std::string::npos);
}

TEST_F(AssetLibrary, StarterSetCounts) {
  // Counts clamp to at least 1 and fractions are cut: 0 copies one icon, 2.9 copies two.
  auto tool = NewVideoAssetLibraryTool({work.path(), false}, fixture());
  auto one = run(tool, {{"projectDir", "a"}, {"includeBundledIcons", true}, {"bundledIconCount", 0}});
  EXPECT_EQ(one->result["bundledIcons"].size(), 1u);
  auto two = run(tool, {{"projectDir", "b"}, {"includeBundledIcons", true}, {"bundledIconCount", 2.9},
                        {"includeBundledSampleImages", true}, {"includeBundledSampleMusic", true}});
  EXPECT_EQ(two->result["bundledIcons"].size(), 2u);
  // Sample images land in assets/images, the same folder that takes downloads and imports.
  EXPECT_EQ(two->result["bundledSampleImages"], (OJson{work.file("b/assets/images/image-1.jpg")}));
  EXPECT_EQ(two->result["bundledSampleMusic"].size(), 3u);  // the two tracks and the catalogue file
  EXPECT_TRUE(two->result["failures"].empty());
}

TEST_F(AssetLibrary, ImportMediaAssets) {
  // Each file holds its own name as content, so sizes and contents can be checked by name:
  // "Song.MP3" is 8 bytes long.
  for (const char* f : {"Song.MP3", "clip.WebM", "notes.md", "archive.tar.gz"}) put(work.file(f), f);
  auto tool = NewImportMediaAssetsTool({work.path(), false});
  // The number 5 and the blank string are dropped without an error, so six entries give four
  // imports. Leaving out organizeByType sorts the files into subfolders.
  auto r = run(tool, {{"sourcePaths", {"Song.MP3", "clip.WebM", 5, " ", "notes.md", "archive.tar.gz"}},
                      {"outputDir", "media"}});
  ASSERT_TRUE(r) << r.error().message();
  std::string m = work.file("media");
  EXPECT_EQ(r->summary, "Imported 4 media asset(s) into " + m + ".");
  ASSERT_EQ(r->result["imported"].size(), 4u);
  EXPECT_EQ(r->result["imported"][0], (OJson{{"sourcePath", work.file("Song.MP3")},
                                             {"outputPath", m + "/audio/Song.MP3"},
                                             {"type", "audio"},
                                             {"bytes", 8}}));
  EXPECT_EQ(r->result["imported"][1]["outputPath"], m + "/video/clip.WebM");
  EXPECT_EQ(r->result["imported"][2]["outputPath"], m + "/documents/notes.md");
  EXPECT_EQ(r->result["imported"][3]["outputPath"], m + "/misc/archive.tar.gz");
  // An import copies, so the source stays where it was.
  EXPECT_TRUE(fs::is_regular_file(work.file("Song.MP3")));

  // Re-importing a file that already lies at its destination keeps it whole.
  auto again = run(tool, {{"sourcePaths", {"media/audio/Song.MP3"}}, {"outputDir", "media"}});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(platform::readFile(m + "/audio/Song.MP3").value_or(""), "Song.MP3");

  // Only a JSON true sorts when the key is given.
  auto flat = run(tool, {{"sourcePaths", {"notes.md"}}, {"outputDir", "flat"}, {"organizeByType", "true"}});
  // Without sorting, the type is left empty and the file goes straight into the output folder.
  EXPECT_EQ(flat->result["imported"][0]["type"], "");
  EXPECT_EQ(flat->result["imported"][0]["outputPath"], work.file("flat/notes.md"));

  // The first failure ends the run: the first file is in, the third is never looked at.
  put(work.file("third.png"));
  // Unlike the video library, which collects failures, this tool stops at the first one and keeps
  // what it has already copied. A handled third.png would have created stop/images, so the missing
  // folder shows it was not reached.
  auto broken = run(tool, {{"sourcePaths", {"notes.md", "gone.wav", "third.png"}}, {"outputDir", "stop"}});
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("gone.wav"), std::string::npos);
  EXPECT_TRUE(fs::exists(work.file("stop/documents/notes.md")));
  EXPECT_FALSE(fs::exists(work.file("stop/images")));
  // A single string is not accepted as a list of one, and the error is the same as for a missing
  // argument.
  EXPECT_EQ(run(tool, {{"sourcePaths", "Song.MP3"}, {"outputDir", "x"}}).error().message(),
            "sourcePaths and outputDir are required");
}

// Case is ignored and only the last extension counts, so archive.tar.gz is judged by gz. Whatever
// is not listed goes to misc, even near relatives of listed types: docx is a document, doc is not.
TEST(MediaSubfolder, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"Song.MP3", "audio"},     {"clip.WebM", "video"},   {"notes.md", "documents"}, {"a.AVIF", "images"},
      {"beat.midi", "audio"},    {"photo.tiff", "misc"},   {"voice.opus", "misc"},    {"film.mpeg", "misc"},
      {"letter.doc", "misc"},    {"README", "misc"},       {"archive.tar.gz", "misc"}, {"x.docx", "documents"},
  };
  for (auto [name, want] : cases) EXPECT_EQ(classifyMediaSubfolder(name), want) << name;
}

}  // namespace
}  // namespace velunor::tools
