/*
 * Runs the model store's listing, parsing, removal and blob reading against real files in a
 * temporary folder, then checks results, error kinds, captured log lines and what is left on disk.
 * The fixture points TARNIK_MODELS at that folder before each test, so the package and the
 * fixture's path helpers work on the same tree. Tests that delete a model call Remove and then
 * RemoveLayers, because whether a blob is in use is decided from the manifests on disk at that
 * moment. The JSON test at the end works on text alone and needs no store.
 */
#include "manifest/manifest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::manifest {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Well-formed digests made of one repeated digit. They are not the hashes of what the tests store
// under them, so these tests rely on blob names and not on content matching its digest.
const std::string kHexA(64, 'a');
const std::string kHexB(64, 'b');
const std::string kHexC(64, 'c');
const std::string kHexD(64, 'd');
const std::string kHexE(64, 'e');

// A models folder in a temporary place, named by TARNIK_MODELS, with the log captured.
class Store : public ::testing::Test {
 protected:
  // The models folder is named but not created, so a test starts with no store at all, and
  // whatever appears was made by the test's own writes or by the call under test.
  void SetUp() override {
    models = tmp.path() + "/models";
    env.set("TARNIK_MODELS", models);
    base::log::setSink([this](std::string_view line) { log.emplace_back(line); });
  }
  // The sink captures this fixture and appends to its log, so it has to be detached before the
  // fixture is destroyed. The level is put back because one test lowers it to Debug.
  void TearDown() override {
    base::log::resetSink();
    base::log::setLevel(base::log::Level::Info);
  }

  // rel is the four-part <host>/<namespace>/<model>/<tag>, though some tests pass fewer or more
  // parts on purpose.
  std::string manifestPath(const std::string& rel) const { return models + "/manifests/" + rel; }
  std::string blobPath(const std::string& hex) const { return models + "/blobs/sha256-" + hex; }

  // An ASSERT in a helper returns from the helper only: a failed write marks the test as failed,
  // but the calling test still runs on.
  void writeFile(const std::string& path, const std::string& data) const {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(platform::writeFileAtomic(path, data));
  }
  void writeBlob(const std::string& hex, const std::string& data = "blob") const { writeFile(blobPath(hex), data); }

  // A manifest at <rel> naming the config and layers by hex digest (written "sha256:<hex>").
  void writeManifest(const std::string& rel, const std::string& configHex,
                     const std::vector<std::string>& layerHex) const {
    Manifest m;
    m.SchemaVersion = 2;
    m.MediaType = "application/vnd.docker.distribution.manifest.v2+json";
    // Layer is filled by position here: media type, digest, size. From, Name and Status keep their
    // empty defaults.
    m.Config = {"application/vnd.docker.container.image.v1+json", "sha256:" + configHex, 10};
    // Sizes only need to differ, not to match the blobs: two layers get 100 and 101, which with
    // the config's 10 add up to 211.
    int64_t size = 100;
    for (const auto& h : layerHex) m.Layers.push_back({"application/vnd.tarnik.image.model", "sha256:" + h, size++});
    writeFile(manifestPath(rel), MarshalManifest(m));
  }

  // Tries the message both bare and quoted. The quoted form includes the closing quote, so looking
  // for "bad manifest" does not match a line with msg="bad manifest name".
  bool logHas(std::string_view msg) const {
    for (const auto& l : log)
      if (base::contains(l, std::string("msg=") + std::string(msg)) ||
          base::contains(l, std::string("msg=\"") + std::string(msg) + "\""))
        return true;
    return false;
  }

  static model::Name name(const std::string& s) { return model::ParseName(s); }

  // Members are destroyed in reverse order, so env goes before the temporary folder that its
  // variable points into.
  platform::TempDir tmp;
  platform::ScopedEnv env;
  std::string models;
  std::vector<std::string> log;
};

