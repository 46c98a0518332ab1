#pragma once
// Test support of the design family: pages opened in headless Chromium, scripts checked by node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tools/tool.hpp"
#include "base/json.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace velunor::tools::testing {

// One result per page of `pages` ([{"url": …, "steps": [script, …]}, …]): "requests",
// "exceptions", "steps" (their values) and "colors" (distinct colours of a screenshot), from a
// window of the given size.
inline OJson checkPages(const OJson& pages, int width = 1280, int height = 800) {
  platform::ProcessOptions o;
  o.argv = {"/usr/bin/python3", std::string(VELUNOR_TESTDATA) + "/page_check.py",
            base::json::write(OJson{{"pages", pages}, {"width", width}, {"height", height}})};
  o.out = platform::Output::capture();
  o.err = platform::Output::capture();
  auto r = platform::run(base::Context::background(), o);
  if (!r || r->status.exitCode() != 0) {
    ADD_FAILURE() << "page check failed: " << (r ? r->err : r.error().message());
    return OJson::array();
  }
  auto parsed = base::json::parseOrdered(r->out);
  if (!parsed) {
    ADD_FAILURE() << "page check printed " << r->out;
    return OJson::array();
  }
  return *parsed;
}

// node --check of a script's text; the empty text when it passes, node's complaint else.
inline std::string nodeCheck(const std::string& script) {
  platform::TempDir dir;
  std::string path = dir.path() + "/script.js";
  if (!platform::writeFileAtomic(path, script)) return "cannot write the script";
  platform::ProcessOptions o;
  o.argv = {"node", "--check", path};
  o.out = platform::Output::capture();
  o.err = platform::Output::capture();
  auto r = platform::run(base::Context::background(), o);
  if (!r) return r.error().message();
  return r->status.exitCode() == 0 ? "" : r->err + r->out;
}

// The text of every inline script element of a page, in order.
inline std::vector<std::string> inlineScripts(const std::string& html) {
  std::vector<std::string> out;
  for (size_t at = 0; (at = html.find("<script>", at)) != std::string::npos;) {
    size_t end = html.find("</script>", at);
    if (end == std::string::npos) break;
    out.push_back(html.substr(at + 8, end - at - 8));
    at = end;
  }
  return out;
}

}  // namespace velunor::tools::testing
