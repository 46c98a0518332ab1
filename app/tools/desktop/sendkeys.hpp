#pragma once
// SendKeys key strings as X input: "^", "+" and "%" hold Ctrl, Shift and Alt for the next key or a
// parenthesised group, brace names are keys ("{ENTER}", "{TAB}", "{LEFT}"), "{x}" is the character
// x, "~" is Return. Other text is typed, except a line feed (Return) and a tab (Tab), which
// xdotool's typing would not send as those keys.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velunor::tools {

struct KeyAction {
  enum class Kind { Chords, Type } kind = Kind::Type;
  std::vector<std::string> chords;  // xdotool key chords: "ctrl+a", "Return", "alt+Tab", "U2B"
  std::string text;                 // typed text
  bool operator==(const KeyAction&) const = default;
};

base::Result<std::vector<KeyAction>> translateSendKeys(std::string_view keys);

}  // namespace velunor::tools
