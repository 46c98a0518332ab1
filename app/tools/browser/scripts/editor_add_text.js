
  const lines = text.split(/\r\n|\n/);
  const lineHeight = Math.round(fontSize * 1.25);
  const cw = canvas.width || canvas.clientWidth, ch = canvas.height || canvas.clientHeight;
  const startX = x > 0 ? x : Math.round(cw * 0.08), startY = y > 0 ? y : Math.round(ch * 0.18);
  ctx.save();
  ctx.font = (bold ? "bold " : "") + fontSize + "px " + fontFamily;
  ctx.fillStyle = color;
  ctx.textAlign = align === "center" || align === "right" ? align : "left";
  ctx.textBaseline = "top";
  lines.forEach((line, i) => {
    if (maxWidth > 0) ctx.fillText(line, startX, startY + i * lineHeight, maxWidth);
    else ctx.fillText(line, startX, startY + i * lineHeight);
  });
  ctx.restore();
  return Object.assign({ failed: false, textLength: text.length, x: startX, y: startY, lineCount: lines.length,
    fontSize: fontSize, fontFamily: fontFamily, color: color, align: align }, here());
