/*
 * Turns the text browser's pages and state into ordered JSON and back. Writing goes from
 * `writeBrowserState` through the state's `toJson` to that of each page; reading takes the same
 * path in reverse, starting at `parseBrowserState`. The first value of a wrong type ends a read,
 * and its error gains context on the way up. Keys that are absent leave the field at its default,
 * so a partial state still loads.
 */
#include "app/tools/browser_state.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace velunor::tools {

using OJson = nlohmann::ordered_json;

namespace {

namespace json = base::json;

// An absent key leaves `out` as it was and succeeds. The items are gathered in a local list and
// moved over at the end, so a bad element never leaves `out` half filled.
base::Result<> readTexts(const OJson& obj, std::string_view record, std::string_view key,
                         std::vector<std::string>& out) {
  const OJson* v = json::member(obj, key);
  if (!v) return {};
  if (!v->is_array()) return base::fail(json::memberTypeError(record, key, "array of strings", *v));
  std::vector<std::string> items;
  items.reserve(v->size());
  for (const auto& e : *v) {
    // The error describes the whole array, so [1] is reported as "expected array of strings, got
    // array".
    if (!e.is_string()) return base::fail(json::memberTypeError(record, key, "array of strings", *v));
    items.push_back(e.get<std::string>());
  }
  out = std::move(items);
  return {};
}

}  // namespace

// ---- Page ----

OJson Page::toJson() const {
  // The object keeps insertion order, so the order of these assignments is the order of the stored
  // keys.
  OJson j = OJson::object();
  j["url"] = URL;
  j["title"] = Title;
  j["text"] = Text;
  j["lines"] = Lines;
  // A page without links gets no "links" key at all, whereas empty lines are written as [].
  if (!Links.empty()) {
    // Keys as decimal text, in byte order of that text ("10" before "2").
    std::vector<std::pair<std::string, const std::string*>> keyed;
    // Only pointers to the targets are held while sorting, so `Links` must not change until the
    // loop below has copied them.
    for (const auto& [id, target] : Links) keyed.emplace_back(std::to_string(id), &target);
    std::sort(keyed.begin(), keyed.end());
    OJson links = OJson::object();
    for (const auto& [key, target] : keyed) links[key] = *target;
    j["links"] = std::move(links);
  }
  j["fetched_at"] = base::formatRFC3339Nano(FetchedAt);
  return j;
}

base::Result<Page> Page::fromJson(const OJson& j) {
  static constexpr std::string_view rec = "Page";
  if (auto r = json::checkRecord(j, rec); !r) return base::fail(r.error());
  Page p;
  // A null record yields a default page, not an error.
  if (j.is_null()) return p;
  for (auto [key, out] : {std::pair{"url", &p.URL}, {"title", &p.Title}, {"text", &p.Text}}) {
    if (auto r = json::readString(j, rec, key, *out); !r) return base::fail(r.error());
  }
  if (auto r = readTexts(j, rec, "lines", p.Lines); !r) return base::fail(r.error());
  if (const OJson* links = json::member(j, "links")) {
    if (!links->is_object()) return base::fail(json::memberTypeError(rec, "links", "object", *links));
    for (const auto& [key, target] : links->items()) {
      int64_t id = 0;
      auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
      // The whole key must be one decimal integer that fits 64 bits. "12x" stops early at the x,
      // and both an empty key and a number too large set `ec`. Keys that differ only in leading
      // zeros, such as "1" and "01", share an id, and the later one wins.
      if (ec != std::errc() || end != key.data() + key.size()) {
        return base::fail("cannot read \"links\" of Page: link id " + base::json::writeString(key) +
                              " is not an integer",
                          base::ErrorKind::Parse);
      }
      if (!target.is_string()) return base::fail(json::memberTypeError(rec, "links", "string targets", target));
      p.Links[id] = target.get<std::string>();
    }
  }
  if (const OJson* at = json::member(j, "fetched_at")) {
    if (!at->is_string()) return base::fail(json::memberTypeError(rec, "fetched_at", "time text", *at));
    auto t = base::parseRFC3339(at->get_ref<const std::string&>());
    if (!t) return base::fail(t.error().wrap("read \"fetched_at\" of Page"));
    p.FetchedAt = *t;
  }
  return p;
}

// ---- BrowserStateData ----

OJson BrowserStateData::toJson() const {
  OJson j = OJson::object();
  j["page_stack"] = PageStack;
  j["view_tokens"] = ViewTokens;
  OJson pages = OJson::object();
  // A page without a value is written as null, which keeps its key in the map.
  for (const auto& [key, page] : URLToPage) pages[key] = page ? page->toJson() : OJson();
  j["url_to_page"] = std::move(pages);
  return j;
}

base::Result<BrowserStateData> BrowserStateData::fromJson(const OJson& j) {
  static constexpr std::string_view rec = "BrowserStateData";
  if (auto r = json::checkRecord(j, rec); !r) return base::fail(r.error());
  BrowserStateData d;
  if (j.is_null()) return d;
  if (auto r = readTexts(j, rec, "page_stack", d.PageStack); !r) return base::fail(r.error());
  if (const OJson* v = json::member(j, "view_tokens")) {
    // A number written as 1024.0 is accepted and 1.5 is not. The bound of 9.2e18 lies just under
    // the largest `int64_t`, about 9.223e18, so the cast below stays in range.
    bool integral = v->is_number_integer() ||
                    (v->is_number_float() && std::trunc(v->get<double>()) == v->get<double>() &&
                     std::abs(v->get<double>()) < 9.2e18);
    // Unsigned numbers also count as integers in this library, so those above INT64_MAX need their
    // own refusal before `get<int64_t>` would wrap them.
    if (!integral || (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
      return base::fail(json::memberTypeError(rec, "view_tokens", "integer", *v));
    }
    d.ViewTokens = v->is_number_float() ? static_cast<int64_t>(v->get<double>()) : v->get<int64_t>();
  }
  if (const OJson* pages = json::member(j, "url_to_page")) {
    if (!pages->is_object()) return base::fail(json::memberTypeError(rec, "url_to_page", "object", *pages));
    for (const auto& [key, value] : pages->items()) {
      // Has to come before `Page::fromJson`, which would turn null into an empty page and lose the
      // difference.
      if (value.is_null()) {
        d.URLToPage[key] = std::nullopt;
        continue;
      }
      auto page = Page::fromJson(value);
      // Adds the page's key, since an error from `Page` says only which member was wrong.
      if (!page) return base::fail(page.error().wrap("read page " + base::json::writeString(key)));
      d.URLToPage[key] = std::move(*page);
    }
  }
  return d;
}

std::string writeBrowserState(const BrowserStateData& state) { return base::json::write(state.toJson()); }

base::Result<BrowserStateData> parseBrowserState(std::string_view text) {
  auto j = base::json::parseOrdered(text);
  // Broken JSON and a wrong shape get the same prefix; the wrapped error tells them apart.
  if (!j) return base::fail(j.error().wrap("parse browser state"));
  auto d = BrowserStateData::fromJson(*j);
  if (!d) return base::fail(d.error().wrap("parse browser state"));
  return d;
}

}  // namespace velunor::tools
