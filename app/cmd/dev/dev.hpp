#pragma once
// velunor-dev's commands, kept out of main so that tests run them in-process.
#include <string>
#include <vector>

#include "app/store/store.hpp"
#include "app/tools/catalogue.hpp"

namespace velunor::dev {

// The record every catalogue build of velunor-dev uses: the given scope, and the live configuration
// of the store's data folder (a damaged file gives the defaults and a warning on standard error).
tools::ToolSupplies suppliesFor(const tools::FileAccessPolicy& policy, store::Store& store);

struct Output {
  int exitCode = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs one command line (without the program name) against the data folder the program finds.
Output run(const std::vector<std::string>& args);

}  // namespace velunor::dev
