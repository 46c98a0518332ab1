// Velunor Editor: a layered raster editor on one canvas. Every layer is a canvas of the picture's
// size; the visible canvas shows their composite. Pixels that something else draws straight onto
// the visible canvas join the active layer before the next redraw.
(() => {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const view = $("canvas_minipaint");
  const overlay = $("canvas_overlay");
  const viewCtx = view.getContext("2d", { willReadFrequently: true });
  const overlayCtx = overlay.getContext("2d");

  const state = {
    width: view.width,
    height: view.height,
    layers: [],      // bottom first
    active: 0,       // index into layers
    tool: "brush",
    drawn: null,     // the composite as last drawn, to find pixels drawn from outside
    undo: [],
    redo: [],
    selection: null,
    cloneSource: null,
    nextLayer: 1,
  };

  const attr = {
    size: () => Math.max(1, Number($("attr_size").value) || 1),
    color: () => $("attr_color").value || "#000000",
    blur: () => Math.max(0, Number($("attr_blur").value) || 0),
    font: () => $("attr_font").value || "Arial",
    text: () => $("attr_text").value,
  };

  function makeCanvas(w, h) {
    const c = document.createElement("canvas");
    c.width = w;
    c.height = h;
    return c;
  }

  function makeLayer(name, fill) {
    const canvas = makeCanvas(state.width, state.height);
    if (fill) {
      const ctx = canvas.getContext("2d");
      ctx.fillStyle = fill;
      ctx.fillRect(0, 0, canvas.width, canvas.height);
    }
    return { name, canvas, visible: true, opacity: 1 };
  }

  function activeLayer() { return state.layers[state.active]; }
  function layerCtx(layer) { return layer.canvas.getContext("2d", { willReadFrequently: true }); }

  // Pixels that differ from what the editor drew last were drawn from outside: they become the
  // active layer's.
  function absorb() {
    if (!state.drawn || view.width !== state.drawn.width || view.height !== state.drawn.height) return;
    let now;
    try {
      now = viewCtx.getImageData(0, 0, view.width, view.height);
    } catch (e) {
      return;  // a canvas that cannot be read holds nothing to fold in
    }
    const a = now.data, b = state.drawn.data;
    let first = -1;
    for (let i = 0; i < a.length; i++) {
      if (a[i] !== b[i]) { first = i; break; }
    }
    if (first < 0) return;
    const layer = activeLayer();
    const ctx = layerCtx(layer);
    const img = ctx.getImageData(0, 0, layer.canvas.width, layer.canvas.height);
    const d = img.data;
    for (let p = first - (first % 4); p < a.length; p += 4) {
      if (a[p] !== b[p] || a[p + 1] !== b[p + 1] || a[p + 2] !== b[p + 2] || a[p + 3] !== b[p + 3]) {
        d[p] = a[p]; d[p + 1] = a[p + 1]; d[p + 2] = a[p + 2]; d[p + 3] = a[p + 3];
      }
    }
    ctx.putImageData(img, 0, 0);
    layer.visible = true;
    layer.opacity = 1;
  }

  function redraw() {
    absorb();
    if (view.width !== state.width) view.width = state.width;
    if (view.height !== state.height) view.height = state.height;
    overlay.width = state.width;
    overlay.height = state.height;
    viewCtx.save();
    viewCtx.clearRect(0, 0, view.width, view.height);
    for (const layer of state.layers) {
      if (!layer.visible) continue;
      viewCtx.globalAlpha = layer.opacity;
      viewCtx.drawImage(layer.canvas, 0, 0);
    }
    viewCtx.restore();
    try {
      state.drawn = viewCtx.getImageData(0, 0, view.width, view.height);
    } catch (e) {
      state.drawn = null;
    }
  }

  // Undo keeps whole pictures: a handful of steps of a picture of this size is cheap enough.
  function snapshot() {
    return {
      width: state.width,
      height: state.height,
      active: state.active,
      layers: state.layers.map((l) => {
        const copy = makeCanvas(l.canvas.width, l.canvas.height);
        copy.getContext("2d").drawImage(l.canvas, 0, 0);
        return { name: l.name, canvas: copy, visible: l.visible, opacity: l.opacity };
      }),
    };
  }
  function restore(s) {
    state.width = s.width;
    state.height = s.height;
    state.layers = s.layers;
    state.active = Math.min(s.active, s.layers.length - 1);
    state.drawn = null;
    redraw();
    renderLayers();
    renderInfo();
  }
  function remember() {
    absorb();
    state.undo.push(snapshot());
    if (state.undo.length > 30) state.undo.shift();
    state.redo = [];
  }

  // --- layers panel ---

  function renderLayers() {
    const list = $("layers_base");
    list.textContent = "";
    for (let i = state.layers.length - 1; i >= 0; i--) {
      const layer = state.layers[i];
      const row = document.createElement("div");
      row.className = "item" + (i === state.active ? " active" : "");
      row.dataset.index = String(i);
      const eye = document.createElement("input");
      eye.type = "checkbox";
      eye.className = "visible";
      eye.title = "Visible";
      eye.checked = layer.visible;
      eye.addEventListener("click", (e) => e.stopPropagation());
      eye.addEventListener("change", () => {
        remember();
        layer.visible = eye.checked;
        redraw();
      });
      const name = document.createElement("span");
      name.className = "layer-name";
      name.textContent = layer.name;
      row.append(eye, name);
      row.addEventListener("click", () => selectLayer(i));
      list.append(row);
    }
    renderDetails();
  }

  function selectLayer(i) {
    absorb();
    state.active = i;
    for (const row of $("layers_base").children) {
      row.classList.toggle("active", Number(row.dataset.index) === i);
    }
    renderDetails();
  }

  function renderDetails() {
    const layer = activeLayer();
    $("layer_name").value = layer ? layer.name : "";
    $("layer_opacity").value = layer ? String(Math.round(layer.opacity * 100)) : "";
  }

  function renderInfo() {
    $("info_width").value = String(state.width);
    $("info_height").value = String(state.height);
    $("resize_width").value = String(state.width);
    $("resize_height").value = String(state.height);
  }

  function applyName() {
    const layer = activeLayer();
    const name = $("layer_name").value.trim();
    if (!layer || !name || name === layer.name) return;
    remember();
    layer.name = name;
    renderLayers();
  }

  function applyOpacity() {
    const layer = activeLayer();
    const raw = Number($("layer_opacity").value);
    if (!layer || !Number.isFinite(raw)) return;
    const opacity = Math.min(100, Math.max(0, raw)) / 100;
    if (opacity === layer.opacity) return;
    remember();
    layer.opacity = opacity;
    redraw();
  }

  // --- picture operations ---

  function resizeTo(w, h) {
    w = Math.round(w);
    h = Math.round(h);
    if (!(w >= 1 && h >= 1 && w <= 8000 && h <= 8000) || (w === state.width && h === state.height)) return;
    remember();
    for (const layer of state.layers) {
      const c = makeCanvas(w, h);
      c.getContext("2d").drawImage(layer.canvas, 0, 0, w, h);
      layer.canvas = c;
    }
    state.width = w;
    state.height = h;
    state.drawn = null;
    redraw();
    renderInfo();
  }

  function cropTo(x, y, w, h) {
    x = Math.max(0, Math.round(x));
    y = Math.max(0, Math.round(y));
    w = Math.min(state.width - x, Math.round(w));
    h = Math.min(state.height - y, Math.round(h));
    if (w < 1 || h < 1) return;
    remember();
    for (const layer of state.layers) {
      const c = makeCanvas(w, h);
      c.getContext("2d").drawImage(layer.canvas, -x, -y);
      layer.canvas = c;
    }
    state.width = w;
    state.height = h;
    state.drawn = null;
    redraw();
    renderInfo();
  }

  function flip(horizontal) {
    remember();
    for (const layer of state.layers) {
      const c = makeCanvas(layer.canvas.width, layer.canvas.height);
      const ctx = c.getContext("2d");
      ctx.translate(horizontal ? c.width : 0, horizontal ? 0 : c.height);
      ctx.scale(horizontal ? -1 : 1, horizontal ? 1 : -1);
      ctx.drawImage(layer.canvas, 0, 0);
      layer.canvas = c;
    }
    state.drawn = null;
    redraw();
  }

  function newPicture() {
    remember();
    state.layers = [makeLayer("Background", "#ffffff")];
    state.active = 0;
    state.nextLayer = 1;
    state.drawn = null;
    redraw();
    renderLayers();
  }

  function addLayer() {
    remember();
    state.layers.splice(state.active + 1, 0, makeLayer("Layer " + state.nextLayer++));
    state.active += 1;
    redraw();
    renderLayers();
  }

  function duplicateLayer() {
    remember();
    const src = activeLayer();
    const copy = makeLayer(src.name + " copy");
    layerCtx(copy).drawImage(src.canvas, 0, 0);
    copy.visible = src.visible;
    copy.opacity = src.opacity;
    state.layers.splice(state.active + 1, 0, copy);
    state.active += 1;
    redraw();
    renderLayers();
  }

  function deleteLayer() {
    if (state.layers.length < 2) return;
    remember();
    state.layers.splice(state.active, 1);
    state.active = Math.max(0, state.active - 1);
    redraw();
    renderLayers();
  }

  function moveLayer(by) {
    const to = state.active + by;
    if (to < 0 || to >= state.layers.length) return;
    remember();
    const [layer] = state.layers.splice(state.active, 1);
    state.layers.splice(to, 0, layer);
    state.active = to;
    redraw();
    renderLayers();
  }

  function saveAs() {
    absorb();
    const link = document.createElement("a");
    link.download = "velunor-editor.png";
    link.href = view.toDataURL("image/png");
    link.click();
  }

  const actions = {
    "new": newPicture,
    "save-as": saveAs,
    "undo": () => {
      absorb();
      if (!state.undo.length) return;
      state.redo.push(snapshot());
      restore(state.undo.pop());
    },
    "redo": () => {
      if (!state.redo.length) return;
      state.undo.push(snapshot());
      restore(state.redo.pop());
    },
    "resize": () => {
      renderInfo();
      $("resize_dialog").hidden = false;
    },
    "flip-h": () => flip(true),
    "flip-v": () => flip(false),
    "clear": () => {
      remember();
      const layer = activeLayer();
      layerCtx(layer).clearRect(0, 0, layer.canvas.width, layer.canvas.height);
      state.drawn = null;
      redraw();
    },
    "layer-new": addLayer,
    "layer-duplicate": duplicateLayer,
    "layer-delete": deleteLayer,
    "layer-up": () => moveLayer(1),
    "layer-down": () => moveLayer(-1),
  };

  // --- menus: a click on an entry shows its sub-entries at once ---

  function closeMenus() {
    for (const m of document.querySelectorAll(".menu-dropdown.open")) m.classList.remove("open");
    for (const e of document.querySelectorAll(".menu-entry.open")) e.classList.remove("open");
  }
  for (const entry of document.querySelectorAll(".menu-entry")) {
    entry.addEventListener("click", (e) => {
      e.stopPropagation();
      const menu = document.querySelector('.menu-dropdown[data-menu="' + entry.dataset.menu + '"]');
      const wasOpen = menu.classList.contains("open");
      closeMenus();
      if (wasOpen) return;
      const r = entry.getBoundingClientRect();
      menu.style.left = Math.round(r.left) + "px";
      menu.classList.add("open");
      entry.classList.add("open");
    });
  }
  for (const item of document.querySelectorAll(".menu-item")) {
    item.addEventListener("click", (e) => {
      e.stopPropagation();
      closeMenus();
      const run = actions[item.dataset.action];
      if (run) run();
    });
  }
  document.addEventListener("click", closeMenus);

  $("resize_close").addEventListener("click", () => { $("resize_dialog").hidden = true; });
  for (const [w, h] of [["resize_width", "resize_height"], ["info_width", "info_height"]]) {
    const apply = () => resizeTo(Number($(w).value), Number($(h).value));
    for (const type of ["input", "change"]) {
      $(w).addEventListener(type, apply);
      $(h).addEventListener(type, apply);
    }
  }
  for (const type of ["input", "change"]) {
    $("layer_name").addEventListener(type, applyName);
    $("layer_opacity").addEventListener(type, applyOpacity);
  }

  // --- tools ---

  function selectTool(name) {
    state.tool = name;
    for (const t of document.querySelectorAll("#tools_container .tool")) {
      const on = t.dataset.name === name;
      t.classList.toggle("active", on);
      t.setAttribute("aria-pressed", on ? "true" : "false");
    }
    overlayCtx.clearRect(0, 0, overlay.width, overlay.height);
  }
  for (const t of document.querySelectorAll("#tools_container .tool")) {
    t.addEventListener("click", () => selectTool(t.dataset.name));
  }

  function point(e) {
    const r = view.getBoundingClientRect();
    return {
      x: (e.clientX - r.left) * (view.width / (r.width || view.width)),
      y: (e.clientY - r.top) * (view.height / (r.height || view.height)),
    };
  }

  function stroke(ctx, from, to, erase) {
    ctx.save();
    ctx.globalCompositeOperation = erase ? "destination-out" : "source-over";
    ctx.strokeStyle = attr.color();
    ctx.lineWidth = attr.size();
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    if (attr.blur() > 0) {
      ctx.shadowColor = attr.color();
      ctx.shadowBlur = attr.blur();
    }
    ctx.beginPath();
    ctx.moveTo(from.x, from.y);
    ctx.lineTo(to.x + (from.x === to.x && from.y === to.y ? 0.01 : 0), to.y);
    ctx.stroke();
    ctx.restore();
  }

  function hexColor(hex) {
    const m = /^#?([0-9a-f]{6})$/i.exec(hex);
    const v = m ? parseInt(m[1], 16) : 0;
    return [(v >> 16) & 255, (v >> 8) & 255, v & 255, 255];
  }

  // Fills (or, with `erase`, clears) the region of similar colour around the point.
  function floodFill(at, erase) {
    const layer = activeLayer();
    const ctx = layerCtx(layer);
    const w = layer.canvas.width, h = layer.canvas.height;
    const x0 = Math.floor(at.x), y0 = Math.floor(at.y);
    if (x0 < 0 || y0 < 0 || x0 >= w || y0 >= h) return;
    const img = ctx.getImageData(0, 0, w, h);
    const d = img.data;
    const start = (y0 * w + x0) * 4;
    const target = [d[start], d[start + 1], d[start + 2], d[start + 3]];
    const paint = erase ? [0, 0, 0, 0] : hexColor(attr.color());
    const tolerance = 32;
    const near = (p) => Math.abs(d[p] - target[0]) <= tolerance && Math.abs(d[p + 1] - target[1]) <= tolerance &&
      Math.abs(d[p + 2] - target[2]) <= tolerance && Math.abs(d[p + 3] - target[3]) <= tolerance;
    if (!erase && target.every((v, i) => v === paint[i])) return;
    const seen = new Uint8Array(w * h);
    const stack = [x0 + y0 * w];
    while (stack.length) {
      const idx = stack.pop();
      if (seen[idx]) continue;
      seen[idx] = 1;
      const p = idx * 4;
      if (!near(p)) continue;
      d[p] = paint[0]; d[p + 1] = paint[1]; d[p + 2] = paint[2]; d[p + 3] = paint[3];
      const x = idx % w, y = (idx - x) / w;
      if (x > 0) stack.push(idx - 1);
      if (x < w - 1) stack.push(idx + 1);
      if (y > 0) stack.push(idx - w);
      if (y < h - 1) stack.push(idx + w);
    }
    ctx.putImageData(img, 0, 0);
  }

  function rectOf(a, b) {
    return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) };
  }

  function showRect(r) {
    overlayCtx.clearRect(0, 0, overlay.width, overlay.height);
    if (!r) return;
    overlayCtx.save();
    overlayCtx.setLineDash([5, 4]);
    overlayCtx.strokeStyle = "#3b6fd4";
    overlayCtx.lineWidth = 1;
    overlayCtx.strokeRect(r.x + 0.5, r.y + 0.5, r.w, r.h);
    overlayCtx.restore();
  }

  let drag = null;  // {start, last} while the primary button is held on the canvas

  view.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    closeMenus();
    const p = point(e);
    const tool = state.tool;
    if (tool === "fill" || tool === "magic_erase") {
      remember();
      floodFill(p, tool === "magic_erase");
      redraw();
      return;
    }
    if (tool === "text") {
      remember();
      const ctx = layerCtx(activeLayer());
      ctx.save();
      ctx.fillStyle = attr.color();
      ctx.font = attr.size() * 4 + "px " + attr.font();
      ctx.textBaseline = "top";
      ctx.fillText(attr.text(), p.x, p.y);
      ctx.restore();
      redraw();
      return;
    }
    if (tool === "clone" && !state.cloneSource) {
      state.cloneSource = p;  // the first click picks where to copy from
      return;
    }
    if (tool === "brush" || tool === "erase" || tool === "clone") remember();
    drag = { start: p, last: p, cloneCopy: null };
    if (tool === "clone") {
      drag.cloneCopy = makeCanvas(state.width, state.height);
      drag.cloneCopy.getContext("2d").drawImage(activeLayer().canvas, 0, 0);
    }
    move(p);
  });

  function move(p) {
    const tool = state.tool;
    const ctx = layerCtx(activeLayer());
    if (tool === "brush" || tool === "erase") {
      stroke(ctx, drag.last, p, tool === "erase");
      redraw();
    } else if (tool === "clone") {
      const dx = state.cloneSource.x - drag.start.x, dy = state.cloneSource.y - drag.start.y;
      const r = attr.size() / 2;
      ctx.save();
      ctx.beginPath();
      ctx.arc(p.x, p.y, r, 0, Math.PI * 2);
      ctx.clip();
      ctx.drawImage(drag.cloneCopy, -dx, -dy);
      ctx.restore();
      redraw();
    } else {
      showRect(rectOf(drag.start, p));
    }
    drag.last = p;
  }

  document.addEventListener("mousemove", (e) => {
    if (!drag) return;
    if (!(e.buttons & 1)) {
      finish(drag.last);
      return;
    }
    move(point(e));
  });

  function finish(p) {
    const d = drag;
    drag = null;
    const r = rectOf(d.start, p);
    showRect(null);
    if (state.tool === "crop" && r.w >= 1 && r.h >= 1) {
      cropTo(r.x, r.y, r.w, r.h);
    } else if (state.tool === "shape" && r.w >= 1 && r.h >= 1) {
      remember();
      const ctx = layerCtx(activeLayer());
      ctx.fillStyle = attr.color();
      ctx.fillRect(r.x, r.y, r.w, r.h);
      redraw();
    } else if (state.tool === "select") {
      state.selection = r.w >= 1 && r.h >= 1 ? r : null;
      showRect(state.selection);
    }
  }

  document.addEventListener("mouseup", (e) => {
    if (!drag || e.button !== 0) return;
    finish(point(e));
  });

  document.addEventListener("keydown", (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.target instanceof HTMLInputElement) return;
    if (e.key === "z") { e.preventDefault(); actions.undo(); }
    if (e.key === "y") { e.preventDefault(); actions.redo(); }
  });

  state.layers = [makeLayer("Background", "#ffffff")];
  redraw();
  renderLayers();
  renderInfo();
})();
