#pragma once
// Test support: a recording stand-in for the desktop runner. Element walks and OCR passes answer
// from fixtures; every other script is recorded and succeeds unless a failure is queued.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/tools/desktop/elements.hpp"
#include "app/tools/desktop/runner.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"

namespace velunor::tools::testing {

class FakeDesktop {
 public:
  // The answer of the next walks: JSON text (Base64-encoded when sent) or "!error".
  std::string elements = "[]";
  std::string screen = R"({"imagePath":"/tmp/shot.png","text":"","lines":[]})";
  // Failures for the next scripts that are neither walks nor OCR.
  std::deque<std::string> failures;
  std::string output;  // printed by those scripts
  std::vector<DesktopScript> scripts;  // those scripts, in order
  std::vector<OJson> walks;            // the requests of the walks
  int ocrPasses = 0;
  std::vector<int64_t> pauses;

  ScopedDesktopRunner runner{[this](const base::Context&, const DesktopScript& s) -> base::Result<std::string> {
    if (!s.steps.empty()) {
      if (auto* h = std::get_if<step::Helper>(&s.steps[0])) {
        if (h->program == step::Helper::Program::Elements) {
          walks.push_back(OJson::parse(h->input.value_or("{}")));
          if (elements.starts_with("!")) return base::fail(elements.substr(1));
          return "noise\n" + base::base64::encode(elements);
        }
        if (h->args == std::vector<std::string>{"screen"}) {
          ++ocrPasses;
          if (screen.starts_with("!")) return base::fail(screen.substr(1));
          return base::base64::encode(screen);
        }
        if (h->args == std::vector<std::string>{"metrics"}) return metrics;
      }
    }
    scripts.push_back(s);
    if (!failures.empty()) {
      std::string f = failures.front();
      failures.pop_front();
      return base::fail(f);
    }
    return output;
  }};
  ScopedDesktopPause pause{[this](const base::Context& ctx, int64_t ms) -> base::Result<> {
    pauses.push_back(ms);
    if (auto e = ctx.err()) return base::fail(*e);
    return {};
  }};
  std::string metrics;

  // The pointer moves of the recorded scripts.
  std::vector<std::pair<int64_t, int64_t>> moves() const {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (auto& s : scripts)
      for (auto& st : s.steps)
        if (auto* m = std::get_if<step::Move>(&st)) out.push_back({m->x, m->y});
    return out;
  }
};

}  // namespace velunor::tools::testing
