#pragma once
// What the chat pipeline sees of a request's hidden browser: the real one lives in
// app/tools/browser/, and tests of the pipeline put a double in its place.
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
};

}  // namespace velunor::tools
