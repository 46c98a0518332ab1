// The window module's entry: the desktop window and the tray, for a program with a display.
#include "app/cmd/app/window/desktop_window.hpp"
#include "app/cmd/app/window_module.hpp"
#include "platform/desktop/gtk/indicator.hpp"
#include "platform/desktop/gtk/web_engine.hpp"

namespace {

using namespace velunor;

const app::WindowModule kModule{
    .openDisplay = [] { return platform::openDisplay(); },
    .newWindow = [](app::DesktopWindowOptions o) -> std::unique_ptr<app::Webview> {
      return std::make_unique<app::DesktopWebview>(std::move(o));
    },
    .statusNotifierHostRegistered = platform::statusNotifierHostRegistered,
    .newTray = platform::newIndicatorTray,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const velunor::app::WindowModule* velunor_window_module(int version) {
  return version == velunor::app::kWindowModuleVersion ? &kModule : nullptr;
}
