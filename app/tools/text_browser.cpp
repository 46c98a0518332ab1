/*
 * Builds and shows the pages of the three browser tools. Builders turn search, fetch and find
 * results into a Page whose text is wrapped into lines, with links kept under the numbers shown in
 * markers. An Execute method then saves the page in the map, pushes its key on the stack and
 * displays a window, in that order, because the window's header prints the cursor that push
 * returns. The stack holds keys, not pages, so cursors with the same key show the same stored
 * page. Network calls run without the state's lock; the exclusive lock covers saving through to
 * the answer.
 */
#include "app/tools/text_browser.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "app/tools/args.hpp"
#include "app/tools/tables.hpp"
#include "app/tools/web_search.hpp"
#include "base/text.hpp"
#include "net/http/url.hpp"

namespace velunor::tools {

using base::fail;

namespace {

constexpr int kLineWidth = 80;
constexpr size_t kHitExcerptBytes = 400;
constexpr size_t kMaxFindResults = 50;
// Serves both as the length of a snippet and as the step past it, so two find entries never share
// a line.
constexpr int kFindSnippetLines = 4;

base::Error argError(std::string message) { return base::Error(std::move(message), base::ErrorKind::InvalidArgument); }

// The string members of an array, in order; empty strings count.
std::vector<std::string> stringMembers(const OJson& list) {
  std::vector<std::string> out;
  // Members of other types are skipped without an error, so [1, null] comes out empty, which the
  // callers then reject.
  for (const auto& v : list)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// An integer argument in [1, 5], else the default.
int64_t smallCount(const OJson& value, int64_t def) {
  auto n = truncatedInt(value);
  // A value out of range gives the default instead of being clamped: with def 2, 9 gives 2 and not
  // 5, while 3.5 is truncated to 3.
  return n && *n >= 1 && *n <= 5 ? *n : def;
}

// Replaces every match of `re` by what `f` makes of its groups.
template <class F>
std::string replaceEach(const re2::RE2& re, std::string_view text, F&& f) {
  std::string out;
  // Slot 0 holds the whole match and slots 1 and 2 the first two groups. All three point into
  // `text`, which is why a pointer difference gives the match's offset.
  std::array<re2::StringPiece, 3> m;
  size_t pos = 0;
  re2::StringPiece input(text.data(), text.size());
  while (pos < text.size() && re.Match(input, pos, text.size(), re2::RE2::UNANCHORED, m.data(), 3)) {
    size_t start = static_cast<size_t>(m[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    out += f(m);
    // Steps at least one byte so that an empty match cannot loop for ever; the line below copies
    // the byte stepped over.
    pos = start + std::max<size_t>(m[0].size(), 1);
    if (m[0].empty()) out.append(text.substr(start, 1));
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// Keyed entries kept in first-seen order: a repeated key replaces its entry's value in place.
template <class V>
void setEntry(std::vector<std::pair<std::string, V>>& entries, const std::string& key, V value) {
  auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
  if (same != entries.end()) {
    same->second = std::move(value);
  } else {
    entries.emplace_back(key, std::move(value));
  }
}

std::string_view view(const re2::StringPiece& p) { return {p.data(), p.size()}; }

// The same five characters that \s matches in RE2, so joining a broken link covers just the white
// space its pattern accepted.
bool isRegexSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

Page newPage(std::string key, std::string title) {
  Page p;
  p.URL = std::move(key);
  p.Title = std::move(title);
  p.FetchedAt = nowFunc();
  return p;
}

void setText(Page& p, std::string text, bool linkProcessing) {
  if (linkProcessing) {
    // Links is overwritten here, so a builder that fills Links itself must pass linkProcessing as
    // false.
    LinkedText linked = processMarkdownLinks(text);
    p.Text = std::move(linked.text);
    p.Links = std::move(linked.links);
  } else {
    p.Text = std::move(text);
  }
  // Wrapped from the final text, after links have become markers. A marker whose label contains a
  // space can therefore be split over two lines.
  p.Lines = wrapLines(p.Text, kLineWidth);
}

}  // namespace

// ---- state ----

BrowserStateData emptyBrowserStateData() {
  BrowserStateData d;
  d.ViewTokens = kDefaultViewTokens;
  return d;
}

std::shared_ptr<BrowserState> NewBrowserState(BrowserStateData data) {
  auto s = std::make_shared<BrowserState>();
  s->Data = std::move(data);
  return s;
}

BrowserStateData Browser::State() const {
  // The copy is complete before the lock is released. The mutex is not recursive, so code that
  // already holds it must read state->Data directly instead of calling this.
  std::shared_lock lock(state->mu);
  return state->Data;
}

base::Result<const std::optional<Page>*> Browser::getPageFromStack(const std::string& key) const {
  auto it = state->Data.URLToPage.find(key);
  if (it == state->Data.URLToPage.end()) return fail("page not found for url " + key, base::ErrorKind::NotFound);
  // Points into the map itself, so copy the page before releasing the lock: a later savePage can
  // overwrite the entry.
  return &it->second;
}

// Assigns over a page already stored with the same URL, so older stack entries with that key show
// the new page from then on.
void Browser::savePage(const Page& page) { state->Data.URLToPage[page.URL] = page; }

int64_t Browser::push(const std::string& key) {
  state->Data.PageStack.push_back(key);
  return static_cast<int64_t>(state->Data.PageStack.size()) - 1;
}

// Serialises the whole state, so callers build the answer last and still under the lock, to
// include the page just pushed.
ToolResult Browser::answer(std::string text) const { return ToolResult{state->Data.toJson(), std::move(text)}; }

// Returns the index after the last line shown. A positive n is a fixed line count; zero or less
// asks for a window sized by ViewTokens. Comparing n with total - loc before adding keeps loc + n
// from overflowing; this relies on 0 <= loc < total, which displayPage checks first.
int64_t Browser::getEndLoc(int64_t loc, int64_t n, int64_t total, const std::vector<std::string>& lines) const {
  if (n >= 1) return n >= total - loc ? total : loc + n;
  // A negative budget is only found in a damaged state; it shows as little as a budget of 0.
  int64_t v = std::max<int64_t>(state->Data.ViewTokens, 0);
  auto from = static_cast<size_t>(std::min<int64_t>(loc, static_cast<int64_t>(lines.size())));
  std::string numbered = joinLinesWithNumbers(std::span(lines).subspan(from));
  // Testing v < len first bounds the budget by the size of the text, so the multiplication below
  // stays in range; a budget of INT64_MAX fails that test and goes to the else branch.
  auto len = static_cast<int64_t>(numbered.size());
  // min(L, (V + 1) * 128) / 4 > V, without overflow for large budgets.
  if (v < len && std::min(len, (v + 1) * 128) / 4 > v) {
    std::string_view head = std::string_view(numbered).substr(0, static_cast<size_t>(4 * v));
    n = 1 + static_cast<int64_t>(std::count(head.begin(), head.end(), '\n'));
  } else {
    n = total;
  }
  return n >= total - loc ? total : loc + n;
}

base::Result<std::string> Browser::displayPage(const Page& page, int64_t cursor, int64_t loc, int64_t n) const {
  auto total = static_cast<int64_t>(page.Lines.size());
  // This also rejects a page without lines. Pages made by setText have at least one, because
  // wrapLines turns empty text into one empty line.
  if (loc < 0 || loc >= total) return fail(fmt::format("invalid location: {} (max: {})", loc, total - 1));
  int64_t end = getEndLoc(loc, n, total, page.Lines);
  std::string out = fmt::format("[{}] {}", cursor, page.Title);
  out += page.URL.empty() ? "\n" : fmt::format("({})\n", page.URL);
  // `end` is exclusive, but the header prints inclusive indexes and the last index instead of a
  // count: ten lines with loc 0 and end 3 read "[0 - 2] of 9".
  out += fmt::format("**viewing lines [{} - {}] of {}**\n\n", loc, end - 1, total - 1);
  for (int64_t k = loc; k < end; ++k) {
    if (k == 0) out += "L0:\n";
    out += fmt::format("L{}: {}\n", loc == 0 ? k + 1 : k, page.Lines[static_cast<size_t>(k)]);
  }
  return out;
}

// ---- page text ----

std::vector<std::string> wrapLines(std::string_view text, int width) {
  if (width <= 0) width = kLineWidth;
  auto limit = static_cast<size_t>(width);
  std::vector<std::string> lines;
  for (const std::string& piece : base::split(text, "\n")) {
    // A piece that fits is kept byte for byte, spacing included. Empty pieces take this path too,
    // so blank lines and a trailing newline survive.
    if (piece.size() <= limit) {
      lines.push_back(piece);
      continue;
    }
    auto words = base::fields(piece);
    // An overlong piece of nothing but white space is kept whole; words.front() below needs at
    // least one word.
    if (words.empty()) {
      lines.push_back(piece);
      continue;
    }
    std::string current(words.front());
    for (size_t i = 1; i < words.size(); ++i) {
      // The 1 counts the joining space. At width 7, "one" takes "two" (3 + 1 + 3 = 7), then
      // "three" would make 13 and starts a new line.
      if (current.size() + 1 + words[i].size() <= limit) {
        current += ' ';
        current += words[i];
      } else {
        lines.push_back(std::move(current));
        current = std::string(words[i]);
      }
    }
    lines.push_back(std::move(current));
  }
  return lines;
}

std::string linkHost(std::string_view target) {
  auto u = http::parseURL(target);
  if (!u || u->host.empty()) return std::string(target);
  if (base::startsWith(u->host, "www.")) return u->host.substr(4);
  return u->host;
}

LinkedText processMarkdownLinks(std::string_view text) {
  static const re2::RE2 brokenLink(R"(\[([^\]]+)\]\s*\n\s*\(([^)]+)\))");
  static const re2::RE2 link(R"(\[([^\]]+)\]\(([^)]+)\))");

  // A link split over lines is joined onto one, with a space left between "]" and "(", so it
  // stays plain text below.
  std::string flat = replaceEach(brokenLink, text, [](const auto& m) {
    // Runs of white space shrink to one space throughout the match, the label included: "[a  b]\n
    // (u)" becomes "[a b] (u)".
    std::string out;
    for (char c : view(m[0])) {
      if (!isRegexSpace(c)) {
        out += c;
      } else if (out.empty() || out.back() != ' ') {
        out += ' ';
      }
    }
    return out;
  });

  LinkedText result;
  int64_t n = 0;
  result.text = replaceEach(link, flat, [&](const auto& m) {
    std::string label = base::trim(view(m[1]));
    std::string target = base::trim(view(m[2]));
    // Reads n before the increment below, so the number in the marker is the key under which
    // `links` keeps the target, and browser.open resolves it by that key. It must also run before
    // `target` is moved.
    std::string marker = fmt::format("\u3010{}\u2020{}\u2020{}\u3011", n, label, linkHost(target));
    result.links[n++] = std::move(target);
    return marker;
  });
  return result;
}

std::string joinLinesWithNumbers(std::span<const std::string> lines) {
  if (lines.empty()) return {};
  std::string out = "L0:\n";
  for (size_t j = 0; j < lines.size(); ++j) out += fmt::format("L{}: {}\n", j + 1, lines[j]);
  return out;
}

Page buildSearchResultsPageCollection(std::string_view query, const WebSearchResponse& response) {
  Page p = newPage("search_results_" + std::string(query), std::string(query));
  std::string text = "\nURL: \n# Search Results\n\n";
  int64_t n = 0;
  for (const auto& [q, hits] : response.Results) {
    for (const auto& hit : hits) {
      // The excerpt is cut on a character boundary, never inside one.
      std::string_view excerpt = base::trimSpace(base::utf8Prefix(hit.Content.FullText, kHitExcerptBytes));
      text += fmt::format("* \u3010{}\u2020{}\u2020{}\u3011{}\n", n, hit.Title, linkHost(hit.URL), excerpt);
      p.Links[n++] = hit.URL;
    }
  }
  // Link processing stays off so that Markdown links in the excerpts remain plain text; numbering
  // them would clash with the hits' numbers and overwrite Links.
  setText(p, std::move(text), false);
  return p;
}

Page buildSearchResultsPage(const WebSearchResult& hit, int k) {
  Page p = newPage(hit.URL, hit.Title);
  if (!hit.Content.FullText.empty()) {
    setText(p, fmt::format("URL: {}\n{}", hit.URL, hit.Content.FullText), true);
  } else {
    p.Links[k] = hit.URL;
    setText(p, fmt::format("\u3010{}\u2020{}\u3011\nURL: {}\n\n\n", k, hit.Title, hit.URL), false);
  }
  return p;
}

Page buildPageFromCrawlResult(std::string_view requestedURL, const CrawlResponse& response) {
  Page p = newPage(std::string(requestedURL), std::string(requestedURL));
  std::string text;
  // Takes the first URL that has results and passes over empty lists. If there is none, the
  // requested URL remains both key and title, and the fixed sentence below becomes the text.
  for (const auto& [url, results] : response.Results) {
    if (results.empty()) continue;
    const CrawlResult& r = results.front();
    if (!r.Content.FullText.empty()) text = r.Content.FullText;
    if (!r.Title.empty()) p.Title = r.Title;
    p.URL = url;
    break;
  }
  text = text.empty() ? "No content could be extracted from this page." : fmt::format("URL: {}\n{}", p.URL, text);
  setText(p, std::move(text), true);
  return p;
}

Page buildFindResultsPage(std::string_view pattern, const Page& page) {
  Page p = newPage("find_results_" + std::string(pattern),
                   fmt::format("Find results for text: `{}` in `{}`", pattern, page.Title));
  // Pattern and line are both lowered before a plain substring test, so no character of the
  // pattern has a special meaning.
  std::string needle = base::toLowerUnicode(pattern);
  std::vector<std::string> entries;
  size_t count = page.Lines.size();
  for (size_t i = 0; i < count;) {
    if (!base::contains(base::toLowerUnicode(page.Lines[i]), needle)) {
      ++i;
      continue;
    }
    size_t last = std::min(i + kFindSnippetLines, count);
    std::vector<std::string> snippet(page.Lines.begin() + static_cast<ptrdiff_t>(i),
                                     page.Lines.begin() + static_cast<ptrdiff_t>(last));
    // entries.size() is read before the push, so entries count from 0. The other number is the
    // zero-based line index, the form that `loc` of browser.open takes.
    entries.push_back(fmt::format("\u3010{}\u2020match at L{}\u3011\n{}", entries.size(), i, base::join(snippet, "\n")));
    if (entries.size() == kMaxFindResults) break;
    i += kFindSnippetLines;
  }
  setText(p, entries.empty() ? fmt::format("No `find` results for pattern: `{}`", pattern) : base::join(entries, "\n\n"),
          false);
  return p;
}

// ---- inner tools ----

std::string BrowserWebSearch::Description() const {
  return "Search the web for real-time information through the Tarnik hosted web search service.";
}

std::string BrowserWebSearch::Prompt() const {
  static constexpr std::array<const char*, 12> months = {"January", "February", "March",     "April",
                                                         "May",     "June",     "July",      "August",
                                                         "September", "October", "November", "December"};
  // The date fields follow the offset carried by the time, so the day is the local one. Months
  // count from 1, hence the minus 1 in the index.
  base::CivilTime today = base::toCivil(nowFunc());
  return fmt::format(
      "Use this tool to look up current information on the web.\n"
      "1. Make a list of 2-3 related search queries for the question.\n"
      "2. Call this tool once with several queries to get results organised by query.\n"
      "3. Answer from the results.\n"
      "Today's date is {} {}, {}. Add this date to queries about news, and add the year {} to other queries "
      "that need current information.",
      months[static_cast<size_t>(today.month - 1)], today.day, today.year, today.year + 1);
}

OJson BrowserWebSearch::Schema() const {
  return schemaFromText(R"({"type": "object", "properties": {
    "queries": {"type": "array", "description": "List of search queries to look up", "items": {"type": "string"}},
    "max_results": {"type": "integer", "description": "Maximum number of results to return per query (default: 2) up to 5", "default": 2}},
    "required": ["queries"]})");
}

base::Result<WebSearchResponse> BrowserWebSearch::Execute(const base::Context& ctx, const OJson& args) const {
  const OJson& list = argValue(args, "queries");
  if (!list.is_array()) return fail(argError("queries parameter is required and must be an array of strings"));
  std::vector<std::string> queries = stringMembers(list);
  if (queries.empty()) return fail(argError("at least one query is required"));
  return performWebSearch(ctx, queries, smallCount(argValue(args, "max_results"), 2));
}

base::Result<WebSearchResponse> BrowserWebSearch::performWebSearch(const base::Context& ctx,
                                                                   const std::vector<std::string>& queries,
                                                                   int64_t maxResults) const {
  WebSearchResponse response;
  for (const auto& query : queries) {
    // The qualifier picks the free function, since the bare name would find this member. Repeated
    // queries are sent again, and a failure discards the hits gathered so far.
    auto found = tools::performWebSearch(ctx, query, maxResults);
    if (!found) return fail(found.error().wrap("web_search failed for " + base::quote(query)));
    std::vector<WebSearchResult> hits;
    for (const auto& r : found->Results) hits.push_back({r.Title, r.URL, {r.Content}});
    setEntry(response.Results, query, std::move(hits));
  }
  return response;
}

std::string BrowserCrawler::Prompt() const {
  return "Use this tool to read the current content of web pages by giving their URLs. Do not use it for "
         "downloads, for private or authenticated pages, or for bulk scraping. Check that the returned content "
         "is relevant before relying on it.";
}

OJson BrowserCrawler::Schema() const {
  return schemaFromText(R"({"type": "object", "properties": {
    "urls": {"type": "array", "description": "List of URLs to crawl and extract content from", "items": {"type": "string"}}},
    "required": ["urls"]})");
}

base::Result<CrawlResponse> BrowserCrawler::Execute(const base::Context& ctx, const OJson& args) const {
  const OJson& list = argValue(args, "urls");
  if (!list.is_array()) return fail(argError("urls parameter is required and must be an array of strings"));
  std::vector<std::string> urls = stringMembers(list);
  if (urls.empty()) return fail(argError("at least one URL is required"));
  return performWebCrawl(ctx, urls);
}

base::Result<CrawlResponse> BrowserCrawler::performWebCrawl(const base::Context& ctx,
                                                            const std::vector<std::string>& urls) const {
  CrawlResponse response;
  for (const auto& url : urls) {
    auto fetched = performWebFetch(ctx, url);
    if (!fetched) return fail(fetched.error().wrap("web_fetch failed for " + base::quote(url)));
    // The requested URL is the entry's key and later becomes the page's key, so pageFor finds the
    // page the next time the same URL is asked for.
    setEntry(response.Results, url, std::vector<CrawlResult>{{fetched->Title, url, {fetched->Content}}});
  }
  return response;
}

// ---- browser.search ----

OJson BrowserSearch::Schema() const {
  return schemaFromText(R"({"type": "object", "properties": {
    "query": {"type": "string", "description": "The search query to execute"},
    "topn": {"type": "integer", "description": "Maximum results to return, from 1 to 5", "default": 5}},
    "required": ["query"]})");
}

