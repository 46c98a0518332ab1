/*
 * Runs the runner as a program, from checking the command line to waiting for a stop signal and
 * shutting down. Wrong usage returns 2, and unreadable options or a failed listen return 1. A
 * device key that cannot be made is only a warning, and a shutdown after a stop signal returns 0
 * even if requests were cut.
 */
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string_view>

#include "base/log.hpp"
#include "base/time.hpp"
#include "platform/env.hpp"
#include "runner/device_key.hpp"
#include "runner/devices.hpp"
#include "runner/runner.hpp"

namespace velunor::runner {

namespace {

constexpr std::chrono::seconds kShutdownGrace{3};

const char* signalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
  }
  return "signal";
}

void usage() {
  std::fputs(
      "usage: velunor serve\n"
      "\n"
      "Serves the runner API with the built-in test models until SIGINT or SIGTERM.\n"
      "Address: VELUNOR_HOST, else TARNIK_HOST. Models folder: VELUNOR_MODELS, else TARNIK_MODELS.\n",
      stderr);
}

}  // namespace

int Main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != "serve") {
    usage();
    return 2;
  }
  // Blocked before any thread starts, so every thread inherits the mask and only sigwait below
  // sees the stop signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A write to a connection the client has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  auto opts = OptionsFromEnvironment();
  if (!opts) {
    base::log::error("runner configuration", {{"error", opts.error()}});
    return 1;
  }
  // The store is read and written through the models folder of the manifest package.
  if (platform::getEnv("TARNIK_MODELS") != opts->models) platform::setEnv("TARNIK_MODELS", opts->models);

  // Must come before the listening line: a parent that waits for that line expects to find the
  // device lines already in the log.
  LogDevices(ThisCpu());
  base::log::info("server config", {{"host", opts->listen},
                                    {"models", opts->models},
                                    {"chunk_delay", base::formatDuration(opts->chunkDelay)},
                                    {"capture", opts->capturePath},
                                    {"ignore_signals", opts->ignoreSignals},
                                    {"cloud_disabled", opts->cloudDisabled}});

  if (auto made = EnsureDeviceKey(); !made)
    base::log::warn("the device key could not be made", {{"error", made.error()}});
  else if (!made->empty())
    base::log::info("made the device key", {{"path", *made}});

  Runner runner(*opts);
  if (auto r = runner.listen(); !r) {
    base::log::error("runner cannot serve", {{"error", r.error()}});
    return 1;
  }
  // Launch code takes the text after "Listening on " up to the next space as the address, so this
  // wording must not change alone. It is logged only once listen has succeeded.
  base::log::info(fmt::format("Listening on {} (version {})", runner.address(), kVersion));

  for (;;) {
    int sig = 0;
    // Takes one blocked signal at a time; when stop signals are ignored, the loop never ends and
    // the process has to be killed.
    if (sigwait(&stop, &sig) != 0) continue;
    if (opts->ignoreSignals) {
      base::log::warn("ignoring stop signal", {{"signal", signalName(sig)}});
      continue;
    }
    base::log::info("received stop signal, shutting down", {{"signal", signalName(sig)}});
    break;
  }
  // Requests still open get three seconds to finish before they are cut.
  auto [ctx, cancel] = base::Context::background().withTimeout(kShutdownGrace);
  if (auto r = runner.shutdown(ctx); !r) base::log::warn("requests cut at shutdown", {{"error", r.error()}});
  base::log::info("runner stopped");
  return 0;
}

}  // namespace velunor::runner
