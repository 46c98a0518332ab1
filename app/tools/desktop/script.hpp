#pragma once
// Desktop scripts. Each action of the desktop tools is a script: the PowerShell text that names it
// (kept exact, it is what the tools' logic is written in and what the tests pin down) together
// with the steps it stands for, which the runner performs on the X display. Joining scripts joins
// both. The text itself is never run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velunor::tools {

namespace step {
struct Move {  // the pointer to a desktop point
  int64_t x = 0, y = 0;
  bool operator==(const Move&) const = default;
};
struct Button {  // X button 1 (left) or 3 (right), pressed or released
  int button = 1;
  bool down = true;
  bool operator==(const Button&) const = default;
};
struct Wheel {  // wheel data as the mouse event carries it: 120 per notch, positive turns up
  int64_t amount = 0;
  bool operator==(const Wheel&) const = default;
};
struct Keys {  // a SendKeys key string
  std::string keys;
  bool operator==(const Keys&) const = default;
};
struct SetClipboard {
  std::string text;
  bool operator==(const SetClipboard&) const = default;
};
struct GetClipboard {  // prints the clipboard text
  bool operator==(const GetClipboard&) const = default;
};
struct Launch {
  std::string target;
  std::vector<std::string> args;
  bool operator==(const Launch&) const = default;
};
struct Wait {
  int64_t ms = 0;
  bool operator==(const Wait&) const = default;
};
// One of our helper programs: the OCR helper (velunor-ocr) or the accessibility walk (a Python
// script of ours), with its arguments and standard input.
struct Helper {
  enum class Program { Ocr, Elements } program = Program::Ocr;
  std::vector<std::string> args;
  std::optional<std::string> input;
  bool operator==(const Helper&) const = default;
};
// Any program (tests).
struct Command {
  std::vector<std::string> argv;
  bool operator==(const Command&) const = default;
};
}  // namespace step

using Step = std::variant<step::Move, step::Button, step::Wheel, step::Keys, step::SetClipboard, step::GetClipboard,
                          step::Launch, step::Wait, step::Helper, step::Command>;

struct DesktopScript {
  std::string text;
  std::vector<Step> steps;
};

// Statements joined by "; ", their steps one after another.
DesktopScript joinScripts(const std::vector<DesktopScript>& parts);

// Every character PowerShell takes for a single quote (' and U+2018 to U+201B) doubled.
std::string escapePowerShellSingleQuoted(std::string_view text);
// @('a', 'b''c'); @() for none.
std::string powerShellStringArray(const std::vector<std::string>& values);

// The Add-Type definition of VelunorMouse (SetCursorPos and mouse_event of user32.dll).
DesktopScript velunorMouseDefinition();
// "Start-Sleep -Milliseconds N".
DesktopScript waitScript(int64_t ms);
// [void][VelunorMouse]::SetCursorPos(x, y)
DesktopScript setCursorScript(int64_t x, int64_t y);
// [VelunorMouse]::mouse_event(flags, 0, 0, data, [UIntPtr]::Zero)
DesktopScript mouseEventScript(uint32_t flags, int64_t data = 0);

// Mouse event flags.
inline constexpr uint32_t kLeftDown = 2, kLeftUp = 4, kRightDown = 8, kRightUp = 16, kWheel = 2048;

DesktopScript desktopClickScript(int64_t x, int64_t y, uint32_t downFlag, uint32_t upFlag, int clicks);
std::string escapeSendKeysText(std::string_view text);
std::string sendKeysToken(std::string_view name);
DesktopScript desktopSendKeysScript(std::string_view keys);
DesktopScript desktopClipboardPasteScript(std::string_view text);

}  // namespace velunor::tools
