/*
 * Pins down the exact PowerShell text of the script builders, the steps beside it, and the
 * translation of SendKeys strings into key chords and typed text. Everything is compared as plain
 * values, so no display or shell is needed. The text and the steps are checked separately because
 * they are built separately and could come to disagree. The translator cases double as a table of
 * the accepted syntax.
 */
#include "app/tools/desktop/script.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tools/desktop/sendkeys.hpp"

namespace velunor::tools {
namespace {

TEST(PowerShellQuoting, EveryQuoteCharacterIsDoubled) {
  EXPECT_EQ(powerShellStringArray({}), "@()");
  EXPECT_EQ(powerShellStringArray({"it's", "a b"}), "@('it''s', 'a b')");
  // A curly quote is doubled as itself, not replaced by a straight one.
  EXPECT_EQ(escapePowerShellSingleQuoted("it’s"), "it’’s");
  EXPECT_EQ(escapePowerShellSingleQuoted("‘a’ ‚b‛ 'c'"), "‘‘a’’ ‚‚b‛‛ ''c''");
  // Dollar signs, backticks and double quotes have no special meaning inside a single-quoted
  // literal and must come through untouched.
  EXPECT_EQ(escapePowerShellSingleQuoted("$x `y` \"z\""), "$x `y` \"z\"");
}

TEST(SendKeysText, EscapesAndTokens) {
  EXPECT_EQ(escapeSendKeysText("a+b{c}"), "a{+}b{{}c{}}");
  // Line feed and tab stay bare, as the translator turns them into Return and Tab by itself.
  EXPECT_EQ(escapeSendKeysText("^%~()[]\n\t"), "{^}{%}{~}{(}{)}{[}{]}\n\t");
  // Names match whatever their case and outer spaces, while the fallback keeps both: " x " stays "
  // x ". "a+b" shows that the fallback escapes its text.
  struct Case {
    const char* name;
    const char* keys;
  } cases[] = {{" Enter ", "{ENTER}"}, {"return", "{ENTER}"}, {"Control", "^"}, {"ctrl", "^"},     {"SHIFT", "+"},
               {"alt", "%"},           {"esc", "{ESC}"},       {"Escape", "{ESC}"}, {"del", "{DELETE}"},
               {"backspace", "{BACKSPACE}"}, {"tab", "{TAB}"}, {"up", "{UP}"},      {"Down", "{DOWN}"},
               {"left", "{LEFT}"},     {"right", "{RIGHT}"},   {"space", " "},      {" x ", " x "},
               {"f5", "f5"},           {"a+b", "a{+}b"}};
  for (auto& c : cases) EXPECT_EQ(sendKeysToken(c.name), c.keys) << c.name;
}

// Two clicks give nine steps: move, wait 60, then press, wait 55 and release twice, with a single
// wait of 70 in the middle.
TEST(Scripts, TwoClicksWaitOnlyBetweenClicks) {
  DesktopScript s = desktopClickScript(10, -20, kLeftDown, kLeftUp, 2);
  // The definition is taken from its own builder, and the three substring checks below cover the
  // parts of it that the calls depend on.
  std::string def = velunorMouseDefinition().text;
  EXPECT_EQ(s.text, def +
                        "; [void][VelunorMouse]::SetCursorPos(10, -20); Start-Sleep -Milliseconds 60; "
                        "[VelunorMouse]::mouse_event(2, 0, 0, 0, [UIntPtr]::Zero); Start-Sleep -Milliseconds 55; "
                        "[VelunorMouse]::mouse_event(4, 0, 0, 0, [UIntPtr]::Zero); Start-Sleep -Milliseconds 70; "
                        "[VelunorMouse]::mouse_event(2, 0, 0, 0, [UIntPtr]::Zero); Start-Sleep -Milliseconds 55; "
                        "[VelunorMouse]::mouse_event(4, 0, 0, 0, [UIntPtr]::Zero)");
  EXPECT_THAT(def, testing::HasSubstr("public static class VelunorMouse"));
  EXPECT_THAT(def, testing::HasSubstr("SetCursorPos(int X, int Y)"));
  EXPECT_THAT(def, testing::HasSubstr("mouse_event(uint dwFlags, uint dx, uint dy, uint dwData, UIntPtr dwExtraInfo)"));
  std::vector<Step> want{step::Move{10, -20}, step::Wait{60}, step::Button{1, true}, step::Wait{55},
                         step::Button{1, false}, step::Wait{70}, step::Button{1, true}, step::Wait{55},
                         step::Button{1, false}};
  EXPECT_EQ(s.steps, want);

  DesktopScript right = desktopClickScript(1, 2, kRightDown, kRightUp, 1);
  // Index 2 is the press: the definition adds no step, so the move and the first wait come before
  // it.
  EXPECT_EQ(right.steps[2], Step(step::Button{3, true}));
  DesktopScript none = desktopClickScript(1, 2, kLeftDown, kLeftUp, 0);
  EXPECT_EQ(none.steps, (std::vector<Step>{step::Move{1, 2}, step::Wait{60}}));
}

// The sample has a quote, a dollar sign, backticks and double quotes. In the text only the single
// quote changes, and in the steps nothing does.
TEST(Scripts, KeysAndPasteCarryTheTextUnchanged) {
  std::string text = "it's $HOME `x` \"q\"";
  DesktopScript keys = desktopSendKeysScript(text);
  EXPECT_EQ(keys.text,
            "Add-Type -AssemblyName System.Windows.Forms; [System.Windows.Forms.SendKeys]::SendWait('it''s $HOME `x` "
            "\"q\"')");
  EXPECT_EQ(keys.steps, (std::vector<Step>{step::Keys{text}}));
  DesktopScript paste = desktopClipboardPasteScript(text);
  EXPECT_EQ(paste.text,
            "Add-Type -AssemblyName System.Windows.Forms; Set-Clipboard -Value 'it''s $HOME `x` \"q\"'; Start-Sleep "
            "-Milliseconds 50; [System.Windows.Forms.SendKeys]::SendWait('^v')");
  EXPECT_EQ(paste.steps, (std::vector<Step>{step::SetClipboard{text}, step::Wait{50}, step::Keys{"^v"}}));
  DesktopScript joined = joinScripts({waitScript(5), keys});
  EXPECT_EQ(joined.text, "Start-Sleep -Milliseconds 5; " + keys.text);
  EXPECT_EQ(joined.steps.size(), 2u);
}

// These two helpers leave the other kind's field empty, so the comparison also fails if the
// translator fills both.
KeyAction chords(std::vector<std::string> c) { return {KeyAction::Kind::Chords, std::move(c), {}}; }
KeyAction typed(std::string t) { return {KeyAction::Kind::Type, {}, std::move(t)}; }

TEST(SendKeysTranslator, KeysModifiersAndText) {
  // Neighbouring results of one kind share an action: "{a}{+}b{{}{}}" is the single text "a+b{}",
  // and "^a{DELETE}" is one action with two chords. In "^(ab)c" Ctrl covers a and b but not c.
  // "^{+}" gives U2B because a plus sign would otherwise read as the chord separator. The pair
  // "\r\n" makes one Return, not two.
  struct Case {
    std::string keys;
    std::vector<KeyAction> want;
  } cases[] = {
      {"^a", {chords({"ctrl+a"})}},
      {"{DELETE}", {chords({"Delete"})}},
      {"%{TAB}", {chords({"alt+Tab"})}},
      {"^+{ESC}", {chords({"ctrl+shift+Escape"})}},
      {"ab\ncd", {typed("ab"), chords({"Return"}), typed("cd")}},
      {"a\tb~", {typed("a"), chords({"Tab"}), typed("b"), chords({"Return"})}},
      {"{a}{+}b{{}{}}", {typed("a+b{}")}},
      {"^{+}", {chords({"ctrl+U2B"})}},
      {"^(ab)c", {chords({"ctrl+a", "ctrl+b"}), typed("c")}},
      {"^a{DELETE}", {chords({"ctrl+a", "Delete"})}},
      {"it’s $HOME", {typed("it’s $HOME")}},
      {"{enter}{Up}{down}{LEFT}{RIGHT}{BACKSPACE}",
       {chords({"Return", "Up", "Down", "Left", "Right", "BackSpace"})}},
      {"r\r\nx", {typed("r"), chords({"Return"}), typed("x")}},
  };
  for (auto& c : cases) {
    auto got = translateSendKeys(c.keys);
    ASSERT_TRUE(got) << c.keys;
    EXPECT_EQ(*got, c.want) << c.keys;
  }
  // Two different failures: a closed brace name that is not in the key table, and a brace that is
  // not closed.
  EXPECT_FALSE(translateSendKeys("{F5}"));
  EXPECT_FALSE(translateSendKeys("{ENTER"));
}

}  // namespace
}  // namespace velunor::tools
