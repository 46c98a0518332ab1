
  const el = document.activeElement || document.body;
  const tag = el && el.tagName ? el.tagName.toLowerCase() : "";
  const editable = !!el && (tag === "input" || tag === "textarea" || tag === "select" || el.isContentEditable);
  if (el) {
    for (const type of ["keydown", "keypress"]) el.dispatchEvent(new KeyboardEvent(type, { key: key, bubbles: true }));
    if (key === "Enter" && editable && el.form && typeof el.form.requestSubmit === "function") el.form.requestSubmit();
    el.dispatchEvent(new KeyboardEvent("keyup", { key: key, bubbles: true }));
  }
  return Object.assign({ key: key, activeTag: tag }, here());
