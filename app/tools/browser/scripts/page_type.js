
  if (noDocument) return { found: false, error: noDocumentError, url: "", title: "" };
  const fields = "input,textarea,select,[contenteditable='true']";
  let target = null;
  if (selector.trim()) target = document.querySelector(selector);
  if (!target) {
    const needle = norm(label).toLowerCase();
    if (needle) {
      for (const l of document.querySelectorAll("label")) {
        if (!visible(l) || !norm(l.innerText).toLowerCase().includes(needle)) continue;
        const control = l.control || l.querySelector(fields);
        if (control) { target = control; break; }
      }
      if (!target) {
        target = best(document.querySelectorAll(fields), (el) => norm(["aria-label", "placeholder", "name", "id",
          "title"].map((a) => attr(el, a)).filter((v) => v).join(" ")).toLowerCase(), needle);
      }
    }
  }
  if (!target) return Object.assign({ found: false }, here());
  target.scrollIntoView({ block: "center", inline: "center" });
  if (typeof target.click === "function") target.click();
  if (typeof target.focus === "function") target.focus();
  const setValue = (el, v) => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype :
      el instanceof HTMLInputElement ? HTMLInputElement.prototype : null;
    const desc = proto ? Object.getOwnPropertyDescriptor(proto, "value") : null;
    if (desc && desc.set) desc.set.call(el, v); else el.value = v;
  };
  if (target instanceof HTMLSelectElement) {
    // A select takes one of its options, by value or visible text: exact first, then a part of one.
    const want = norm(text).toLowerCase();
    const options = Array.from(target.options);
    const same = (o) => norm(o.value).toLowerCase() === want || norm(o.text).toLowerCase() === want;
    const part = (o) => want && (norm(o.value).toLowerCase().includes(want) || norm(o.text).toLowerCase().includes(want));
    const option = options.find(same) || options.find(part);
    if (!option) {
      return Object.assign({ found: true }, here(), { tag: "select",
        error: "No option of the select matches \"" + text + "\"; its options are: " +
          options.map((o) => norm(o.text) || o.value).join(", ") });
    }
    target.value = option.value;
    option.selected = true;
  } else if ("value" in target) {
    if (typeof target.select === "function") { try { target.select(); } catch (e) {} }
    setValue(target, "");
    target.dispatchEvent(new InputEvent("input", { bubbles: true, data: "" }));
    setValue(target, text);
  } else if (target.isContentEditable) {
    target.textContent = text;
  } else {
    return Object.assign({ found: false }, here(), { error: "Target is not editable" });
  }
  target.dispatchEvent(new InputEvent("input", { bubbles: true, data: text }));
  target.dispatchEvent(new Event("change", { bubbles: true }));
  target.dispatchEvent(new KeyboardEvent("keyup", { key: "End", bubbles: true }));
  if (submit) {
    if (target.form && typeof target.form.requestSubmit === "function") {
      target.form.requestSubmit();
    } else {
      for (const type of ["keydown", "keyup"]) target.dispatchEvent(new KeyboardEvent(type, { key: "Enter", bubbles: true }));
    }
  }
  return Object.assign({ found: true, valueLength: text.length, text: text }, here(),
    { tag: target.tagName.toLowerCase() });
