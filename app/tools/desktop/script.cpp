/*
 * Builds desktop scripts, pairing PowerShell text with the steps that do the same work. Small
 * builders make one action each, and joinScripts puts them together into clicks and longer
 * sequences. Since the text is not what gets performed, a change to a delay, coordinate or key
 * must be made in both halves or they drift apart. Two separate escapes are at work: one for
 * SendKeys syntax and one for PowerShell quoting, the latter applied to the text half alone.
 */
#include "app/tools/desktop/script.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace velunor::tools {

// Texts and steps are joined independently, so a part without steps, such as the mouse definition,
// still adds its statement.
DesktopScript joinScripts(const std::vector<DesktopScript>& parts) {
  DesktopScript out;
  std::vector<std::string> texts;
  for (auto& p : parts) {
    texts.push_back(p.text);
    out.steps.insert(out.steps.end(), p.steps.begin(), p.steps.end());
  }
  out.text = base::join(texts, "; ");
  return out;
}

std::string escapePowerShellSingleQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Walks by code point because the curly quotes take several bytes in UTF-8, and doubling a
  // single byte of one would break the text.
  for (size_t i = 0; i < text.size();) {
    auto [r, n] = base::decodeRune(text, i);
    std::string_view ch = text.substr(i, n);
    out += ch;
    // PowerShell ends a single-quoted literal at any of these quotes; doubled, each stands for itself.
    if (r == U'\'' || r == U'\u2018' || r == U'\u2019' || r == U'\u201A' || r == U'\u201B') out += ch;
    i += n;
  }
  return out;
}

std::string powerShellStringArray(const std::vector<std::string>& values) {
  std::vector<std::string> items;
  for (auto& v : values) items.push_back("'" + escapePowerShellSingleQuoted(v) + "'");
  return "@(" + base::join(items, ", ") + ")";
}

// Has no steps, since defining a class does nothing on the display. PowerShell ends a here-string
// only where "@ starts a line, so the line break before it must stay.
DesktopScript velunorMouseDefinition() {
  return {"Add-Type -TypeDefinition @\"\n"
          "using System;\n"
          "using System.Runtime.InteropServices;\n"
          "public static class VelunorMouse {\n"
          "    [DllImport(\"user32.dll\")] public static extern bool SetCursorPos(int X, int Y);\n"
          "    [DllImport(\"user32.dll\")] public static extern void mouse_event(uint dwFlags, uint dx, uint dy, uint "
          "dwData, UIntPtr dwExtraInfo);\n"
          "}\n"
          "\"@",
          {}};
}

DesktopScript waitScript(int64_t ms) { return {fmt::format("Start-Sleep -Milliseconds {}", ms), {step::Wait{ms}}}; }

DesktopScript setCursorScript(int64_t x, int64_t y) {
  return {fmt::format("[void][VelunorMouse]::SetCursorPos({}, {})", x, y), {step::Move{x, y}}};
}

// The flags are tested one by one, so a value combining several gives several steps: 6 is a left
// press followed by a left release. The data reaches a step only with kWheel.
DesktopScript mouseEventScript(uint32_t flags, int64_t data) {
  DesktopScript s{fmt::format("[VelunorMouse]::mouse_event({}, 0, 0, {}, [UIntPtr]::Zero)", flags, data), {}};
  if (flags & kLeftDown) s.steps.push_back(step::Button{1, true});
  if (flags & kLeftUp) s.steps.push_back(step::Button{1, false});
  if (flags & kRightDown) s.steps.push_back(step::Button{3, true});
  if (flags & kRightUp) s.steps.push_back(step::Button{3, false});
  if (flags & kWheel) s.steps.push_back(step::Wheel{data});
  return s;
}

// The pause of 70 ms goes between clicks, not after the last. With zero or negative clicks the
// pointer still moves and the 60 ms wait remains.
DesktopScript desktopClickScript(int64_t x, int64_t y, uint32_t downFlag, uint32_t upFlag, int clicks) {
  std::vector<DesktopScript> parts{velunorMouseDefinition(), setCursorScript(x, y), waitScript(60)};
  for (int i = 0; i < clicks; ++i) {
    if (i > 0) parts.push_back(waitScript(70));
    parts.push_back(mouseEventScript(downFlag));
    parts.push_back(waitScript(55));
    parts.push_back(mouseEventScript(upFlag));
  }
  return joinScripts(parts);
}

std::string escapeSendKeysText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte is enough here: the special characters are ASCII, and no byte of a longer
  // UTF-8 sequence equals an ASCII one.
  for (char c : text) {
    switch (c) {
      case '{': case '}': case '+': case '^': case '%': case '~': case '(': case ')': case '[': case ']':
        out += '{';
        out += c;
        out += '}';
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Modifier names give the bare sign, which applies to whatever follows: "ctrl" and then "a" make
// "^a".
std::string sendKeysToken(std::string_view name) {
  std::string key = base::toLowerAscii(base::trimSpace(name));
  if (key == "up") return "{UP}";
  if (key == "down") return "{DOWN}";
  if (key == "left") return "{LEFT}";
  if (key == "right") return "{RIGHT}";
  if (key == "enter" || key == "return") return "{ENTER}";
  if (key == "tab") return "{TAB}";
  if (key == "esc" || key == "escape") return "{ESC}";
  if (key == "del" || key == "delete") return "{DELETE}";
  if (key == "backspace") return "{BACKSPACE}";
  if (key == "space") return " ";
  if (key == "ctrl" || key == "control") return "^";
  if (key == "shift") return "+";
  if (key == "alt") return "%";
  // Escapes the name as given, not the trimmed lower-case key, so " x " keeps its spaces and
  // capitals survive. An unlisted name such as "f5" becomes plain text to type.
  return escapeSendKeysText(name);
}

// Quotes are doubled in the PowerShell text alone; the step carries the keys as they came, since
// no PowerShell parser will undo the doubling.
DesktopScript desktopSendKeysScript(std::string_view keys) {
  return {"Add-Type -AssemblyName System.Windows.Forms; [System.Windows.Forms.SendKeys]::SendWait('" +
              escapePowerShellSingleQuoted(keys) + "')",
          {step::Keys{std::string(keys)}}};
}

DesktopScript desktopClipboardPasteScript(std::string_view text) {
  return {"Add-Type -AssemblyName System.Windows.Forms; Set-Clipboard -Value '" + escapePowerShellSingleQuoted(text) +
              "'; Start-Sleep -Milliseconds 50; [System.Windows.Forms.SendKeys]::SendWait('^v')",
          {step::SetClipboard{std::string(text)}, step::Wait{50}, step::Keys{"^v"}}};
}

}  // namespace velunor::tools
