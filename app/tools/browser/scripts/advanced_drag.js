
  const at = (x, y) => document.elementFromPoint(x, y) || document.body;
  const send = (el, type, x, y) => {
    if (el) el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y,
      view: window, button: 0, buttons: 1 }));
  };
  const first = at(startX, startY);
  send(first, "mousemove", startX, startY);
  send(first, "mousedown", startX, startY);
  let last = null;
  for (const [x, y] of points) {
    const el = at(x, y);
    if (!el) continue;
    send(el, "mousemove", x, y);
    last = el;
  }
  send(at(endX, endY), "mouseup", endX, endY);
  return Object.assign({ startX: startX, startY: startY, endX: endX, endY: endY, steps: points.length }, here(),
    { tagName: last ? last.tagName || "" : "", text: last ? textOf(last) : "" });