TEST_F(Store, BlobsPathDigestForms) {
  auto colon = BlobsPath("sha256:" + kHexA);
  auto dash = BlobsPath("sha256-" + kHexA);
  ASSERT_TRUE(colon) << colon.error().message();
  ASSERT_TRUE(dash);
  EXPECT_EQ(*colon, blobPath(kHexA));
  EXPECT_EQ(*colon, *dash);
  EXPECT_TRUE(platform::isDirectory(models + "/blobs"));
  // 32 upper-case and 32 lower-case digits make the required 64, so mixed case is accepted within
  // one digest.
  EXPECT_TRUE(BlobsPath("sha256:" + std::string(32, 'A') + std::string(32, 'f')));

  // Each entry breaks the form in one way: a digit too few or too many, another algorithm, another
  // separator, a non-hex last character, or extra characters at either end. The one with "../../"
  // has 6 + 58 = 64 characters after the prefix, so a length check alone would let it through.
  const std::string bad[] = {
      "sha256:" + std::string(63, 'a'),
      "sha256:" + std::string(65, 'a'),
      "sha512:" + kHexA,
      "sha256_" + kHexA,
      "sha256:" + std::string(63, 'a') + "g",
      "sha256:../../" + std::string(58, 'a'),
      " sha256:" + kHexA,
      "sha256:" + kHexA + "\n",
  };
  for (const auto& d : bad) {
    SCOPED_TRACE(d);
    auto r = BlobsPath(d);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrInvalidDigestFormat()));
    EXPECT_EQ(r.error().message(), "invalid digest format");
  }
}

TEST_F(Store, EmptyDigestIsTheBlobsFolder) {
  auto r = BlobsPath("");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, models + "/blobs");
  EXPECT_TRUE(platform::isDirectory(*r));
  struct stat st {};
  ASSERT_EQ(::stat(r->c_str(), &st), 0);
  // The write bits of group and others are masked out on both sides, so 0755 and 0775 both pass.
  // The remaining bits must be exact, so a umask such as 077 would make this fail.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0755u & ~0022u);
}

TEST_F(Store, FoldersThatCannotBeMade) {
  // A plain file at the models path makes it impossible to create either subfolder, which brings
  // out the error text of both path functions.
  writeFile(models, "a file where the models folder belongs");
  auto p = Path();
  ASSERT_FALSE(p);
  EXPECT_THAT(p.error().message(), HasSubstr("/models: not a directory: ensure path elements are traversable"));
  auto b = BlobsPath("sha256:" + kHexA);
  ASSERT_FALSE(b);
  EXPECT_TRUE(base::endsWith(b.error().message(), ": ensure path elements are traversable"));
}

TEST_F(Store, ParseNamedManifestReadsFieldsDigestAndFileInfo) {
  // The layer size does not fit in 32 bits, so it shows that sizes are read and summed as 64-bit
  // values: 5000000000 + 7 = 5000000007. The "unknown" key must be ignored rather than fail the
  // parse.
  const std::string text = R"({"schemaVersion":2,"mediaType":"mt","config":{"mediaType":"cfg","digest":"sha256:)" +
                           kHexA + R"(","size":7},"layers":[{"mediaType":"m1","digest":"sha256:)" + kHexB +
                           R"(","size":5000000000,"from":"/x","name":"n"}],"unknown":true})";
  // The short name "llama3" used below is completed with this host, namespace and tag, so the file
  // has to lie under the full path.
  writeFile(manifestPath("registry.tarnik.com/library/llama3/latest"), text);

  auto m = ParseNamedManifest(name("llama3"));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->SchemaVersion, 2);
  EXPECT_EQ(m->MediaType, "mt");
  EXPECT_EQ(m->Config.Digest, "sha256:" + kHexA);
  ASSERT_EQ(m->Layers.size(), 1u);
  EXPECT_EQ(m->Layers[0].Size, 5000000000);
  EXPECT_EQ(m->Layers[0].From, "/x");
  EXPECT_EQ(m->Layers[0].Name, "n");
  EXPECT_EQ(m->Size(), 5000000007);
  EXPECT_EQ(m->FilePath(), manifestPath("registry.tarnik.com/library/llama3/latest"));

  struct stat st {};
  ASSERT_EQ(::stat(m->FilePath().c_str(), &st), 0);
  EXPECT_EQ(m->FileInfo().size, static_cast<int64_t>(text.size()));
  EXPECT_EQ(m->FileInfo().modTime.sec, st.st_mtim.tv_sec);
  EXPECT_EQ(m->FileInfo().modTime.nsec, st.st_mtim.tv_nsec);

  // Same bytes, same digest; one more key, another digest.
  auto again = ParseNamedManifest(name("llama3"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Digest(), m->Digest());
  EXPECT_EQ(m->Digest().size(), 64u);
  // Cuts off the closing brace and appends another key. The decoded fields stay the same, so the
  // digest can differ only because it covers the file's bytes and not the parsed values.
  writeFile(m->FilePath(), text.substr(0, text.size() - 1) + R"(,"extra":1})");
  auto changed = ParseNamedManifest(name("llama3"));
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->Digest(), m->Digest());
}

