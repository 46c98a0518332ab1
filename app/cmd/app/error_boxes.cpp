/*
 * Composes the texts of the start-up error boxes and shows them through the dialog library. The
 * texts are built by functions of their own, which need no display.
 */
#include "app/cmd/app/error_boxes.hpp"

#include "app/dialog/dialog.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"

namespace velunor::app {

namespace {

// An empty DISPLAY counts as no display.
bool displayPresent() { return !platform::getEnv("DISPLAY").empty(); }

}  // namespace

std::string desktopStartupErrorText(const base::Error& err, const std::string& logPath) {
  std::string text =
      "Velunor AI couldn't start the desktop window.\n\nInstall or repair the WebKitGTK runtime (libwebkit2gtk-4.1), "
      "then reopen Velunor AI.\n\nIf this keeps happening, reinstall Velunor AI with the latest installer.\n\nError: " +
      err.message();
  // A blank path drops the whole log paragraph, so no label stands without a value.
  if (!base::isBlank(logPath)) text += "\n\nStartup log: " + logPath;
  return text;
}

std::string desktopFatalErrorText(const std::string& message, const base::Error* err, const std::string& logPath) {
  std::string text = message;
  // err may be null; the text then goes straight from the message to the log path.
  if (err) text += "\n\nError: " + err->message();
  if (!base::isBlank(logPath)) text += "\n\nStartup log: " + logPath;
  return text;
}

void showDesktopStartupError(const base::Error& err, const std::string& logPath) {
  // With no display the error is dropped here without a trace, so the box cannot be its sole
  // record.
  if (!displayPresent()) return;
  dialog::Message(desktopStartupErrorText(err, logPath)).Title("Velunor AI can't start").Error();
}

void showDesktopFatalError(const std::string& message, const base::Error* err, const std::string& logPath) {
  if (!displayPresent()) return;
  dialog::Message(desktopFatalErrorText(message, err, logPath)).Title("Velunor AI can't start").Error();
}

}  // namespace velunor::app
