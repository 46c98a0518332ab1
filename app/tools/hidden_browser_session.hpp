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
  // The hand-off: a frame of the running page ({"url", "width", "height", "image": PNG in
  // base64}) and one input of the user ("key", "text", "click" or "scroll"). Both act only on a
  // browser that runs ("browser session has ended" otherwise).
  virtual base::Result<OJson> HumanFrame(const base::Context& ctx) = 0;
  virtual base::Result<> HumanInput(const base::Context& ctx, std::string_view kind, std::string_view text,
                                    double x, double y) = 0;
};

}  // namespace velunor::tools
