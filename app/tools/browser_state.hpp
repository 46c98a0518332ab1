#pragma once
// The text browser's state: the pages it built and the stack of pages it displayed. Stored with a
// chat and sent to the web application as one JSON object.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"

namespace velunor::tools {

struct Page {
  std::string URL;  // the page key: a fetched URL, "search_results_<query>" or "find_results_<pattern>"
  std::string Title;
  std::string Text;                      // after link processing
  std::vector<std::string> Lines;        // Text wrapped at 80 bytes
  std::map<int64_t, std::string> Links;  // link id -> target
  base::Time FetchedAt;

  nlohmann::ordered_json toJson() const;
  static base::Result<Page> fromJson(const nlohmann::ordered_json& j);
  friend bool operator==(const Page&, const Page&) = default;
};

struct BrowserStateData {
  std::vector<std::string> PageStack;  // keys of the pages displayed, oldest first; index = cursor
  int64_t ViewTokens = 0;              // token budget of an automatic window
  // Every page built during the chat. A null page only comes from a damaged stored state.
  std::map<std::string, std::optional<Page>> URLToPage;

  nlohmann::ordered_json toJson() const;
  static base::Result<BrowserStateData> fromJson(const nlohmann::ordered_json& j);
  friend bool operator==(const BrowserStateData&, const BrowserStateData&) = default;
};

// The exact JSON bytes of a state, as it is stored and streamed.
std::string writeBrowserState(const BrowserStateData& state);
base::Result<BrowserStateData> parseBrowserState(std::string_view text);

}  // namespace velunor::tools
