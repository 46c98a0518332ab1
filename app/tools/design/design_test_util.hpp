#pragma once
// Test support of the design family: pages opened in headless Chromium, scripts checked by node,
// helper programs for fixtures, and Pillow's reading of an image written by a tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/tools/mediakit/media_test_util.hpp"
#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "platform/env.hpp"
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

namespace velunor::tools::designtest {

using mediatest::runProgram;
using mediatest::systemProgram;

// {"format", "mode", "size": [w, h], "pixels": [[r, g, b, a] at each point]} as Pillow reads the file.
inline OJson imageInfo(const std::string& path, const std::vector<std::pair<int, int>>& points) {
  OJson pts = OJson::array();
  for (auto [x, y] : points) pts.push_back({x, y});
  std::string out = runProgram(
      {"/usr/bin/python3", "-c",
       "import json, sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nrgba = im.convert('RGBA')\n"
       "pts = json.loads(sys.argv[2])\n"
       "print(json.dumps({'format': im.format, 'mode': im.mode, 'size': list(im.size),"
       " 'pixels': [list(rgba.getpixel(tuple(p))) for p in pts]}))",
       path, pts.dump()});
  auto j = OJson::parse(out, nullptr, false);
  return j.is_discarded() ? OJson::object() : j;
}

inline size_t fileCount(const std::string& dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

}  // namespace velunor::tools::designtest
