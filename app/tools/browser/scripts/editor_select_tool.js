
  const want = normalize(wanted);
  let match = null;
  for (const el of document.querySelectorAll(toolsSelector)) {
    const hay = [el.getAttribute("title"), el.getAttribute("aria-label"), el.getAttribute("data-key"),
      el.getAttribute("data-name"), el.innerText, el.textContent].map(normalize).filter((v) => v).join(" ");
    if (hay && hay.includes(want)) { match = el; break; }
  }
  if (!match) return Object.assign({ tool: wanted, found: false }, here());
  click(match, false);
  const active = activeTool();
  return Object.assign({ tool: wanted, found: true }, here(),
    { matchedText: cut(named(match), 120), activeText: active ? cut(named(active), 120) : "" });
