// The context menu as the window shows it: defaults filtered, the page's items on top.
#include <gtest/gtest.h>

#include "platform/desktop/gtk/context_menu.hpp"

namespace velunor::platform {
namespace {

WebKitContextMenu* defaults() {
  GList* items = nullptr;
  for (auto a : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_RELOAD})
    items = g_list_append(items, webkit_context_menu_item_new_from_stock_action(a));
  items = g_list_append(items, webkit_context_menu_item_new_separator());
  for (auto a : {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                 WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK})
    items = g_list_append(items, webkit_context_menu_item_new_from_stock_action(a));
  WebKitContextMenu* m = webkit_context_menu_new_with_items(items);
  // Frees only the list's nodes; the items now belong to the menu.
  g_list_free(items);
  return m;
}

// One word per entry: "sep", the custom label ("-" marks a disabled one), or the stock action.
std::vector<std::string> entries(WebKitContextMenu* m) {
  std::vector<std::string> out;
  for (guint i = 0; i < webkit_context_menu_get_n_items(m); ++i) {
    WebKitContextMenuItem* it = webkit_context_menu_get_item_at_position(m, i);
    // Separators are tested first, or they would fall through to the last branch and come out as a
    // number.
    if (webkit_context_menu_item_is_separator(it)) {
      out.emplace_back("sep");
    } else if (GAction* a = webkit_context_menu_item_get_gaction(it);
               a && g_str_has_prefix(g_action_get_name(a), "velunor-item-")) {
      // The text is the action's name, not the label on show, so a disabled second item reads
      // "-velunor-item-1".
      out.push_back(std::string(g_action_get_enabled(a) ? "" : "-") + g_action_get_name(a));
    } else {
      out.push_back(std::to_string(webkit_context_menu_item_get_stock_action(it)));
    }
  }
  return out;
}

TEST(ContextMenu, PageItemsGoOnTopOfTheFilteredDefaults) {
  std::string copy = std::to_string(WEBKIT_CONTEXT_MENU_ACTION_COPY), paste = std::to_string(WEBKIT_CONTEXT_MENU_ACTION_PASTE),
              saveImage = std::to_string(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK);
  WebKitContextMenu* plain = defaults();
  fitContextMenu(plain, nullptr, 0, {});
  // With no page items the separator after the navigation items goes too, so the menu doesn't
  // start with one.
  EXPECT_EQ(entries(plain), (std::vector<std::string>{copy, paste, saveImage}));
  g_object_unref(plain);

  std::vector<std::string> chosen;
  // The null label with a last field of 1 is a separator. It still uses up an index, so "C" is
  // velunor-item-3 and no velunor-item-2 exists.
  ContextMenuItem items[] = {{"A", 1, 0}, {"B", 0, 0}, {nullptr, 0, 1}, {"C", 1, 0}};
  WebKitContextMenu* m = defaults();
  fitContextMenu(m, items, 4, [&](const char* label) { chosen.emplace_back(label); });
  EXPECT_EQ(entries(m), (std::vector<std::string>{"velunor-item-0", "-velunor-item-1", "sep", "velunor-item-3", "sep",
                                                  copy, paste, saveImage}));
  // Position 3 is "C", after "A", "B" and the separator. Activating its action stands for a click,
  // and the callback must get the label, not the action's name.
  g_action_activate(webkit_context_menu_item_get_gaction(webkit_context_menu_get_item_at_position(m, 3)), nullptr);
  EXPECT_EQ(chosen, std::vector<std::string>{"C"});
  g_object_unref(m);
}

}  // namespace
}  // namespace velunor::platform
