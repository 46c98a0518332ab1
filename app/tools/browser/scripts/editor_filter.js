
  const w = canvas.width, h = canvas.height, a = amount;
  const pixels = ["grayscale", "invert", "sepia", "brightness", "contrast"];
  if (filter === "blur") {
    const copy = document.createElement("canvas");
    copy.width = w;
    copy.height = h;
    const cctx = copy.getContext("2d");
    if (!cctx) return Object.assign({ failed: true, error: "Temporary canvas context not available." }, here());
    cctx.drawImage(canvas, 0, 0);
    ctx.save();
    ctx.clearRect(0, 0, w, h);
    ctx.filter = "blur(" + Math.max(1, Math.round(a * 4)) + "px)";
    ctx.drawImage(copy, 0, 0);
    ctx.restore();
  } else if (pixels.includes(filter)) {
    const img = ctx.getImageData(0, 0, w, h);
    const d = img.data;
    const put = (v) => Math.min(255, Math.max(0, Math.round(v)));
    const clamp = (v) => Math.min(255, Math.max(0, v));
    for (let p = 0; p < d.length; p += 4) {
      const R = d[p], G = d[p + 1], B = d[p + 2];
      let r = R, g = G, b = B;
      if (filter === "grayscale") {
        r = g = b = (R + G + B) / 3;
      } else if (filter === "invert") {
        r = 255 - R; g = 255 - G; b = 255 - B;
      } else if (filter === "sepia") {
        r = clamp(R * (1 - a) + (0.393 * R + 0.769 * G + 0.189 * B) * a);
        g = clamp(G * (1 - a) + (0.349 * R + 0.686 * G + 0.168 * B) * a);
        b = clamp(B * (1 - a) + (0.272 * R + 0.534 * G + 0.131 * B) * a);
      } else if (filter === "brightness") {
        const add = 255 * a * 0.15;
        r = clamp(R + add); g = clamp(G + add); b = clamp(B + add);
      } else {
        const c = 1 + a * 0.25;
        r = clamp(R * c + 128 * (1 - c)); g = clamp(G * c + 128 * (1 - c)); b = clamp(B * c + 128 * (1 - c));
      }
      d[p] = put(r); d[p + 1] = put(g); d[p + 2] = put(b);
    }
    ctx.putImageData(img, 0, 0);
  } else {
    return Object.assign({ failed: true, error: "Unsupported filter shortcut.", filter: filter }, here());
  }
  return Object.assign({ failed: false, filter: filter, amount: amount }, here());
