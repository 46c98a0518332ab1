#pragma once
// The agent tools on the request's hidden browser, and what they share: the lenient argument
// readers, the "ok" classifier and the frame every tool's Execute follows.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tools/browser/session.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

// True when the record is absent (not an object), carries an "error" text that is not blank, or
// "pageReady" false.
bool hasHiddenBrowserErrorResult(const OJson& record);

// Argument readers of the browser tools: a text is a string as given (else ""), a flag the boolean
// true, an integer a JSON number cut toward zero (anything else, a string of digits too, is not
// given).
std::string browserTextArg(const OJson& args, std::string_view key);
bool browserFlagArg(const OJson& args, std::string_view key);
std::optional<int64_t> browserIntArg(const OJson& args, std::string_view key);

// The session the request's tools share. A build given a session of another kind (a test double)
// gets one of ours for its browser tools.
std::shared_ptr<HeadlessBrowserSession> browserSessionFrom(const ToolSupplies& supplies);

// A tool on the shared session: its name, description (also its prompt) and schema are fixed.
class BrowserTool : public Tool {
 public:
  BrowserTool(std::shared_ptr<HeadlessBrowserSession> session, std::string name, std::string description,
              OJson schema)
      : session_(std::move(session)), name_(std::move(name)), description_(std::move(description)),
        schema_(std::move(schema)) {}
  std::string Name() const override { return name_; }
  std::string Description() const override { return description_; }
  OJson Schema() const override { return schema_; }

 protected:
  HeadlessBrowserSession& session() { return *session_; }

 private:
  std::shared_ptr<HeadlessBrowserSession> session_;
  std::string name_;
  std::string description_;
  OJson schema_;
};

// The error result of a session operation that failed: {"ok": false, "error"} and the echoed keys.
ToolResult browserErrorResult(const base::Error& err, const OJson& echoed, std::string summary);

// The twelve background-browser tools, in catalogue form.
std::vector<std::shared_ptr<Tool>> backgroundBrowserTools(std::shared_ptr<HeadlessBrowserSession> session);

}  // namespace velunor::tools
