#pragma once
// The browser tab every page command runs on, and the browser actions run on it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/tools/browser/devtools.hpp"

namespace velunor::tools {

class BrowserPage {
 public:
  // Attaches to the browser's tab (opening one when it has none) and turns on the page, network
  // and lifecycle events that the waits read. `loadWait` bounds each wait for a page load.
  static base::Result<std::shared_ptr<BrowserPage>> attach(const base::Context& ctx,
                                                           std::shared_ptr<devtools::Connection> browser,
                                                           std::chrono::milliseconds loadWait);

  base::Result<devtools::Json> send(const base::Context& ctx, std::string_view method,
                                    devtools::Json params = devtools::Json::object());
  std::shared_ptr<devtools::EventQueue> events();
  const std::string& mainFrame() const { return frameId_; }
  std::chrono::milliseconds loadWait() const { return loadWait_; }
  devtools::Connection& browser() { return *browser_; }

 private:
  std::shared_ptr<devtools::Connection> browser_;
  std::string session_;
  std::string frameId_;
  std::chrono::milliseconds loadWait_{0};
};

// One step run on the page; the first failing step ends its run.
using BrowserAction = std::function<base::Result<>(const base::Context&, BrowserPage&)>;

// Navigates the tab and waits for the main frame's load: a navigation the browser refuses, or
// whose document request fails, is "page load error <browser's text>"; a load that has not
// finished within the page's load wait ends the wait without an error (readiness judges it).
BrowserAction navigateAction(std::string url);
// Reloads the page and waits as navigateAction does.
BrowserAction reloadAction();
// Evaluates one expression in the page's main world and stores its value (by value) in `out`
// when given; a thrown exception is an error with its details. `awaitPromise` takes the value a
// promise settles with.
BrowserAction evaluateAction(std::string script, devtools::Json* out, bool awaitPromise = false);
BrowserAction sleepAction(std::chrono::milliseconds d);

// A text member of a record; "" when it is absent or not text.
std::string textMember(const devtools::Json& rec, const char* key);

// A text as a double-quoted script string literal: the page sees the text exactly.
std::string jsStringLiteral(std::string_view text);

}  // namespace velunor::tools
