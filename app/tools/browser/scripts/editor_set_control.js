
  const fields = "input, select, textarea";
  const panels = ["#action_attributes", "#toggle_details", "#toggle_info", ".sidebar_right", ".submenu"]
    .map((s) => document.querySelector(s)).filter((p) => p);
  const want = normalize(label);
  const seen = [];
  let control = null;
  search:
  for (const panel of panels) {
    for (const el of panel.querySelectorAll("label, .label, .trn, span, div, p")) {
      const t = rendered(el);
      if (!t) continue;
      seen.push(t);
      if (!normalize(t).includes(want)) continue;
      const next = el.nextElementSibling;
      const around = el.closest("label, .row, .item, .block, .content");
      control = el.querySelector(fields) || (el.parentElement && el.parentElement.querySelector(fields)) ||
        (next && (next.matches(fields) ? next : next.querySelector(fields))) ||
        (around && around.querySelector(fields)) || null;
      if (control) break search;
    }
  }
  if (!control) return Object.assign({ label: label, value: value, found: false, sampleLabels: seen.slice(0, 20) },
    here());
  if (typeof control.focus === "function") control.focus();
  if (control instanceof HTMLSelectElement) {
    const w = normalize(value);
    const option = Array.from(control.options).find((o) => normalize(o.text).includes(w) || normalize(o.value).includes(w));
    control.value = option ? option.value : value;
  } else {
    control.value = value;
  }
  for (const type of ["input", "change"]) control.dispatchEvent(new Event(type, { bubbles: true }));
  for (const type of ["keydown", "keyup"]) control.dispatchEvent(new KeyboardEvent(type, { key: "Enter", bubbles: true }));
  return Object.assign({ label: label, value: value, found: true, controlTag: control.tagName.toUpperCase() }, here());
