#pragma once
// Input to the X display named by DISPLAY, one action at a time: the pointer, buttons and wheel
// and keys through XTEST (xdotool, so keys reach the input focus as real key events, which
// toolkits accept, unlike events sent to a window), the CLIPBOARD selection (xclip), and starting
// programs, files, folders and URLs. Texts travel as one argv item or on standard input.
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::platform {

// What an action printed (standard output and error in arrival order) and how it ended. The error
// is the process's own (a failed start, "exit status 1", a killed run, the context's end).
struct ActionOutcome {
  std::string output;
  std::optional<base::Error> error;
};

// Runs one program as an action, bound to the context (its end kills the program's group).
ActionOutcome runActionProgram(const base::Context& ctx, std::vector<std::string> argv,
                               std::optional<std::string> input = std::nullopt);

// The pointer to a desktop point (origin at the primary screen's top-left).
ActionOutcome movePointer(const base::Context& ctx, long long x, long long y);
// X button 1 (left), 3 (right), 4 and 5 (the wheel), pressed or released.
ActionOutcome pressButton(const base::Context& ctx, int button, bool down);
// Clicks of a wheel button: 4 turns up, 5 down.
ActionOutcome turnWheel(const base::Context& ctx, int button, int notches);
// Key chords in xdotool's form ("ctrl+a", "Return", "alt+Tab", "U2B"), one after another.
ActionOutcome sendKeyChords(const base::Context& ctx, const std::vector<std::string>& chords);
// Text typed character by character (on xdotool's standard input).
ActionOutcome typeText(const base::Context& ctx, const std::string& text);

// Makes the text the CLIPBOARD selection. The xclip that owns it stays behind and serves it until
// another program takes the clipboard.
ActionOutcome writeClipboard(const base::Context& ctx, const std::string& text);
// The CLIPBOARD text as the action's output; "" when nobody owns the clipboard or it holds no text.
ActionOutcome readClipboard(const base::Context& ctx);

// Starts a program detached: an executable file, or a name found on PATH, with `args` as its
// further argv items; an existing file or folder, or a URL with a scheme, goes to xdg-open (one
// target, so `args` is not passed). Anything else fails as a failed start.
ActionOutcome launchTarget(const base::Context& ctx, const std::string& target, const std::vector<std::string>& args);

// Whether `target` begins with a URL scheme ("https:", "mailto:").
bool hasURLScheme(const std::string& target);

}  // namespace velunor::platform
