
  if (noDocument) return { x: 0, y: 0, deltaX: deltaX, deltaY: deltaY, error: noDocumentError, url: "", title: "" };
  window.scrollBy(deltaX, deltaY);
  return Object.assign({ x: Math.round(window.scrollX || 0), y: Math.round(window.scrollY || 0), deltaX: deltaX,
    deltaY: deltaY }, here());
