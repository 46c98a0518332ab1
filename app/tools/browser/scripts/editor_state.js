
  const active = activeTool();
  return Object.assign(here(), {
    activeTool: active ? cut(named(active), 120) : "",
    layers: texts("#layers_base .item, #layers_base .layer, #layers_base li, #layers_base .row", 20, false),
    controls: texts("#action_attributes label, #action_attributes .trn, #toggle_details label, #toggle_info label, " +
      ".sidebar_right h2", 20, false),
  });
