// The web starter from outside: "scaffold_web_app" through velunor-dev for every type, each
// page's wiring to its React entry checked, then one of them (they share index.html, main.tsx and
// the Vite configuration) installed, built with its own "npm run build", served, and opened in
// headless chromium: the app's own elements render, with no console error and no failed request.
// The unbuilt folder still shows the static preview.
//
//   node starter-build.mjs <velunor-dev> <work folder> <npm cache folder> <web app folder>
//
// The install is kept in the cache folder under the hash of package.json, so only the first run
// (or a changed package.json) needs the npm registry.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { existsSync, mkdirSync, readFileSync, rmSync, renameSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { extname, join, normalize, resolve } from "node:path";

const [dev, workArg, cacheArg, webDir] = process.argv.slice(2);
if (!webDir) {
  console.error("usage: starter-build.mjs <velunor-dev> <work folder> <npm cache folder> <web app folder>");
  process.exit(2);
}
const { chromium } = createRequire(join(resolve(webDir), "package.json"))("playwright-core");
const work = resolve(workArg);
const cache = resolve(cacheArg);
let failures = 0;
const check = (ok, what) => {
  console.log(`${ok ? "ok" : "not ok"} - ${what}`);
  if (!ok) failures++;
};
const run = (cmd, args, cwd) => execFileSync(cmd, args, { cwd, encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] });

rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
for (const type of ["landing-page", "dashboard", "app"]) {
  run(dev, ["tool", "--workdir", work, "scaffold_web_app", JSON.stringify({ outputDir: type, name: "Shop " + type, type })]);
  const index = readFileSync(join(work, type, "index.html"), "utf8");
  const main = readFileSync(join(work, type, "src/main.tsx"), "utf8");
  const config = readFileSync(join(work, type, "vite.config.ts"), "utf8");
  check(/<div id="root">[\s\S]*<\/div>\s*<script type="module" src="\/src\/main\.tsx"><\/script>/.test(index),
        `${type}: index.html loads src/main.tsx after its #root`);
  check(main.includes('document.getElementById("root")'), `${type}: main.tsx renders into #root`);
  check(config.includes("withoutPreviewShell") && config.includes('base: "./"'), `${type}: vite.config.ts`);
}

// One install per package.json, kept between runs.
const site = join(work, "app");
const pkg = readFileSync(join(site, "package.json"));
const slot = join(cache, createHash("sha256").update(pkg).digest("hex").slice(0, 16));
if (!existsSync(join(slot, "node_modules", ".package-lock.json"))) {
  const fresh = slot + ".partial";
  rmSync(fresh, { recursive: true, force: true });
  mkdirSync(fresh, { recursive: true });
  writeFileSync(join(fresh, "package.json"), pkg);
  run("npm", ["install", "--no-audit", "--no-fund", "--loglevel=error"], fresh);
  rmSync(slot, { recursive: true, force: true });
  renameSync(fresh, slot);
}
run("cp", ["-al", join(slot, "node_modules"), join(site, "node_modules")]);
const built = run("npm", ["run", "build"], site);
check(!built.includes("can't be bundled"), "npm run build bundles every script of index.html");
const dist = readFileSync(join(site, "dist/index.html"), "utf8");
check(!dist.includes("preview.js") && !dist.includes("preview.css"), "the built page leaves the preview shell out");

// A static server of ours for a folder.
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
function serve(root) {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname));
    let file = join(root, path.endsWith("/") ? path + "index.html" : path);
    if (!file.startsWith(root) || !existsSync(file)) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

const browser = await chromium.launch({
  executablePath: process.env.VELUNOR_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox"],
});
try {
  const open = async (root, path) => {
    const server = await serve(root);
    const page = await browser.newPage();
    // A loaded machine is slow, never wrong: a minute, not Playwright's 30 s.
    page.setDefaultTimeout(60000);
    page.setDefaultNavigationTimeout(60000);
    const problems = [];
    page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()} (${m.location().url})`));
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    page.on("response", (r) => r.status() >= 400 && problems.push(`${r.status()} ${r.url()}`));
    await page.goto(`http://127.0.0.1:${server.address().port}${path}`, { waitUntil: "networkidle" });
    return { page, problems, close: () => new Promise((ok) => server.close(ok)) };
  };
  // Served from the project folder too, where the built page sits below /dist/.
  for (const [root, path] of [[join(site, "dist"), "/"], [site, "/dist/"]]) {
    const { page, problems, close } = await open(site === root ? site : join(site, "dist"), path);
    const app = page.locator("#root main").getByRole("button", { name: "Launch primary flow" });
    check(await app.count() === 1, `built app at ${path} renders its own button`);
    check(await page.locator("#root").getByText("Builder-ready").count() === 3, `built app at ${path} renders its cards`);
    check(await page.locator("#dynamicPanel").count() === 0, `built app at ${path} replaced the static preview`);
    check(problems.length === 0, `built app at ${path} without errors${problems.length ? ": " + problems.join("; ") : ""}`);
    await page.close();
    await close();
  }
  const { page, close } = await open(site, "/index.html");
  check(await page.locator("#dynamicPanel li").count() === 4, "the unbuilt folder still shows the static preview");
  await page.close();
  await close();
} finally {
  await browser.close();
}
if (failures) {
  console.log(`${failures} check(s) failed`);
  process.exit(1);
}
console.log("web starter: all checks passed");