TEST_F(Store, DigestIsSha256OfTheFileBytes) {
  // The two bytes "{}" are the whole file; a trailing newline would already give another digest.
  // Keys that are absent leave the defaults, hence size 0 and no layers.
  writeFile(manifestPath("h.example/ns/m/t"), "{}");
  auto m = ParseNamedManifest(model::Name{"h.example", "ns", "m", "t", ""});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Digest(), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  EXPECT_EQ(m->Size(), 0);
  EXPECT_THAT(m->Layers, IsEmpty());
}

TEST_F(Store, ParseNamedManifestFailures) {
  // ParseNameBare does not fill in the missing parts, so the name is still unqualified and is
  // refused with an error of its own, distinct from NotFound.
  auto unq = ParseNamedManifest(model::ParseNameBare("llama3"));
  ASSERT_FALSE(unq);
  EXPECT_TRUE(unq.error().is(model::ErrUnqualifiedName()));

  auto missing = ParseNamedManifest(name("nothere"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(base::ErrorKind::NotFound));

  // Only the first text is broken JSON. The others parse but have the wrong shape: an array at the
  // top, a string for a number, an object for the layer list, a fractional size and a numeric
  // digest. None of them may be coerced or skipped.
  const std::string bad[] = {"{not json",
                             "[1,2]",
                             R"({"schemaVersion":"2"})",
                             R"({"layers":{}})",
                             R"({"config":{"size":1.5}})",
                             R"({"layers":[{"digest":3}]})"};
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    writeFile(manifestPath("registry.tarnik.com/library/broken/latest"), text);
    EXPECT_FALSE(ParseNamedManifest(name("broken")));
  }
}

TEST_F(Store, ManifestsListsOnlyTagDepthFiles) {
  writeManifest("registry.tarnik.com/library/llama3/latest", kHexA, {kHexB});
  writeManifest("reg.example:5000/team/coder/q4", kHexA, {kHexC});
  writeFile(manifestPath("registry.tarnik.com/library/stray"), "{}");                   // namespace depth
  writeFile(manifestPath("registry.tarnik.com/library/deep/tag/fifth"), "{}");          // fifth level
  fs::create_directories(manifestPath("registry.tarnik.com/library/folder/tagdir/x"));  // folder at tag depth

  auto all = Manifests(false);
  ASSERT_TRUE(all) << all.error().message();
  std::vector<std::string> names;
  for (const auto& [n, m] : *all) names.push_back(n.String());
  // ElementsAre checks the order too, which is the map's own: "reg.example" comes before
  // "registry" because '.' sorts below 'i'.
  EXPECT_THAT(names, ElementsAre("reg.example:5000/team/coder:q4", "registry.tarnik.com/library/llama3:latest"));
  for (const auto& [n, m] : *all) {
    EXPECT_EQ(m.Digest().size(), 64u);
    auto direct = ParseNamedManifest(n);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->Digest(), m.Digest());
  }
  // Entries at the wrong depth are passed over silently: they neither fail the strict listing nor
  // leave a warning.
  EXPECT_THAT(log, IsEmpty());
}

TEST_F(Store, ManifestsOnAnEmptyStore) {
  // Listing is not purely a read: it creates the manifests folder when there is none, and an empty
  // store is a success with an empty map.
  auto all = Manifests(false);
  ASSERT_TRUE(all);
  EXPECT_THAT(*all, IsEmpty());
  EXPECT_TRUE(platform::isDirectory(models + "/manifests"));
}

TEST_F(Store, ManifestsBadEntries) {
  writeManifest("registry.tarnik.com/library/good/latest", kHexA, {kHexB});
  writeFile(manifestPath("registry.tarnik.com/library/broken/latest"), "{oops");

  auto lenient = Manifests(true);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->size(), 1u);
  EXPECT_TRUE(lenient->contains(model::Name{"registry.tarnik.com", "library", "good", "latest", ""}));
  EXPECT_TRUE(logHas("bad manifest"));
  EXPECT_THAT(base::join(log, ""), HasSubstr("name=registry.tarnik.com/library/broken:latest"));

  auto strict = Manifests(false);
  ASSERT_FALSE(strict);
  // The strict error starts with the full name and a space, so a caller can tell which model
  // stopped the listing.
  EXPECT_TRUE(base::startsWith(strict.error().message(), "registry.tarnik.com/library/broken:latest "));

  // A leftover whose tag is no valid tag, such as a half-written temporary file.
  fs::remove(manifestPath("registry.tarnik.com/library/broken/latest"));
  writeFile(manifestPath("registry.tarnik.com/library/good/.latest.tmp-1"), "{}");
  // Clears the warnings of the first listing so that the checks below see only what the second one
  // logs.
  log.clear();
  auto lenient2 = Manifests(true);
  ASSERT_TRUE(lenient2);
  EXPECT_EQ(lenient2->size(), 1u);
  EXPECT_TRUE(logHas("bad manifest name"));
  EXPECT_THAT(base::join(log, ""), HasSubstr("path=registry.tarnik.com/library/good/.latest.tmp-1"));
  auto strict2 = Manifests(false);
  ASSERT_FALSE(strict2);
  EXPECT_THAT(strict2.error().message(), HasSubstr("registry.tarnik.com/library/good/.latest.tmp-1"));
}

