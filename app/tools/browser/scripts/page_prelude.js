
  const norm = (v) => String(v == null ? "" : v).replace(/\s+/g, " ").trim();
  const visible = (el) => {
    if (!el || typeof el.getBoundingClientRect !== "function") return false;
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return false;
    const cs = getComputedStyle(el);
    return cs.display !== "none" && cs.visibility !== "hidden";
  };
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height),
      centerX: Math.round(r.left + r.width / 2), centerY: Math.round(r.top + r.height / 2) };
  };
  const attr = (el, name) => (el && el.getAttribute ? el.getAttribute(name) : null);
  const firstText = (el, extra) => {
    const values = [el.innerText, el.value, attr(el, "aria-label"), attr(el, "placeholder")].concat(extra || []);
    for (const v of values) { const t = norm(typeof v === "string" ? v : ""); if (t) return t; }
    return "";
  };
  const here = () => ({ url: String(location.href || ""), title: String(document.title || "") });
  const noDocument = !document || !document.documentElement;
  const noDocumentError = "No active document is loaded in the hidden browser yet.";
  const score = (hay, needle) => 10 + (hay === needle ? 100 : 0) + (hay.startsWith(needle) ? 30 : 0) -
    (hay.length - needle.length);
  const best = (list, hayOf, needle) => {
    let top = null, topScore = 0;
    for (const el of list) {
      if (!visible(el)) continue;
      const hay = hayOf(el);
      if (!hay || !hay.includes(needle)) continue;
      const s = score(hay, needle);
      if (top === null || s > topScore) { top = el; topScore = s; }
    }
    return top;
  };
