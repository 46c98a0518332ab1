
  return Object.assign(here(), {
    tools: texts(toolsSelector, 80, true),
    menus: texts("#main_menu button, #main_menu a, #main_menu li, #main_menu .item, #main_menu .menu-item, " +
      "#main_menu *", 80, true),
    controls: texts("#action_attributes label, #action_attributes .label, #action_attributes .trn, " +
      "#toggle_details label, #toggle_details .label, #toggle_info label, #toggle_info .label, .sidebar_right h2",
      80, true),
    layers: texts(rowsSelector, 60, true),
    panels: texts(".sidebar_right h2, .submenu .trn, .submenu label", 40, true),
  });