TEST_F(Store, DeletingAModelKeepsSharedBlobsAndPrunesFolders) {
  // The two models share only the config blob A. B and C belong to the first model and D to the
  // second, so deleting the second may take D alone.
  writeManifest("registry.tarnik.com/library/llama3/latest", kHexA, {kHexB, kHexC});
  writeManifest("reg.example/team/coder/q4", kHexA, {kHexD});
  for (const auto& h : {kHexA, kHexB, kHexC, kHexD}) writeBlob(h);

  auto all = Manifests(false);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  // A copy, because the object is still needed once its file is gone: RemoveLayers works from the
  // digests held in memory.
  const Manifest victim = all->at(model::Name{"reg.example", "team", "coder", "q4", ""});

  ASSERT_TRUE(victim.Remove());
  auto rl = victim.RemoveLayers();
  ASSERT_TRUE(rl) << rl.error().message();

  EXPECT_TRUE(platform::fileExists(blobPath(kHexA)));  // the other model's config too
  EXPECT_TRUE(platform::fileExists(blobPath(kHexB)));
  EXPECT_TRUE(platform::fileExists(blobPath(kHexC)));
  EXPECT_FALSE(platform::fileExists(blobPath(kHexD)));
  // The tag file was the only thing under this host, so its model, namespace and host folders all
  // went with it.
  EXPECT_FALSE(fs::exists(manifestPath("reg.example")));
  EXPECT_TRUE(platform::fileExists(manifestPath("registry.tarnik.com/library/llama3/latest")));

  auto left = Manifests(false);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->size(), 1u);

  // The last model takes every blob with it; its removal empties the manifests folder, which goes too.
  const Manifest last = left->begin()->second;
  ASSERT_TRUE(last.Remove());
  EXPECT_FALSE(fs::exists(models + "/manifests"));
  // With no manifests folder left, RemoveLayers must take that as "no blob is in use" and not as
  // an error.
  ASSERT_TRUE(last.RemoveLayers());
  for (const auto& h : {kHexA, kHexB, kHexC}) EXPECT_FALSE(platform::fileExists(blobPath(h)));
}

TEST_F(Store, RemoveLayersBeforeRemoveKeepsEverything) {
  writeManifest("registry.tarnik.com/library/llama3/latest", kHexA, {kHexB});
  writeBlob(kHexA);
  writeBlob(kHexB);
  auto m = ParseNamedManifest(name("llama3"));
  ASSERT_TRUE(m);
  // Reports success although nothing is deleted: the model's own manifest is still on disk and
  // counts as a user of both blobs.
  ASSERT_TRUE(m->RemoveLayers());
  EXPECT_TRUE(platform::fileExists(blobPath(kHexA)));
  EXPECT_TRUE(platform::fileExists(blobPath(kHexB)));
}

TEST_F(Store, RemoveLayersPassesOverMissingBlobs) {
  // The message about a missing layer is checked below, and it needs the Debug level to reach the
  // sink.
  base::log::setLevel(base::log::Level::Debug);
  writeManifest("registry.tarnik.com/library/llama3/latest", kHexA, {kHexB, kHexC});
  // B, the first layer, is left out. That C and the config A are still removed shows that a
  // missing blob does not end the pass.
  writeBlob(kHexA);
  writeBlob(kHexC);
  auto m = ParseNamedManifest(name("llama3"));
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->Remove());
  auto r = m->RemoveLayers();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(platform::fileExists(blobPath(kHexA)));
  EXPECT_FALSE(platform::fileExists(blobPath(kHexC)));
  EXPECT_TRUE(logHas("layer does not exist"));
  EXPECT_THAT(base::join(log, ""), HasSubstr("digest=sha256:" + kHexB));
}

