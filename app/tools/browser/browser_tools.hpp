#pragma once
// The agent tools on the request's hidden browser, and what they share: the lenient argument
// readers, the "ok" classifier and the frame every tool's Execute follows.
#include <cstdint>
#include <initializer_list>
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

// objectSchema of the list, made once for the process for each distinct list: the family's tools
// are made for every request that gets them, their schemas only the first time. Any thread.
std::shared_ptr<const OJson> sharedObjectSchema(std::initializer_list<Property> properties,
                                                const std::vector<std::string>& required = {});

// A tool on the shared session: its name, description (also its prompt) and schema are fixed.
class BrowserTool : public Tool {
 public:
  BrowserTool(std::shared_ptr<HeadlessBrowserSession> session, std::string name, std::string description,
              std::shared_ptr<const OJson> schema)
      : session_(std::move(session)), name_(std::move(name)), description_(std::move(description)),
        schema_(std::move(schema)) {}
  std::string Name() const override { return name_; }
  std::string Description() const override { return description_; }
  OJson Schema() const override { return *schema_; }

 protected:
  HeadlessBrowserSession& session() { return *session_; }

 private:
  std::shared_ptr<HeadlessBrowserSession> session_;
  std::string name_;
  std::string description_;
  std::shared_ptr<const OJson> schema_;
};

// The error result of a session operation that failed: {"ok": false, "error"} and the echoed keys.
ToolResult browserErrorResult(const base::Error& err, const OJson& echoed, std::string summary);

// The twelve background-browser tools, in catalogue form; what they open keeps to the policy.
std::vector<std::shared_ptr<Tool>> backgroundBrowserTools(std::shared_ptr<HeadlessBrowserSession> session,
                                                          const FileAccessPolicy& policy);
// Point click, drag, canvas export (relative paths below the policy's working folder), form fill
// and button click.
std::vector<std::shared_ptr<Tool>> advancedBrowserTools(std::shared_ptr<HeadlessBrowserSession> session,
                                                        const FileAccessPolicy& policy);

// The points a drag moves through after the press: `steps` of them (at least 2), each rounded as
// the page's Math.round does (halves up).
std::vector<std::pair<int64_t, int64_t>> dragPoints(int64_t startX, int64_t startY, int64_t endX, int64_t endY,
                                                    int64_t steps);
// "png", "jpeg" or "webp" ("" is png, "jpg" jpeg, case and spaces aside); anything else an error.
base::Result<std::string> normalizeCanvasFormat(std::string_view format);
// The quality when above 0 and at most 1, else 0.92.
double canvasExportQuality(double quality);
// The export's absolute file path: a relative path below `workingDir` (else the current folder),
// ".<format>" added when the last element has no extension.
base::Result<std::string> resolveOutputPath(std::string_view path, std::string_view format,
                                            std::string_view workingDir);

}  // namespace velunor::tools
