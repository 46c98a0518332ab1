/*
 * Performs desktop actions by running helper programs: xdotool for pointer and keys, xclip for the
 * clipboard, xdg-open for files and URLs, and Python for the accessibility walk. Most go through
 * runActionProgram, which waits for the program and turns its result into an ActionOutcome through
 * fromRun. Launching instead starts a detached process and reports just whether it started. The
 * display code supplies what the helpers lack: the layout for pointer coordinates, key bindings
 * before typing, and the clipboard's owner before and after a write.
 */
#include "platform/screen/input.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/private_temp.hpp"
#include "platform/process.hpp"
#include "platform/screen/display.hpp"

namespace velunor::platform {

namespace {

// Output is kept even when the run failed, so the caller can show what was printed. A cancelled or
// timed-out run reports the context's error in place of the exit status.
ActionOutcome fromRun(const base::Context& ctx, base::Result<RunResult> r) {
  ActionOutcome o;
  if (!r) {
    o.error = r.error();
    return o;
  }
  o.output = std::move(r->out);
  if (r->cancelled || r->timedOut) {
    o.error = ctx.err().value_or(base::Context::canceledError());
  } else if (!r->status.success()) {
    o.error = base::Error(r->status.text());
  }
  return o;
}

ActionOutcome failedStart(base::Error e) { return ActionOutcome{{}, std::move(e)}; }

// The regular-file test matters because a directory also passes access() with X_OK when it can be
// searched.
bool isExecutableRegular(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

ActionOutcome startDetachedAction(std::vector<std::string> argv) {
  ProcessOptions o;
  o.argv = std::move(argv);
  auto pid = startDetached(std::move(o));
  if (!pid) return failedStart(pid.error());
  return {};
}

// Joins the text without resolving it: "./a" in /work becomes "/work/./a". If the working
// directory cannot be read, the path comes back unchanged.
std::string absoluteOf(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return path;
  return std::string(buf) + "/" + path;
}

}  // namespace

ActionOutcome runActionProgram(const base::Context& ctx, std::vector<std::string> argv,
                               std::optional<std::string> input) {
  ProcessOptions o;
  o.argv = std::move(argv);
  if (input) o.in = Input::bytes(std::move(*input));
  o.out = Output::capture();
  o.err = Output::sameAsStdout();
  // 16 << 20 is 16 MiB, counted over both streams because standard error shares the capture.
  o.captureLimit = 16 << 20;
  return fromRun(ctx, run(ctx, std::move(o)));
}

ActionOutcome movePointer(const base::Context& ctx, long long x, long long y) {
  auto source = openXDisplay();
  if (!source) return failedStart(source.error());
  auto m = (*source)->metrics();
  if (!m) return failedStart(m.error());
  // With the virtual left edge at -1280, desktop x -1180 becomes root x 100. A point outside the
  // root can still be negative, and "--" keeps xdotool from reading it as an option.
  return runActionProgram(ctx, {"xdotool", "mousemove", "--", std::to_string(rootX(*m, x)), std::to_string(rootY(*m, y))});
}

ActionOutcome pressButton(const base::Context& ctx, int button, bool down) {
  return runActionProgram(ctx, {"xdotool", down ? "mousedown" : "mouseup", std::to_string(button)});
}

ActionOutcome turnWheel(const base::Context& ctx, int button, int notches) {
  if (notches <= 0) return {};
  // The clicks are sent 20 ms apart by a single xdotool run.
  return runActionProgram(ctx, {"xdotool", "click", "--repeat", std::to_string(notches), "--delay", "20",
                                std::to_string(button)});
}

ActionOutcome sendKeyChords(const base::Context& ctx, const std::vector<std::string>& chords) {
  if (chords.empty()) return {};
  std::vector<std::string> argv{"xdotool", "key", "--"};
  argv.insert(argv.end(), chords.begin(), chords.end());
  return runActionProgram(ctx, std::move(argv));
}

ActionOutcome typeText(const base::Context& ctx, const std::string& text) {
  if (text.empty()) return {};
  // A display we cannot bind keys on still gets the text; xdotool then binds them itself.
  (void)bindCharactersOf(text);
  return runActionProgram(ctx, {"xdotool", "type", "--file", "-"}, text);
}

ActionOutcome writeClipboard(const base::Context& ctx, const std::string& text) {
  // The xclip that keeps serving the selection inherits the output streams, so they go to a file
  // read once the first xclip has handed over, not to pipes that would stay open.
  auto before = clipboardOwner();
  if (!before) return failedStart(before.error());
  auto log = createPrivateTempFile("velunor-xclip-", ".log");
  if (!log) return failedStart(log.error());
  ProcessOptions o;
  o.argv = {"xclip", "-selection", "clipboard", "-i"};
  o.in = Input::bytes(text);
  o.out = Output::file(*log, true);
  o.err = Output::sameAsStdout();
  auto r = run(ctx, std::move(o));
  // The log has to be read after the run and before its removal; it replaces the captured output,
  // as both streams went to the file.
  auto printed = readFile(*log);
  ::unlink(log->c_str());
  ActionOutcome out = fromRun(ctx, std::move(r));
  if (printed) out.output = *printed;
  if (out.error) return out;
  // The xclip left behind asks for the selection after the first one has exited; the clipboard
  // holds the text once the owner has changed.
  for (int i = 0; i < 300; ++i) {
    // Zero means the old owner has gone and the new one has not taken over yet, so the wait goes
    // on. It lasts 300 rounds of 10 ms, about 3 s plus the queries; running out of rounds sets no
    // error.
    auto now = clipboardOwner();
    if (!now || (*now != 0 && *now != *before)) break;
    if (ctx.waitFor(std::chrono::milliseconds(10))) {
      out.error = ctx.err();
      break;
    }
  }
  return out;
}

ActionOutcome readClipboard(const base::Context& ctx) {
  auto owned = clipboardHasOwner();
  if (!owned) return failedStart(owned.error());
  if (!*owned) return {};
  ActionOutcome targets = runActionProgram(ctx, {"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"});
  if (targets.error) {
    // The owner went away between the two looks.
    auto still = clipboardHasOwner();
    if (still && !*still) return {};
    return targets;
  }
  std::string target;
  // The order of this list decides, not the owner's: if STRING is offered before UTF8_STRING,
  // UTF8_STRING is still chosen. Lines must match whole, so "text/plain;charset=utf-8" does not
  // count as "text/plain".
  for (const char* want : {"UTF8_STRING", "STRING", "text/plain;charset=utf-8", "TEXT", "text/plain"}) {
    for (auto line : base::split(targets.output, "\n")) {
      if (base::trim(line) == want) {
        target = want;
        break;
      }
    }
    if (!target.empty()) break;
  }
  if (target.empty()) return {};
  return runActionProgram(ctx, {"xclip", "-selection", "clipboard", "-o", "-t", target});
}

bool hasURLScheme(const std::string& target) {
  size_t colon = target.find(':');
  if (colon == std::string::npos || colon < 2 || colon + 1 >= target.size()) return false;  // "C:" is no scheme
  if (!std::isalpha(static_cast<unsigned char>(target[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(target[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

ActionOutcome launchTarget(const base::Context&, const std::string& target, const std::vector<std::string>& args) {
  if (target.empty()) return failedStart(base::Error("start: empty target", base::ErrorKind::InvalidArgument));
  std::string program;
  // A name with a slash is not looked up on PATH; one without is tried there first and in the
  // working directory second. A file that is not executable leaves program empty and is opened
  // below.
  if (target.find('/') != std::string::npos) {
    if (isExecutableRegular(target)) program = absoluteOf(target);
  } else if (auto found = lookPath(target, getEnv("PATH"))) {
    program = *found;
  } else if (isExecutableRegular(target)) {
    program = absoluteOf(target);
  }
  if (!program.empty()) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return startDetachedAction(std::move(argv));
  }
  std::string open;
  // Existence is tested before the scheme, so a file whose name looks like a URL is opened as a
  // file.
  if (exists(target)) {
    // Never an option of xdg-open.
    open = target[0] == '-' ? absoluteOf(target) : target;
  } else if (hasURLScheme(target)) {
    open = target;
  } else {
    return failedStart(base::Error("start " + base::quote(target) + ": no such program, file, folder or URL",
                                   base::ErrorKind::NotFound));
  }
  auto xdgOpen = lookPath("xdg-open", getEnv("PATH"));
  if (!xdgOpen) return failedStart(xdgOpen.error());
  return startDetachedAction({*xdgOpen, open});
}

}  // namespace velunor::platform

#include "platform/screen/element_walk.hpp"
#include "platform/screen/embedded_text.hpp"

namespace velunor::platform {

ActionOutcome walkAccessibleElements(const base::Context& ctx, const std::string& requestJson) {
  // Passing the script with -c leaves standard input free for the request, and -I makes Python
  // ignore PYTHON* variables and the user's site directory.
  return runActionProgram(ctx, {"/usr/bin/python3", "-I", "-c", std::string(embedded::screen::element_walk_py())},
                          requestJson);
}

}  // namespace velunor::platform