TEST_F(Store, RemoveLayersRefusesMalformedDigests) {
  writeFile(manifestPath("registry.tarnik.com/library/evil/latest"),
            R"({"layers":[{"digest":"sha256:../../../outside"}]})");
  writeFile(tmp.path() + "/outside", "keep");
  // Parsing accepts the digest as plain text; its form is checked only when RemoveLayers has to
  // turn it into a blob path.
  auto m = ParseNamedManifest(name("evil"));
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->Remove());
  auto r = m->RemoveLayers();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrInvalidDigestFormat()));
  EXPECT_TRUE(platform::fileExists(tmp.path() + "/outside"));
}

TEST_F(Store, LayerRemove) {
  writeManifest("registry.tarnik.com/library/llama3/latest", kHexA, {kHexB});
  writeBlob(kHexB);
  writeBlob(kHexE);

  EXPECT_TRUE(Layer{}.Remove());  // no digest: nothing to do
  // The extra parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments. A blob still in use is left in place, and the call counts as a success.
  ASSERT_TRUE((Layer{"m", "sha256:" + kHexB}.Remove()));
  EXPECT_TRUE(platform::fileExists(blobPath(kHexB)));  // still used
  ASSERT_TRUE((Layer{"m", "sha256:" + kHexE}.Remove()));
  EXPECT_FALSE(platform::fileExists(blobPath(kHexE)));
  // A direct second removal reports NotFound, whereas Manifest::RemoveLayers passes over a missing
  // blob.
  auto gone = Layer{"m", "sha256:" + kHexE}.Remove();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(base::ErrorKind::NotFound));
}

// "sha256-<hex>" and "sha256:<hex>" name one blob file, so a manifest using either form keeps it.
TEST_F(Store, EitherDigestSpellingProtectsTheBlob) {
  // Written by hand because writeManifest only produces the "sha256:" spelling.
  writeFile(manifestPath("registry.tarnik.com/library/dash/latest"),
            R"({"layers":[{"digest":"sha256-)" + kHexB + R"("}]})");
  writeManifest("registry.tarnik.com/library/colon/latest", kHexA, {kHexB});
  writeBlob(kHexB);
  auto colon = ParseNamedManifest(name("colon"));
  ASSERT_TRUE(colon);
  ASSERT_TRUE(colon->Remove());
  // The colon manifest is gone by now, so only the one with the dash spelling can still protect B.
  ASSERT_TRUE(colon->RemoveLayers());
  EXPECT_TRUE(platform::fileExists(blobPath(kHexB)));
  // Layer::Remove has to apply the same rule, even though this layer spells the digest differently
  // from the manifest that uses it.
  ASSERT_TRUE((Layer{"m", "sha256:" + kHexB}.Remove()));
  EXPECT_TRUE(platform::fileExists(blobPath(kHexB)));
}

TEST_F(Store, PruneDirectory) {
  const std::string root = tmp.path() + "/tree";
  // The branches a/b/c and d hold no files and must go entirely, while e/f has to stay because of
  // one file at its end.
  fs::create_directories(root + "/a/b/c");
  fs::create_directories(root + "/d");
  fs::create_directories(root + "/e/f");
  writeFile(root + "/e/f/keep", "x");
  fs::create_directories(tmp.path() + "/target");
  // The link points to an empty folder, so a prune that followed links would find something to
  // remove there.
  fs::create_symlink(tmp.path() + "/target", root + "/link");

  ASSERT_TRUE(PruneDirectory(root));
  EXPECT_FALSE(fs::exists(root + "/a"));
  EXPECT_FALSE(fs::exists(root + "/d"));
  EXPECT_TRUE(platform::fileExists(root + "/e/f/keep"));
  EXPECT_TRUE(fs::is_symlink(root + "/link"));  // a link is left alone, and so is its target
  EXPECT_TRUE(fs::exists(tmp.path() + "/target"));

  // With the file and the link gone nothing holds the tree any more, so e, f and the root itself
  // are removed.
  fs::remove(root + "/e/f/keep");
  fs::remove(root + "/link");
  ASSERT_TRUE(PruneDirectory(root));
  EXPECT_FALSE(fs::exists(root));

  auto missing = PruneDirectory(root);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(base::ErrorKind::NotFound));
  writeFile(tmp.path() + "/plain", "x");
  // A path that is a plain file succeeds and changes nothing; only a path that does not exist is
  // an error.
  EXPECT_TRUE(PruneDirectory(tmp.path() + "/plain"));
  EXPECT_TRUE(platform::fileExists(tmp.path() + "/plain"));
}

