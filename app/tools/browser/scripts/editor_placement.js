(mode, cw, ch, iw, ih) => {
  if (mode === "stretch") return { x: 0, y: 0, width: cw, height: ch };
  if (mode === "cover" || mode === "fit" || mode === "contain") {
    const scale = mode === "cover" ? Math.max(cw / iw, ch / ih) : Math.min(cw / iw, ch / ih);
    const width = Math.round(iw * scale), height = Math.round(ih * scale);
    return { x: Math.round((cw - width) / 2), y: Math.round((ch - height) / 2), width: width, height: height };
  }
  return { x: 0, y: 0, width: iw, height: ih };
}