#pragma once
// The text browser: a page stack through which a model reads the web by cursor and line number.
// "browser.search", "browser.open" and "browser.find" share one BrowserState per chat request;
// every successful call pushes one page on the stack, answers a window of its numbered lines and
// returns the whole state. Two inner tools, never registered, do the network work.
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/tools/browser_state.hpp"
#include "app/tools/registry.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

// The view budget a chat starts with.
inline constexpr int64_t kDefaultViewTokens = 1024;

struct BrowserState {
  mutable std::shared_mutex mu;
  BrowserStateData Data;
};

// An empty stack and page map with the default view budget.
BrowserStateData emptyBrowserStateData();
std::shared_ptr<BrowserState> NewBrowserState(BrowserStateData data = emptyBrowserStateData());

// ---- inner tools ----

struct PageContent {
  std::string FullText;
};

struct WebSearchResult {
  std::string Title;
  std::string URL;
  PageContent Content;
};

// Query -> its hits, in the order the queries were first given.
struct WebSearchResponse {
  std::vector<std::pair<std::string, std::vector<WebSearchResult>>> Results;
};

struct CrawlResult {
  std::string Title;
  std::string URL;
  PageContent Content;
};

// Requested URL -> a one-element list, in the order of the request.
struct CrawlResponse {
  std::vector<std::pair<std::string, std::vector<CrawlResult>>> Results;
};

// "gpt_oss_web_search": every query through performWebSearch.
class BrowserWebSearch {
 public:
  std::string Name() const { return "gpt_oss_web_search"; }
  std::string Description() const;
  std::string Prompt() const;  // mentions today's date
  OJson Schema() const;
  base::Result<WebSearchResponse> Execute(const base::Context& ctx, const OJson& args) const;
  // The hits of each query in turn; the first failure ends the call.
  base::Result<WebSearchResponse> performWebSearch(const base::Context& ctx, const std::vector<std::string>& queries,
                                                   int64_t maxResults) const;
};

// "get_webpage": every URL through performWebFetch.
class BrowserCrawler {
 public:
  std::string Name() const { return "get_webpage"; }
  std::string Description() const { return "Crawl and extract text content from web pages"; }
  std::string Prompt() const;
  OJson Schema() const;
  base::Result<CrawlResponse> Execute(const base::Context& ctx, const OJson& args) const;
  // The page of each URL in turn; the first failure ends the call.
  base::Result<CrawlResponse> performWebCrawl(const base::Context& ctx, const std::vector<std::string>& urls) const;
};

// ---- the three tools ----

// What the three tools share: the state and its page operations. Callers of the page operations
// hold the state's lock.
class Browser {
 public:
  explicit Browser(std::shared_ptr<BrowserState> state) : state(std::move(state)) {}
  // A copy of the shared state, taken under the read lock.
  BrowserStateData State() const;

 protected:
  // The page stored under the key; it may be null in a damaged state.
  base::Result<const std::optional<Page>*> getPageFromStack(const std::string& key) const;
  void savePage(const Page& page);
  // Appends the key; returns the new entry's cursor.
  int64_t push(const std::string& key);
  // The window of lines [loc, end) of a page, with its header.
  base::Result<std::string> displayPage(const Page& page, int64_t cursor, int64_t loc, int64_t n) const;
  int64_t getEndLoc(int64_t loc, int64_t n, int64_t total, const std::vector<std::string>& lines) const;
  // The result value and window text of a successful call.
  ToolResult answer(std::string text) const;

  std::shared_ptr<BrowserState> state;
};

class BrowserSearch : public Tool, public Browser {
 public:
  using Browser::Browser;
  std::string Name() const override { return "browser.search"; }
  std::string Description() const override { return "Search the web for information"; }
  std::string Prompt() const override { return {}; }
  OJson Schema() const override;
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override;

 private:
  BrowserWebSearch webSearch;
};

class BrowserOpen : public Tool, public Browser {
 public:
  using Browser::Browser;
  std::string Name() const override { return "browser.open"; }
  std::string Description() const override { return "Open a link in the browser"; }
  std::string Prompt() const override { return {}; }
  OJson Schema() const override;
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override;

 private:
  // The stored page of a URL, else the page fetched for it.
  base::Result<Page> pageFor(const base::Context& ctx, const std::string& url);
  BrowserCrawler crawlPage;
};

class BrowserFind : public Tool, public Browser {
 public:
  using Browser::Browser;
  std::string Name() const override { return "browser.find"; }
  std::string Description() const override { return "Find a term in the browser"; }
  std::string Prompt() const override { return {}; }
  OJson Schema() const override;
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override;
};

// The three tools over one state.
void registerBrowserTools(Registry& registry, const std::shared_ptr<BrowserState>& state);

// ---- page text ----

// Lines of at most `width` bytes (80 when 0 or less), wrapped at white space; a longer word stands alone.
std::vector<std::string> wrapLines(std::string_view text, int width);

struct LinkedText {
  std::string text;
  std::map<int64_t, std::string> links;
};
// Markdown links [label](target) become numbered markers 【n†label†host】.
LinkedText processMarkdownLinks(std::string_view text);
// The host shown in a link marker: the URL's host without a leading "www.", else the whole target.
std::string linkHost(std::string_view target);

// "L0:\n" and then "L<j+1>: <line>\n" for every line; used to measure a window.
std::string joinLinesWithNumbers(std::span<const std::string> lines);

Page buildSearchResultsPageCollection(std::string_view query, const WebSearchResponse& response);
Page buildSearchResultsPage(const WebSearchResult& hit, int k);
Page buildPageFromCrawlResult(std::string_view requestedURL, const CrawlResponse& response);
Page buildFindResultsPage(std::string_view pattern, const Page& page);

}  // namespace velunor::tools