base::Result<ToolResult> BrowserSearch::Execute(const base::Context& ctx, const OJson& args) {
  const OJson& query = argValue(args, "query");
  if (!query.is_string()) return fail(argError("query parameter is required"));
  const std::string& q = query.get_ref<const std::string&>();
  int64_t topn = smallCount(argValue(args, "topn"), 5);

  auto response = webSearch.Execute(ctx, OJson{{"queries", OJson::array({q})}, {"max_results", topn}});
  if (!response) return fail(response.error().wrap("search error"));

  Page results = buildSearchResultsPageCollection(q, *response);
  std::unique_lock lock(state->mu);
  savePage(results);
  int64_t cursor = push(results.URL);
  // Hit pages are filed under their URLs without being pushed, so browser.open can show them
  // without a fetch. A page already stored under such a URL is replaced.
  for (const auto& [_, hits] : response->Results) {
    int k = 1;
    for (const auto& hit : hits) savePage(buildSearchResultsPage(hit, k++));
  }
  auto text = displayPage(results, cursor, 0, -1);
  if (!text) return fail(text.error().wrap("failed to display page"));
  return answer(std::move(*text));
}

// ---- browser.open ----

OJson BrowserOpen::Schema() const {
  return schemaFromText(R"({"type": "object", "properties": {
    "id": {"anyOf": [{"type": "integer"}, {"type": "string"}], "description": "A numbered link from the current page or an absolute URL"},
    "cursor": {"type": "integer", "description": "Optional page cursor; defaults to the current page"},
    "loc": {"type": "integer", "description": "Optional line number to start reading from"},
    "num_lines": {"type": "integer", "description": "Optional number of lines to show"}}})");
}

