/*
 * Checks the text helpers directly, then drives the tools by name through a registry against a
 * fake hosted service. The expected windows are written out in full, so a change in wrapping,
 * numbering or header format shows up as a text difference. The fixture keeps the pointer to the
 * state that its tools share, which lets a test inspect the stack and map, or replace the data,
 * between calls. Calls within a test build on each other: each successful one pushes a page, so
 * the expected cursors depend on their order.
 */
#include "app/tools/text_browser.hpp"

#include <gtest/gtest.h>

#include "app/store/test_support.hpp"
#include "app/tools/fake_hosted_service.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::tools {
namespace {

using Lines = std::vector<std::string>;

// ---- page text ----

TEST(TextBrowserText, WrapsAtEightyBytes) {
  // These sit on either side of the limit: 80 bytes must stay on one line, while an 85-byte word
  // gets a line of its own without being cut.
  std::string eighty(80, 'x');
  std::string longWord(85, 'y');
  struct Case {
    std::string text;
    int width;
    Lines want;
  } cases[] = {
      {"", 80, {""}},
      {"a\n", 80, {"a", ""}},
      {"a\n\nb", 0, {"a", "", "b"}},
      {eighty, 80, {eighty}},
      {"  keep   spacing  ", 80, {"  keep   spacing  "}},
      {"one two three", 7, {"one two", "three"}},
      {"aa  bb\t\tcc", 5, {"aa bb", "cc"}},  // a wrapped piece loses its spacing
      {"a " + longWord + " b", 80, {"a", longWord, "b"}},
      {std::string(81, ' '), 80, {std::string(81, ' ')}},
      // A marker character counts its three bytes: "\u3010x" is 4 bytes, so two fit in 9, not three.
      {"\u3010x \u3010x \u3010x", 9, {"\u3010x \u3010x", "\u3010x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapLines(c.text, c.width), c.want) << base::quote(c.text);
}

TEST(TextBrowserText, MarkdownLinksBecomeNumberedMarkers) {
  auto linked = processMarkdownLinks(
      "See [ One ]( https://www.a.example/x ) and [Two](/docs/two.md), not [three]\n  (https://c.example/).\n"
      "[Four](http://WWW.d.example:8080/y)");
  EXPECT_EQ(linked.text,
            "See \u30100\u2020One\u2020a.example\u3011 and \u30101\u2020Two\u2020/docs/two.md\u3011, not [three] "
            "(https://c.example/).\n\u30102\u2020Four\u2020WWW.d.example:8080\u3011");
  EXPECT_EQ(linked.links, (std::map<int64_t, std::string>{
                              {0, "https://www.a.example/x"}, {1, "/docs/two.md"}, {2, "http://WWW.d.example:8080/y"}}));
  EXPECT_TRUE(processMarkdownLinks("no links [here] (x)").links.empty());
}

TEST(TextBrowserText, LinkHosts) {
  // The prefix must include its dot, so "wwwa.example" is left alone. A port is kept, and targets
  // without a scheme or host come back unchanged.
  std::pair<const char*, const char*> cases[] = {
      {"https://www.a.example/x", "a.example"}, {"https://wwwa.example/", "wwwa.example"},
      {"http://h.example:81/p", "h.example:81"}, {"www.a.example/x", "www.a.example/x"},
      {"mailto:me@x.example", "mailto:me@x.example"}, {"http://[bad", "http://[bad"},
  };
  for (auto [target, want] : cases) EXPECT_EQ(linkHost(target), want) << target;
}

TEST(TextBrowserText, FindIsPlainCaseInsensitiveTextWithFourLineSnippets) {
  Page p;
  p.Title = "T";
  p.Lines = {"x one", "X two", "y", "y", "x \xc3\x89T\xc3\x89", "abc", "y"};
  Page found = buildFindResultsPage("x", p);
  EXPECT_EQ(found.URL, "find_results_x");
  EXPECT_EQ(found.Title, "Find results for text: `x` in `T`");
  // Line 1 matches too, but lies inside the first snippet.
  EXPECT_EQ(found.Text, "\u30100\u2020match at L0\u3011\nx one\nX two\ny\ny\n\n\u30101\u2020match at L4\u3011\nx "
                        "\xc3\x89T\xc3\x89\nabc\ny");
  EXPECT_TRUE(found.Links.empty());
  EXPECT_EQ(buildFindResultsPage("\xc3\xa9t\xc3\xa9", p).Lines,
            (Lines{"\u30100\u2020match at L4\u3011", "x \xc3\x89T\xc3\x89", "abc", "y"}));
  // As a regular expression this pattern would match the line "abc"; as plain text it finds
  // nothing.
  EXPECT_EQ(buildFindResultsPage("a.c", p).Text, "No `find` results for pattern: `a.c`");

  // An empty pattern matches every line: an entry every four lines, at most fifty.
  Page big;
  // 300 lines could give 75 entries of four lines, so the limit of 50 decides; the last entry
  // starts at 49 * 4 = 196.
  big.Lines.assign(300, "line");
  Page every = buildFindResultsPage("", big);
  EXPECT_EQ(base::split(every.Text, "\n\n").size(), 50u);
  EXPECT_TRUE(base::contains(every.Text, "\u30101\u2020match at L4\u3011\n"));
  EXPECT_TRUE(base::endsWith(every.Text, "\u301049\u2020match at L196\u3011\nline\nline\nline\nline"));
}

// ---- the tools against the fake service ----

class TextBrowser : public testing::HostedServiceTest {
 protected:
  // The base fixture is set up first, then the tools are registered over `state`. GoogleTest
  // builds a new fixture object for each test, so stack and map start empty.
  void SetUp() override {
    HostedServiceTest::SetUp();
    registerBrowserTools(registry, state);
  }
  base::Result<ToolResult> call(std::string_view tool, const OJson& args) {
    return registry.Execute(base::Context::background(), tool, args);
  }
  // The window text of a call that must succeed; its result value must be the whole state.
  std::string window(std::string_view tool, const OJson& args) {
    auto r = call(tool, args);
    EXPECT_TRUE(r.has_value()) << tool << " " << args << ": " << (r ? "" : r.error().message());
    // The failure is already recorded; returning an empty text lets the test go on without reading
    // a missing result.
    if (!r) return {};
    EXPECT_EQ(r->result, state->Data.toJson());
    return r->summary;
  }
  std::string error(std::string_view tool, const OJson& args) {
    auto r = call(tool, args);
    EXPECT_FALSE(r.has_value()) << tool << " " << args;
    return r ? std::string() : r.error().message();
  }
  size_t stackSize() const { return state->Data.PageStack.size(); }
  // A temporary tool over the same state gives access to the public State(), which copies the data
  // under the lock.
  BrowserStateData State() const { return BrowserFind(state).State(); }

  std::shared_ptr<BrowserState> state = NewBrowserState();
  Registry registry;
};

TEST_F(TextBrowser, SearchWithoutHitsShowsTheEmptyResultsPage) {
  // The heading text ends in two newlines, which makes five lines even without hits. The header
  // counts them by index, hence 4 as the last.
  EXPECT_EQ(window("browser.search", {{"query", "nothing"}}),
            "[0] nothing(search_results_nothing)\n"
            "**viewing lines [0 - 4] of 4**\n\n"
            "L0:\nL1: \nL2: URL: \nL3: # Search Results\nL4: \nL5: \n");
  EXPECT_EQ(state->Data.PageStack, Lines{"search_results_nothing"});
  const Page& page = *state->Data.URLToPage.at("search_results_nothing");
  EXPECT_EQ(page.Title, "nothing");
  EXPECT_EQ(page.FetchedAt, now);
  EXPECT_TRUE(page.Links.empty());
}

TEST_F(TextBrowser, ResultsLinksHitPagesAndFetchedPages) {
  // The wrap counts bytes, three for each marker character: the first hit's line reaches 78 bytes
  // at "See", and " [the" would make 83. The link in the excerpt stays Markdown.
  EXPECT_EQ(window("browser.search", {{"query", "velunor"}}),
            "[0] velunor(search_results_velunor)\n"
            "**viewing lines [0 - 9] of 9**\n\n"
            "L0:\nL1: \nL2: URL: \nL3: # Search Results\nL4: \n"
            "L5: * \u30100\u2020Velunor AI\u2020velunor.example\u3011Velunor AI is a desktop assistant. See\n"
            "L6: [the guide](https://docs.velunor.example/guide) for setup.\n"
            "L7: * \u30101\u2020Velunor in the encyclopedia\u2020wiki.example\u3011Velunor is a chat program\n"
            "L8: for local and remote language models.\n"
            "L9: * \u30102\u2020No excerpt\u2020empty.example\u3011\n"
            "L10: \n");
  EXPECT_EQ(service->seen().back().body, R"({"query":"velunor","max_results":5})");
  // One hit page per hit, stored but not pushed; a hit without text keeps its number as its link.
  EXPECT_EQ(stackSize(), 1u);
  EXPECT_EQ(state->Data.URLToPage.at("https://empty.example/")->Lines,
            (Lines{"\u30103\u2020No excerpt\u3011", "URL: https://empty.example/", "", "", ""}));
  EXPECT_EQ(state->Data.URLToPage.at("https://empty.example/")->Links,
            (std::map<int64_t, std::string>{{3, "https://empty.example/"}}));

  // A numbered link of the results page opens the stored hit page without a fetch.
  EXPECT_EQ(window("browser.open", {{"id", 0}}),
            "[1] Velunor AI(https://www.velunor.example/)\n"
            "**viewing lines [0 - 2] of 2**\n\n"
            "L0:\nL1: URL: https://www.velunor.example/\n"
            "L2: Velunor AI is a desktop assistant. See \u30100\u2020the\n"
            "L3: guide\u2020docs.velunor.example\u3011 for setup.\n");
  EXPECT_EQ(service->count("/api/web_fetch"), 0u);

  // Its link is fetched; a link split over two lines stays text.
  EXPECT_EQ(window("browser.open", {{"id", 0.9}}),
            "[2] Guide(https://docs.velunor.example/guide)\n"
            "**viewing lines [0 - 4] of 4**\n\n"
            "L0:\nL1: URL: https://docs.velunor.example/guide\nL2: Install the program.\n"
            "L3: Read \u30100\u2020the FAQ\u2020velunor.example\u3011 or \u30101\u2020local notes\u2020/notes/a.md\u3011.\n"
            "L4: Ask in [the forum] (https://forum.example/x).\nL5: Done.\n");
  // The number 0.9 was truncated to 0 and resolved on the hit page, which the previous call had
  // made the current one.
  EXPECT_EQ(service->count("/api/web_fetch"), 1u);
  EXPECT_EQ(service->seen().back().body, R"({"url":"https://docs.velunor.example/guide"})");
  EXPECT_EQ(state->Data.URLToPage.at("https://docs.velunor.example/guide")->Links,
            (std::map<int64_t, std::string>{{0, "https://www.velunor.example/faq"}, {1, "/notes/a.md"}}));

  // The same URL again is never fetched again; scrolling pushes the page once more.
  EXPECT_TRUE(base::startsWith(window("browser.open", {{"id", "https://docs.velunor.example/guide"}}), "[3] Guide("));
  // Without an id the current page is shown again. `loc` is a zero-based index, so 3 starts at the
  // fourth line.
  EXPECT_EQ(window("browser.open", {{"loc", 3}}),
            "[4] Guide(https://docs.velunor.example/guide)\n"
            "**viewing lines [3 - 4] of 4**\n\n"
            "L3: Ask in [the forum] (https://forum.example/x).\nL4: Done.\n");
  EXPECT_EQ(window("browser.open", {{"cursor", 1}, {"loc", 2}, {"num_lines", 1}}),
            "[5] Velunor AI(https://www.velunor.example/)\n"
            "**viewing lines [2 - 2] of 2**\n\n"
            "L2: guide\u2020docs.velunor.example\u3011 for setup.\n");
  EXPECT_EQ(service->count("/api/web_fetch"), 1u);

  // The cursor is left out, so the search runs on the page shown last. Its match at index 1 lies
  // inside a link marker, and just two lines remain for the snippet.
  EXPECT_EQ(window("browser.find", {{"pattern", "THE"}}),
            "[6] Find results for text: `THE` in `Velunor AI`(find_results_THE)\n"
            "**viewing lines [0 - 2] of 2**\n\n"
            "L0:\nL1: \u30100\u2020match at L1\u3011\n"
            "L2: Velunor AI is a desktop assistant. See \u30100\u2020the\n"
            "L3: guide\u2020docs.velunor.example\u3011 for setup.\n");
  EXPECT_EQ(window("browser.find", {{"pattern", "nowhere"}, {"cursor", 2}}),
            "[7] Find results for text: `nowhere` in `Guide`(find_results_nowhere)\n"
            "**viewing lines [0 - 0] of 0**\n\n"
            "L0:\nL1: No `find` results for pattern: `nowhere`\n");
  // The eight successful calls left eight keys, repeats included; the hit pages that were stored
  // but not opened do not appear.
  EXPECT_EQ(state->Data.PageStack,
            (Lines{"search_results_velunor", "https://www.velunor.example/", "https://docs.velunor.example/guide",
                   "https://docs.velunor.example/guide", "https://docs.velunor.example/guide",
                   "https://www.velunor.example/", "find_results_THE", "find_results_nowhere"}));
}

TEST_F(TextBrowser, CursorAndArgumentRules) {
  // These run on an empty stack and must leave it empty, since arguments are checked before
  // anything is pushed. An explicit cursor of 0 is out of range here, while a missing one leads to
  // the "no current page" errors.
  struct Case {
    const char* tool;
    OJson args;
    std::string error;
  } empty[] = {
      {"browser.open", OJson::object(), "no current page to display"},
      {"browser.open", {{"id", 1}}, "no current page to resolve link from"},
      {"browser.open", {{"cursor", 0}}, "cursor 0 is out of range (pageStack length: 0)"},
      {"browser.find", {{"pattern", "x"}}, "no pages to search in"},
      {"browser.find", {{"pattern", 3}}, "pattern parameter is required"},
      {"browser.search", {{"query", nullptr}}, "query parameter is required"},
  };
  for (const auto& c : empty) EXPECT_EQ(error(c.tool, c.args), c.error) << c.args;
  EXPECT_EQ(stackSize(), 0u);

  // The results page has links 0 to 2 and is the one stack entry, so link 99, link -1 and cursor 1
  // all miss.
  window("browser.search", {{"query", "velunor"}});
  Case one[] = {
      {"browser.open", {{"cursor", 1}}, "cursor 1 is out of range (pageStack length: 1)"},
      {"browser.open", {{"id", 99}}, "invalid link id 99"},
      {"browser.open", {{"id", -1}}, "invalid link id -1"},
      {"browser.find", {{"pattern", "x"}, {"cursor", -5}}, "cursor -5 is out of range [0-0]"},
      {"browser.find", {{"pattern", "x"}, {"cursor", 1}}, "cursor 1 is out of range [0-0]"},
  };
  for (const auto& c : one) EXPECT_EQ(error(c.tool, c.args), c.error) << c.args;
  EXPECT_EQ(stackSize(), 1u);

  // A negative cursor in open means the current page.
  EXPECT_TRUE(base::startsWith(window("browser.open", {{"cursor", -5}, {"loc", 9}}), "[1] velunor("));
  // A window outside the page fails after the page was pushed.
  EXPECT_EQ(error("browser.open", {{"loc", 10}}), "failed to display page: invalid location: 10 (max: 9)");
  EXPECT_EQ(error("browser.open", {{"loc", -1}}), "failed to display page: invalid location: -1 (max: 9)");
  // One search, one good open and the two rejected windows make 4 entries.
  EXPECT_EQ(stackSize(), 4u);
}

TEST_F(TextBrowser, ServiceFailuresLeaveTheStateAlone) {
  service->failWith(500);
  // Each layer puts its own words in front: the tool, then the inner tool with the quoted query,
  // then the service call.
  EXPECT_EQ(error("browser.search", {{"query", "q"}}),
            "search error: web_search failed for \"q\": search API error (status 500)");
  EXPECT_EQ(stackSize(), 0u);
  EXPECT_TRUE(state->Data.URLToPage.empty());

  service->failWith(404);
  EXPECT_EQ(error("browser.open", {{"id", "https://missing.example/"}}),
            "failed to crawl URL https://missing.example/: web_fetch failed for \"https://missing.example/\": fetch API "
            "error (status 404)");
  EXPECT_EQ(stackSize(), 0u);
}

TEST_F(TextBrowser, ResultCountsOfSearchAndInnerSearch) {
  // Out-of-range counts give the default of 5 and are not clamped, so 0 becomes 5 and not 1. 2.5
  // is truncated to 2, and a number given as a string is not accepted.
  std::pair<OJson, int> topn[] = {{0, 5}, {9, 5}, {2.5, 2}, {"3", 5}, {1, 1}};
  for (const auto& [n, sent] : topn) {
    window("browser.search", {{"query", "q"}, {"topn", n}});
    EXPECT_EQ(service->seen().back().body, R"({"query":"q","max_results":)" + std::to_string(sent) + "}") << n;
  }

  BrowserWebSearch inner;
  std::pair<OJson, int> maxResults[] = {{0, 2}, {9, 2}, {nullptr, 2}, {5, 5}};
  for (const auto& [n, sent] : maxResults) {
    // The number 1 is dropped, leaving three requests: "a", "a" and the empty string. The last one
    // is what the body check below sees.
    OJson args = {{"queries", {"a", 1, "a", ""}}};
    if (!n.is_null()) args["max_results"] = n;
    auto r = inner.Execute(base::Context::background(), args);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // Every string is asked for in order; a repeated query keeps one entry.
    EXPECT_EQ(r->Results.size(), 2u);
    EXPECT_EQ(service->seen().back().body, R"({"query":"","max_results":)" + std::to_string(sent) + "}") << n;
  }

  BrowserCrawler crawler;
  // A bare string is not an array, and an array without strings counts as empty, so the two faults
  // have different messages.
  std::pair<OJson, const char*> faults[] = {
      {OJson{{"queries", "a"}}, "queries parameter is required and must be an array of strings"},
      {OJson{{"queries", {1, nullptr}}}, "at least one query is required"},
      {OJson{{"urls", "https://a.example/"}}, "urls parameter is required and must be an array of strings"},
      {OJson{{"urls", OJson::array()}}, "at least one URL is required"},
  };
  for (const auto& [args, want] : faults) {
    std::string got = args.contains("queries") ? inner.Execute(base::Context::background(), args).error().message()
                                               : crawler.Execute(base::Context::background(), args).error().message();
    EXPECT_EQ(got, want) << args;
  }
}

TEST_F(TextBrowser, TheInnerSearchPromptCarriesTodaysLocalDate) {
  // 23:03 UTC on 14 November is already the 15th at +01:00.
  now = base::Time::fromUnix(1700003000, 0, 3600);
  std::string prompt = BrowserWebSearch().Prompt();
  EXPECT_TRUE(base::contains(prompt, "November 15, 2023")) << prompt;
  EXPECT_TRUE(base::contains(prompt, "2024")) << prompt;
}

TEST_F(TextBrowser, ARepeatedSearchReplacesItsPageForEveryCursor) {
  // Both searches store their page under the key "search_results_velunor". The stack then holds
  // that key at cursors 0 and 2, so opening cursor 0 must show the second search's result.
  window("browser.search", {{"query", "velunor"}});
  window("browser.find", {{"pattern", "x"}});
  service->answerWith(R"({"results":[{"title":"New","url":"https://new.example/","content":"fresh"}]})");
  window("browser.search", {{"query", "velunor"}});
  EXPECT_EQ(window("browser.open", {{"cursor", 0}, {"loc", 4}}),
            "[3] velunor(search_results_velunor)\n"
            "**viewing lines [4 - 5] of 5**\n\n"
            "L4: * \u30100\u2020New\u2020new.example\u3011fresh\nL5: \n");
}

TEST_F(TextBrowser, AHitExcerptNeverSplitsACharacter) {
  // The 400-byte cut falls inside the two bytes of "é".
  std::string text = std::string(399, 'a') + "\xc3\xa9tail";
  service->answerWith(base::json::write(OJson{{"results", {{{"title", "T"}, {"url", "https://x.example/"}, {"content", text}}}}}));
  window("browser.search", {{"query", "q"}});
  const Page& page = *state->Data.URLToPage.at("search_results_q");
  // A plain cut at 400 bytes would leave half a character at the end; the excerpt must stop at 399
  // bytes instead.
  EXPECT_TRUE(base::validUtf8(page.Text));
  // The marker and the letters form one word longer than 80 bytes, so the bullet stays alone on
  // its line and the word follows uncut.
  EXPECT_EQ(page.Lines.at(4), "*");
  EXPECT_EQ(page.Lines.at(5), "\u30100\u2020T\u2020x.example\u3011" + std::string(399, 'a'));
  // The hit page keeps the whole text.
  EXPECT_EQ(state->Data.URLToPage.at("https://x.example/")->Text, "URL: https://x.example/\n" + text);
}

TEST_F(TextBrowser, AutomaticWindowFollowsTheViewBudget) {
  // Text is left empty because the window is built from Lines alone.
  Page ten;
  ten.URL = "https://ten.example/";
  ten.Title = "Ten";
  for (int i = 0; i < 10; ++i) ten.Lines.push_back("line " + std::to_string(i));
  BrowserStateData data;
  data.ViewTokens = 5;  // 20 bytes of numbered text: "L0:\n", "L1: line 0\n" and a part of the next line
  data.URLToPage[ten.URL] = ten;
  state->Data = data;

  // From loc 5 the numbered text is 4 + 5 * 11 = 59 bytes; 59 / 4 = 14 exceeds the budget of 5,
  // and the first 20 bytes hold two newlines, so three lines show. From loc 9 it is 15 bytes, 15 /
  // 4 = 3 is within the budget, and the rest of the page shows. A num_lines of 0 acts like a
  // missing one.
  struct Case {
    OJson args;
    std::string lines;
  } cases[] = {
      {{{"id", ten.URL}}, "[0 - 2] of 9**\n\nL0:\nL1: line 0\nL2: line 1\nL3: line 2\n"},
      {{{"loc", 5}}, "[5 - 7] of 9**\n\nL5: line 5\nL6: line 6\nL7: line 7\n"},
      {{{"loc", 5}, {"num_lines", 0}}, "[5 - 7] of 9**\n\nL5: line 5\nL6: line 6\nL7: line 7\n"},
      {{{"loc", 8}, {"num_lines", 100}}, "[8 - 9] of 9**\n\nL8: line 8\nL9: line 9\n"},
      {{{"loc", 9}}, "[9 - 9] of 9**\n\nL9: line 9\n"},
  };
  for (const auto& c : cases) {
    std::string w = window("browser.open", c.args);
    // Skips the 16 bytes of "**viewing lines " and all before them, since the cursor in the header
    // grows with each case.
    EXPECT_EQ(w.substr(w.find("**viewing lines ") + 16), c.lines) << c.args;
  }
  EXPECT_EQ(service->count("/api/web_fetch"), 0u);

  // A budget of 0 still shows one line, as the line count starts from 1.
  state->Data.ViewTokens = 0;
  EXPECT_TRUE(base::endsWith(window("browser.open", {{"loc", 0}}), "[0 - 0] of 9**\n\nL0:\nL1: line 0\n"));
  // The largest budget must show the whole page without overflowing in the budget arithmetic.
  state->Data.ViewTokens = INT64_MAX;
  EXPECT_TRUE(base::endsWith(window("browser.open", {{"loc", 0}}), "[0 - 9] of 9**\n\nL0:\nL1: line 0\nL2: line 1\n"
                                                                   "L3: line 2\nL4: line 3\nL5: line 4\nL6: line 5\n"
                                                                   "L7: line 6\nL8: line 7\nL9: line 8\nL10: line 9\n"));
}

TEST_F(TextBrowser, ADamagedStateReportsMissingPages) {
  // The two entries cover both kinds of damage: a key on the stack with no entry in the map, and
  // an entry whose page is null.
  BrowserStateData data = emptyBrowserStateData();
  data.PageStack = {"gone", "https://plain.example/"};
  data.URLToPage["https://plain.example/"] = std::nullopt;
  state->Data = data;
  EXPECT_EQ(error("browser.open", {{"cursor", 0}}), "page not found for cursor 0: page not found for url gone");
  EXPECT_EQ(error("browser.find", {{"pattern", "x"}, {"cursor", 0}}),
            "page not found for cursor 0: page not found for url gone");
  // The top of the stack is the null page, which browser.open treats like having no page at all,
  // whereas browser.find below reports it as not found.
  EXPECT_EQ(error("browser.open", OJson::object()), "no current page to display");
  EXPECT_EQ(error("browser.open", {{"id", 0}}), "no current page to resolve link from");
  EXPECT_EQ(error("browser.find", {{"pattern", "x"}}), "page not found");
  // A page stored as null is fetched afresh.
  EXPECT_EQ(window("browser.open", {{"id", "https://plain.example/"}}),
            "[2] https://plain.example/(https://plain.example/)\n"
            "**viewing lines [0 - 0] of 0**\n\n"
            "L0:\nL1: No content could be extracted from this page.\n");
  // The fetch brought neither title nor text, so the URL served as the title and a fixed sentence
  // as the text. The failed calls before it pushed nothing, hence cursor 2.
  EXPECT_EQ(service->count("/api/web_fetch"), 1u);
}

TEST_F(TextBrowser, TheStateSurvivesTheChatStore) {
  // Leaves a results page, a hit page and a find page on the stack, so the stored state holds each
  // of these kinds.
  window("browser.search", {{"query", "velunor"}});
  window("browser.open", {{"id", 1}});
  window("browser.find", {{"pattern", "chat"}});

  store::testing::TempDb db;
  store::Chat chat;
  chat.ID = "chat-1";
  chat.Messages.emplace();
  chat.CreatedAt = now;
  ASSERT_TRUE(db->saveChat(chat).has_value());
  std::string stored = writeBrowserState(State());
  ASSERT_TRUE(db->updateChatBrowserState("chat-1", stored).has_value());

  auto back = db->getChatWithOptions("chat-1", false);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  ASSERT_TRUE(back->BrowserState.has_value());
  auto data = parseBrowserState(*back->BrowserState);
  ASSERT_TRUE(data.has_value()) << data.error().message();
  EXPECT_EQ(*data, State());
  // Writing the parsed state again must give the same text, so repeated saving and loading does
  // not alter it.
  EXPECT_EQ(writeBrowserState(*data), stored);

  // A browser seeded from the stored state goes on with the next cursor.
  auto seeded = NewBrowserState(*data);
  // Cursor 1 is the hit page opened before saving, found again in the restored stack; the three
  // restored entries make 3 the next cursor.
  BrowserFind find(seeded);
  auto r = find.Execute(base::Context::background(), {{"pattern", "local"}, {"cursor", 1}});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(base::startsWith(r->summary, "[3] Find results for text: `local` in `Velunor in the encyclopedia`"));
}

}  // namespace
}  // namespace velunor::tools
