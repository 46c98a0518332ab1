// What the library's window procedure keeps per window, and the pair a dialog's initialisation
// message carries.
#pragma once

#include "sorbel.h"

namespace sorbel {

struct WindowBinding {
  WWindow::EventHandler* handler;
  bool mouseInside;
  bool isDialog;
};

struct DialogInit {
  WWindowContext* context;
  WWindow::EventHandler* handler;
};

}  // namespace sorbel
