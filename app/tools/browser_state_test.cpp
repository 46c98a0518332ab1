/*
 * Pins the stored JSON of the browser state byte for byte and checks that it can be read back. One
 * sample state serves both the writing test and the round trip. The remaining tests feed
 * hand-written JSON to `parseBrowserState`, first with gaps it must accept and then with faults it
 * must refuse.
 */
#include "app/tools/browser_state.hpp"

#include <gtest/gtest.h>

namespace velunor::tools {
namespace {

// Gathers the cases where the output could easily drift: angle brackets in a title, link ids 2 and
// 10, a fraction of a second with a one-hour offset, a page displayed twice, and a second page
// with no links and a single empty line.
BrowserStateData sample() {
  Page p;
  p.URL = "https://a.example/x";
  p.Title = "A <b>";
  // The literals are split after some escapes because a hex escape takes in every hex digit that
  // follows; the "0" or "b" would otherwise become part of it.
  p.Text = "URL: https://a.example/x\n\xe3\x80\x90" "0\xe2\x80\xa0one\xe2\x80\xa0" "b.example\xe3\x80\x91";
  p.Lines = {"URL: https://a.example/x", "\xe3\x80\x90" "0\xe2\x80\xa0one\xe2\x80\xa0" "b.example\xe3\x80\x91"};
  p.Links = {{2, "https://b.example/2"}, {10, "https://b.example/10"}};
  p.FetchedAt = base::Time::fromUnix(1700000000, 500000000, 3600);
  BrowserStateData d;
  d.PageStack = {"search_results_q", "https://a.example/x", "https://a.example/x"};
  d.ViewTokens = 1024;
  d.URLToPage["https://a.example/x"] = p;
  Page s;
  s.URL = "search_results_q";
  s.Lines = {""};
  s.FetchedAt = base::Time::fromUnix(1700000000, 0, 0);
  d.URLToPage["search_results_q"] = s;
  return d;
}

// The Unix time 1700000000 is 22:13:20 UTC, so the page with the 3600 second offset shows
// 23:13:20.5+01:00. Link "10" comes before "2" because the ids are sorted as text.
TEST(BrowserState, WritesTheStoredShape) {
  EXPECT_EQ(writeBrowserState(sample()),
            R"({"page_stack":["search_results_q","https://a.example/x","https://a.example/x"],"view_tokens":1024,)"
            R"("url_to_page":{"https://a.example/x":{"url":"https://a.example/x","title":"A \u003cb\u003e",)"
            R"("text":"URL: https://a.example/x\n【0†one†b.example】","lines":["URL: https://a.example/x",)"
            R"("【0†one†b.example】"],"links":{"10":"https://b.example/10","2":"https://b.example/2"},)"
            R"("fetched_at":"2023-11-14T23:13:20.5+01:00"},"search_results_q":{"url":"search_results_q",)"
            R"("title":"","text":"","lines":[""],"fetched_at":"2023-11-14T22:13:20Z"}}})");
  EXPECT_EQ(writeBrowserState({}), R"({"page_stack":[],"view_tokens":0,"url_to_page":{}})");
}

TEST(BrowserState, ReadsBackWhatItWrote) {
  auto back = parseBrowserState(writeBrowserState(sample()));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, sample());
  // Checked by itself so that the offset is covered whatever `base::Time` compares in its
  // equality.
  EXPECT_EQ(back->URLToPage.at("https://a.example/x")->FetchedAt.offset, 3600);
}

TEST(BrowserState, NullsAndMissingKeysReadAsEmpty) {
  auto d = parseBrowserState(R"({"page_stack":null,"url_to_page":{"k":null,"p":{"Title":"t"}}})");
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_TRUE(d->PageStack.empty());
  EXPECT_EQ(d->ViewTokens, 0);
  EXPECT_FALSE(d->URLToPage.at("k").has_value());
  // The input spells the key "Title", so this also shows that the lookup accepts a different
  // letter case.
  EXPECT_EQ(d->URLToPage.at("p")->Title, "t");
  EXPECT_TRUE(d->URLToPage.at("p")->FetchedAt.isZero());
  // A null page is written back as null, so a damaged state stays as it was.
  EXPECT_EQ(writeBrowserState(*d),
            R"({"page_stack":[],"view_tokens":0,"url_to_page":{"k":null,"p":{"url":"","title":"t","text":"",)"
            R"("lines":[],"fetched_at":"0001-01-01T00:00:00Z"}}})");
}

TEST(BrowserState, RefusesMalformedStates) {
  struct Case {
    const char* text;
    // Null means that the read must fail but its wording is not fixed here.
    const char* error;
  } cases[] = {
      {"[1]", "parse browser state: cannot read BrowserStateData: expected object, got array"},
      {R"({"page_stack":[1]})", R"(parse browser state: cannot read "page_stack" of BrowserStateData: expected array of strings, got array)"},
      {R"({"view_tokens":1.5})", R"(parse browser state: cannot read "view_tokens" of BrowserStateData: expected integer, got number)"},
      {R"({"url_to_page":{"u":{"links":{"x":"t"}}}})", R"(parse browser state: read page "u": cannot read "links" of Page: link id "x" is not an integer)"},
      {R"({"url_to_page":{"u":{"fetched_at":"yesterday"}}})", nullptr},
      {R"({"page_stack":)", nullptr},
  };
  for (const auto& c : cases) {
    auto d = parseBrowserState(c.text);
    // An assertion, because asking for the error of a successful result would make no sense.
    ASSERT_FALSE(d.has_value()) << c.text;
    if (c.error) {
      EXPECT_EQ(d.error().message(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace velunor::tools
