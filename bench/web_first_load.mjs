// The web application's first load from outside, side by side in one run: bytes on the wire per
// file and first contentful paint in headless chromium, from the program's UI server and from
// nginx serving the same built files (with their .gz and .br forms, gzip_static and brotli_static),
// and, when given, from an earlier build of the program. Each round loads every server once, in
// turn, in a new browser context (nothing cached); medians are printed.
//
//   node bench/web_first_load.mjs <velunor-ai-app> <web build folder> [rounds] [earlier velunor-ai-app]
//
// The web build folder is the one the build writes (build/app/ui/web: dist/, dist-encoded/ and the
// node_modules with playwright-core). nginx comes from Debian, with libnginx-mod-http-brotli-static.
import { spawn } from "node:child_process";
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { freePort } from "../app/ui/app/e2e/harness.mjs";

const [programArg, webArg, roundsArg, earlierArg] = process.argv.slice(2);
if (!programArg || !webArg) {
  console.error("usage: web_first_load.mjs <velunor-ai-app> <web build folder> [rounds] [earlier velunor-ai-app]");
  process.exit(2);
}
const web = resolve(webArg);
const rounds = Number(roundsArg ?? 15);
const { chromium } = createRequire(join(web, "package.json"))("playwright-core");
const root = mkdtempSync(join(tmpdir(), "velunor-bench-web-"));
chmodSync(root, 0o755); // nginx's workers read the site as another user
const children = [];

function waitFor(child, text, what) {
  return new Promise((res, rej) => {
    let out = "";
    const timer = setTimeout(() => rej(new Error(`${what} did not start:\n${out}`)), 60000);
    const look = (chunk) => {
      out += chunk;
      if (out.includes(text)) {
        clearTimeout(timer);
        res(out);
      }
    };
    child.stdout?.on("data", look);
    child.stderr?.on("data", look);
    child.on("exit", () => rej(new Error(`${what} ended:\n${out}`)));
  });
}

// The program as a new user starts it, headless, with a data folder of its own.
async function startProgram(name, program) {
  const dir = join(root, name);
  for (const sub of ["home", "run", "local"]) mkdirSync(join(dir, sub), { recursive: true, mode: 0o700 });
  const env = { PATH: process.env.PATH ?? "/usr/bin:/bin" };
  Object.assign(env, {
    LOCALAPPDATA: join(dir, "local"),
    HOME: join(dir, "home"),
    XDG_RUNTIME_DIR: join(dir, "run"),
    VELUNOR_HOST: `http://127.0.0.1:${await freePort()}`,
  });
  const child = spawn(resolve(program), [], { env, stdio: ["ignore", "pipe", "pipe"] });
  children.push(child);
  const data = join(dir, "local", "Velunor AI");
  await waitFor(child, `Open the sign-in link in ${data}/ui-link`, name);
  return new URL(readFileSync(join(data, "ui-link"), "utf8").trim()).origin + "/";
}

// nginx over a copy of the built files with their compressed forms beside them, sending the
// same caching headers as the program.
async function startNginx() {
  const site = join(root, "nginx-site");
  cpSync(join(web, "dist"), site, { recursive: true });
  if (existsSync(join(web, "dist-encoded"))) cpSync(join(web, "dist-encoded"), site, { recursive: true });
  const port = await freePort();
  const conf = join(root, "nginx.conf");
  writeFileSync(conf, `
load_module /usr/lib/nginx/modules/ngx_http_brotli_static_module.so;
daemon off;
worker_processes 1;
pid ${root}/nginx.pid;
error_log ${root}/nginx-error.log;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  client_body_temp_path ${root}/nginx-body;
  proxy_temp_path ${root}/nginx-proxy;
  fastcgi_temp_path ${root}/nginx-fastcgi;
  uwsgi_temp_path ${root}/nginx-uwsgi;
  scgi_temp_path ${root}/nginx-scgi;
  gzip_static on;
  brotli_static on;
  server {
    listen 127.0.0.1:${port};
    root ${site};
    location /assets/ { add_header Cache-Control "public, max-age=31536000, immutable"; try_files $uri /index.html; }
    location / { add_header Cache-Control "no-cache"; try_files $uri /index.html; }
  }
}
`);
  const child = spawn("/usr/sbin/nginx", ["-c", conf, "-p", root], { stdio: ["ignore", "pipe", "pipe"] });
  children.push(child);
  for (let i = 0; i < 200; i++) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/`);
      if (r.ok) return `http://127.0.0.1:${port}/`;
    } catch {}
    await new Promise((res) => setTimeout(res, 25));
  }
  throw new Error(`nginx did not start: ${existsSync(join(root, "nginx-error.log")) ? readFileSync(join(root, "nginx-error.log"), "utf8") : ""}`);
}

