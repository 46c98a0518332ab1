// End to end: the program started as a new user starts it (a data folder of its own, the
// stand-in runner beside it), driven in headless chromium through the sign-in link it writes.
//
//   node e2e/run.mjs <velunor-ai-app> [artefact folder]
//
// Chromium comes from VELUNOR_CHROMIUM, else /usr/bin/chromium. Screenshots of every screen, at
// 1280 and at 360 px wide ("screen-<name>-<width>.png"), and of the steps land in the artefact folder.
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, existsSync, statSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createPublicKey, verify as verifySignature } from "node:crypto";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { freePort, newContext, pageTimeout, runnerCall as callRunner, startRun, until, watchOutput } from "./harness.mjs";

const suite = startRun("run.mjs", "failure.png", "velunor-e2e-");
const { program, artefacts, root, data, check } = suite;
const runner = `127.0.0.1:${await freePort()}`;

// The model registry of the upstream check: every model has a newer manifest there.
const registry = createHttpServer((req, res) => {
  res.writeHead(200, { "tarnik-content-digest": "sha256:" + "0".repeat(64) });
  res.end();
});
await new Promise((res) => registry.listen(0, "127.0.0.1", res));
// Velunor's web service as the account screen needs it: accounts kept in memory.
const accounts = new Map();
const servicePaths = [];
const service = createHttpServer((req, res) => {
  servicePaths.push(req.url);
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    const url = new URL(req.url, "http://x");
    const send = (status, obj) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(obj));
    };
    const b = body ? JSON.parse(body) : {};
    if (url.pathname === "/signup") {
      accounts.set(b.email, { name: b.full_name, password: b.password });
      return send(200, { token: `tok-${b.email}`, user: { name: b.full_name, email: b.email } });
    }
    if (url.pathname === "/signin") {
      const a = accounts.get(b.email);
      if (!a || a.password !== b.password) return send(401, { error: "email or password is incorrect" });
      return send(200, { token: `tok-${b.email}`, user: { name: a.name, email: b.email } });
    }
    if (url.pathname === "/profile") {
      const a = accounts.get(url.searchParams.get("email"));
      return a ? send(200, { user: { name: a.name } }) : send(404, { error: "no such account" });
    }
    if (url.pathname === "/profile-update") {
      const a = accounts.get(b.email);
      if (a) a.name = b.full_name;
      return send(200, {});
    }
    return send(200, {});
  });
});
await new Promise((res) => service.listen(0, "127.0.0.1", res));
const serviceOrigin = `http://127.0.0.1:${service.address().port}`;
// An OpenAI of our own: its model list, the keys it was asked with, and chat completions whose
// model writes a file when it is offered write_file, then says what the tool returned.
const openaiKeys = [];
const openaiChats = [];
let openaiRefuses = false; // answers every request as a provider does a wrong key
const openai = createHttpServer((req, res) => {
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    if (openaiRefuses) {
      res.writeHead(401, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ error: { message: "Incorrect API key provided: sk-e2e-***-key.", type: "invalid_request_error", code: "invalid_api_key" } }));
      return;
    }
    res.writeHead(200, { "Content-Type": "application/json" });
    if (req.url === "/v1/chat/completions") {
      const chat = JSON.parse(body);
      openaiChats.push(chat);
      const last = chat.messages.at(-1);
      const offered = (chat.tools ?? []).some((t) => t.function?.name === "write_file");
      const message = last.role === "tool"
        ? { role: "assistant", content: `The tool said: ${last.content}` }
        : offered
          ? { role: "assistant", content: "", tool_calls: [{ id: "call_e2e", type: "function",
            function: { name: "write_file", arguments: JSON.stringify({ path: "remote.txt", content: "from the provider" }) } }] }
          : { role: "assistant", content: "I was offered no tool to write files." };
      res.end(JSON.stringify({ choices: [{ index: 0, message, finish_reason: "stop" }] }));
      return;
    }
    openaiKeys.push(req.headers.authorization ?? "");
    res.end(JSON.stringify({ object: "list", data: [{ id: "gpt-4o-e2e-mini", object: "model" }, { id: "gpt-4o-e2e-large", object: "model" }] }));
  });
});
await new Promise((res) => openai.listen(0, "127.0.0.1", res));

// The hosted search service: it answers a search whose signature the device key's public half
// verifies (the key as the runner made it in the data folder).
const searches = [];
const hosted = createHttpServer((req, res) => {
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    const [blob, sig] = (req.headers.authorization ?? "").replace(/^Bearer /, "").split(":");
    let valid = false;
    try {
      const raw = Buffer.from(blob, "base64").subarray(-32);
      const key = createPublicKey({ key: { kty: "OKP", crv: "Ed25519", x: raw.toString("base64url") }, format: "jwk" });
      valid = verifySignature(null, Buffer.from(`POST,${req.url}`), key, Buffer.from(sig, "base64"));
    } catch {
      valid = false;
    }
    searches.push({ url: req.url, blob, valid, body });
    res.writeHead(valid ? 200 : 401, { "Content-Type": "application/json" });
    res.end(JSON.stringify(valid
      ? { results: [{ title: "Velunor found it", url: "https://example.org/found", content: "The signed search arrived." }] }
      : { error: "unauthorized" }));
  });
});
await new Promise((res) => hosted.listen(0, "127.0.0.1", res));

// A server of our own standing for any other: what a remote image in model output would reach.
const imageRequests = [];
const images = createHttpServer((req, res) => {
  // The tab a click opens asks the image's host for its icon too; that is the user's own visit.
  if (req.url !== "/favicon.ico") imageRequests.push(req.url);
  res.writeHead(200, { "Content-Type": "image/gif" });
  res.end(Buffer.from("R0lGODlhAQABAAAAACwAAAAAAQABAAA=", "base64"));
});
await new Promise((res) => images.listen(0, "127.0.0.1", res));
const imageHost = `127.0.0.1:${images.address().port}`;

// A one-page PDF with its cross-reference table, small enough to write here.
function tinyPdf(text) {
  const objs = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 144] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    null,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  const stream = `BT /F1 18 Tf 20 70 Td (${text}) Tj ET`;
  objs[3] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`;
  let out = "%PDF-1.4\n";
  const offsets = [];
  objs.forEach((o, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

// A two-page PDF: the text extractor puts a page break between its pages.
function twoPagePdf(first, second) {
  const page = (n, content) => `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 144] /Contents ${content} 0 R /Resources << /Font << /F1 7 0 R >> >> >>`;
  const stream = (t) => { const s = `BT /F1 18 Tf 20 70 Td (${t}) Tj ET`; return `<< /Length ${s.length} >>\nstream\n${s}\nendstream`; };
  const objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page(3, 5), page(4, 6),
    stream(first), stream(second), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"];
  let out = "%PDF-1.4\n";
  const offsets = [];
  objs.forEach((o, i) => { offsets.push(out.length); out += `${i + 1} 0 obj\n${o}\nendobj\n`; });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

// Our environment without the product's variables and the desktop's: no display (no window, no
// tray), a home, a runtime folder and a runner port of the test's own.
const env = {};
for (const [k, v] of Object.entries(process.env)) {
  const u = k.toUpperCase();
  if (u.startsWith("VELUNOR_") || u.startsWith("TARNIK_") || k.startsWith("XDG_")) continue;
  if (["LOCALAPPDATA", "HOME", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"].includes(k)) continue;
  env[k] = v;
}
Object.assign(env, {
  LOCALAPPDATA: join(root, "local"),
  HOME: join(root, "home"),
  XDG_RUNTIME_DIR: join(root, "run"),
  VELUNOR_HOST: `http://${runner}`,
  VELUNOR_DOT_COM_URL: `http://127.0.0.1:${registry.address().port}`,
  VELUNOR_RUNNER_CAPTURE: join(root, "runner-requests.jsonl"),
  // Slow enough to switch chats, scroll and stop while an answer streams (at most 32 pieces).
  VELUNOR_RUNNER_CHUNK_DELAY: "60",
  VELUNOR_WEB_URL: serviceOrigin,
  VELUNOR_DESKTOP_SIGNIN_URL: `${serviceOrigin}/signin`,
  VELUNOR_DESKTOP_SIGNUP_URL: `${serviceOrigin}/signup`,
  VELUNOR_DESKTOP_PROFILE_URL: `${serviceOrigin}/profile`,
  VELUNOR_DESKTOP_PROFILE_UPDATE_URL: `${serviceOrigin}/profile-update`,
  VELUNOR_DESKTOP_TASKS_URL: `${serviceOrigin}/tasks`,
  VELUNOR_DESKTOP_PASSWORD_URL: `${serviceOrigin}/password`,
  VELUNOR_TERMS_URL: `${serviceOrigin}/terms.php`,
  VELUNOR_OPENAI_URL: `http://127.0.0.1:${openai.address().port}`,
  VELUNOR_HOSTED_SERVICE_URL: `http://127.0.0.1:${hosted.address().port}`,
  VELUNOR_CONNECT_BROKER_URL: `${serviceOrigin}/mc`,
  VELUNOR_COPYRIGHT_URL: `${serviceOrigin}/privacy.php`,
});

// A stand-in "claude" first on the program's PATH: it records its arguments and environment.
const agentBin = join(root, "agent-bin");
mkdirSync(agentBin, { recursive: true });
writeFileSync(join(agentBin, "claude"), `#!/bin/sh\n{ printf '%s\\n' "$@"; env; } > "${join(root, "claude-run")}"\n`, { mode: 0o755 });
env.PATH = `${agentBin}:${env.PATH ?? "/usr/bin:/bin"}`;

const app = spawn(program, [], { env, stdio: ["ignore", "pipe", "pipe"] });
const out = watchOutput(app);
const { exited } = out;
const waitForOutput = out.waitFor;
const runnerCall = (path, body) => callRunner(runner, path, body);