base::Result<Page> BrowserOpen::pageFor(const base::Context& ctx, const std::string& url) {
  {
    // The inner scope drops the lock before the fetch, so a slow request does not hold up other
    // calls on this state.
    std::shared_lock lock(state->mu);
    auto it = state->Data.URLToPage.find(url);
    // A page stored as null is fetched afresh.
    if (it != state->Data.URLToPage.end() && it->second) return *it->second;
  }
  auto crawled = crawlPage.Execute(ctx, OJson{{"urls", OJson::array({url})}, {"latest", true}});
  if (!crawled) return fail(crawled.error().wrap("failed to crawl URL " + url));
  return buildPageFromCrawlResult(url, *crawled);
}

base::Result<ToolResult> BrowserOpen::Execute(const base::Context& ctx, const OJson& args) {
  // Missing values fall back to the current page, the first line and the automatic window; a
  // negative cursor also means the current page.
  int64_t cursor = truncatedInt(argValue(args, "cursor")).value_or(-1);
  int64_t loc = truncatedInt(argValue(args, "loc")).value_or(0);
  int64_t numLines = truncatedInt(argValue(args, "num_lines")).value_or(-1);

  // A copy, because the lock is released before a page may be fetched. It stays empty when the
  // stack is empty or the stored page is null.
  std::optional<Page> current;
  {
    std::shared_lock lock(state->mu);
    const auto& stack = state->Data.PageStack;
    auto size = static_cast<int64_t>(stack.size());
    if (cursor >= 0 && cursor >= size) {
      return fail(argError(fmt::format("cursor {} is out of range (pageStack length: {})", cursor, size)));
    }
    if (size > 0) {
      auto stored = getPageFromStack(stack[static_cast<size_t>(cursor >= 0 ? cursor : size - 1)]);
      if (!stored) return fail(stored.error().wrap(fmt::format("page not found for cursor {}", cursor)));
      current = **stored;
    }
  }

  const OJson& id = argValue(args, "id");
  Page page;
  bool stored = false;  // shown again as it is, without storing
  if (id.is_string()) {
    // The string is looked up as a map key first, so the key of a stored search page works as well
    // as a URL.
    auto p = pageFor(ctx, id.get<std::string>());
    if (!p) return fail(p.error());
    page = std::move(*p);
  } else if (id.is_number()) {
    if (!current) return fail(argError("no current page to resolve link from"));
    int64_t linkId = *truncatedInt(id);
    // Link numbers belong to one page, so they are resolved on the page at the cursor, which need
    // not be the top of the stack.
    auto target = current->Links.find(linkId);
    if (target == current->Links.end()) return fail(argError(fmt::format("invalid link id {}", linkId)));
    auto p = pageFor(ctx, target->second);
    if (!p) return fail(p.error());
    page = std::move(*p);
  } else {
    if (!current) return fail(argError("no current page to display"));
    page = std::move(*current);
    stored = true;
  }

  std::unique_lock lock(state->mu);
  // The page shown again is a copy made under an earlier lock; writing it back could undo a newer
  // save by another call.
  if (!stored) savePage(page);
  int64_t at = push(page.URL);
  auto text = displayPage(page, at, loc, numLines);
  if (!text) return fail(text.error().wrap("failed to display page"));
  return answer(std::move(*text));
}

