#pragma once
// Web search and page fetch through the upstream hosted service: the wire records, the two signed
// request functions (also the transport of the text browser) and the "web_search" and
// "web_fetch" tools.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {

// The hosted service's origin. Plain http is accepted only for a loopback host.
inline constexpr std::string_view kHostedServiceURLVariable = "VELUNOR_HOSTED_SERVICE_URL";
// The origin in use: the variable's value when set, else https on the service's domain.
std::string hostedServiceURL();

struct SearchRequest {
  std::string Query;
  int64_t MaxResults = 0;  // left out of the JSON when 0
  OJson toJson() const;
};

struct SearchResult {
  std::string Title;
  std::string URL;
  std::string Content;  // excerpt of the page
};

struct SearchResponse {
  std::vector<SearchResult> Results;
  OJson toJson() const;
  static base::Result<SearchResponse> fromJson(const OJson& j);
};

struct FetchRequest {
  std::string URL;
  OJson toJson() const;
};

struct FetchResponse {
  std::string Title;
  std::string Content;
  std::optional<std::vector<std::string>> Links;  // null when the answer had none
  OJson toJson() const;
  static base::Result<FetchResponse> fromJson(const OJson& j);
};

inline constexpr std::chrono::seconds kWebSearchTimeout{10};
inline constexpr std::chrono::seconds kWebFetchTimeout{30};

// One signed POST each; the query and URL are sent as given. A max of 0 leaves "max_results" out.
base::Result<SearchResponse> performWebSearch(const base::Context& ctx, std::string_view query, int64_t maxResults);
base::Result<FetchResponse> performWebFetch(const base::Context& ctx, std::string_view url);

std::shared_ptr<Tool> NewWebSearchTool();
std::shared_ptr<Tool> NewWebFetchTool();

}  // namespace velunor::tools
