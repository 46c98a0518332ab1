
  const target = document.elementFromPoint(x, y) || document.body;
  if (!target) return Object.assign({ x: x, y: y, error: "No target element exists at that point." }, here());
  for (const type of ["mousemove", "mousedown", "mouseup", "click"]) {
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y,
      view: window, button: 0 }));
  }
  return Object.assign({ x: x, y: y }, here(), { tagName: target.tagName || "", text: textOf(target) });
