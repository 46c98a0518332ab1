/*
 * Pins down how names are split, completed, checked, printed and compared, largely through tables
 * of input and expected result. The parsing tests look at the fields themselves, and the later
 * ones use ParseName or ParseNameBare to make their names, so a parsing fault can show up in them
 * too. Start with the first failing parsing test in that case.
 */
#include "types/model/name.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace velunor::model {
namespace {

// Taken from the header, so the expected host follows the build setting. The mixed-case host in
// DisplayShortest is written out by hand and has to be changed along with that setting.
const std::string kHost(kDefaultRegistryHost);
const std::string M(kMissingPart);

// One input with the name expected after the defaults are filled in, and whether that name passes
// validation.
struct ParseCase {
  std::string input;
  Name want;  // after ParseName
  bool valid;
};

// The ports show that a colon before the last "/" is no tag. "a/b/c/d" is cut from the right,
// which leaves "a/b" as a host that the "/" makes invalid. "llama3:8b:q4" is cut at its last
// colon, so the first one stays in the model and spoils it. An empty input has no separator, so
// its model is empty and not the marker.
TEST(ParseName, DefaultsMarkersAndParts) {
  const ParseCase cases[] = {
      {"mistral.v2", {kHost, "library", "mistral.v2", "latest", "https"}, true},
      {"llama3:8b", {kHost, "library", "llama3", "8b", "https"}, true},
      {"team/llama3", {kHost, "team", "llama3", "latest", "https"}, true},
      {"reg.example:5000/team/llama3", {"reg.example:5000", "team", "llama3", "latest", "https"}, true},
      {"reg.example:5000/team/llama3:q4", {"reg.example:5000", "team", "llama3", "q4", "https"}, true},
      {"http://reg.example/team/llama3:q4", {"reg.example", "team", "llama3", "q4", "http"}, true},
      {"a/b/c/d", {"a/b", "c", "d", "latest", "https"}, false},
      // A separator with nothing on one side marks the part as missing instead of defaulting it.
      {"llama3:", {kHost, "library", "llama3", M, "https"}, false},
      {":8b", {kHost, "library", M, "8b", "https"}, false},
      {"/llama3", {kHost, M, "llama3", "latest", "https"}, false},
      {"reg.example//llama3", {"reg.example", M, "llama3", "latest", "https"}, false},
      {"team/", {kHost, "team", M, "latest", "https"}, false},
      {"https:///team/llama3", {M, "team", "llama3", "latest", "https"}, false},
      {"", {kHost, "library", "", "latest", "https"}, false},
      {"team.x/llama3", {kHost, "team.x", "llama3", "latest", "https"}, false},
      {"llama3:8b:q4", {kHost, "library", "llama3:8b", "q4", "https"}, false},
  };
  for (const auto& c : cases) {
    // Adds the input to the message of a failing check; the fields are compared one by one so that
    // the message also tells which part is wrong.
    SCOPED_TRACE(c.input);
    Name n = ParseName(c.input);
    EXPECT_EQ(n.Host, c.want.Host);
    EXPECT_EQ(n.Namespace, c.want.Namespace);
    EXPECT_EQ(n.Model, c.want.Model);
    EXPECT_EQ(n.Tag, c.want.Tag);
    EXPECT_EQ(n.ProtocolScheme, c.want.ProtocolScheme);
    EXPECT_EQ(n.IsValid(), c.valid);
    EXPECT_EQ(n.IsFullyQualified(), c.valid);
  }
}

// Whole names are compared here, so a default slipping into any field, the scheme included, fails
// the test. The last name has no host and so cannot be fully qualified.
TEST(ParseName, BareFillsNothing) {
  EXPECT_EQ(ParseNameBare("llama3"), (Name{"", "", "llama3", "", ""}));
  EXPECT_EQ(ParseNameBare("team/llama3:q4"), (Name{"", "team", "llama3", "q4", ""}));
  EXPECT_EQ(ParseNameBare("h:1/team/m"), (Name{"h:1", "team", "m", "", ""}));
  EXPECT_FALSE(ParseNameBare("team/llama3:q4").IsFullyQualified());
}

TEST(Name, PartRules) {
  // Starts from a valid name and replaces one field through a member pointer, so the answer
  // depends on that field alone.
  auto with = [](auto field, std::string value) {
    Name n{kHost, "library", "model", "latest", ""};
    n.*field = std::move(value);
    return n.IsFullyQualified();
  };
  struct Case {
    std::string Name::*field;
    std::string value;
    bool valid;
  };
  // The lengths are tried at the limit and one above it: 350 and 351 for the host, 80 and 81 for
  // namespace and model. "\xc3\xa8" is one accented letter in UTF-8; it is tried inside a model
  // and as its start because the first byte has a check of its own. Dot and colon are good in a
  // host but not in a namespace.
  const Case cases[] = {
      {&Name::Host, std::string(350, 'h'), true},
      {&Name::Host, std::string(351, 'h'), false},
      {&Name::Host, "_reg-1.example:5000", true},
      {&Name::Host, "-reg", false},
      {&Name::Host, "reg/x", false},
      {&Name::Host, "", false},
      {&Name::Namespace, std::string(80, 'n'), true},
      {&Name::Namespace, std::string(81, 'n'), false},
      {&Name::Namespace, "my_team-2", true},
      {&Name::Namespace, "my.team", false},
      {&Name::Namespace, "my:team", false},
      {&Name::Model, std::string(80, 'm'), true},
      {&Name::Model, std::string(81, 'm'), false},
      {&Name::Model, "_m-1.5", true},
      {&Name::Model, "-model", false},
      {&Name::Model, ".model", false},
      {&Name::Model, "mod\xc3\xa8l", false},
      {&Name::Model, "\xc3\xa8", false},
      {&Name::Model, "mo del", false},
      {&Name::Model, M, false},
      {&Name::Tag, "q4_K-M.1", true},
      {&Name::Tag, "a:b", false},
      {&Name::Tag, std::string(81, 't'), false},
      {&Name::Tag, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with(c.field, c.value), c.valid) << c.value;
  }
  // The scheme takes no part.
  EXPECT_TRUE((Name{kHost, "library", "m", "t", "!!"}).IsValid());
}

// String leaves out the scheme, and also the separators of empty parts, so a bare "m" stays "m".
// DisplayNamespaceModel writes its "/" regardless, which gives "/m" for a name without a
// namespace.
TEST(Name, Text) {
  EXPECT_EQ(ParseName("llama3").String(), kHost + "/library/llama3:latest");
  EXPECT_EQ(ParseName("http://h:1/team/m:q").String(), "h:1/team/m:q");
  EXPECT_EQ(ParseNameBare("team/m").String(), "team/m");
  EXPECT_EQ(ParseNameBare("m").String(), "m");
  EXPECT_EQ(ParseName("team/m").LogValue(), ParseName("team/m").String());
  EXPECT_EQ(ParseNameBare("m").DisplayNamespaceModel(), "/m");
  EXPECT_EQ(ParseName("m").DisplayNamespaceModel(), "library/m");
}

// "library" is dropped with the default host but kept with another one. The last name is built by
// hand because ParseName would fill in the tag; it shows that the colon is written even when the
// tag is empty.
TEST(Name, DisplayShortest) {
  const std::pair<Name, std::string> cases[] = {
      {ParseName("llama3"), "llama3:latest"},
      {ParseName("llama3:8b"), "llama3:8b"},
      {ParseName("team/llama3:8b"), "team/llama3:8b"},
      {ParseName("reg.example/team/llama3:8b"), "reg.example/team/llama3:8b"},
      {ParseName("reg.example/library/llama3"), "reg.example/library/llama3:latest"},
      {ParseName("REGISTRY.Tarnik.COM/Library/llama3:8b"), "llama3:8b"},
      {Name{kHost, "library", "m", "", ""}, "m:"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(n.DisplayShortest(), want);
}

// The names cover the defaults, a host with a port and parts that start with "_". String() is
// compared instead of the whole name, because the path does not carry the scheme and it comes back
// empty.
TEST(Name, FilepathRoundTrip) {
  for (const char* s : {"llama3", "reg.example:5000/team/llama3:q4_K", "_a/_b/_c"}) {
    Name n = ParseName(s);
    ASSERT_TRUE(n.IsFullyQualified()) << s;
    std::string p = n.Filepath();
    Name back = ParseNameFromFilepath(p);
    EXPECT_EQ(back.String(), n.String());
    EXPECT_EQ(back.ProtocolScheme, "");
  }
  EXPECT_EQ(ParseName("llama3").Filepath(), kHost + "/library/llama3/latest");
}

// The colon with nothing after it puts the marker into the tag, which makes the name invalid. The
// test fails if no exception comes or if its text differs.
TEST(Name, FilepathOfInvalidNameThrows) {
  try {
    (void)ParseName("llama3:").Filepath();
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "illegal attempt to get filepath of invalid name");
  }
}

// Some paths have the wrong number of pieces, such as three or five. Others have four with a bad
// one among them, like the dot in "lib.rary" or the colon in "la:test". Backslashes do not
// separate, so that path is a single piece. The result must equal an empty Name, so no part may be
// left half filled.
TEST(Name, ParseFromFilepathRejects) {
  for (const char* p : {"", "h/library/m", "h/library/m/latest/x", "h/library/m/", "/library/m/latest",
                        "h/lib.rary/m/latest", "h/library/m/la:test", "h\\library\\m\\latest", "h//m/latest"}) {
    EXPECT_EQ(ParseNameFromFilepath(p), Name{}) << p;
  }
}

// a and b differ in letter case and in scheme ("http" against the default "https"), so they are
// equal here but not under ==. The last line shows that folding goes beyond ASCII and that
// EqualFold also takes names that would not pass validation.
TEST(Name, EqualFoldIgnoresCaseAndScheme) {
  Name a = ParseName("http://Reg.Example/Team/Llama3:Q4");
  Name b = ParseName("reg.example/team/llama3:q4");
  EXPECT_TRUE(a.EqualFold(b));
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a.EqualFold(ParseName("reg.example/team/llama3:q5")));
  EXPECT_FALSE(a.EqualFold(ParseName("reg.example/other/llama3:q4")));
  EXPECT_TRUE(ParseName("ÄBC").EqualFold(ParseName("äbc")));
}

// The port stays inside Host and is not split off, and a name without a scheme gets "https" from
// the defaults.
TEST(Name, BaseURL) {
  envconfig::URL u = ParseName("http://reg.example:5000/team/m").BaseURL();
  EXPECT_EQ(u.Scheme, "http");
  EXPECT_EQ(u.Host, "reg.example:5000");
  EXPECT_EQ(u.String(), "http://reg.example:5000");
  EXPECT_EQ(ParseName("m").BaseURL().String(), "https://" + kHost);
}

// The first name's namespace wins over "ns", and its model stays empty although the second name
// has one.
TEST(Name, MergeKeepsModel) {
  Name m = Merge(Name{"", "team", "", "", ""}, Name{"h", "ns", "other", "t", "s"});
  EXPECT_EQ(m, (Name{"h", "team", "", "t", "s"}));
}

// is() goes by the link to the sentinel and not by the text: it still holds after a further wrap,
// while a new error with the very same text does not match.
TEST(Name, UnqualifiedWrapsSentinel) {
  base::Error e = Unqualified(ParseNameBare("team/m"));
  EXPECT_EQ(e.message(), "unqualified name: team/m");
  EXPECT_TRUE(e.is(ErrUnqualifiedName()));
  EXPECT_TRUE(e.wrap("open manifest").is(ErrUnqualifiedName()));
  EXPECT_FALSE(base::Error("unqualified name").is(ErrUnqualifiedName()));
  EXPECT_EQ(ErrUnqualifiedName().message(), "unqualified name");
}

}  // namespace
}  // namespace velunor::model