TEST_F(Store, OpenReadsAndSeeksABlob) {
  writeBlob(kHexA, "hello, blob");
  auto empty = Layer{}.Open();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "opening layer with empty digest");
  auto missing = Layer{"m", "sha256:" + kHexB}.Open();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(base::ErrorKind::NotFound));
  EXPECT_TRUE((Layer{"m", "sha1:x"}.Open().error().is(ErrInvalidDigestFormat())));

  auto r = Layer{"m", "sha256:" + kHexA}.Open();
  ASSERT_TRUE(r);
  // The first star unwraps the Result, the second the unique_ptr, which stays in r and keeps the
  // blob open.
  auto& blob = **r;
  char buf[64];
  auto n = blob.read(buf, 5);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "hello");
  // "hello, blob" is 11 bytes long, so four back from the end is offset 7, where "blob" starts.
  EXPECT_EQ(*blob.seek(-4, BlobReader::Whence::End), 7);
  n = blob.read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, *n), "blob");
  // The end of the blob is a successful read of 0 bytes, unlike the read after close() below,
  // which is an error.
  EXPECT_EQ(*blob.read(buf, sizeof buf), 0u);
  EXPECT_EQ(*blob.seek(0), 0);
  EXPECT_TRUE(blob.close());
  EXPECT_FALSE(blob.read(buf, 1));
}

TEST_F(Store, ReadConfigJSON) {
  writeBlob(kHexB, R"({"temperature":0.5})");
  writeBlob(kHexC, R"({"wrong":true})");
  writeBlob(kHexD, "{broken");
  Manifest m;
  // The config has the wanted type and name but is not searched. It points to C, as do the layer
  // of another type and the later duplicate, so picking any of them would give {"wrong":true}
  // instead of the temperature.
  m.Config = {std::string(kJSONConfigMediaType), "sha256:" + kHexC, 1, "", "params.json"};
  m.Layers = {
      {"application/vnd.tarnik.image.model", "sha256:" + kHexC, 1, "", "params.json"},
      {std::string(kJSONConfigMediaType), "sha256:" + kHexB, 1, "", "params.json"},
      {std::string(kJSONConfigMediaType), "sha256:" + kHexC, 1, "", "params.json"},
      {std::string(kJSONConfigMediaType), "sha256:" + kHexD, 1, "", "broken.json"},
  };
  nlohmann::json v;
  ASSERT_TRUE(m.ReadConfigJSON("params.json", v));
  EXPECT_EQ(v, nlohmann::json::parse(R"({"temperature":0.5})"));

  // The layer is found by name here, but its blob is not valid JSON, so the call still fails.
  EXPECT_FALSE(m.ReadConfigJSON("broken.json", v));
  // The backslash and the quotes in the path must come out escaped in the message.
  auto none = m.ReadConfigJSON("dir\\other \"x\".json", v);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), R"(config "dir\\other \"x\".json" not found in manifest)");
}

TEST(ManifestJSON, WritesFieldsInOrderAndOmitsEmptyOrigins) {
  Manifest m;
  m.SchemaVersion = 2;
  m.MediaType = "mt";
  m.Config = {"cfg", "sha256:" + kHexA, 3};
  // The first layer has an origin but no name, the second the reverse, so each optional key is
  // seen both written and left out. "pulling" is a status, which must not reach the text.
  m.Layers = {{"l1", "sha256:" + kHexB, 4, "/from", "", "pulling"}, {"l2", "sha256:" + kHexC, 5, "", "p.json"}};
  // Compared as text, so key order and the absence of spaces matter as well as the values.
  const std::string want = R"({"schemaVersion":2,"mediaType":"mt","config":{"mediaType":"cfg","digest":"sha256:)" +
                           kHexA + R"(","size":3},"layers":[{"mediaType":"l1","digest":"sha256:)" + kHexB +
                           R"(","size":4,"from":"/from"},{"mediaType":"l2","digest":"sha256:)" + kHexC +
                           R"(","size":5,"name":"p.json"}]})";
  EXPECT_EQ(MarshalManifest(m), want);
  auto back = UnmarshalManifest(want);
  ASSERT_TRUE(back);
  EXPECT_EQ(MarshalManifest(*back), want);
  EXPECT_EQ(back->Layers[0].Status, "");
}

}  // namespace
}  // namespace velunor::manifest
