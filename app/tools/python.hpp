#pragma once
// The helper-script protocol: a tool makes sure the Python packages it needs import, then runs
// its embedded script with a payload file and reads one JSON object back from the last line.
#include <map>
#include <string>
#include <vector>

#include "app/helpers/python.hpp"
#include "app/tools/command.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

struct PythonRequirement {
  std::string package;     // pip specification, such as "qrcode[pil]"
  std::string importName;  // such as "qrcode"
};

using helpers::PythonPins;
using helpers::pythonPackagePins;

// Finds Python and checks every requirement (pairs with a blank part are skipped).
base::Result<PythonCommand> ensurePythonRequirements(const base::Context& ctx,
                                                     const std::vector<PythonRequirement>& requirements);
// Checks the import; when it fails and the package is pinned, installs "<package>==<version>" for
// the user and checks again.
base::Result<> ensurePythonImport(const base::Context& ctx, const PythonCommand& python, const std::string& package,
                                  const std::string& importName, const PythonPins& pins = pythonPackagePins());
base::Result<> runPythonImportCheck(const base::Context& ctx, const PythonCommand& python,
                                    const std::string& importName);

// Writes the script (after the payload-argument preamble) into <workdir>/.velunor/scripts, the
// payload into a fresh file beside it (removed afterwards), runs it for at least 10 seconds and
// returns the JSON object of its last output line. A helper answering "ok": false fails with its
// "error" text.
base::Result<OJson> runPythonJSONTool(const base::Context& ctx, const PythonCommand& python,
                                      const std::string& workingDir, const std::string& scriptName,
                                      const std::string& scriptText, const OJson& payload, int timeoutSeconds);

// The Python code placed before every helper script.
const std::string& pythonPayloadPreamble();

}  // namespace velunor::tools
