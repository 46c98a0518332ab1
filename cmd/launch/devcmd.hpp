#pragma once
// `velunor-dev launch OP ARG…`: the launcher's operations from the command line, one JSON line each.
#include <string>
#include <vector>

namespace velunor::launch {

struct DevOutput {
  int exitCode = 0;
  std::string out;  // {"result":…} or {"error":"…"}, with its line break
};

DevOutput runDevCommand(const std::vector<std::string>& args);

}  // namespace velunor::launch
