#pragma once
// Method-and-path routing: patterns such as "GET /api/v1/chat/{id}" or "GET /files/{path...}",
// the most specific matching pattern serving each request.
//
// A pattern path matches segment by segment; "{name}" stands for one non-empty segment and a last
// "{name...}" (or a trailing "/") for the rest of the path. GET patterns also serve HEAD. Two
// patterns that match the same requests, or that overlap without one being more specific, cannot
// both be registered. Unclean paths are redirected (301) to their clean form; a path that only
// other methods serve gets 405 with Allow; no match at all gets 404.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/http/response_writer.hpp"

namespace velunor::ui {

class Router {
 public:
  // Throws std::invalid_argument for a malformed pattern and std::logic_error for a conflict:
  // both are programming faults found the first time the table is built.
  void handle(std::string_view pattern, http::Handler handler);

  void serve(http::ResponseWriter& w, http::Request& r) const;

  // The pattern that would serve the request ("" for none), with its wildcard values set on r.
  std::string match(http::Request& r) const;

 private:
  struct Segment {
    std::string text;  // literal text, or the wildcard's name
    bool wild = false;
    bool multi = false;
  };
  struct Route {
    std::string pattern;
    std::string method;  // empty: every method
    std::vector<Segment> segments;
    http::Handler handler;
  };
  enum class Rel { Equivalent, MoreGeneral, MoreSpecific, Disjoint, Overlaps };

  static Route parse(std::string_view pattern);
  static Rel comparePaths(const Route& a, const Route& b);
  static Rel compare(const Route& a, const Route& b);
  static bool methodMatches(const Route& route, std::string_view method);
  // With r, also sets the wildcard values on it.
  static bool pathMatches(const Route& route, std::string_view path, const std::vector<std::string_view>& segs,
                          http::Request* r);
  const Route* find(http::Request& r, std::vector<std::string>* allowed) const;

  std::vector<Route> routes_;
  // moreSpecific_[i][j]: route i is more specific than route j.
  std::vector<std::vector<bool>> moreSpecific_;
};

// Go-style path cleaning that keeps a trailing slash: "//a/./b/../c/" -> "/a/c/".
std::string cleanPath(std::string_view p);

// A redirect as browsers expect it: Location (a relative target made absolute against the
// request path and cleaned), and for GET and HEAD a short HTML body.
void redirect(http::ResponseWriter& w, const http::Request& r, std::string_view url, int code);

}  // namespace velunor::ui
