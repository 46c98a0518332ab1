#pragma once
// The desktop window's context menu, inside the platform layer: WebKit's default items without
// navigation, saving and link windows, with the page's own items on top and a separator after them.
#include <webkit2/webkit2.h>

#include <functional>

#include "platform/desktop/gtk/web_engine.hpp"

namespace velunor::platform {

// `selected` gets the label of a chosen item of the page's.
void fitContextMenu(WebKitContextMenu* menu, const ContextMenuItem* items, int count,
                    std::function<void(const char*)> selected);

}  // namespace velunor::platform
