#pragma once
// Finding the Python interpreter, and the pip pins, for the tools and for speech alike.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velunor::helpers {

// The interpreter's full path, then its leading arguments.
using PythonCommand = std::vector<std::string>;
// /usr/bin/python3 (the system's, which sees the python3-* packages) when it exists, else the first
// of "py -3", "python", "python3" found on PATH; else "python executable not found".
base::Result<PythonCommand> resolvePythonCommand();
// The same search with the system interpreter's path and the PATH lookup given (tests).
base::Result<PythonCommand> resolvePythonCommand(const std::string& systemPython,
                                                 const std::function<std::optional<std::string>(std::string_view)>& lookup);

// The one table of packages that may be installed with pip at run time: specification -> exact
// version. Everything else comes from the system's python3-* packages.
using PythonPins = std::map<std::string, std::string>;
const PythonPins& pythonPackagePins();

}  // namespace velunor::helpers
