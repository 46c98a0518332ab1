// "game_engine_builder": a small playable browser game written from our own generators, either a
// dependency-free canvas game or a Phaser project for Vite.
#include "app/tools/design/game_builder.hpp"

#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/design/design_tools.hpp"
#include "app/tools/design/scene_pages.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

using base::fail;

namespace {

std::string upper(std::string_view s) { return base::toUpperAscii(s); }

std::string compactBrief(const gameBrief& b, bool withDimension) {
  OJson o = OJson::object();
  o["artStyle"] = b.artStyle;
  o["controls"] = b.controls;
  if (withDimension) o["dimension"] = b.dimension;
  o["genre"] = b.genre;
  o["includeTouch"] = b.includeTouch;
  o["title"] = b.title;
  return base::json::write(o);
}

}  // namespace

std::string sanitizeGameProjectName(std::string_view title) {
  std::string s = base::toLowerUnicode(base::trim(title));
  for (char& c : s) {
    if (std::string_view(" _./\\:*?\"<>|").find(c) != std::string_view::npos) c = '-';
  }
  size_t a = s.find_first_not_of('-');
  if (a == std::string::npos) return "velunor-game";
  size_t z = s.find_last_not_of('-');
  return s.substr(a, z - a + 1);
}

std::string normalizeGameDimension(std::string_view dimension, std::string_view genre) {
  std::string d = base::toLowerUnicode(base::trim(dimension));
  if (d == "2d" || d == "3d" || d == "fps") return d;
  if (d == "raycast" || d == "raycaster" || d == "first person" || d == "first-person") return "fps";
  if (d.empty()) {
    std::string g = base::toLowerUnicode(genre);
    for (std::string_view w : {"fps", "first", "shooter"}) {
      if (g.find(w) != std::string::npos) return "fps";
    }
  }
  return "2d";
}

std::string normalizeGameEngine(std::string_view engine, std::string_view dimension, std::string_view) {
  std::string e = base::toLowerUnicode(base::trim(engine));
  if (e == "fps" || e == "canvas" || e == "phaser") return e;
  return dimension == "fps" || dimension == "3d" ? "fps" : "phaser";
}

std::string buildGameEngineCSS(const gameBrief& b) {
  std::string art = base::toLowerUnicode(b.artStyle);
  const char *accent = "#5eead4", *secondary = "#38bdf8";
  if (art.find("horror") != std::string::npos) {
    accent = "#f43f5e", secondary = "#f97316";
  } else if (art.find("fantasy") != std::string::npos) {
    accent = "#a7f3d0", secondary = "#fbbf24";
  } else if (art.find("cosy") != std::string::npos || art.find("pixel") != std::string::npos) {
    accent = "#facc15", secondary = "#34d399";
  }
  return fmt::format(R"CSS(:root {{
  --accent: {};
  --secondary: {};
  --bg: #060912;
  --panel: rgba(8, 14, 28, 0.86);
  --text: #f8fafc;
}}

* {{ box-sizing: border-box; }}

html, body {{
  margin: 0;
  height: 100%;
  overflow: hidden;
  background: var(--bg);
  color: var(--text);
  font-family: "Segoe UI", Inter, Roboto, "Helvetica Neue", Arial, sans-serif;
}}

.game-shell {{
  display: grid;
  grid-template-rows: auto 1fr auto;
  width: 100vw;
  height: 100vh;
}}

.hud {{
  min-height: 74px;
  display: flex;
  align-items: center;
  justify-content: space-between;
  gap: 16px;
  padding: 10px 20px;
  background: var(--panel);
  border-bottom: 1px solid color-mix(in srgb, var(--accent) 35%, transparent);
}}

