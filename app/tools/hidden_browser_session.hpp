#pragma once
// What the chat pipeline sees of a request's hidden browser: the real one lives in
// app/tools/browser/, and tests of the pipeline put a double in its place.
#include <string_view>

#include "app/tools/tool.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {

class HiddenBrowserSession {
 public:
  virtual ~HiddenBrowserSession() = default;
  // Stops the browser and deletes its profile; harmless on a session that never started.
  virtual void Close() = 0;
  // Starts the browser when needed and reads the open page's state record ("url", "title",
  // "readyState", … "userActionRequired").
  virtual base::Result<OJson> pageState(const base::Context& ctx) = 0;

  // What a person sees and does during a hand-off. HumanFrame: {"image" (a screenshot in base64),
  // "url", "width", "height"}. HumanInput: "key" (Enter, Tab, Backspace, Escape), "text" (typed, at
  // most 8192 bytes), "click" (left button at x, y in 0..8192), "scroll" (wheel by y in -1000..1000).
  // Both fail with "browser session has ended" when no browser runs; a session that cannot show
  // itself to a person keeps these answers.
  virtual base::Result<OJson> HumanFrame(const base::Context&) { return base::fail("browser session has ended"); }
  virtual base::Result<> HumanInput(const base::Context&, std::string_view /*kind*/, std::string_view /*text*/,
                                    double /*x*/, double /*y*/) {
    return base::fail("browser session has ended");
  }
};

}  // namespace velunor::tools
