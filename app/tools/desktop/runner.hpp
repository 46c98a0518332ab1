#pragma once
// Runs desktop scripts: each step in order on the X display of DISPLAY, bound to the request's
// context (its end kills the running step and ends the wait in progress). Output is what the
// steps printed, in arrival order. A failing step ends the run with "<its error> (<output>)",
// the output trimmed. Nothing is retried.
#include <functional>
#include <string>

#include "app/tools/desktop/script.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {

base::Result<> runDesktopPowerShell(const base::Context& ctx, const DesktopScript& script);
// The output trimmed of surrounding white space.
base::Result<std::string> runDesktopPowerShellOutput(const base::Context& ctx, const DesktopScript& script);

// Performs the steps (untrimmed output). The runner above uses it unless a test replaced it.
base::Result<std::string> performDesktopSteps(const base::Context& ctx, const DesktopScript& script);

// Tests: every run goes to `runner` while this lives (recording runners, fixture answers).
using DesktopScriptRunner = std::function<base::Result<std::string>(const base::Context&, const DesktopScript&)>;
class ScopedDesktopRunner {
 public:
  explicit ScopedDesktopRunner(DesktopScriptRunner runner);
  ~ScopedDesktopRunner();
  ScopedDesktopRunner(const ScopedDesktopRunner&) = delete;
  ScopedDesktopRunner& operator=(const ScopedDesktopRunner&) = delete;

 private:
  DesktopScriptRunner previous_;
};

// Where the helper programs are: velunor-ocr beside the program (or in the bin folder beside its
// folder, as for test programs).
std::string desktopHelperPath();

}  // namespace velunor::tools