.hud h1 {{ margin: 0; font-size: 22px; color: var(--accent); }}
.hud p {{ margin: 4px 0 0; font-size: 14px; color: #cbd5e1; }}
.stats {{ display: flex; gap: 10px; }}

.stat {{
  min-width: 96px;
  padding: 8px 12px;
  border-radius: 12px;
  background: rgba(15, 23, 42, 0.9);
  border: 1px solid color-mix(in srgb, var(--secondary) 45%, transparent);
  text-align: center;
}}

.stat span {{ display: block; font-size: 11px; text-transform: uppercase; letter-spacing: 0.08em; color: #94a3b8; }}
.stat strong {{ font-size: 18px; color: var(--secondary); }}

#game {{
  display: block;
  width: 100%;
  height: 100%;
  min-height: 0;
  cursor: crosshair;
  outline: none;
}}

.touch-controls {{ display: none; }}

.touch-controls button {{
  min-height: 44px;
  flex: 1;
  font: inherit;
  color: var(--text);
  background: var(--panel);
  border: 1px solid color-mix(in srgb, var(--accent) 45%, transparent);
  border-radius: 12px;
}}

@media (max-width: 760px) {{
  .hud {{ flex-direction: column; align-items: flex-start; }}
  .touch-controls {{ display: flex; gap: 8px; padding: 8px; background: var(--panel); }}
}}
)CSS",
                     accent, secondary);
}

std::string buildGameEngineIndex(const gameBrief& b) {
  std::string title = escape3DHTML(b.title);
  return fmt::format(R"HTML(<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{0}</title>
  <link rel="stylesheet" href="./src/style.css">
</head>
<body>
  <main class="game-shell">
    <header class="hud">
      <div>
        <h1 id="game-title">{0}</h1>
        <p id="objective">Collect energy and reach the beacon.</p>
      </div>
      <div class="stats">
        <div class="stat"><span>Score</span><strong id="score">0</strong></div>
        <div class="stat"><span>Health</span><strong id="health">100</strong></div>
        <div class="stat"><span>Time</span><strong id="time">0.0</strong></div>
      </div>
    </header>
    <canvas id="game" width="1280" height="720" tabindex="0" aria-label="Playable game canvas"></canvas>
    <nav id="touch-controls" class="touch-controls" aria-label="Touch controls">
      <button type="button" data-touch="up">Up</button>
      <button type="button" data-touch="left">Left</button>
      <button type="button" data-touch="action">Action</button>
      <button type="button" data-touch="right">Right</button>
      <button type="button" data-touch="down">Down</button>
    </nav>
  </main>
  <script src="./src/game.js" defer></script>
</body>
</html>
)HTML",
                     title);
}

std::string buildGameEngineJS(const gameBrief& b) {
  return "const brief = " + compactBrief(b, true) + ";\n" + R"JS(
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
)JS";
}

std::string buildPhaserGameIndex(const gameBrief& b) {
  std::string title = escape3DHTML(b.title);
  return fmt::format(R"HTML(<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{0}</title>
  <link rel="stylesheet" href="./src/style.css">
</head>
<body>
  <main class="game-shell">
    <header class="hud">
      <div>
        <h1 id="game-title">{0}</h1>
        <p>Phaser-powered Velunor game starter</p>
      </div>
      <div class="stats">
        <div class="stat"><span>Move</span><strong>WASD</strong></div>
        <div class="stat"><span>Dash</span><strong>Space</strong></div>
        <div class="stat"><span>Goal</span><strong>Collect</strong></div>
      </div>
    </header>
    <div id="game"></div>
  </main>
  <script type="module" src="./src/main.ts"></script>
</body>
</html>
)HTML",
                     title);
}