// A chat written into the database as an earlier session of the program left it, with markdown
// of every kind the view renders, and model output that tries to run script.
function seedChat(id) {
  const db = join(data, "db.sqlite");
  const t = "2026-01-02 10:00:00 +0000 UTC";
  const answer = [
    "Here is **bold** text, a [safe link](https://example.org/) and a [bad link](javascript:window.__pwned=1).",
    "",
    '<img src=x onerror="window.__pwned=2">',
    "",
    "```python\nprint('hi')\n```",
    "",
    "| a | b |\n|---|---|\n| 1 | 2 |",
    "",
    "Inline $e^{i\\pi}+1=0$ and a block:",
    "",
    "$$\\int_0^1 x\\,dx$$",
    "",
    "```mermaid\ngraph TD; A-->B\n```",
    "",
    "```mermaid\ngraph TD; A-->\n```",
    "",
    `![leak](http://${imageHost}/pixel.gif?q=Show%20me%20everything) and <img src="//${imageHost}/raw.gif">`,
    "",
    "- [x] a task done",
    "- [ ] a task open",
    "",
    "> a quoted line",
  ].join("\n");
  const q = (s) => `'${s.replace(/'/g, "''")}'`;
  const sql = [
    `INSERT INTO chats (id, title, created_at) VALUES (${q(id)}, '', ${q(t)});`,
    `INSERT INTO messages (chat_id, role, content, created_at, updated_at) VALUES (${q(id)}, 'user', 'Show me everything', ${q(t)}, ${q(t)});`,
    `INSERT INTO messages (chat_id, role, content, model_name, created_at, updated_at) VALUES (${q(id)}, 'assistant', ${q(answer)}, 'velunor/echo', ${q(t)}, ${q(t)});`,
  ].join("\n");
  execFileSync("sqlite3", ["-cmd", ".timeout 5000", db, sql]);
}