// One cold load: every response's encoded bytes (headers and body, as the network layer counts
// them) and the first contentful paint.
async function load(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  const files = new Map();
  cdp.on("Network.responseReceived", (e) => {
    const u = new URL(e.response.url);
    files.set(e.requestId, { name: u.pathname, encoding: e.response.headers["content-encoding"] ?? e.response.headers["Content-Encoding"] ?? "", bytes: 0 });
  });
  cdp.on("Network.loadingFinished", (e) => {
    const f = files.get(e.requestId);
    if (f) f.bytes = e.encodedDataLength;
  });
  await page.goto(url, { waitUntil: "load" });
  await page.getByTestId("new-chat").waitFor();
  // The icon is asked for after the load event, sometimes well after.
  await page.waitForLoadState("networkidle");
  const fcp = await page.evaluate(() => new Promise((res) => {
    const seen = performance.getEntriesByName("first-contentful-paint")[0];
    if (seen) return res(seen.startTime);
    new PerformanceObserver((list) => res(list.getEntries()[0].startTime)).observe({ type: "paint", buffered: true });
  }));
  // The server's part: from asking for the page and for each file to their last byte.
  const serverTimes = await page.evaluate(() => {
    const nav = performance.getEntriesByType("navigation")[0];
    const files = performance.getEntriesByType("resource").filter((e) => new URL(e.name).pathname.startsWith("/assets/"));
    return [nav, ...files].map((e) => e.responseEnd - e.requestStart);
  });
  const served = serverTimes.reduce((a, b) => a + b, 0);
  // What a second visit costs with the cache of the first.
  let again = 0;
  const seen = new Set(files.keys());
  await page.reload({ waitUntil: "networkidle" });
  await page.getByTestId("new-chat").waitFor();
  for (const [id, f] of files) if (!seen.has(id)) again += f.bytes;
  const first = [...files.entries()].filter(([id]) => seen.has(id)).map(([, f]) => f)
    // The application's own files only: its requests to the API differ between the servers.
    .filter((f) => !f.name.startsWith("/api/") && !f.name.startsWith("/auth"));
  await context.close();
  return { fcp, served, files: first, again };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

try {
  const servers = [["program", await startProgram("program", programArg)]];
  if (earlierArg) servers.push(["earlier program", await startProgram("earlier", earlierArg)]);
  servers.push(["nginx", await startNginx()]);
  const browser = await chromium.launch({
    executablePath: process.env.VELUNOR_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox"],
  });
  const results = new Map(servers.map(([name]) => [name, []]));
  const loadBefore = loadavg();
  // One load each first, unmeasured: chromium's own start-up is not the servers' cost.
  for (const [, url] of servers) await load(browser, url);
  for (let i = 0; i < rounds; i++) for (const [name, url] of servers) results.get(name).push(await load(browser, url));
  const loadAfter = loadavg();
  await browser.close();

  console.log(`rounds: ${rounds}; load average before ${loadBefore.map((x) => x.toFixed(2)).join(" ")}, after ${loadAfter.map((x) => x.toFixed(2)).join(" ")}`);
  console.log("");
  const base = results.get("nginx");
  console.log("server            FCP median (min-max) ms   - nginx, same round   page+files request to last byte ms   first load bytes   files   second load bytes");
  for (const [name, runs] of results) {
    const fcps = runs.map((r) => r.fcp);
    const totals = runs.map((r) => r.files.reduce((a, f) => a + f.bytes, 0));
    const diff = median(runs.map((r, i) => r.fcp - base[i].fcp));
    console.log(`${name.padEnd(17)} ${median(fcps).toFixed(1).padStart(7)} (${Math.min(...fcps).toFixed(1)}-${Math.max(...fcps).toFixed(1)})`.padEnd(44) +
      `${(diff >= 0 ? "+" : "") + diff.toFixed(1)}`.padStart(8) + `${median(runs.map((r) => r.served)).toFixed(2)}`.padStart(26) +
      `${String(median(totals)).padStart(28)}   ${String(median(runs.map((r) => r.files.length))).padStart(5)}   ${String(median(runs.map((r) => r.again))).padStart(10)}`);
  }
  for (const [name, runs] of results) {
    console.log("");
    console.log(`${name}: first load, per file (bytes on the wire with headers, content coding)`);
    for (const f of runs[0].files) console.log(`  ${String(f.bytes).padStart(8)}  ${(f.encoding || "identity").padEnd(8)} ${f.name}`);
  }
} finally {
  for (const c of children) c.kill("SIGTERM");
  await new Promise((res) => setTimeout(res, 300));
  rmSync(root, { recursive: true, force: true });
}
