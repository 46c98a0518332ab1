
  const canvas = document.querySelector("#canvas_minipaint");
  if (!(canvas instanceof HTMLCanvasElement)) return Object.assign({ failed: true, error: "Canvas not found." }, here());
  const ctx = canvas.getContext("2d");
  if (!ctx) return Object.assign({ failed: true, error: "Canvas context not available." }, here());