std::string buildPhaserGameTS(const gameBrief& b) {
  return "import Phaser from \"phaser\";\n\n// The brief this starter was made from, kept for whoever extends it.\nconst brief = " +
         compactBrief(b, false) + ";\nvoid brief;\n" + R"TS(
class MainScene extends Phaser.Scene {
  private player!: Phaser.Physics.Arcade.Sprite;
  private cursors!: Phaser.Types.Input.Keyboard.CursorKeys;
  private keys!: Record<"W" | "A" | "S" | "D" | "SPACE", Phaser.Input.Keyboard.Key>;
  private pickups!: Phaser.Physics.Arcade.Group;
  private scoreText!: Phaser.GameObjects.Text;
  private healthText!: Phaser.GameObjects.Text;
  private objectiveText!: Phaser.GameObjects.Text;
  private score = 0;

  constructor() {
    super("main");
  }

  create(): void {
    this.makeTexture("player", 48, 48, 0x5eead4, 0xffffff);
    this.makeTexture("pickup", 28, 28, 0xfacc15, 0xffffff);
    this.makeTexture("block", 96, 96, 0x172554, 0x38bdf8);
    this.makeTexture("goal", 64, 64, 0x22c55e, 0xffffff);

    const { width, height } = this.scale;
    this.cameras.main.setBackgroundColor("#07111f");
    this.add.grid(width / 2, height / 2, width, height, 48, 48).setOutlineStyle(0x5eead4, 0.13);

    this.player = this.physics.add.sprite(120, 140, "player");
    this.player.setCollideWorldBounds(true);
    this.player.setDrag(900);
    this.player.setMaxVelocity(330);

    const blocks = this.physics.add.staticGroup();
    const spots: Array<[number, number]> = [[360, 140], [360, 236], [700, 390], [796, 390], [980, 180], [980, 276]];
    for (const [x, y] of spots) blocks.create(x, y, "block");
    this.physics.add.collider(this.player, blocks);

    this.pickups = this.physics.add.group({ allowGravity: false });
    for (let i = 0; i < 14; i++) {
      this.pickups.create(180 + (i % 7) * 142, 170 + Math.floor(i / 7) * 220, "pickup");
    }
    this.physics.add.overlap(this.player, this.pickups, (_player, pickup) => {
      (pickup as Phaser.Physics.Arcade.Sprite).destroy();
      this.score += 100;
      this.scoreText.setText(`Score ${this.score}`);
      this.cameras.main.flash(80, 94, 234, 212);
    });

    const goal = this.physics.add.staticSprite(width - 120, height - 100, "goal");
    this.physics.add.overlap(this.player, goal, () => {
      if (this.pickups.countActive(true) === 0) {
        this.objectiveText.setText("Level complete. Add enemies, levels, boss phase, and polish next.");
        this.cameras.main.flash(250, 34, 197, 94);
      }
    });

    this.scoreText = this.add.text(18, 18, "Score 0", { fontSize: "22px", color: "#ffffff" }).setScrollFactor(0);
    this.healthText = this.add.text(18, 48, "Health 100", { fontSize: "16px", color: "#94a3b8" }).setScrollFactor(0);
    this.objectiveText = this.add
      .text(18, 74, "Collect all energy, then reach the beacon.", { fontSize: "16px", color: "#5eead4" })
      .setScrollFactor(0);

    const keyboard = this.input.keyboard!;
    this.cursors = keyboard.createCursorKeys();
    this.keys = keyboard.addKeys("W,A,S,D,SPACE") as Record<"W" | "A" | "S" | "D" | "SPACE", Phaser.Input.Keyboard.Key>;
  }

  update(time: number, delta: number): void {
    const speed = this.keys.SPACE.isDown ? 430 : 270;
    let vx = 0;
    let vy = 0;
    if (this.cursors.left.isDown || this.keys.A.isDown) vx = -speed;
    else if (this.cursors.right.isDown || this.keys.D.isDown) vx = speed;
    if (this.cursors.up.isDown || this.keys.W.isDown) vy = -speed;
    else if (this.cursors.down.isDown || this.keys.S.isDown) vy = speed;
    this.player.setVelocity(vx, vy);
    if (vx !== 0 || vy !== 0) this.player.setRotation(Math.atan2(vy, vx));

    const pulse = 1 + 0.04 * Math.sin(time / 160);
    this.pickups.getChildren().forEach((child) => (child as Phaser.GameObjects.Sprite).setScale(pulse));
    this.healthText.setText(`Health ${Math.max(0, 100 - Math.floor(delta / 1000))}`);
  }

  private makeTexture(key: string, width: number, height: number, fill: number, outline: number): void {
    const g = this.add.graphics();
    g.fillStyle(fill, 1);
    g.fillRoundedRect(2, 2, width - 4, height - 4, 10);
    g.lineStyle(3, outline, 0.85);
    g.strokeRoundedRect(2, 2, width - 4, height - 4, 10);
    g.generateTexture(key, width, height);
    g.destroy();
  }
}

new Phaser.Game({
  type: Phaser.AUTO,
  parent: "game",
  width: 1280,
  height: 720,
  backgroundColor: "#07111f",
  scale: { mode: Phaser.Scale.FIT, autoCenter: Phaser.Scale.CENTER_BOTH },
  physics: { default: "arcade", arcade: { debug: false } },
  scene: [MainScene],
});
)TS";
}