let browser;
let page;
let seededLong = null; // the chat with a long answer, for the screenshots
const pageErrors = [];
const policyViolations = [];
try {
  await waitForOutput(`Open the sign-in link in ${data}/ui-link`);
  const link = readFileSync(join(data, "ui-link"), "utf8").trim();
  const site = new URL(link).origin;
  await runnerCall("/api/pull", { model: "velunor/echo" });
  await runnerCall("/api/pull", { model: "velunor/tools" });
  {
    // The runner made the device key at its first start, where the program reads it.
    const keyFile = join(data, "id_ed25519");
    const made = existsSync(keyFile) ? statSync(keyFile) : null;
    const pub = made ? execFileSync("ssh-keygen", ["-y", "-f", keyFile], { encoding: "utf8" }) : "";
    check(made !== null && (made.mode & 0o777) === 0o600 && pub.startsWith("ssh-ed25519 "),
      `a new user's runner makes the device key in the OpenSSH format, mode 0600 (${made ? (made.mode & 0o777).toString(8) : "none"})`);
  }

  browser = await chromium.launch({
    executablePath: process.env.VELUNOR_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox"],
  });
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 } });
  // Every page the policy blocks something on reports it, whichever document it was.
  await context.exposeBinding("__policyViolation", (_source, text) => void policyViolations.push(text));
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__policyViolation(`${location.pathname}: ${e.violatedDirective} ${e.blockedURI} at ${e.sourceFile}:${e.lineNumber} ${e.sample}`));
  });
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e.stack ?? e)));
  const dialogs = [];
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    void d.accept();
  });

  // The first load: what the browser fetched and how it was sent.
  const firstLoad = [];
  const noteResponse = (r) => void firstLoad.push(r);
  page.on("response", noteResponse);
  const landing = await page.goto(link);
  check(new URL(page.url()).pathname === "/", "the sign-in link lands on the application");
  const policy = landing.headers()["content-security-policy"] ?? "";
  check(/(^|; )img-src 'self' data: blob:(;|$)/.test(policy) && /(^|; )script-src 'self'( 'sha256-[^']+')*(;|$)/.test(policy) &&
    policy.includes("frame-ancestors 'self'"), `the page carries its Content-Security-Policy (${policy})`);
  check(await page.evaluate(() => typeof window.webview?.menu === "function" && document.documentElement.style.colorScheme === "light"),
    "the page's own start-up scripts run under the policy");
  await page.getByTestId("new-chat").waitFor();
  {
    const signIn = (await context.cookies()).find((c) => c.name === "token");
    check(signIn?.httpOnly && signIn.expires > Date.now() / 1000 + 7 * 86400,
      `the sign-in cookie outlives the browser session (${signIn?.expires})`);
  }
  const version = execFileSync(program, ["--version"], { encoding: "utf8" }).trim();
  check((await page.title()) === `Velunor AI v${version}`, `the page's title carries the program's one version (${await page.title()}, --version ${version})`);
  page.off("response", noteResponse);
  {
    const assets = firstLoad.filter((r) => new URL(r.url()).pathname.startsWith("/assets/"));
    const names = assets.map((r) => new URL(r.url()).pathname);
    check(names.length > 0 && !names.some((n) => /katex|mermaid|python/i.test(n)),
      `the first load fetches no formula, diagram or language renderer (${names.join(", ")})`);
    const sent = await Promise.all(assets.map(async (r) => ({ name: new URL(r.url()).pathname, h: await r.allHeaders() })));
    const wrong = sent.filter(({ h }) => h["content-encoding"] !== "br" || h["cache-control"] !== "public, max-age=31536000, immutable" ||
      h.vary !== "Accept-Encoding");
    check(wrong.length === 0, `the application's files come compressed and kept for good (${wrong.map((w) => `${w.name} ${JSON.stringify(w.h)}`).join("; ")})`);
    const page0 = await landing.allHeaders();
    check(page0["cache-control"] === "no-cache" && page0["content-encoding"] === "br" && /^"[0-9a-f]+-br"$/.test(page0.etag ?? ""),
      `the page itself is checked on every load (${page0["cache-control"]}, ${page0["content-encoding"]}, ${page0.etag})`);
  }
  const token = new URL(link).searchParams.get("token");
  const apiGet = async (path) => (await fetch(`${site}${path}`, { headers: { Cookie: `token=${token}` } })).json();
  for (const path of ["/api/nope", "/v1/models"]) {
    const r = await fetch(`${site}${path}`, { headers: { Cookie: `token=${token}` } });
    const body = await r.text();
    check(r.status === 404 && r.headers.get("content-type") === "application/json" && JSON.parse(body).error === "not found",
      `an unserved API path answers 404 with a JSON error (${path}: ${r.status} ${body.trim()})`);
  }
  // In a plain browser tab the page keeps the browser's own keys, menu and drops.
  const kept = await page.evaluate(() => {
    const events = [new KeyboardEvent("keydown", { key: "F5", bubbles: true, cancelable: true }),
      new MouseEvent("contextmenu", { bubbles: true, cancelable: true }),
      new DragEvent("drop", { bubbles: true, cancelable: true })];
    return events.map((e) => document.body.dispatchEvent(e));
  });
  check(kept.every((notCancelled) => notCancelled), `F5, the context menu and drops are left to the browser (${kept})`);

  // A new user has nothing the Offline Brain could be made of: the compile route says so.
  await page.getByTestId("sidebar-nav").getByText("Offline Brain").click();
  await page.getByTestId("brain").waitFor();
  await page.getByTestId("brain-compile").click();
  await page.getByTestId("brain-error").waitFor();
  check((await page.getByTestId("brain-error").innerText()) ===
    "use Velunor a bit more or add learning notes before compiling the Offline Brain", "the Offline Brain compile shows the route's error");
  await page.screenshot({ path: join(artefacts, "offline-brain.png"), fullPage: true });
  await page.getByTestId("new-chat").click();

  // Models: the runner's installed ones, narrowed by the search.
  await page.getByTestId("model-button").click();
  await page.getByTestId("model-option").first().waitFor();
  const names = await page.getByTestId("model-option").allInnerTexts();
  check(names.some((n) => n.startsWith("velunor/echo")) && names.some((n) => n.startsWith("velunor/tools")),
    `the model list shows the pulled models (${names.join(", ")})`);
  await page.getByTestId("model-search").fill("TOOL");
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=model-option]").length === 1);
  check((await page.getByTestId("model-option").innerText()).startsWith("velunor/tools"), "the model search narrows the list");
  await page.getByTestId("model-search").press("Escape");
  await page.getByTestId("model-button").click();
  check(await page.getByTestId("model-search").inputValue() === "", "the picker opens with an empty search");
  await page.getByTestId("model-search").fill("TOOL");
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=model-option]").length === 1);
  // The arrow key moves from the search to the first model, and Enter takes it.
  await page.getByTestId("model-search").press("ArrowDown");
  check(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")) === "model-option", "the arrow key moves into the list");
  await page.keyboard.press("Enter");
  await page.getByTestId("capabilities").waitFor();
  check((await page.getByTestId("capabilities").innerText()).includes("tools"), "the chosen model shows its capabilities");

  // A stored chat: listed, opened, rendered, inert.
  const seeded = "0190a000-0000-7000-8000-000000000001";
  seedChat(seeded);
  await page.evaluate(() => window.dispatchEvent(new Event("velunor:chats-changed")));
  const entry = page.getByTestId("chat-entry").filter({ hasText: "Show me everything" });
  await entry.waitFor();
  await entry.locator("a").click();
  await page.waitForURL(`${site}/c/${seeded}`);
  const answer = page.getByTestId("assistant-message");
  await answer.locator("strong").waitFor();
  await answer.locator(".mermaid-diagram svg").waitFor();
  check(await answer.locator("pre code.hljs span").count() > 0, "code is highlighted");
  check(await answer.locator("td").count() === 2, "the table is rendered");
  {
    const tasks = await answer.locator(".task-box").evaluateAll((els) => els.map((e) => `${e.getAttribute("aria-label")}:${e.textContent}`));
    const quoteMark = await answer.locator("blockquote").evaluate((el) => getComputedStyle(el).borderLeftWidth);
    check(tasks.join(",") === "done:☑,not done:☐" && quoteMark !== "0px",
      `task lists keep their marks and a quote has its mark (${tasks.join(",")}; ${quoteMark})`);
  }
  await answer.locator(".katex").first().waitFor();
  check(await answer.locator(".katex").count() === 2, "math is typeset");
  check(await answer.locator(".math-pending, pre.mermaid-source:not(.mermaid-failed)").count() === 0,
    "no formula or diagram is left as its source once its renderer is in");
  // The renderers came in after the text was shown and grew it: the opened chat still ends in view.
  const gap = await page.getByTestId("messages").evaluate((el) => [el.scrollHeight - el.scrollTop - el.clientHeight, el.scrollHeight > el.clientHeight]);
  check(gap[0] <= 48 && gap[1], `the opened chat stays at its end while its renderers load (${gap})`);
  const diagramText = await answer.locator(".mermaid-diagram").evaluate((el) =>
    Array.from(el.querySelectorAll("g text")).map((t) => t.textContent).join(" "));
  check(/\bA\b/.test(diagramText) && /\bB\b/.test(diagramText), `the diagram is drawn with its labels (${diagramText})`);
  await answer.locator(".diagram-error").waitFor();
  const strays = await page.evaluate(() => Array.from(document.body.children)
    .filter((el) => el.id !== "root" && el.tagName !== "SCRIPT" && el.tagName !== "NOSCRIPT").map((el) => el.outerHTML.slice(0, 80)));
  check(strays.length === 0 && await answer.locator("pre.mermaid-failed").count() === 1,
    `a diagram that fails keeps its source with a reason, and nothing of it outside the chat (${strays.join(", ")})`);
  const inert = await page.evaluate(() => ({
    pwned: window.__pwned,
    handlers: Array.from(document.querySelectorAll(".markdown *")).filter((el) =>
      Array.from(el.attributes).some((a) => a.name.startsWith("on") || /^\s*javascript:/i.test(a.value))).length,
  }));
  check(inert.pwned === undefined && inert.handlers === 0, "script in model output stays inert");
  check(await answer.locator('a[href="https://example.org/"][target=_blank]').count() === 1, "safe links open outside");
  const placeholders = answer.locator("button.remote-image");
  const labels = await placeholders.allInnerTexts();
  check(labels.join("|") === `Open image "leak" from ${imageHost}|Open image from ${imageHost}`,
    `remote images show as placeholders naming the host (${labels.join("|")})`);
  const loaded = await page.evaluate((host) => performance.getEntriesByType("resource").filter((e) => e.name.includes(host)).length, imageHost);
  check(imageRequests.length === 0 && loaded === 0 && await answer.locator(`img[src*="${imageHost}"]`).count() === 0,
    "a remote image is not fetched before its placeholder is clicked");
  const opened = context.waitForEvent("page");
  await placeholders.first().click();
  await until(() => imageRequests.length > 0, "the clicked image's request");
  check(imageRequests.join(" ") === "/pixel.gif?q=Show%20me%20everything", `the click fetches that image only (${imageRequests.join(" ")})`);
  await (await opened).close();
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: site });
  await answer.getByTestId("copy-code").click();
  await answer.getByTestId("copy-code").filter({ hasText: "Copied" }).waitFor();
  const copiedCode = await page.evaluate(() => navigator.clipboard.readText());
  await answer.getByTestId("copy-answer").click();
  const copiedAnswer = await page.evaluate(() => navigator.clipboard.readText());
  check(copiedCode.trim() === "print('hi')" && copiedAnswer.startsWith("Here is **bold** text"),
    `the copy buttons copy the code and the answer's markdown (${JSON.stringify(copiedCode)})`);
  await page.screenshot({ path: join(artefacts, "chat-view.png"), fullPage: true });

  // Rename and delete through the list.
  await entry.hover();
  await entry.getByRole("button", { name: "Rename" }).click();
  await page.getByLabel("Chat title").fill("Renamed in the test");
  await page.getByLabel("Chat title").press("Enter");
  await page.getByTestId("chat-entry").filter({ hasText: "Renamed in the test" }).waitFor();
  const renamed = await (await fetch(`${site}/api/v1/chats`, { headers: { Cookie: `token=${new URL(link).searchParams.get("token")}` } })).json();
  check(renamed.chatInfos?.[0]?.title === "Renamed in the test", "the new title is stored");
  const gone = page.getByTestId("chat-entry").filter({ hasText: "Renamed in the test" });
  await gone.hover();
  await gone.getByRole("button", { name: "Delete" }).click();
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=chat-entry]").length === 0);
  await page.waitForURL(`${site}/c/new`);
  check(true, "a deleted chat leaves the list and the view");

  // The shell moves the page by history.pushState and popstate (the tray's "Settings...").
  await page.evaluate(() => {
    history.pushState({}, "", "/settings");
    window.dispatchEvent(new PopStateEvent("popstate"));
  });
  await page.getByTestId("settings").waitFor();
  check(true, "an outside pushState shows the settings");
  await page.locator("#setting-MemPalaceWing").fill("e2e wing");
  await page.locator("#setting-MCPEnabled").check();
  // Workspace tools, as the Settings help says, at the default context length.
  await page.locator("#setting-LocalWorkMode").selectOption("workspace");
  await page.locator("#setting-LocalAccessMode").selectOption("workspace");
  check((await page.locator("#setting-ContextLength").inputValue()) === "0", "a new user's context length is the default");
  await page.getByTestId("save-settings").click();
  await page.getByTestId("settings-status").waitFor();

  // A new user's first task with tools, at the runner's default context: the file is written, its
  // tool row shown, and the chat says which tools the context left out and where to change it.
  {
    await page.getByTestId("new-chat").click();
    await page.waitForURL(`${site}/c/new`);
    await page.getByTestId("model-button").click();
    await page.getByTestId("model-search").fill("tools");
    await page.getByTestId("model-option").filter({ hasText: "velunor/tools" }).first().click();
    await page.getByTestId("prompt").fill('call write_file {"path":"notes.txt","content":"written from the page"}');
    await page.getByTestId("send").click();
    const written = page.getByTestId("tool-run").filter({ hasText: "write_file" });
    await written.waitFor();
    await page.getByTestId("send").waitFor();
    const summary = await written.innerText();
    const saved = /Saved \d+ bytes to (.+notes\.txt)/.exec(summary)?.[1];
    check(saved !== undefined && saved.startsWith(join(root, "home", "Velunor Tasks")) &&
      readFileSync(saved, "utf8") === "written from the page",
      `at the default context the model writes the file in the chat's workspace (${summary})`);
    const notice = page.getByTestId("chat-notice");
    await notice.waitFor();
    const said = await notice.innerText();
    check(/velunor\/tools was offered \d+ of the \d+ tools this chat may use: the context length of 4,096 tokens/.test(said) &&
      said.includes("Context length in Settings"), `the chat says which tools the context left out (${said})`);
    check(await page.getByTestId("chat-error").count() === 0, "the default-context tool chat ends without an error");
    await page.screenshot({ path: join(artefacts, "chat-tools-default-context.png"), fullPage: true });
    // The notice stays in its place when the chat is opened again, and its button leads to the setting.
    await page.reload();
    await page.getByTestId("chat-notice").waitFor();
    await page.getByTestId("chat-notice").getByRole("button", { name: "Open settings" }).click();
    await page.getByTestId("settings").waitFor();
    await page.waitForFunction(() => document.activeElement?.id === "setting-ContextLength");
    check(true, "the notice's button opens Settings at Context length");
  }

  // The rest of the run offers every workspace tool: a large context.
  await page.locator("#setting-ContextLength").fill("131072");
  await page.getByTestId("save-settings").click();
  await page.getByTestId("settings-status").waitFor();
  // The runner answers before the chat part starts (a save that changed its settings restarts it).
  await runnerCall("/api/show", { model: "velunor/echo" });
  await page.reload();
  await page.getByTestId("settings").waitFor();
  check((await page.locator("#setting-MemPalaceWing").inputValue()) === "e2e wing" &&
    (await page.locator("#setting-MCPEnabled").isChecked()), "saved settings survive a reload");
  await page.screenshot({ path: join(artefacts, "settings.png"), fullPage: true });

  // A chat exchange, once the program answers the chat route.
  const probe = await fetch(`${site}/api/v1/chat/new`, { method: "POST", body: "{}", headers: { Cookie: `token=${token}` } });
  if (probe.status === 501) {
    console.log("skip - the chat route answers 501: no chat exchange");
  } else {
    await page.getByTestId("new-chat").click();
    await page.waitForURL(`${site}/c/new`);
    await page.getByTestId("model-button").click();
    await page.getByTestId("model-search").fill("echo");
    await page.getByTestId("model-option").filter({ hasText: "velunor/echo" }).first().click();
    // The registry has a newer manifest: the composer offers the update, which pulls again.
    const pulls = () => readFileSync(join(root, "runner-requests.jsonl"), "utf8").split("\n").filter((l) => l.includes('"/api/pull"')).length;
    const pullsBefore = pulls();
    await page.getByTestId("update-model").click();
    await until(() => pulls() > pullsBefore, "the update's pull");
    await page.waitForFunction(() => !document.querySelector("[data-testid=working]"));
    check(pulls() === pullsBefore + 1 && await page.getByTestId("chat-error").count() === 0 && new URL(page.url()).pathname === "/c/new",
      "\"Update available\" pulls the model again");
    const prompt = 'hello there <img src=x onerror="window.__pwned=3"> [x](javascript:window.__pwned=4)';
    await page.getByTestId("prompt").fill(prompt);
    await page.getByTestId("send").click();
    await page.waitForURL(/\/c\/[0-9a-f-]{36}$/);
    const reply = page.getByTestId("assistant-message").last();
    await reply.filter({ hasText: "hello there" }).waitFor();
    await page.getByTestId("send").waitFor(); // the stream has ended
    check(await page.getByTestId("chat-error").count() === 0, "the echo model answers in the stream");
    check(await page.evaluate(() => window.__pwned) === undefined && await reply.locator("img[onerror], a[href^=javascript]").count() === 0,
      "an answer with script in it renders inert");
    await page.getByTestId("chat-entry").filter({ hasText: "hello there" }).waitFor();
    check(true, "the new chat is listed");
    await page.screenshot({ path: join(artefacts, "chat-echo.png"), fullPage: true });

    await page.getByTestId("new-chat").click();
    await page.getByTestId("model-button").click();
    await page.getByTestId("model-search").fill("tools");
    await page.getByTestId("model-option").filter({ hasText: "velunor/tools" }).first().click();
    await page.getByTestId("prompt").fill('call list_directory {"path":"."}');
    await page.getByTestId("send").click();
    const run = page.getByTestId("tool-run").first();
    await run.waitFor();
    await page.getByTestId("send").waitFor();
    check((await page.getByTestId("tool-call").first().innerText()).startsWith("list_directory("), "the tool call is shown");
    check((await run.innerText()).includes("list_directory"), "the tool's run is shown with its summary");
    await run.locator("button").first().click();
    check((await page.getByTestId("tool-result").innerText()).length > 2, "the tool's result opens");
    check(await page.getByTestId("chat-error").count() === 0, "the tool exchange ends without an error");
    await page.screenshot({ path: join(artefacts, "chat-tools.png"), fullPage: true });

    // A model that is not on this computer yet: offered under "Download", chosen, and downloaded
    // by the first message, which shows the progress with the model's name.
    await page.getByTestId("new-chat").click();
    await page.waitForURL(`${site}/c/new`);
    await page.getByTestId("model-button").click();
    await page.getByTestId("download-option").first().waitFor();
    const offered = await page.getByTestId("download-option").allInnerTexts();
    const hostedAt = offered.findIndex((o) => /:cloud\b/.test(o));
    check(hostedAt > 0 && offered.slice(hostedAt).every((o) => /:cloud\b/.test(o) && o.includes("hosted")) &&
      !offered.slice(0, hostedAt).some((o) => o.includes("hosted")), `hosted models come after those that download, marked hosted (${offered.map((o) => o.split("\n")[0]).join(", ")})`);
    check(offered.some((o) => o.startsWith("velunor/vision")) && offered.some((o) => o.startsWith("qwen3.5")) &&
      !offered.some((o) => o.startsWith("velunor/echo\n") || o.startsWith("velunor/tools")),
      `the picker offers the models that are not local for download (${offered.length})`);
    await page.getByTestId("model-search").fill("no-such-model:7b");
    await page.getByTestId("download-option").filter({ hasText: "no-such-model:7b" }).waitFor();
    check(true, "a typed model name is offered for download");
    await page.getByTestId("model-search").fill("vision");
    await page.screenshot({ path: join(artefacts, "model-picker.png") });
    await page.getByTestId("download-option").filter({ hasText: "velunor/vision" }).first().click();
    check((await page.getByTestId("model-button").innerText()).includes("velunor/vision"), "the chosen download is the chat's model");
    await page.getByTestId("download-hint").waitFor();
    check((await page.getByTestId("download-hint").innerText()) === "velunor/vision is not on this computer yet: your first message downloads it.",
      "the composer says the first message downloads the model");
    await page.evaluate(() => {
      window.__downloads = [];
      new MutationObserver(() => {
        const d = document.querySelector("[data-testid=download]");
        if (d && window.__downloads.at(-1) !== d.textContent) window.__downloads.push(d.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.getByTestId("prompt").fill("what do you see");
    await page.getByTestId("send").click();
    await page.getByTestId("assistant-message").filter({ hasText: "what do you see" }).waitFor();
    await page.getByTestId("send").waitFor();
    const progress = await page.evaluate(() => window.__downloads);
    check(progress.some((t) => /^Downloading velunor\/vision: \d+\.\d MB of \d+\.\d MB/.test(t)) &&
      progress.some((t) => / MB\/s$/.test(t)) && progress.at(-1).startsWith("Downloaded velunor/vision"),
      `the first message downloads the model with its progress (${progress.join(" | ")})`);
    {
      const dl = await page.getByTestId("download").boundingBox();
      const said = await page.getByTestId("assistant-message").last().boundingBox();
      check(dl !== null && said !== null && dl.y + dl.height <= said.y + 1, `the "Downloaded" line stands above the answer (${dl?.y} / ${said?.y})`);
    }
    await page.getByTestId("capabilities").filter({ hasText: "vision" }).waitFor();
    check(true, "the downloaded model's capabilities show without a reload");
    await page.screenshot({ path: join(artefacts, "chat-download.png"), fullPage: true });

    // The runner screen lists the local models, the new one included, with size and time.
    await page.getByTestId("sidebar-nav").getByText("Model runner").click();
    await page.getByTestId("local-model").first().waitFor();
    const localRows = await page.getByTestId("local-model").allInnerTexts();
    check(localRows.some((r) => r.startsWith("velunor/vision") && /\d+(\.\d)? KB/.test(r) && /just now|min ago/.test(r)),
      `the runner screen lists the local models with size and time (${localRows.join(" | ")})`);
    await page.getByTestId("new-chat").click();

    // The badges come from the runner's capabilities: only velunor/tools has "tools".
    await page.getByTestId("model-button").click();
    await page.getByTestId("model-search").fill("velunor/");
    await page.getByTestId("model-option").filter({ hasText: "velunor/vision" }).waitFor();
    await page.waitForFunction(() => Array.from(document.querySelectorAll("[data-testid=model-option]")).some((o) => o.textContent.includes("vision") && o.querySelector(".badge")));
    const badges = await page.getByTestId("model-option").evaluateAll((els) =>
      els.map((e) => `${e.querySelector(".model-name").textContent}:${Array.from(e.querySelectorAll(".badge")).map((b) => b.textContent).join("+")}`));
    check(badges.includes("velunor/echo:latest:") || badges.some((b) => /^velunor\/echo(:latest)?:$/.test(b)),
      `a model without tools shows no tools badge (${badges.join(", ")})`);
    check(badges.some((b) => /^velunor\/tools(:latest)?:tools$/.test(b)) && badges.some((b) => /^velunor\/vision(:latest)?:vision$/.test(b)),
      `the badges are the runner's capabilities (${badges.join(", ")})`);
    await page.getByTestId("model-search").press("Escape");

    // Attachments by drop and by paste; an image for a model without vision gets a notice.
    await page.getByTestId("model-button").click();
    await page.getByTestId("model-search").fill("echo");
    await page.getByTestId("model-option").filter({ hasText: "velunor/echo" }).first().click();
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(["dropped words"], "dropped.txt", { type: "text/plain" }));
      const composer = document.querySelector("[data-testid=composer]");
      composer.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: dt }));
      composer.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: dt }));
    });
    await page.locator(".pending-files").filter({ hasText: "dropped.txt" }).waitFor();
    check(true, "a file dropped on the composer is attached");
    await page.evaluate(() => {
      const png = Uint8Array.from(atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([png], "pasted.png", { type: "image/png" }));
      document.querySelector("[data-testid=prompt]").dispatchEvent(new ClipboardEvent("paste", { bubbles: true, cancelable: true, clipboardData: dt }));
    });
    await page.locator(".pending-files").filter({ hasText: "pasted.png" }).waitFor();
    check(true, "a pasted image is attached");
    await page.getByTestId("vision-notice").waitFor();
    check((await page.getByTestId("vision-notice").innerText()).includes("velunor/echo cannot see images"), "an image for a model without vision gets a notice");
    await page.screenshot({ path: join(artefacts, "composer-attachments.png") });
    // A text file, a PDF and an image go with a message: their chips name them, a line high, before and
    // after a reload; the PDF's page break is no glyph in what the model read.
    await page.evaluate((pdf) => {
      const dt = new DataTransfer();
      dt.items.add(new File([pdf], "two-pages.pdf", { type: "application/pdf" }));
      // An image of some height beside the chips.
      const canvas = document.createElement("canvas");
      canvas.width = 160;
      canvas.height = 120;
      const g = canvas.getContext("2d");
      g.fillStyle = "#3a7";
      g.fillRect(0, 0, 160, 120);
      const bytes = Uint8Array.from(atob(canvas.toDataURL("image/png").split(",")[1]), (c) => c.charCodeAt(0));
      dt.items.add(new File([bytes], "drawn.png", { type: "image/png" }));
      const composer = document.querySelector("[data-testid=composer]");
      composer.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: dt }));
    }, twoPagePdf("First page words", "Second page words"));
    await page.locator(".pending-files").filter({ hasText: "two-pages.pdf" }).waitFor();
    await page.getByTestId("prompt").fill("read these files");
    await page.getByTestId("send").click();
    await page.waitForURL(/\/c\/[0-9a-f-]{36}$/);
    await page.getByTestId("send").waitFor();
    const chipShapes = async () => page.getByTestId("user-message").last().locator(".attached-file").evaluateAll((els) =>
      els.map((e) => `${e.textContent.trim()}:${Math.round(e.getBoundingClientRect().height)}`));
    const liveChips = await chipShapes();
    const attachedCount = await page.getByTestId("user-message").last().locator(".attached-file, .attached-image").count();
    await page.screenshot({ path: join(artefacts, "chat-attachments.png") });
    await page.reload();
    await page.getByTestId("user-message").last().locator(".attached-file").first().waitFor();
    const storedChips = await chipShapes();
    const chipsOk = (list) => list.length === 2 && list.length + 2 === attachedCount && list.every((c) => /^(dropped\.txt|two-pages\.pdf):(\d+)$/.test(c) && Number(c.split(":")[1]) <= 32);
    check(chipsOk(liveChips) && chipsOk(storedChips), `attachment chips name their files a line high (${liveChips.join(", ")} | ${storedChips.join(", ")})`);
    await page.screenshot({ path: join(artefacts, "chat-attachments-reloaded.png") });
    const asked = readFileSync(join(root, "runner-requests.jsonl"), "utf8").split("\n").filter((l) => l.includes("read these files")).at(-1) ?? "";
    check(asked.includes("First page words") && asked.includes("Second page words") && !asked.includes("\\f") && !asked.includes("\\u000c"),
      `a PDF's page break reaches the model as no form feed (${asked.includes("First page words")})`);
    await page.getByTestId("new-chat").click();
    await page.getByTestId("model-button").click();
    await page.getByTestId("model-search").fill("echo");
    await page.getByTestId("model-option").filter({ hasText: "velunor/echo" }).first().click();

    // A long answer runs on while another chat is open, and is whole when its chat is opened again.
    const words = Array.from({ length: 48 }, (_, i) => `Paragraph ${i + 1} of the long answer.`);
    const longPrompt = words.join("\n\n");
    await page.getByTestId("prompt").fill(longPrompt);
    await page.getByTestId("send").click();
    await page.waitForURL(/\/c\/[0-9a-f-]{36}$/);
    const longChat = new URL(page.url()).pathname;
    const longId = longChat.split("/").pop();
    seededLong = longId;
    await page.getByTestId("assistant-message").filter({ hasText: "Paragraph 1 of" }).waitFor();
    await page.getByTestId("chat-entry").filter({ hasText: "hello there" }).locator("a").click();
    await page.getByTestId("user-message").filter({ hasText: "hello there" }).waitFor();
    check(await page.getByTestId("chat-entry").filter({ hasText: "Paragraph 1 of" }).getByTestId("answering").count() === 1,
      "the chat list marks the chat whose answer is running");
    check(await page.getByTestId("working").count() === 0, "another chat opened meanwhile shows no running answer");
        let storedLong = null;
    const deadline = Date.now() + pageTimeout;
    while (Date.now() < deadline) {
      storedLong = (await apiGet(`/api/v1/chat/${longId}`)).chat;
      if (storedLong.messages?.at(-1)?.role === "assistant" && storedLong.messages.at(-1).content === longPrompt) break;
      await new Promise((res) => setTimeout(res, 100));
    }
    check(storedLong?.messages?.at(-1)?.content === longPrompt, "the answer ran to its end while another chat was open");
    await page.getByTestId("chat-entry").filter({ hasText: "Paragraph 1 of" }).locator("a").click();
    await page.waitForURL(`${site}${longChat}`);
    await page.getByTestId("assistant-message").filter({ hasText: "Paragraph 48 of the long answer." }).waitFor();
    check(await page.getByTestId("working").count() === 0, "the reopened chat shows its finished answer");

    // Edit asks before it removes the later messages.
    dialogs.length = 0;
    await page.getByTestId("user-message").first().getByTestId("edit").click();
    await page.getByLabel("Edit message").fill(words.slice(0, 40).join("\n\n"));
    await page.getByTestId("edit-send").click();
    check(dialogs.join("|") === "This removes 1 later message of this chat. Continue?", `the edit names what it removes (${dialogs.join("|")})`);

    // Reading up while it streams: the list follows the end only while the reader is there.
    const messages = page.getByTestId("messages");
    await page.getByTestId("assistant-message").filter({ hasText: "Paragraph 8 of" }).waitFor();
    const followed = await messages.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    check(followed < 50, `the list follows the answer at the end (${followed} px from the end)`);
    await messages.evaluate((el) => { el.scrollTop = 0; el.dispatchEvent(new Event("scroll")); });
    const grownFrom = await messages.evaluate((el) => el.scrollHeight);
    await page.waitForFunction((h) => document.querySelector("[data-testid=messages]").scrollHeight > h + 100, grownFrom);
    check(await messages.evaluate((el) => el.scrollTop) === 0, "reading up stays put while the answer grows");
    await page.getByTestId("stop").waitFor();
    await page.screenshot({ path: join(artefacts, "chat-reading-up.png") });
    // Esc stops it.
    await page.keyboard.press("Escape");
    await page.getByTestId("send").waitFor();
    const stopped = await page.getByTestId("assistant-message").last().innerText();
    check(!stopped.includes("Paragraph 40 of"), "Esc stops the answer");
    check(await messages.evaluate((el) => el.scrollTop) === 0, "the list stays where the reader is after the answer ends");
    // A stopped answer says so.
    const stoppedMark = page.getByTestId("stopped-mark");
    await stoppedMark.waitFor();
    check((await stoppedMark.innerText()).startsWith("Stopped"), "a stopped answer is marked stopped");
    // Sending while scrolled up brings the new message and its answer into view.
    await page.getByTestId("prompt").fill("a short question from up here");
    await page.getByTestId("send").click();
    await page.getByTestId("assistant-message").filter({ hasText: "a short question from up here" }).waitFor();
    await page.getByTestId("send").waitFor();
    const sentGap = await messages.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    check(sentGap <= 48, `sending while scrolled up shows the new message and its answer (${sentGap} px from the end)`);

    // An answer that ends in a diagram: once it is drawn, the end is still in view.
    {
      await page.getByTestId("new-chat").click();
      await page.waitForURL(`${site}/c/new`);
      const diagram = "```mermaid\ngraph TD\n  A[Start] --> B[Read]\n  B --> C[Think]\n  C --> D[Write]\n  D --> E[Check]\n  E --> F[Done]\n```";
      await page.getByTestId("prompt").fill(`${words.slice(0, 12).join("\n\n")}\n\n${diagram}`);
      await page.getByTestId("send").click();

      await page.getByTestId("send").waitFor({ timeout: 30000 });
      await page.getByTestId("assistant-message").last().locator(".mermaid-diagram svg").waitFor();
      const drawnGap = await page.waitForFunction(() => {
        const el = document.querySelector("[data-testid=messages]");
        const svg = document.querySelector("[data-testid=assistant-message]:last-of-type .mermaid-diagram svg");
        return svg && svg.getBoundingClientRect().height > 100 && el.scrollHeight - el.scrollTop - el.clientHeight <= 48;
      }, null, { timeout: 5000 }).then(() => 0, async () => messages.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight));
      check(drawnGap === 0, `an answer ending in a diagram ends in view once the diagram is drawn (${drawnGap} px below)`);

      await page.screenshot({ path: join(artefacts, "chat-diagram-end.png") });
    }

    // The runner dies in the middle of an answer: the chat says so in words, and Resend answers
    // once the program has started it again.
    {
      await page.getByTestId("new-chat").click();
      await page.waitForURL(`${site}/c/new`);
      await page.getByTestId("prompt").fill(words.slice(0, 30).join("\n\n"));
      await page.getByTestId("send").click();
      await page.getByTestId("assistant-message").filter({ hasText: "Paragraph 2 of" }).waitFor();
      const runnerPid = Number(readFileSync(join(data, "velunor.pid"), "utf8").trim());
      process.kill(runnerPid, "SIGKILL");
      const failed = page.getByTestId("chat-error");
      await failed.waitFor();
      const said = await failed.innerText();
      check(said.startsWith("The model runner stopped while answering; it was restarted.") && !/EOF|Post |api\/chat/.test(said) &&
        (await failed.getAttribute("data-code")) === "runner_stopped", `a runner killed mid-answer is told in words (${said})`);
      await page.screenshot({ path: join(artefacts, "chat-runner-stopped.png"), fullPage: true });
      await runnerCall("/api/show", { model: "velunor/echo" });
      await failed.getByRole("button", { name: "Resend" }).click();
      await page.getByTestId("assistant-message").filter({ hasText: "Paragraph 30 of the long answer." }).waitFor({ timeout: 30000 });
      await page.getByTestId("send").waitFor();
      check(await page.getByTestId("chat-error").count() === 0, "Resend answers once the runner is back");
    }

    // A tool exchange with a failed call, read back after a reload as it was shown live.
    await page.getByTestId("new-chat").click();
    await page.getByTestId("model-button").click();
    await page.getByTestId("model-search").fill("tools");
    await page.getByTestId("model-option").filter({ hasText: "velunor/tools" }).first().click();
    await page.getByTestId("prompt").fill('call list_directory {"path":"."}\ncall read_file {"path":"no-such-file.txt"}');
    await page.getByTestId("send").click();
    await page.waitForURL(/\/c\/[0-9a-f-]{36}$/);
    await page.getByTestId("send").waitFor();
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=tool-run]").length === 2);
    const liveRuns = await page.getByTestId("tool-run").evaluateAll((els) => els.map((e) => `${e.className}|${e.innerText}`));
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=tool-run]").length === 2);
    const storedRuns = await page.getByTestId("tool-run").evaluateAll((els) => els.map((e) => `${e.className}|${e.innerText}`));
    check(JSON.stringify(storedRuns) === JSON.stringify(liveRuns), `a reloaded chat shows its tool runs as they were (${storedRuns.join(" / ")})`);
    check(storedRuns[0].startsWith("tool-run|list_directory") && !storedRuns[0].includes("\ndone") &&
      storedRuns[1].startsWith("tool-run failed|read_file") && storedRuns[1].includes("Error:"),
      "the reloaded chat names its tools, with the failed call in red");
    await page.screenshot({ path: join(artefacts, "chat-tools-reloaded.png"), fullPage: true });

    // Web search, signed with the device key the runner made, reaches the hosted service.
    await page.getByTestId("new-chat").click();
    await page.getByTestId("model-button").click();
    await page.getByTestId("model-search").fill("tools");
    await page.getByTestId("model-option").filter({ hasText: "velunor/tools" }).first().click();
    await page.getByLabel("Web search").check();
    await page.getByTestId("prompt").fill('call web_search {"query":"velunor device key"}');
    await page.getByTestId("send").click();
    const searched = page.getByTestId("tool-run").filter({ hasText: "web_search" });
    await searched.waitFor();
    await page.getByTestId("send").waitFor();
    await searched.locator("button").first().click();
    const found = await page.getByTestId("tool-result").innerText();
    check(searches.length === 1 && searches[0].valid && found.includes("Velunor found it") && !found.includes("is missing"),
      `a new user's web search is signed with the device key and answered (${searches.map((x) => x.valid).join(",")}: ${found.slice(0, 80)})`);
    await page.getByLabel("Web search").uncheck();
    await page.screenshot({ path: join(artefacts, "chat-web-search.png"), fullPage: true });

    // A terminal tool's result names the shell that ran it.
    await page.getByTestId("new-chat").click();
    await page.getByTestId("prompt").fill('call run_terminal_command {"command":"echo from-the-tool"}');
    await page.getByTestId("send").click();
    const ranTool = page.getByTestId("tool-run").filter({ hasText: "run_terminal_command" });
    await ranTool.waitFor();
    await page.getByTestId("send").waitFor();
    await ranTool.locator("button").first().click();
    const toolResult = await page.getByTestId("tool-result").innerText();
    check(/"shell":\s*"sh"/.test(toolResult) && toolResult.includes("from-the-tool") && !/powershell/i.test(toolResult),
      `the terminal tool's result names the shell that ran (${toolResult.replace(/\s+/g, " ").slice(0, 160)})`);
  }

  // The launch page: the agents listed, and a launch of the stand-in agent with the last model.
  mkdirSync(join(data, "cli"), { recursive: true });
  writeFileSync(join(data, "cli", "config.json"), JSON.stringify({ integrations: {}, last_model: "velunor/echo" }));
  await page.goto(`${site}/launch`);
  await page.getByTestId("launch-entry").first().waitFor();
  const agents = await page.getByTestId("launch-entry").evaluateAll((els) => els.map((e) => e.dataset.name));
  check(agents.join(",") === "claude,codex,openclaw,opencode,droid,pi", `the launch page lists the agents in order (${agents})`);
  const claudeEntry = page.getByTestId("launch-entry").filter({ hasText: "Claude Code" });
  check((await claudeEntry.getByTestId("launch-installed").innerText()) === "Installed", "the stand-in agent counts as installed");
  await claudeEntry.getByTestId("launch-button").click();
  await page.getByTestId("launch-reply").waitFor();
  check((await page.getByTestId("launch-reply").innerText()).includes("Launch started: claude with velunor/echo"), "the launch answers after the agent ran");
  const ran = readFileSync(join(root, "claude-run"), "utf8");
  check(ran.startsWith("--model\nvelunor/echo\n") && ran.includes("\nANTHROPIC_AUTH_TOKEN=tarnik\n"), "the agent got the model and the runner's settings");
  await page.screenshot({ path: join(artefacts, "launch.png"), fullPage: true });

  // The workspace tools in the working folder the chats left.
  const workingDir = (await apiGet("/api/v1/settings")).settings.WorkingDir;
  check(workingDir !== "" && existsSync(workingDir), `there is a working folder (${workingDir})`);
  writeFileSync(join(workingDir, "notes.txt"), "first line\nsecond line\n");
  await page.getByTestId("sidebar-nav").getByText("Workspace").click();
  await page.getByTestId("workspace").waitFor();
  await page.getByTestId("terminal-command").fill("echo hello-from-the-terminal; echo to-stderr >&2; exit 3");
  await page.getByTestId("terminal-run").click();
  await page.getByTestId("terminal-exit").waitFor();
  const terminalText = await page.getByTestId("terminal-output").innerText();
  check(terminalText.includes("hello-from-the-terminal") && terminalText.includes("to-stderr") &&
    (await page.getByTestId("terminal-exit").innerText()).startsWith("exit 3"), "the terminal streams a command's output and exit code");
  check(terminalText.includes(workingDir), "the command runs in the working folder");
  {
    // The shells offered are this machine's, and a run names the one that ran.
    const offered = await page.getByTestId("terminal-shell").locator("option").allInnerTexts();
    check(offered[0] === "Default (zsh)" && offered.includes("bash") && offered.includes("sh") &&
      !offered.some((o) => /PowerShell|Command Prompt/.test(o)), `the terminal offers the shells this machine has (${offered.join(", ")})`);
    await page.getByTestId("terminal-shell").selectOption("bash");
    await page.getByTestId("terminal-command").fill("echo ran-in-$0");
    await page.getByTestId("terminal-run").click();
    await page.getByTestId("terminal-output").filter({ hasText: "ran-in-bash" }).waitFor();
    check((await page.getByTestId("terminal-output").innerText()).includes("(bash) $ echo ran-in-$0"), "a run names the shell it ran in");
    await page.getByTestId("terminal-shell").selectOption("");
  }
  await page.screenshot({ path: join(artefacts, "workspace-terminal.png"), fullPage: true });

  await page.getByTestId("tab-changes").click();
  await page.getByTestId("changes-summary").filter({ hasText: "Snapshot tracking is now enabled" }).waitFor();
  writeFileSync(join(workingDir, "notes.txt"), "first line\nchanged line\n");
  await page.getByTestId("changes-refresh").click();
  const changed = page.getByTestId("diff-file").filter({ hasText: "notes.txt" }).filter({ hasText: "modified" });
  await changed.waitFor();
  const diffText = await changed.innerText();
  check(diffText.includes("modified") && diffText.includes("+changed line") && diffText.includes("-second line"),
    `an edited file shows in the diff viewer (${diffText})`);
  await page.screenshot({ path: join(artefacts, "workspace-diff.png"), fullPage: true });
  // Refresh shows the latest changes again; a new baseline is the user's own, named step.
  writeFileSync(join(workingDir, "later.txt"), "a later file\n");
  await page.getByTestId("changes-refresh").click();
  await page.getByTestId("diff-file").filter({ hasText: "later.txt" }).waitFor();
  check(await changed.count() === 1, "a second Refresh still shows the earlier edit beside the new file");
  await page.getByTestId("changes-baseline").click();
  await page.getByTestId("changes-summary").filter({ hasText: "A new baseline is taken" }).waitFor();
  await page.getByTestId("changes-refresh").click();
  await page.getByTestId("changes-summary").filter({ hasText: "No file changes detected" }).waitFor();
  check(await page.getByTestId("diff-file").count() === 0, "after \"Take new baseline\" a refresh shows no changes");
  await page.screenshot({ path: join(artefacts, "workspace-baseline.png"), fullPage: true });

  await page.getByTestId("tab-preview").click();
  writeFileSync(join(workingDir, "sample.pdf"), tinyPdf("Velunor preview"));
  const pdfReply = page.waitForResponse((r) => r.url().includes("/api/v1/preview/file") && r.url().includes("sample.pdf"));
  await page.getByTestId("preview-path").fill(join(workingDir, "sample.pdf"));
  await page.getByTestId("preview-open").click();
  const pdf = await pdfReply;
  check(pdf.status() === 200 && pdf.headers()["content-type"] === "application/pdf" &&
    (await page.getByTestId("preview-frame").getAttribute("sandbox")) === null, "a PDF previews in a frame");
  await page.screenshot({ path: join(artefacts, "workspace-preview-pdf.png"), fullPage: true });
  mkdirSync(join(workingDir, "site"), { recursive: true });
  writeFileSync(join(workingDir, "site", "style.css"), "h1 { color: rgb(200, 10, 10); }");
  writeFileSync(join(workingDir, "site", "index.html"),
    '<html><head><link rel="stylesheet" href="style.css"></head><body><h1>Hello preview</h1>' +
    "<script>try { parent.document.title = 'taken'; } catch (e) { document.body.dataset.isolated = 'yes'; }</script></body></html>");
  await page.getByTestId("preview-path").fill(join(workingDir, "site", "index.html"));
  await page.getByTestId("preview-open").click();
  const frame = page.frameLocator("[data-testid=preview-frame]");
  await frame.locator("body[data-isolated=yes]").waitFor();
  const heading = frame.locator("h1");
  await heading.waitFor();
  const color = await heading.evaluate((el) => getComputedStyle(el).color);
  check((await heading.innerText()) === "Hello preview" && color === "rgb(200, 10, 10)",
    `an HTML page previews in a frame with its style sheet (${color})`);
  check((await page.title()) === `Velunor AI v${execFileSync(program, ["--version"], { encoding: "utf8" }).trim()}`,
    "the previewed page cannot reach the application");
  await page.screenshot({ path: join(artefacts, "workspace-preview-html.png"), fullPage: true });

  await page.getByTestId("tab-projects").click();
  await page.getByTestId("task-project").first().waitFor();
  const listed = (await apiGet("/api/v1/task-projects")).projects;
  const victim = listed.find((p) => !p.current);
  check(listed.length >= 2 && victim !== undefined, `the task projects are listed (${listed.length})`);
  if (victim) {
    const row = page.getByTestId("task-project").filter({ hasText: victim.path });
    await row.getByTestId("project-delete").click();
    await row.waitFor({ state: "detached" });
    check(!existsSync(victim.path) && (await page.getByTestId("task-project").count()) === listed.length - 1,
      "a deleted task project leaves the list and the disk");
  }
  await page.screenshot({ path: join(artefacts, "workspace-projects.png"), fullPage: true });

  // A provider key: saved, shown masked after a reload, while the provider still gets the key.
  await page.getByTestId("sidebar-nav").getByText("Providers").click();
  await page.getByTestId("providers").waitFor();
  await page.getByTestId("openai-enabled").check();
  await page.getByTestId("openai-key").fill("sk-e2e-original-key");
  await page.getByTestId("save-providers").click();
  await page.getByTestId("providers-status").waitFor();
  await page.reload();
  await page.getByTestId("providers").waitFor();
  check((await page.getByTestId("openai-key").inputValue()) === "********", "a saved key is shown masked");
  await page.getByTestId("openai-load-models").click();
  await page.getByTestId("openai-models").waitFor();
  check(openaiKeys.at(-1) === "Bearer sk-e2e-original-key", `the provider receives the original key (${openaiKeys.at(-1)})`);
  await page.getByTestId("openai-models").getByText("gpt-4o-e2e-mini").click();
  await page.getByTestId("save-providers").click();
  await page.getByTestId("providers-status").waitFor();
  const savedConfig = await apiGet("/api/v1/velunor/config");
  check(savedConfig.openAiSelectedModels?.length === 1 && savedConfig.openAiSelectedModels[0].endsWith("gpt-4o-e2e-mini") && savedConfig.openAiApiKey === "********",
    `a second save keeps the key and stores the model selection (${JSON.stringify(savedConfig.openAiSelectedModels)}, ${savedConfig.openAiApiKey})`);
  await page.getByTestId("openai-load-models").click();
  await until(() => openaiKeys.length >= 2, "the second catalogue request");
  check(openaiKeys.at(-1) === "Bearer sk-e2e-original-key", "posting the mask back keeps the stored key");
  await page.screenshot({ path: join(artefacts, "providers.png"), fullPage: true });

  // The provider's model, chosen from its group in the picker, is offered the workspace tools, and the tool call it
  // returns runs in the chat's workspace.
  {
    await page.getByTestId("new-chat").click();
    await page.waitForURL(`${site}/c/new`);
    await page.getByTestId("model-button").click();
    const group = page.getByTestId("provider-group").filter({ hasText: "OpenAI" });
    const mine = group.getByTestId("model-option").filter({ hasText: "gpt-4o-e2e-mini" });
    await mine.waitFor();
    await page.getByTestId("model-option").filter({ hasText: "velunor/echo" }).first().waitFor();
    const inGroup = await group.getByTestId("model-option").allInnerTexts();
    check(inGroup.length === 1 && (await page.getByTestId("provider-group").count()) === 1,
      `the picker shows the ticked provider model in its provider's group beside the local ones (${inGroup.join(", ")})`);
    // A provider's model by its name: found in its group, never offered for download.
    await page.getByTestId("model-search").fill("gpt-4o-e2e-mini");
    await page.getByTestId("no-local-models").filter({ hasText: "gpt-4o-e2e-mini" }).waitFor();
    await page.waitForFunction(() => !document.querySelector("[data-testid=provider-group]")?.textContent?.includes("Loading"));
    check(await page.getByTestId("download-option").count() === 0 && await mine.count() === 1,
      "typing a provider's model name finds it and offers no download");
    await page.screenshot({ path: join(artefacts, "model-picker-providers.png") });
    await mine.locator(".badge").first().waitFor();
    const pickerCaps = (await mine.locator(".badge").allInnerTexts()).sort().join(",");
    await mine.click();
    check((await page.getByTestId("model-button").innerText()).includes("gpt-4o-e2e-mini"), "the provider's model is the chat's model");
    await page.getByTestId("capabilities").locator(".badge").first().waitFor();
    const composerCaps = (await page.getByTestId("capabilities").locator(".badge").allInnerTexts()).filter((c) => c !== "completion").sort().join(",");
    check(pickerCaps !== "" && pickerCaps === composerCaps, `the composer's badges agree with the picker's (${pickerCaps} / ${composerCaps})`);
    await page.getByTestId("prompt").fill("write a note for me");
    await page.getByTestId("send").click();
    const run = page.getByTestId("tool-run").filter({ hasText: "write_file" });
    await run.waitFor();
    await page.getByTestId("send").waitFor();
    const first = openaiChats[0];
    const names = (first?.tools ?? []).map((t) => t.function.name);
    const size = Math.ceil(JSON.stringify(first?.tools ?? []).length / 4);
    const saved = /Saved \d+ bytes to (.+remote\.txt)/.exec(await run.innerText())?.[1];
    check(names.includes("write_file") && names.includes("read_file") && size <= 10000 && saved !== undefined &&
      readFileSync(saved, "utf8") === "from the provider",
      `the provider's model is offered tools (${names.length}, ~${size} tokens) and its call writes the file (${saved})`);
    await page.getByTestId("assistant-message").filter({ hasText: "The tool said" }).waitFor();
    await page.screenshot({ path: join(artefacts, "chat-tools-provider.png"), fullPage: true });
  }

  // The provider down, then refusing the key: the chat and the picker say what happened in words,
  // and "Open settings" leads to Providers.
  {
    const providerPort = openai.address().port;
    await new Promise((res) => { openai.close(res); openai.closeAllConnections(); });
    await page.getByTestId("prompt").fill("are you there");
    await page.getByTestId("send").click();
    const down = page.getByTestId("chat-error");
    await down.waitFor();
    const said = await down.innerText();
    check(said.startsWith(`OpenAI cannot be reached at http://127.0.0.1:${providerPort}; check the address or try again.`) &&
      !/dial tcp|connection refused|Post "/.test(said), `a provider that is down is told in words (${said})`);
    await page.screenshot({ path: join(artefacts, "chat-provider-down.png"), fullPage: true });
    await page.getByTestId("model-button").click();
    const groupError = page.getByTestId("provider-group-error");
    await groupError.waitFor();
    const listed = await groupError.innerText();
    check(listed.startsWith("OpenAI: OpenAI cannot be reached at") &&
      await page.getByTestId("provider-group").getByTestId("model-option").filter({ hasText: "gpt-4o-e2e-mini" }).count() === 1,
      `the picker says the provider is down and keeps its ticked model (${listed})`);
    await page.getByTestId("model-search").press("Escape");
    await new Promise((res) => openai.listen(providerPort, "127.0.0.1", res));

    openaiRefuses = true;
    await page.getByTestId("chat-error").getByRole("button", { name: "Try again" }).click();
    const refused = page.getByTestId("chat-error").filter({ hasText: "needs a valid API key" });
    await refused.waitFor();
    await page.getByTestId("model-button").click();
    await groupError.waitFor();
    const refusal = await groupError.innerText();
    check(!refusal.includes("{") && refusal.includes("Incorrect API key provided"), `the picker shows no raw error body (${refusal})`);
    await page.screenshot({ path: join(artefacts, "model-picker-refused.png") });
    await page.getByTestId("model-search").press("Escape");
    await refused.getByRole("button", { name: "Open settings" }).click();
    await page.getByTestId("providers").waitFor();
    check(new URL(page.url()).pathname === "/providers", "the key error's \"Open settings\" opens Providers");
    openaiRefuses = false;
  }

  await page.getByTestId("sidebar-nav").getByText("Model runner").click();
  await page.getByTestId("cloud-switch").waitFor();
  await page.getByTestId("separate-runner").waitFor();
  await page.screenshot({ path: join(artefacts, "runner.png"), fullPage: true });

  // Phone pairing, and a bug report without a mail account set up.
  await page.getByTestId("sidebar-nav").getByText("Phone").click();
  await page.getByTestId("connect-new-code").click();
  await page.getByTestId("pairing-code").waitFor();
  check(/^[0-9A-F]{8}$/.test(await page.getByTestId("pairing-code").innerText()), "a new pairing code is shown");
  if (await page.getByTestId("bridge-url").count()) {
    await until(() => servicePaths.includes("/mc/register.php"), "the broker registration");
    check(true, "the new code is registered at the broker");
  }
  await page.screenshot({ path: join(artefacts, "phone.png"), fullPage: true });
  await page.getByTestId("connect-disconnect").click();
  await page.getByTestId("connect-status").filter({ hasText: "Waiting" }).waitFor();
  check(true, "disconnecting waits for the phone to pair again");

  await page.getByTestId("sidebar-nav").getByText("Report a bug").click();
  await page.locator("input[name=subject]").fill("Nothing happens");
  await page.locator("textarea[name=summary]").fill("The button does nothing.");
  await page.getByTestId("bug-send").click();
  await page.getByTestId("bug-error").waitFor();
  check((await page.getByTestId("bug-error").innerText()) === "outlook is not fully configured for sending email yet" &&
    (await page.getByTestId("bug-plugins-link").getAttribute("href")) === "/plugins",
    "a bug report without a mail plugin shows the mail tool's error and links to the Plugins screen");
  await page.screenshot({ path: join(artefacts, "bug-report.png"), fullPage: true });

  // The account screen against the web service of ours: sign up, sign out, sign in, rename.
  await page.goto(`${site}/account`);
  await page.getByTestId("account").waitFor();
  await page.getByRole("button", { name: "Create an account" }).click();
  await page.locator("input[name=name]").fill("Erin Test");
  await page.locator("input[name=email]").fill("erin@velunor-test.io");
  await page.locator("input[name=password]").fill("pw-1");
  await page.locator("input[name=confirm]").fill("pw-1");
  await page.getByRole("button", { name: "Sign up" }).click();
  await page.getByTestId("account-name").filter({ hasText: "Erin Test" }).waitFor();
  check(await page.getByTestId("local-only").count() === 0, "a sign-up the service accepts is not local-only");
  await page.getByRole("button", { name: "Sign out" }).click();
  await page.getByRole("button", { name: "Sign in" }).waitFor();
  check(true, "signing out shows the sign-in form");
  await page.locator("input[name=email]").fill("erin@velunor-test.io");
  await page.locator("input[name=password]").fill("wrong");
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByTestId("account-error").filter({ hasText: "email or password is incorrect" }).waitFor();
  check(true, "a refused sign-in shows the service's error");
  await page.locator("input[name=password]").fill("pw-1");
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByTestId("account-name").filter({ hasText: "Erin Test" }).waitFor();
  await page.locator("input[name=profile-name]").fill("Erin Renamed");
  await page.getByRole("button", { name: "Save profile" }).click();
  await page.getByTestId("account-name").filter({ hasText: "Erin Renamed" }).waitFor();
  check(accounts.get("erin@velunor-test.io")?.name === "Erin Renamed", "the new name reaches the web service");
  await page.screenshot({ path: join(artefacts, "account.png"), fullPage: true });

  // Past 20 chats: the list says that the 20 newest are kept, and the chat a new one removes is named.
  {
    await page.goto(`${site}/c/new`);
    await page.getByTestId("chat-limit").waitFor();
    check((await page.getByTestId("chat-limit").innerText()).includes("keeps the 20 newest chats"), "the chat list says that the 20 newest chats are kept");
    const have = (await apiGet("/api/v1/chats")).chatInfos.length;
    const q = (v) => `'${v.replace(/'/g, "''")}'`;
    const sql = [];
    for (let i = 0; i < 20 - have; i++) {
      const id = `0190a000-0000-7000-8000-0000000001${String(i).padStart(2, "0")}`;
      const t = `2025-03-${String(i + 1).padStart(2, "0")} 10:00:00 +0000 UTC`;
      const text = i === 0 ? "My very first chat" : `An older chat ${i}`;
      sql.push(`INSERT INTO chats (id, title, created_at) VALUES (${q(id)}, '', ${q(t)});`,
        `INSERT INTO messages (chat_id, role, content, created_at, updated_at) VALUES (${q(id)}, 'user', ${q(text)}, ${q(t)}, ${q(t)});`);
    }
    execFileSync("sqlite3", ["-cmd", ".timeout 5000", join(data, "db.sqlite"), sql.join("\n")]);
    await page.evaluate(() => window.dispatchEvent(new Event("velunor:chats-changed")));
    await page.getByTestId("chat-entry").filter({ hasText: "My very first chat" }).waitFor();
    check(await page.getByTestId("chat-dropped").count() === 0, "a full list alone announces nothing");
    await page.getByTestId("model-button").click();
    await page.getByTestId("model-search").fill("echo");
    await page.getByTestId("model-option").filter({ hasText: "velunor/echo" }).first().click();
    await page.getByTestId("prompt").fill("the twenty-first chat");
    await page.getByTestId("send").click();
    const dropped = page.getByTestId("chat-dropped");
    await dropped.waitFor();
    const said = await dropped.innerText();
    check(said.includes("The chat “My very first chat” was removed") && said.includes("only the 20 newest chats"),
      `a new chat past 20 names the chat it removed (${said})`);
    await page.getByTestId("send").waitFor();
    check((await apiGet("/api/v1/chats")).chatInfos.length === 20 &&
      await page.getByTestId("chat-entry").filter({ hasText: "My very first chat" }).count() === 0, "the store keeps its 20 chats");
    await page.screenshot({ path: join(artefacts, "chat-limit.png"), fullPage: true });
    await page.getByTestId("chat-dropped-dismiss").click();
  }

  // Every screen at a desktop width and at a phone's, with nothing wider than the window.
  const screens = [
    ["chat-new", "/c/new", "prompt"], ["chat", `/c/${seededLong ?? "new"}`, "prompt"], ["settings", "/settings", "settings"],
    ["account", "/account", "account"], ["launch", "/launch", "launch-entry"], ["workspace", "/workspace", "workspace"],
    ["providers", "/providers", "providers"], ["runner", "/runner", "local-models"], ["brain", "/brain", "brain"],
    ["phone", "/phone", "connect"], ["bug-report", "/bug-report", "bug-report"],
  ];
  const show = async (path) => page.evaluate((p) => {
    history.pushState({}, "", p);
    window.dispatchEvent(new PopStateEvent("popstate"));
  }, path);
  for (const width of [1280, 360]) {
    await page.setViewportSize({ width, height: width === 360 ? 740 : 800 });
    for (const [name, path, testid] of screens) {
      await show(path);
      await page.getByTestId(testid).first().waitFor();
      const wide = await page.evaluate(() => {
        const over = [];
        const vw = document.documentElement.clientWidth;
        if (document.documentElement.scrollWidth > vw) over.push(`page ${document.documentElement.scrollWidth}`);
        for (const el of document.querySelectorAll("main *, .sidebar *")) {
          const r = el.getBoundingClientRect();
          if (r.width === 0 || r.right <= vw + 1) continue;
          // Inside a box that scrolls sideways the rest is reachable.
          let box = el.parentElement;
          let scrolls = false;
          for (; box && box !== document.body; box = box.parentElement) {
            // The screen itself scrolling sideways is no place to reach it from.
            if (box.parentElement?.tagName === "MAIN") break;
            const o = getComputedStyle(box).overflowX;
            // A box that hides it cuts it off: only one that scrolls lets the reader reach it.
            if (o === "auto" || o === "scroll") { scrolls = true; break; }
            if (o === "hidden" || o === "clip") break;
          }
          if (!scrolls) over.push(`${el.tagName.toLowerCase()}.${el.className} ${Math.round(r.right)}`);
        }
        return over.slice(0, 5);
      });
      check(wide.length === 0, `the ${name} screen fits ${width} px (${wide.join(", ")})`);
      await page.screenshot({ path: join(artefacts, `screen-${name}-${width}.png`), fullPage: true });
    }
  }
  // A field that takes the focus at the foot of the window is not left under the sticky Save bar.
  for (const [path, testid, bar] of [["/providers", "providers", "save-providers"], ["/settings", "settings", "save-settings"]]) {
    await show(path);
    await page.getByTestId(testid).waitFor();
    const covered = await page.evaluate(([testid, bar]) => {
      const screen = document.querySelector(`[data-testid=${testid}]`);
      screen.scrollTop = 0;
      const barTop = document.querySelector(`[data-testid=${bar}]`).parentElement.getBoundingClientRect().top;
      // The first field whose lower edge the bar covers.
      const field = Array.from(screen.querySelectorAll("input:not([type=checkbox]), select, textarea"))
        .find((el) => { const r = el.getBoundingClientRect(); return r.bottom > barTop && r.top < window.innerHeight; });
      if (!field) return "";
      field.focus();
      const r = field.getBoundingClientRect();
      const nowBarTop = document.querySelector(`[data-testid=${bar}]`).parentElement.getBoundingClientRect().top;
      return r.bottom <= nowBarTop + 1 ? "" : `${field.outerHTML.slice(0, 60)} ends at ${Math.round(r.bottom)}, the bar starts at ${Math.round(nowBarTop)}`;
    }, [testid, bar]);
    check(covered === "", `a focused field on ${path} is not covered by the Save bar (${covered})`);
  }

  // At 360 px the sidebar is put away, and opens over the page.
  await show("/c/new");
  check(await page.locator(".sidebar").count() === 0, "a narrow window starts with the sidebar put away");
  await page.getByTestId("show-sidebar").click();
  await page.getByTestId("chat-list").waitFor();
  await page.screenshot({ path: join(artefacts, "screen-sidebar-360.png") });
  await page.getByTestId("chat-entry").first().locator("a").click();
  await page.locator(".sidebar").waitFor({ state: "detached" });
  check(true, "opening a chat from the narrow sidebar puts it away");
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByTestId("chat-list").waitFor();
  await page.getByTestId("hide-sidebar").click();
  await page.getByTestId("show-sidebar").waitFor();
  let sidebarSaved = false;
  for (const t0 = Date.now(); Date.now() - t0 < pageTimeout && !sidebarSaved;) {
    sidebarSaved = (await apiGet("/api/v1/settings")).settings.SidebarOpen === false;
    if (!sidebarSaved) await new Promise((res) => setTimeout(res, 100));
  }
  check(sidebarSaved, "hiding the sidebar stores \"SidebarOpen\"");
  await page.reload();
  await page.getByTestId("show-sidebar").waitFor();
  check(await page.locator(".sidebar").count() === 0, "a hidden sidebar stays hidden after a reload");
  await page.getByTestId("show-sidebar").click();
  await page.getByTestId("chat-list").waitFor();

  // The theme: the system's until the user picks one in the settings, which the configuration keeps.
  await page.emulateMedia({ colorScheme: "dark" });
  await show("/settings");
  await page.getByTestId("theme").waitFor();
  // The page hears of the change through its media query's listener, a moment after the switch.
  const followsDark = await page
    .waitForFunction(() => document.documentElement.classList.contains("dark"), null, { timeout: pageTimeout })
    .then(() => true, () => false);
  check(followsDark, "the page follows the system's dark preference");
  await page.emulateMedia({ colorScheme: "light" });
  await page.getByTestId("theme").selectOption("dark");
  await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
  let themeStored = "";
  for (const t0 = Date.now(); Date.now() - t0 < pageTimeout && themeStored !== "dark";) {
    themeStored = (await apiGet("/api/v1/velunor/config")).themeMode;
    if (themeStored !== "dark") await new Promise((res) => setTimeout(res, 100));
  }
  check(themeStored === "dark", `a picked theme is stored as "themeMode" (${themeStored})`);
  await page.reload();
  await page.getByTestId("settings").waitFor();
  const holdsDark = await page
    .waitForFunction(() => document.documentElement.classList.contains("dark"), null, { timeout: pageTimeout })
    .then(() => true, () => false);
  check(holdsDark, "the picked theme holds against the system's after a reload");
  await show(`/c/${seededLong ?? "new"}`);
  await page.getByTestId("prompt").waitFor();
  await page.screenshot({ path: join(artefacts, "screen-chat-dark-1280.png"), fullPage: true });
  await show("/settings");
  await page.getByTestId("theme").selectOption("system");
  await page.waitForFunction(() => !document.documentElement.classList.contains("dark"));

  // A page whose token the program no longer accepts says how to sign in again.
  await context.addCookies([{ name: "token", value: "a-token-of-an-earlier-run", url: site, httpOnly: true, sameSite: "Strict" }]);
  await page.goto(`${site}/c/new`);
  await page.getByTestId("token-refused").waitFor();
  check((await page.getByTestId("token-refused").innerText()).includes(`${data}/ui-link`),
    "a refused token shows the notice to reopen this program's own link");

  // The program stops: the page says so and how to open it again, and keeps what was typed.
  app.kill("SIGTERM");
  await exited;
  await page.getByTestId("prompt").fill("typed while it was away");
  await page.getByTestId("send").click();
  await page.getByTestId("server-gone").waitFor();
  const goneText = await page.getByTestId("server-gone").innerText();
  check(goneText.includes("stopped or was restarted") && goneText.includes(`xdg-open "$(cat '${data}/ui-link')"`) &&
    !goneText.includes("~/.local/share"), `a stopped program is announced with the way back through its own ui-link file (${goneText})`);
  check(await page.getByTestId("prompt").inputValue() === "typed while it was away", "the message typed meanwhile stays in the composer");
  for (const width of [1280, 360]) {
    await page.setViewportSize({ width, height: 800 });
    await page.screenshot({ path: join(artefacts, `screen-stopped-${width}.png`), fullPage: true });
  }

  check(pageErrors.length === 0, `no script errors on the page ${pageErrors.join("; ")}`);
  // The sanitiser's parse of model output with an event attribute is reported as one (the
  // attribute never reaches the page); nothing else may be blocked.
  const blocked = policyViolations.filter((v) => !/: script-src-attr inline /.test(v));
  check(blocked.length === 0, `nothing on the pages breaks their policy (${blocked.join("; ")})`);
} catch (e) {
  suite.failures++;
  console.log(`not ok - ${e.stack ?? e}`);
  await page?.screenshot({ path: join(artefacts, "failure.png"), fullPage: true }).catch(() => {});
  if (pageErrors.length) console.log(`# script errors on the page: ${pageErrors.join("; ")}`);
} finally {
  await browser?.close();
  registry.close();
  images.close();
  service.close();
  openai.close();
  hosted.close();
  app.kill("SIGTERM");
  const end = await exited;
  check(end.code === 0, `the program shuts down cleanly (${JSON.stringify(end)})`);
  if (suite.failures) console.log(`--- program output ---\n${out.text()}`);
  rmSync(root, { recursive: true, force: true });
}
process.exit(suite.failures ? 1 : 0);
