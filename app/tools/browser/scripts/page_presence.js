
  let found = false;
  if (selector.trim()) {
    const el = document.querySelector(selector);
    found = !!el && visible(el);
  }
  if (!found && text.trim()) {
    const needle = norm(text).toLowerCase();
    for (const el of document.querySelectorAll("body *")) {
      if (!visible(el)) continue;
      const values = [el.innerText, el.value, attr(el, "aria-label")];
      let hay = "";
      for (const v of values) { const t = norm(typeof v === "string" ? v : ""); if (t) { hay = t; break; } }
      if (hay && hay.toLowerCase().includes(needle)) { found = true; break; }
    }
  }
  return Object.assign({ found: found, selector: selector, text: text }, here());