std::string buildGameEngineReadme(const gameBrief& b) {
  bool phaser = b.engine == "phaser";
  std::string mode = phaser ? "2D" : upper(b.dimension);
  std::string run = phaser ? "Run `npm install` once, then `npm run dev` and open the Vite URL."
                           : "Open `index.html` in a browser.";
  return fmt::format(R"MD(# {}

Built with the Velunor game engine tool.

## Game Brief

- Genre: {}
- Engine mode: {}
- Foundation: {}
- Controls: {}

## Run

{}

Optional local dev server:

```powershell
npm install
npm run dev
```

## Smoke Test

- Confirm the canvas renders a non-blank scene.
- Move the player with WASD or arrow keys.
- Collect all energy pickups.
- Reach the beacon once every pickup is taken.
- Resize the window and confirm the HUD and canvas stay usable.

## Next Upgrade Ideas

- Add enemy AI patrols.
- Move level layouts into level JSON files.
- Swap shapes for sprite sheets or 3D asset placeholders.
- Add audio with the Velunor music and voice tools.
- Run a browser smoke test before giving the finished game to the user.
)MD",
                     b.title, b.genre, mode, upper(b.engine), b.controls, run);
}

std::string buildGameEnginePackage(const gameBrief& b) {
  std::string out = "{\n  \"name\": " + base::json::writeString(sanitizeGameProjectName(b.title)) +
                    ",\n  \"version\": \"1.0.0\",\n  \"private\": true,\n  \"type\": \"module\",\n"
                    "  \"scripts\": {\n    \"dev\": \"vite --host 127.0.0.1\",\n"
                    "    \"smoke\": \"echo Run npm run dev, then test movement, HUD, pickups, collisions, and resize.\"\n"
                    "  },\n  \"devDependencies\": {\n    \"vite\": \"^5.4.0\"\n  }";
  if (b.engine == "phaser") out += ",\n  \"dependencies\": {\n    \"phaser\": \"^3.90.0\"\n  }";
  return out + "\n}\n";
}

std::string buildGameDesignJSON(const gameBrief& b) {
  OJson o = {
      {"artStyle", b.artStyle},
      {"controls", b.controls},
      {"dimension", b.dimension},
      {"engine", b.engine},
      {"genre", b.genre},
      {"includeTouch", b.includeTouch},
      {"smokeTests",
       {"Run npm install if the project uses Phaser, then npm run dev.",
        "Open index.html directly for Canvas/FPS projects, or the Vite dev URL for Phaser projects.",
        "Confirm the canvas renders a non-blank scene.", "Move the player with WASD or arrow keys.",
        "Check HUD score, health, timer, and objective text update.",
        "Resize the browser and confirm the game remains playable."}},
      {"title", b.title},
  };
  return base::json::write(o, {.escapeHtml = true, .indent = "  "}) + "\n";
}

const char* const kGameTSConfig = R"({
  "compilerOptions": {
    "target": "ES2020",
    "useDefineForClassFields": true,
    "module": "ESNext",
    "lib": ["ES2020", "DOM", "DOM.Iterable"],
    "allowJs": false,
    "skipLibCheck": true,
    "esModuleInterop": true,
    "allowSyntheticDefaultImports": true,
    "strict": true,
    "moduleResolution": "Node",
    "resolveJsonModule": true,
    "isolatedModules": true,
    "noEmit": true
  },
  "include": ["src"]
}
)";

const char* const kGameViteConfig = R"(import { defineConfig } from "vite";

export default defineConfig({
  server: {
    host: "127.0.0.1",
    port: 5173,
  },
});
)";

