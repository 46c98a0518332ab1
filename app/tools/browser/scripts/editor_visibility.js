
  const { target, readable } = findRow(layerName, index);
  if (!target) return Object.assign({ updated: false, found: false, layers: readable.slice(0, 30) }, here());
  const toggles = Array.from(target.querySelectorAll('input[type="checkbox"], button, [role="button"], .visible, ' +
    '.eye, .toggle, .layer-visible, .icon'));
  const lower = (el) => String(el.innerText || el.textContent || el.getAttribute("title") ||
    el.getAttribute("aria-label") || "").toLowerCase();
  const toggle = toggles.find((el) => lower(el).includes("visible") || lower(el).includes("eye") ||
    el.querySelector("svg, img")) || toggles[0];
  if (!toggle) return Object.assign({ updated: false, found: true, error: "Visibility toggle not found." }, here());
  // A checkbox says its state; other toggles may say it in aria-pressed or aria-checked.
  const read = () => {
    if (toggle instanceof HTMLInputElement) return toggle.checked;
    for (const a of ["aria-pressed", "aria-checked"]) {
      if (toggle.hasAttribute(a)) return toggle.getAttribute(a) === "true";
    }
    return null;
  };
  const before = read();
  if (before === null || before !== visible) click(toggle, false);
  return Object.assign({ updated: true, found: true, rowText: cut(rendered(target), 200), beforeVisible: before,
    visible: read() }, here());