// ---- browser.find ----

OJson BrowserFind::Schema() const {
  return schemaFromText(R"({"type": "object", "properties": {
    "pattern": {"type": "string", "description": "Text to find on the current page"},
    "cursor": {"type": "integer", "description": "Optional page cursor; defaults to the current page"}},
    "required": ["pattern"]})");
}

base::Result<ToolResult> BrowserFind::Execute(const base::Context&, const OJson& args) {
  const OJson& pattern = argValue(args, "pattern");
  if (!pattern.is_string()) return fail(argError("pattern parameter is required"));
  int64_t cursor = truncatedInt(argValue(args, "cursor")).value_or(-1);

  Page searched;
  {
    std::shared_lock lock(state->mu);
    const auto& stack = state->Data.PageStack;
    auto size = static_cast<int64_t>(stack.size());
    std::string key;
    // -1 is also the value of a missing cursor. Other negative cursors are errors here, unlike in
    // browser.open.
    if (cursor == -1) {
      if (size == 0) return fail(argError("no pages to search in"));
      key = stack.back();
    } else if (cursor < 0 || cursor >= size) {
      return fail(argError(fmt::format("cursor {} is out of range [0-{}]", cursor, size - 1)));
    } else {
      key = stack[static_cast<size_t>(cursor)];
    }
    auto stored = getPageFromStack(key);
    if (!stored) return fail(stored.error().wrap(fmt::format("page not found for cursor {}", cursor)));
    if (!**stored) return fail("page not found", base::ErrorKind::NotFound);
    searched = ***stored;
  }

  Page found = buildFindResultsPage(pattern.get<std::string>(), searched);
  std::unique_lock lock(state->mu);
  savePage(found);
  int64_t at = push(found.URL);
  auto text = displayPage(found, at, 0, -1);
  if (!text) return fail(text.error().wrap("failed to display page"));
  return answer(std::move(*text));
}

void registerBrowserTools(Registry& registry, const std::shared_ptr<BrowserState>& state) {
  // All three get the same pointer, so a page pushed by one tool is the current page for the next
  // call of another.
  registry.Register(std::make_shared<BrowserSearch>(state));
  registry.Register(std::make_shared<BrowserOpen>(state));
  registry.Register(std::make_shared<BrowserFind>(state));
}

}  // namespace velunor::tools
