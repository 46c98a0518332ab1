/*
 * Turns a script's steps into calls to the platform layer and gathers what they print into one
 * string or one error. A run enters through runDesktopPowerShell or runDesktopPowerShellOutput,
 * which use the replacement runner if one is set and performDesktopSteps otherwise. That loop
 * hands the steps one by one to perform, which picks the platform call by the step's type. The
 * replacement is process-wide state behind a mutex, so it affects runs on other threads too.
 */
#include "app/tools/desktop/runner.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "app/tools/desktop/sendkeys.hpp"
#include "base/text.hpp"
#include "platform/file_info.hpp"
#include "platform/paths.hpp"
#include "platform/screen/element_walk.hpp"
#include "platform/screen/input.hpp"

namespace velunor::tools {

namespace {

std::mutex gRunnerMu;
DesktopScriptRunner gRunner;

// Returns a copy so that the lock is released before the script runs. Holding it for a whole run
// would make other runs, and the setting of a replacement, wait for that run to end.
DesktopScriptRunner currentRunner() {
  std::lock_guard lk(gRunnerMu);
  return gRunner;
}

using platform::ActionOutcome;

// The whole string is translated before the first key goes out, so an unsupported key at its end
// fails with nothing typed.
ActionOutcome sendKeys(const base::Context& ctx, const std::string& keys) {
  auto actions = translateSendKeys(keys);
  if (!actions) return {{}, actions.error()};
  ActionOutcome all;
  for (auto& a : *actions) {
    ActionOutcome one = a.kind == KeyAction::Kind::Chords ? platform::sendKeyChords(ctx, a.chords)
                                                           : platform::typeText(ctx, a.text);
    // Added before the error check, so that what the failing action printed is kept.
    all.output += one.output;
    if (one.error) {
      all.error = one.error;
      break;
    }
  }
  return all;
}

// Wheel data in 120ths of a notch; any amount that is not zero turns at least one notch.
ActionOutcome turnWheel(const base::Context& ctx, int64_t amount) {
  if (amount == 0) return {};
  // The negation happens after the cast to unsigned because the smallest int64_t has no positive
  // counterpart in int64_t.
  uint64_t size = amount > 0 ? static_cast<uint64_t>(amount) : -static_cast<uint64_t>(amount);
  // Rounds up: 1 and 120 give one notch, 121 gives two.
  uint64_t notches = (size + 119) / 120;
  // X reports wheel up as button 4 and wheel down as button 5. The cap of 1000 also keeps the cast
  // to int in range.
  return platform::turnWheel(ctx, amount > 0 ? 4 : 5, static_cast<int>(std::min<uint64_t>(notches, 1000)));
}

ActionOutcome perform(const base::Context& ctx, const Step& s) {
  return std::visit(
      [&](const auto& st) -> ActionOutcome {
        using T = std::decay_t<decltype(st)>;
        if constexpr (std::is_same_v<T, step::Move>) {
          return platform::movePointer(ctx, st.x, st.y);
        } else if constexpr (std::is_same_v<T, step::Button>) {
          return platform::pressButton(ctx, st.button, st.down);
        } else if constexpr (std::is_same_v<T, step::Wheel>) {
          return turnWheel(ctx, st.amount);
        } else if constexpr (std::is_same_v<T, step::Keys>) {
          return sendKeys(ctx, st.keys);
        } else if constexpr (std::is_same_v<T, step::SetClipboard>) {
          return platform::writeClipboard(ctx, st.text);
        } else if constexpr (std::is_same_v<T, step::GetClipboard>) {
          return platform::readClipboard(ctx);
        } else if constexpr (std::is_same_v<T, step::Launch>) {
          return platform::launchTarget(ctx, st.target, st.args);
        } else if constexpr (std::is_same_v<T, step::Wait>) {
          if (st.ms > 0 && ctx.waitFor(std::chrono::milliseconds(st.ms))) return {{}, ctx.err()};
          return {};
        } else if constexpr (std::is_same_v<T, step::Helper>) {
          if (st.program == step::Helper::Program::Elements) {
            return platform::walkAccessibleElements(ctx, st.input.value_or("{}"));
          }
          std::vector<std::string> argv{desktopHelperPath()};
          argv.insert(argv.end(), st.args.begin(), st.args.end());
          return platform::runActionProgram(ctx, std::move(argv), st.input);
        } else {
          // Reached by step::Command. Another type added to Step without a branch of its own would
          // land here as well.
          return platform::runActionProgram(ctx, st.argv);
        }
      },
      s);
}

}  // namespace

base::Result<std::string> performDesktopSteps(const base::Context& ctx, const DesktopScript& script) {
  std::string output;
  // Holds output by reference, so the message carries what was gathered up to the moment of
  // failure.
  auto failed = [&](const base::Error& e) {
    return base::fail(e.rewrap(fmt::format("{} ({})", e.message(), base::trim(output))));
  };
  for (auto& s : script.steps) {
    if (auto err = ctx.err()) return failed(*err);
    ActionOutcome o = perform(ctx, s);
    output += o.output;
    if (o.error) return failed(*o.error);
  }
  return output;
}

base::Result<std::string> runDesktopPowerShellOutput(const base::Context& ctx, const DesktopScript& script) {
  auto runner = currentRunner();
  auto out = runner ? runner(ctx, script) : performDesktopSteps(ctx, script);
  if (!out) return std::unexpected(out.error());
  return base::trim(*out);
}

base::Result<> runDesktopPowerShell(const base::Context& ctx, const DesktopScript& script) {
  auto out = runDesktopPowerShellOutput(ctx, script);
  if (!out) return std::unexpected(out.error());
  return {};
}

// Nested replacements must end in reverse order of creation, since each puts back the runner it
// found.
ScopedDesktopRunner::ScopedDesktopRunner(DesktopScriptRunner runner) {
  std::lock_guard lk(gRunnerMu);
  previous_ = std::exchange(gRunner, std::move(runner));
}

ScopedDesktopRunner::~ScopedDesktopRunner() {
  std::lock_guard lk(gRunnerMu);
  gRunner = std::move(previous_);
}

std::string desktopHelperPath() {
  std::string dir = platform::executableDir();
  for (std::string candidate : {dir + "/velunor-ocr", dir + "/../bin/velunor-ocr"}) {
    if (platform::canExecute(candidate)) return candidate;
  }
  // With neither candidate executable the first path is returned anyway, so the result is not
  // proof that the helper exists.
  return dir + "/velunor-ocr";
}

}  // namespace velunor::tools
