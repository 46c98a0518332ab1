
  const segments = path.split(">").map((s) => s.trim()).filter((s) => s);
  const candidates = 'button, a, li, [role="menuitem"], [role="button"], .item, .menu-item, .trn, span, div';
  const find = (root, segment) => {
    if (!root) return null;
    const want = normalize(segment);
    for (const el of root.querySelectorAll(candidates)) {
      const cs = getComputedStyle(el);
      if (cs.display === "none" || cs.visibility === "hidden") continue;
      const hay = [el.getAttribute("title"), el.getAttribute("aria-label"), el.innerText, el.textContent]
        .map(normalize).filter((v) => v).join(" ");
      if (hay && hay.includes(want)) return el;
    }
    return null;
  };
  const matched = [];
  for (const segment of segments) {
    const node = find(document.querySelector("#main_menu"), segment) || find(document.body, segment);
    if (!node) return Object.assign({ path: path, found: false, matched: matched, failedAt: segment }, here());
    click(node, true);
    matched.push(cut(named(node), 120));
  }
  return Object.assign({ path: path, found: true, matched: matched }, here());
