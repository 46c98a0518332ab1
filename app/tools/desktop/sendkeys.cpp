/*
 * Parses a SendKeys string from left to right into a list of actions, each either chords to press
 * or text to type. Translator reads the string once; modifier signs are stored until the next key
 * uses them, and held decides whether a character becomes a chord or joins the typed text. An
 * error drops the actions gathered so far, so a caller gets the full list or none of it.
 */
#include "app/tools/desktop/sendkeys.hpp"

#include <fmt/format.h>

#include <cctype>

#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Matches without regard to case. An empty result means the name is unknown, which run reports as
// an error.
std::string braceKey(std::string_view name) {
  std::string n = base::toUpperAscii(name);
  if (n == "ENTER") return "Return";
  if (n == "ESC") return "Escape";
  if (n == "DELETE") return "Delete";
  if (n == "BACKSPACE") return "BackSpace";
  if (n == "TAB") return "Tab";
  if (n == "UP") return "Up";
  if (n == "DOWN") return "Down";
  if (n == "LEFT") return "Left";
  if (n == "RIGHT") return "Right";
  return "";
}

// The keysym name xdotool takes for one character.
std::string charKey(std::string_view ch) {
  // The cast matters because isalnum is undefined for a negative char. Characters beyond letters,
  // digits and space use their code point in hex: "+" becomes "U2B".
  if (ch.size() == 1 && std::isalnum(static_cast<unsigned char>(ch[0]))) return std::string(ch);
  if (ch == " ") return "space";
  return fmt::format("U{:X}", static_cast<uint32_t>(base::decodeRune(ch, 0).first));
}

class Translator {
 public:
  explicit Translator(std::string_view s) : s_(s) {}

  base::Result<std::vector<KeyAction>> run() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '^' || c == '+' || c == '%') {
        mods_.push_back(c == '^' ? "ctrl" : c == '+' ? "shift" : "alt");
        ++i_;
      } else if (c == '(') {
        // The pending modifiers move to the group, where they last until ")" instead of ending
        // with the next key.
        group_ = mods_;
        inGroup_ = true;
        mods_.clear();
        ++i_;
      } else if (c == ')') {
        inGroup_ = false;
        group_.clear();
        mods_.clear();
        ++i_;
      } else if (c == '{') {
        // The one-character form must be tried before the search for a closing brace. In "{}}"
        // that search would stop at the second character and find an empty name. A brace at the
        // very end gives length 0 and falls through to the unclosed error.
        size_t len = i_ + 1 < s_.size() ? base::decodeRune(s_, i_ + 1).second : 0;
        if (len > 0 && i_ + 1 + len < s_.size() && s_[i_ + 1 + len] == '}') {
          // "{x}": the character itself ("{}}" and "{{}" included).
          character(s_.substr(i_ + 1, len));
          i_ += len + 2;
          continue;
        }
        size_t n = s_.find('}', i_ + 1);
        if (n == std::string_view::npos) return base::fail(fmt::format("unclosed key name in {}", base::quote(s_)));
        std::string_view name = s_.substr(i_ + 1, n - i_ - 1);
        std::string key = braceKey(name);
        if (key.empty()) return base::fail(fmt::format("unsupported key {{{}}}", name));
        chord(key);
        i_ = n + 1;
      } else if (c == '~' || c == '\n' || c == '\r') {
        // Skips the CR of a CR LF pair, so a Windows line end presses Return once.
        if (c == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') ++i_;
        chord("Return");
        ++i_;
      } else if (c == '\t') {
        chord("Tab");
        ++i_;
      } else {
        auto [r, len] = base::decodeRune(s_, i_);
        (void)r;
        character(s_.substr(i_, len));
        i_ += len;
      }
    }
    // Moves the result out, so a Translator is good for one run.
    return std::move(out_);
  }

 private:
  // Group modifiers come before pending ones: in "^(+a)" the result is "ctrl+shift+a".
  std::vector<std::string> held() const {
    std::vector<std::string> all = inGroup_ ? group_ : std::vector<std::string>{};
    all.insert(all.end(), mods_.begin(), mods_.end());
    return all;
  }

  // Appends to the last action if that holds chords already, and otherwise starts a new one, which
  // keeps keys and text in order. Pending modifiers are spent here; those of a group stay.
  void chord(const std::string& key) {
    auto mods = held();
    mods.push_back(key);
    if (out_.empty() || out_.back().kind != KeyAction::Kind::Chords) out_.push_back({KeyAction::Kind::Chords, {}, {}});
    out_.back().chords.push_back(base::join(mods, "+"));
    mods_.clear();
  }

  void character(std::string_view ch) {
    if (!held().empty()) {
      chord(charKey(ch));
      return;
    }
    if (out_.empty() || out_.back().kind != KeyAction::Kind::Type) out_.push_back({KeyAction::Kind::Type, {}, {}});
    out_.back().text += ch;
  }

  // A view, not a copy: the caller's string must outlive the Translator.
  std::string_view s_;
  size_t i_ = 0;
  std::vector<std::string> mods_, group_;
  bool inGroup_ = false;
  std::vector<KeyAction> out_;
};

}  // namespace

base::Result<std::vector<KeyAction>> translateSendKeys(std::string_view keys) { return Translator(keys).run(); }

}  // namespace velunor::tools
