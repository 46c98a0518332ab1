
  const normalize = (v) => String(v == null ? "" : v).toLowerCase().replace(/[^a-z0-9]+/g, " ").trim();
  const rendered = (el) => String((el && (el.innerText || el.textContent)) || "").trim();
  const named = (el) => rendered(el) || String((el && el.getAttribute && el.getAttribute("title")) || "").trim();
  const cut = (s, n) => String(s).slice(0, n);
  const here = () => ({ url: String(location.href || ""), title: String(document.title || "") });
  const click = (el, over) => {
    const r = el.getBoundingClientRect();
    const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
    const types = over ? ["mouseover", "mousemove", "mousedown", "mouseup", "click"] :
      ["mousemove", "mousedown", "mouseup", "click"];
    for (const type of types) {
      el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0,
        view: window }));
    }
  };
  const rowsSelector = "#layers_base .item, #layers_base .layer, #layers_base li, #layers_base .row, #layers_base > *";
  const toolsSelector = '#tools_container button, #tools_container [role="button"], #tools_container .item, ' +
    '#tools_container .tool, #tools_container *';
  const activeTool = () => document.querySelector('#tools_container .active, #tools_container .selected, ' +
    '#tools_container [aria-pressed="true"]');
  const texts = (selector, max, withNames) => {
    const out = [];
    for (const el of document.querySelectorAll(selector)) {
      let t = rendered(el);
      if (!t && withNames) t = String(el.getAttribute("title") || el.getAttribute("aria-label") || "").trim();
      if (t) out.push(t);
      if (out.length >= max) break;
    }
    return out;
  };
  const findRow = (wanted, index) => {
    const rows = Array.from(document.querySelectorAll(rowsSelector));
    const want = normalize(wanted);
    let target = null;
    if (want) target = rows.find((r) => normalize(rendered(r)).includes(want)) || null;
    if (!target && index >= 0 && index < rows.length) target = rows[index];
    const readable = rows.map(rendered).filter((t) => t);
    return { target, readable };
  };
