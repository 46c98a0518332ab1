
  if (noDocument) return { found: false, error: noDocumentError, url: "", title: "" };
  let target = null;
  if (selector.trim()) target = document.querySelector(selector);
  if (!target && text.trim()) {
    const needle = norm(text).toLowerCase();
    const list = document.querySelectorAll("a,button,input,textarea,select,[role='button'],[role='link']," +
      "[contenteditable='true'],label,div,span");
    target = best(list, (el) => firstText(el, [attr(el, "title")]).toLowerCase(), needle);
  }
  if (!target) return Object.assign({ found: false }, here());
  if (target.tagName === "LABEL" && target.control) target = target.control;
  target.scrollIntoView({ block: "center", inline: "center" });
  if (typeof target.focus === "function") target.focus();
  const opts = { bubbles: true, cancelable: true };
  target.dispatchEvent(new PointerEvent("pointerdown", opts));
  if (typeof target.click === "function") {
    target.click();
  } else {
    for (const type of ["mousedown", "mouseup", "click"]) target.dispatchEvent(new MouseEvent(type, opts));
  }
  target.dispatchEvent(new PointerEvent("pointerup", opts));
  return Object.assign({ found: true, text: firstText(target), tag: target.tagName.toLowerCase() }, box(target),
    here());