namespace {

class gameEngineBuilderTool final : public Tool {
 public:
  explicit gameEngineBuilderTool(FileAccessPolicy policy) : policy_(std::move(policy)) {}
  std::string Name() const override { return "game_engine_builder"; }
  std::string Description() const override {
    return fmt::format(
        "Scaffold a built-in Velunor game engine project in {}. Creates playable 2D, 3D-style, or FPS/raycast browser "
        "games with canvas rendering, controls, HUD, level data, assets placeholders, and smoke-test notes.",
        scopeDescription(policy_));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"outputDir", "string",
             "Folder where the playable game project should be created. Optional: if omitted, Velunor creates a clean "
             "folder from the game title in the current workspace."},
            {"title", "string", "Game title."},
            {"genre", "string",
             "Game genre, such as platformer, top-down adventure, arcade shooter, racing, puzzle, horror, or FPS."},
            {"dimension", "string",
             "Engine mode: 2d, 3d, or fps. FPS creates a built-in raycast-style first-person prototype without "
             "external dependencies."},
            {"engine", "string",
             "Engine foundation: auto, phaser, canvas, or fps. Phaser is best for polished 2D platformers, arcade, "
             "puzzle, and top-down games. Canvas/FPS is dependency-light and works offline."},
            {"artStyle", "string", "Visual style, such as neon arcade, cosy pixel, sci-fi, fantasy, horror, or realistic."},
            {"controls", "string",
             "Preferred controls summary. Defaults to WASD/arrow keys, mouse or space actions where relevant."},
            {"includeTouch", "boolean", "Whether to include mobile touch controls."},
        },
        {"title"});
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    gameBrief b;
    b.title = base::trim(textArg(args, "title"));
    if (b.title.empty()) return fail("title is required");
    auto asGiven = [&](const char* key, const char* def) {
      std::string v = textArg(args, key);
      return base::isBlank(v) ? std::string(def) : v;
    };
    b.genre = asGiven("genre", "arcade adventure");
    b.artStyle = asGiven("artStyle", "neon arcade");
    b.controls = asGiven("controls", "WASD or arrow keys to move, Space to boost or interact, mouse click to focus");
    b.includeTouch = boolValue(argValue(args, "includeTouch"));
    b.dimension = normalizeGameDimension(textArg(args, "dimension"), b.genre);
    b.engine = normalizeGameEngine(textArg(args, "engine"), b.dimension, b.genre);

    std::string dirArg = textArg(args, "outputDir");
    if (base::isBlank(dirArg)) dirArg = sanitizeGameProjectName(b.title);
    auto dir = resolvePath(policy_, dirArg);
    if (!dir) return fail(dir.error());
    auto files = ScopedFiles::open(policy_);
    if (!files) return fail(files.error().wrap("create game project directory"));
    if (auto r = files->makeDirs(*dir + "/src", 0755); !r) return fail(r.error().wrap("create game project directory"));

    std::vector<std::pair<std::string, std::string>> out = {
        {"src/style.css", buildGameEngineCSS(b)},
        {"README.md", buildGameEngineReadme(b)},
        {"package.json", buildGameEnginePackage(b)},
        {"game-design.json", buildGameDesignJSON(b)},
    };
    if (b.engine == "phaser") {
      out.insert(out.begin(), {{"index.html", buildPhaserGameIndex(b)}, {"src/main.ts", buildPhaserGameTS(b)},
                               {"tsconfig.json", kGameTSConfig}, {"vite.config.ts", kGameViteConfig}});
    } else {
      out.insert(out.begin(), {{"index.html", buildGameEngineIndex(b)}, {"src/game.js", buildGameEngineJS(b)}});
    }
    for (const auto& [rel, data] : out) {
      std::string path = *dir + "/" + rel;
      if (auto r = files->makeDirs(base::path::dir(path), 0755); !r) {
        return fail(r.error().wrap(fmt::format("create {} directory", rel)));
      }
      if (auto r = files->replaceFile(path, data, 0644); !r) return fail(r.error().wrap("write " + rel));
    }

    std::string entry = *dir + "/index.html";
    OJson result = {{"dimension", b.dimension},   {"engine", b.engine}, {"entry", entry},   {"genre", b.genre},
                    {"includeTouch", b.includeTouch}, {"outputDir", *dir}, {"title", b.title}};
    return ToolResult{std::move(result), fmt::format("Created playable {} {} game starter {} at {}.", upper(b.engine),
                                                     upper(b.dimension), base::quote(b.title), *dir)};
  }

 private:
  FileAccessPolicy policy_;
};

}  // namespace

std::shared_ptr<Tool> NewGameEngineBuilderTool(const FileAccessPolicy& policy) {
  return std::make_shared<gameEngineBuilderTool>(policy);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"game_engine_builder", ToolGroup::Workspace,
                 [](const ToolSupplies& s) { return NewGameEngineBuilderTool(s.Policy); }});
}

}  // namespace velunor::tools
