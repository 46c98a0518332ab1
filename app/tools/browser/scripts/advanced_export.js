
  const el = document.querySelector(selector);
  if (!(el instanceof HTMLCanvasElement)) {
    return Object.assign({ selector: selector, error: "Canvas element not found." }, here());
  }
  try {
    const dataUrl = el.toDataURL("image/" + format, quality);
    return Object.assign({ selector: selector }, here(), { width: el.width, height: el.height, dataUrl: dataUrl });
  } catch (e) {
    return Object.assign({ selector: selector }, here(), { error: e && e.message ? e.message : String(e) });
  }
