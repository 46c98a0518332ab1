
  if (noDocument) return [];
  const cssPath = (el) => {
    const parts = [];
    for (let node = el, steps = 0; node && node.nodeType === 1 && steps < 6; node = node.parentElement, steps++) {
      const name = node.nodeName.toLowerCase();
      if (node.id) { parts.unshift(name + "#" + CSS.escape(node.id)); break; }
      let part = name;
      const parent = node.parentElement;
      if (parent) {
        const same = Array.from(parent.children).filter((c) => c.nodeName === node.nodeName);
        if (same.length > 1) part += ":nth-of-type(" + (same.indexOf(node) + 1) + ")";
      }
      const cls = node.getAttribute("class");
      if (typeof cls === "string") {
        for (const c of cls.split(/\s+/).filter(Boolean).slice(0, 2)) part += "." + CSS.escape(c);
      }
      parts.unshift(part);
    }
    return parts.join(" > ");
  };
  const query = "a,button,input,textarea,select,summary,label,[role='button'],[role='link'],[role='textbox']," +
    "[contenteditable='true'],[tabindex],[onclick],[aria-label],[data-testid],[type='button'],[type='submit']";
  const out = [];
  for (const el of document.querySelectorAll(query)) {
    if (!visible(el)) continue;
    const rec = Object.assign({
      selector: cssPath(el), tag: el.tagName.toLowerCase(),
      type: attr(el, "type") || "", role: attr(el, "role") || "", href: attr(el, "href") || "",
      name: attr(el, "name") || "", placeholder: attr(el, "placeholder") || "",
      text: firstText(el, [attr(el, "title")]), disabled: !!el.disabled,
    }, box(el));
    if (!rec.selector && !rec.text) continue;
    out.push(rec);
    if (out.length >= maxResults) break;
  }
  return out;
