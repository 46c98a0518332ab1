// velunor-dev: runs the program's agent tools from the command line.
//
//   velunor-dev tool [--workdir DIR] [--full-access] NAME ['JSON-ARGS'] [NAME ['JSON-ARGS'] ...]
//   velunor-dev tools
//   velunor-dev browser OP...
//   velunor-dev launch OP ARG...
#include <cstdio>
#include <string>
#include <vector>

#include "app/cmd/dev/dev.hpp"
#include "envconfig/envconfig.hpp"
#include "platform/paths.hpp"

int main(int argc, char** argv) {
  velunor::envconfig::ConfigureVelunorEnvironment(velunor::platform::executablePath());
  auto res = velunor::dev::run(std::vector<std::string>(argv + 1, argv + argc));
  std::fputs(res.out.c_str(), stdout);
  std::fputs(res.err.c_str(), stderr);
  return res.exitCode;
}
