
(function () {
  "use strict";

  const canvas = document.getElementById("game");
  const ctx = canvas.getContext("2d");
  const scoreEl = document.getElementById("score");
  const healthEl = document.getElementById("health");
  const timeEl = document.getElementById("time");
  const objectiveEl = document.getElementById("objective");
  const touchBar = document.getElementById("touch-controls");
  const mode = brief.dimension;

  if (!brief.includeTouch && touchBar) touchBar.style.display = "none";

  const keys = new Set();
  window.addEventListener("keydown", function (ev) {
    const key = ev.key.toLowerCase();
    keys.add(key);
    if (key === " " || key.startsWith("arrow")) ev.preventDefault();
  });
  window.addEventListener("keyup", function (ev) {
    keys.delete(ev.key.toLowerCase());
  });
  document.querySelectorAll("[data-touch]").forEach(function (button) {
    const name = button.getAttribute("data-touch");
    button.addEventListener("pointerdown", function () { keys.add(name); });
    button.addEventListener("pointerup", function () { keys.delete(name); });
    button.addEventListener("pointercancel", function () { keys.delete(name); });
  });

  let shake = 0;
  canvas.addEventListener("click", function () {
    canvas.focus();
    shake = 9;
  });

  const player = { x: 180, y: 180, speed: 260, health: 100, score: 0, angle: 0 };
  const fov = Math.PI / 3;
  const pickups = [];
  for (let i = 0; i < 14; i++) {
    pickups.push({ x: 160 + (i % 7) * 145, y: 150 + Math.floor(i / 7) * 190, taken: false });
  }
  const blockers = [
    { x: 360, y: 120, w: 110, h: 300 },
    { x: 680, y: 340, w: 260, h: 90 },
    { x: 940, y: 110, w: 90, h: 260 }
  ];
  const beacon = { x: 1100, y: 560, r: 34 };

  let cssWidth = 1280;
  let cssHeight = 720;
  let width = 1280;
  let height = 720;
  function resize() {
    const rect = canvas.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    cssWidth = rect.width;
    cssHeight = rect.height;
    canvas.width = Math.max(640, Math.floor(rect.width * ratio));
    canvas.height = Math.max(360, Math.floor(rect.height * ratio));
    width = canvas.width / ratio;
    height = canvas.height / ratio;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  }
  window.addEventListener("resize", resize);
  resize();

  function clamp(v, lo, hi) { return Math.min(hi, Math.max(lo, v)); }
  function inBlocker(x, y) {
    return blockers.some(function (b) { return x >= b.x && x <= b.x + b.w && y >= b.y && y <= b.y + b.h; });
  }
  function circleHits(x, y, r) {
    return blockers.some(function (b) {
      const nx = clamp(x, b.x, b.x + b.w);
      const ny = clamp(y, b.y, b.y + b.h);
      return (x - nx) * (x - nx) + (y - ny) * (y - ny) < r * r;
    });
  }
  function held() {
    for (let i = 0; i < arguments.length; i++) if (keys.has(arguments[i])) return true;
    return false;
  }

  let elapsed = 0;
  function update(dt) {
    elapsed += dt;
    const speed = player.speed * (held("shift", "action", " ") ? 1.55 : 1);
    const left = held("arrowleft", "a", "left");
    const right = held("arrowright", "d", "right");
    const up = held("arrowup", "w", "up");
    const down = held("arrowdown", "s", "down");
    let dx = 0;
    let dy = 0;
    if (mode === "fps") {
      if (left) player.angle -= 2.2 * dt;
      if (right) player.angle += 2.2 * dt;
      const forward = (up ? 1 : 0) - (down ? 1 : 0);
      dx = Math.cos(player.angle) * forward;
      dy = Math.sin(player.angle) * forward;
    } else {
      dx = (right ? 1 : 0) - (left ? 1 : 0);
      dy = (down ? 1 : 0) - (up ? 1 : 0);
    }
    const len = Math.hypot(dx, dy);
    if (len > 0) {
      dx /= len;
      dy /= len;
      const nx = player.x + dx * speed * dt;
      const ny = player.y + dy * speed * dt;
      if (!circleHits(nx, ny, 22)) {
        player.x = clamp(nx, 40, cssWidth - 40);
        player.y = clamp(ny, 40, cssHeight - 40);
      }
      if (mode !== "fps") player.angle = Math.atan2(dy, dx);
    }
    pickups.forEach(function (p) {
      if (!p.taken && Math.hypot(p.x - player.x, p.y - player.y) < 36) {
        p.taken = true;
        player.score += 100;
        shake = 5;
      }
    });
    const allTaken = pickups.every(function (p) { return p.taken; });
    const atBeacon = Math.hypot(beacon.x - player.x, beacon.y - player.y) < 62;
    objectiveEl.textContent = allTaken && atBeacon
      ? "Level complete. Add another level, enemies, or boss phase next."
      : "Collect energy and reach the beacon.";
    shake = Math.max(0, shake - 20 * dt);
    scoreEl.textContent = String(player.score);
    healthEl.textContent = String(Math.round(player.health));
    timeEl.textContent = elapsed.toFixed(1);
  }

  function roundRect(x, y, w, h, r) {
    ctx.beginPath();
    ctx.moveTo(x + r, y);
    ctx.arcTo(x + w, y, x + w, y + h, r);
    ctx.arcTo(x + w, y + h, x, y + h, r);
    ctx.arcTo(x, y + h, x, y, r);
    ctx.arcTo(x, y, x + w, y, r);
    ctx.closePath();
  }
  function arrow(x, y, turn) {
    ctx.save();
    ctx.translate(x, y);
    ctx.rotate(turn);
    ctx.fillStyle = "#ffffff";
    ctx.beginPath();
    ctx.moveTo(24, 0);
    ctx.lineTo(-16, -16);
    ctx.lineTo(-8, 0);
    ctx.lineTo(-16, 16);
    ctx.closePath();
    ctx.fill();
    ctx.restore();
  }
  function beaconColour() {
    return pickups.every(function (p) { return p.taken; }) ? "#facc15" : "#38bdf8";
  }

  function drawTopDown(t) {
    const bg = ctx.createLinearGradient(0, 0, width, height);
    bg.addColorStop(0, "#0b1a33");
    bg.addColorStop(1, "#050914");
    ctx.fillStyle = bg;
    ctx.fillRect(0, 0, width, height);
    ctx.strokeStyle = "rgba(94, 234, 212, 0.12)";
    ctx.lineWidth = 1;
    for (let x = 0; x <= width; x += 48) { ctx.beginPath(); ctx.moveTo(x, 0); ctx.lineTo(x, height); ctx.stroke(); }
    for (let y = 0; y <= height; y += 48) { ctx.beginPath(); ctx.moveTo(0, y); ctx.lineTo(width, y); ctx.stroke(); }
    blockers.forEach(function (b) {
      roundRect(b.x, b.y, b.w, b.h, 12);
      ctx.fillStyle = "#0f1b33";
      ctx.fill();
      ctx.strokeStyle = "#5eead4";
      ctx.lineWidth = 2;
      ctx.stroke();
    });
    pickups.forEach(function (p, i) {
      if (p.taken) return;
      ctx.fillStyle = "#5eead4";
      ctx.beginPath();
      ctx.arc(p.x, p.y, 15 + 2 * Math.sin(t * 4 + i), 0, Math.PI * 2);
      ctx.fill();
    });
    ctx.strokeStyle = beaconColour();
    ctx.lineWidth = 5;
    ctx.beginPath();
    ctx.arc(beacon.x, beacon.y, beacon.r + 4 * Math.sin(t * 3), 0, Math.PI * 2);
    ctx.stroke();
    arrow(player.x, player.y, 0);
  }

  function drawPseudo3D(t) {
    const bg = ctx.createLinearGradient(0, 0, 0, height);
    bg.addColorStop(0, "#020617");
    bg.addColorStop(1, "#0f2a3d");
    ctx.fillStyle = bg;
    ctx.fillRect(0, 0, width, height);
    const horizon = height * 0.45;
    for (let i = 0; i < 16; i++) {
      ctx.strokeStyle = "rgba(94, 234, 212, " + (0.5 - i * 0.028) + ")";
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(0, horizon + 34 * i);
      ctx.lineTo(width, horizon + 34 * i + 10 * i);
      ctx.stroke();
    }
    const things = [];
    blockers.forEach(function (b) { things.push({ kind: "block", x: b.x + b.w / 2, y: b.y + b.h, b: b }); });
    pickups.forEach(function (p) { if (!p.taken) things.push({ kind: "pickup", x: p.x, y: p.y }); });
    things.push({ kind: "beacon", x: beacon.x, y: beacon.y });
    things.sort(function (a, b) { return a.y - b.y; });
    things.forEach(function (o) {
      const depth = clamp(o.y / height, 0.18, 1);
      const sx = width / 2 + (o.x - player.x) * depth;
      const sy = horizon + (o.y - player.y + 260) * depth;
      if (o.kind === "block") {
        const w = o.b.w * depth;
        const h = o.b.h * depth;
        ctx.fillStyle = "#13294b";
        ctx.fillRect(sx - w / 2, sy - h, w, h);
        ctx.strokeStyle = "#5eead4";
        ctx.strokeRect(sx - w / 2, sy - h, w, h);
      } else {
        ctx.fillStyle = o.kind === "pickup" ? "#5eead4" : beaconColour();
        ctx.beginPath();
        ctx.arc(sx, sy, (o.kind === "pickup" ? 18 : 24) * depth, 0, Math.PI * 2);
        ctx.fill();
      }
    });
    arrow(width / 2, height * 0.74, Math.PI / 2);
  }

  function drawRaycast() {
    ctx.fillStyle = "#0b1120";
    ctx.fillRect(0, 0, width, height / 2);
    ctx.fillStyle = "#020617";
    ctx.fillRect(0, height / 2, width, height / 2);
    for (let col = 0; col < width; col += 6) {
      const angle = player.angle - fov / 2 + (col / width) * fov;
      const cos = Math.cos(angle);
      const sin = Math.sin(angle);
      let dist = 8;
      while (dist < 920) {
        const x = player.x + cos * dist;
        const y = player.y + sin * dist;
        if (x < 0 || y < 0 || x > 1280 || y > 720 || inBlocker(x, y)) break;
        dist += 8;
      }
      dist = Math.min(dist, 920);
      const slice = Math.min(height, 5200 / dist);
      const s = Math.max(30, 220 - 0.42 * dist);
      ctx.fillStyle = "rgb(" + Math.round(0.3 * s) + ", " + Math.round(0.7 * s) + ", " + Math.round(s) + ")";
      ctx.fillRect(col, (height - slice) / 2, 7, slice);
    }
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(width / 2 - 12, height / 2 - 1, 24, 2);
    ctx.fillRect(width / 2 - 1, height / 2 - 12, 2, 24);
  }

  function draw(t) {
    ctx.clearRect(0, 0, width, height);
    ctx.save();
    if (shake > 0) ctx.translate((Math.random() - 0.5) * shake, (Math.random() - 0.5) * shake);
    if (mode === "fps") drawRaycast();
    else if (mode === "3d") drawPseudo3D(t);
    else drawTopDown(t);
    ctx.restore();
  }

  let last = performance.now();
  function frame(now) {
    const dt = Math.min(0.033, Math.max(0, (now - last) / 1000));
    last = now;
    update(dt);
    draw(now / 1000);
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
})();
