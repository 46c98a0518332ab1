
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => {
      const cw = canvas.width || canvas.clientWidth, ch = canvas.height || canvas.clientHeight;
      const at = placement(mode, cw, ch, img.naturalWidth, img.naturalHeight);
      ctx.save();
      ctx.globalAlpha = opacity;
      ctx.drawImage(img, at.x, at.y, at.width, at.height);
      ctx.restore();
      resolve(Object.assign({ failed: false, imageUrl: imageUrl, mode: mode, opacity: opacity, drawnWidth: at.width,
        drawnHeight: at.height, x: at.x, y: at.y }, here()));
    };
    img.onerror = () => resolve(Object.assign({ failed: true, imageUrl: imageUrl,
      error: "The image could not be loaded into Velunor Editor." }, here()));
    img.src = source;
  });
