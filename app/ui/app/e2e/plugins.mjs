// End to end: plugins set up from the Plugins screen of a program started as a new user starts it,
// against mail servers and a Pexels of the test's own on 127.0.0.1. The mail account is tested,
// carries a bug report and is read through a chat with the stand-in tool model; Pexels finds a
// photo through a chat. The secrets are checked where they rest and where the page reads them.
//
//   node e2e/plugins.mjs <velunor-ai-app> [artefact folder]
//
// Chromium comes from VELUNOR_CHROMIUM, else /usr/bin/chromium. Screenshots ("plugins-*.png") land
// in the artefact folder.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { freePort, newContext, pageTimeout, runnerCall as callRunner, startRun, until, watchOutput } from "./harness.mjs";
import { makeCertificates, startImap, startSmtp } from "./fake_mail.mjs";

const suite = startRun("plugins.mjs", "plugins-failure.png", "velunor-e2e-plugins-");
const { program, artefacts, root, data, check } = suite;
mkdirSync(join(root, "certs"), { recursive: true });
const runner = `127.0.0.1:${await freePort()}`;

// The mail account, its servers and the inbox they hold.
const account = { user: "erin@127.0.0.1", password: "app-pass-7f3Q" };
const certs = makeCertificates(join(root, "certs"));
const smtp = await startSmtp(account);
const imap = await startImap({
  ...account, key: certs.key, cert: certs.cert,
  inbox: [
    { subject: "Quarterly numbers", from: ["Ann Example", "ann", "example.com"], body: "The numbers are in.", seen: false },
    { subject: "Lunch on Friday", from: ["Bo Test", "bo", "example.com"], body: "Pizza?", seen: false },
  ],
});

// Pexels: a search answers one photo to the right key.
const pexelsKey = "px-live-5c2e9a";
const pexelsAuth = [];
const pexels = createHttpServer((req, res) => {
  const url = new URL(req.url, "http://x");
  pexelsAuth.push(req.headers.authorization ?? "");
  res.setHeader("Content-Type", "application/json");
  if (req.headers.authorization !== pexelsKey) {
    res.writeHead(401);
    return res.end(JSON.stringify({ error: "Unauthorized" }));
  }
  if (url.pathname === "/v1/search") {
    return res.end(JSON.stringify({
      photos: [{
        id: 4242, width: 1600, height: 1067, url: "https://www.pexels.com/photo/4242/", photographer: "Kai Lens",
        alt: `Misty mountain lake at dawn (${url.searchParams.get("query")})`, src: { large: `http://127.0.0.1:${pexels.address().port}/img/4242.jpeg` },
      }],
    }));
  }
  res.writeHead(404);
  res.end("{}");
});
await new Promise((res) => pexels.listen(0, "127.0.0.1", res));

const env = {};
for (const [k, v] of Object.entries(process.env)) {
  const u = k.toUpperCase();
  if (u.startsWith("VELUNOR_") || u.startsWith("TARNIK_") || k.startsWith("XDG_")) continue;
  if (["LOCALAPPDATA", "HOME", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"].includes(k)) continue;
  env[k] = v;
}
// Nothing may leave the machine: the web service and the registry point at a closed port.
const nowhere = `http://127.0.0.1:${await freePort()}`;
Object.assign(env, {
  LOCALAPPDATA: join(root, "local"),
  HOME: join(root, "home"),
  XDG_RUNTIME_DIR: join(root, "run"),
  VELUNOR_HOST: `http://${runner}`,
  VELUNOR_DOT_COM_URL: nowhere,
  VELUNOR_WEB_URL: nowhere,
  VELUNOR_CONNECT_BROKER_URL: `${nowhere}/mc`,
  VELUNOR_MAIL_CA_FILE: certs.ca,
  VELUNOR_PEXELS_API_BASE: `http://127.0.0.1:${pexels.address().port}`,
});

const app = spawn(program, [], { env, stdio: ["ignore", "pipe", "pipe"] });
const out = watchOutput(app);
const { exited } = out;
const waitForOutput = out.waitFor;
const runnerCall = (path, body) => callRunner(runner, path, body);

let browser;
let page;
const pageErrors = [];
try {
  await waitForOutput(`Open the sign-in link in ${data}/ui-link`);
  const link = readFileSync(join(data, "ui-link"), "utf8").trim();
  const site = new URL(link).origin;
  const token = new URL(link).searchParams.get("token");
  const apiGet = async (path) => (await fetch(`${site}${path}`, { headers: { Cookie: `token=${token}` } })).json();
  await runnerCall("/api/pull", { model: "velunor/tools" });

  browser = await chromium.launch({ executablePath: process.env.VELUNOR_CHROMIUM || "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e.stack ?? e)));
  const dialogs = [];
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    void d.accept();
  });
  await page.goto(link);

  // The mail and media tools are offered only with local work on.
  await page.getByTestId("open-settings").click();
  await page.locator("#setting-LocalWorkMode").selectOption("workspace");
  await page.locator("#setting-LocalAccessMode").selectOption("workspace");
  await page.locator("#setting-ContextLength").fill("131072");
  await page.getByTestId("save-settings").click();
  await page.getByTestId("settings-status").waitFor();
  await runnerCall("/api/show", { model: "velunor/tools" });

  // A new user has no mail account: the bug report says where to set one up.
  await page.getByTestId("sidebar-nav").getByText("Report a bug").click();
  await page.getByTestId("bug-no-mail").waitFor();
  await page.screenshot({ path: join(artefacts, "plugins-bug-report-no-mail.png"), fullPage: true });
  await page.getByTestId("bug-plugins-hint").click();
  await page.getByTestId("plugins").locator("h1").waitFor();
  check(new URL(page.url()).pathname === "/plugins", "the bug report links a new user to the Plugins screen");

  // The catalogue: grouped, every field labelled, placeholders shown.
  const groups = await page.locator(".plugin-group h2").allInnerTexts();
  check(groups.includes("Mail") && groups.length >= 3, `the plugins come in groups (${groups.join(", ")})`);
  const mail = page.getByTestId("plugin-smtp-mail");
  await mail.getByRole("checkbox").check();
  const field = (label) => mail.getByLabel(label, { exact: true });
  const smtpHost = field("SMTP server");
  check(await smtpHost.count() === 1 && (await smtpHost.getAttribute("placeholder")) !== "", "the SMTP server field is labelled and shows its placeholder");
  await page.screenshot({ path: join(artefacts, "plugins-empty-1280.png"), fullPage: true });

  const password = mail.locator("input[type=password]").first();
  await mail.getByLabel("Email address", { exact: true }).fill(account.user);
  await password.fill(account.password);
  await smtpHost.fill("127.0.0.1");
  await field("SMTP port").fill(String(smtp.port));
  await field("IMAP server").fill("127.0.0.1");
  await field("IMAP port").fill(String(imap.port));
  await page.getByTestId("save-plugins").click();
  await page.getByTestId("plugins-status").waitFor();
  check(await password.inputValue() === "********", "after the save the password shows masked");

  // Test: both servers see a login, and the answer is green.
  await mail.getByRole("button", { name: "Test" }).click();
  const result = page.getByTestId("plugin-smtp-mail-test-result");
  await result.waitFor();
  check(await result.getAttribute("class") === "ok-text", `Test answers green (${await result.innerText()})`);
  check(smtp.logins.some((l) => l.ok) && imap.logins.some((l) => l.ok) && smtp.messages.length === 0,
    "Test logged in to SMTP and IMAP and sent nothing");
  await mail.screenshot({ path: join(artefacts, "plugins-mail-tested.png") });

  // A wrong password is the server's refusal, in red; the stored one is untouched by a Test.
  await password.fill("wrong-password");
  await mail.getByRole("button", { name: "Test" }).click();
  await page.waitForFunction(() => document.querySelector("[data-testid=plugin-smtp-mail-test-result]")?.className === "error-text");
  const refusal = await result.innerText();
  check(/535|not accepted|Invalid credentials|AUTHENTICATIONFAILED|login/i.test(refusal) && !refusal.includes("wrong-password"),
    `a refused login shows the service's answer in red, without the password (${refusal})`);
  await page.reload();
  await page.getByTestId("plugin-smtp-mail").waitFor();

  // The secret at rest and in the route.
  const live = readFileSync(join(data, "live", "velunor-live.json"), "utf8");
  const stored = JSON.parse(live).pluginSettings?.["smtp-mail"] ?? {};
  check(!live.includes(account.password) && String(stored.password).startsWith("velunor-sealed:"),
    "live/velunor-live.json holds the password sealed, never in clear");
  const config = await apiGet("/api/v1/velunor/config");
  check(config.pluginSettings?.["smtp-mail"]?.password === "********" && !JSON.stringify(config).includes(account.password),
    "the configuration route shows the password masked");
  check(config.enabledPlugins?.includes("smtp-mail") && config.themeMode === "light", "the save keeps the other keys");

  // The bug report goes out through the account.
  await page.getByTestId("sidebar-nav").getByText("Report a bug").click();
  await page.locator("input[name=subject]").fill("Save button greyed out");
  await page.locator("textarea[name=summary]").fill("After a save the button stays grey.");
  await page.getByTestId("bug-send").click();
  await page.locator("[data-testid=bug-sent], [data-testid=bug-error]").first().waitFor();
  const sentText = await page.locator("[data-testid=bug-sent], [data-testid=bug-error]").first().innerText();
  check(await page.getByTestId("bug-sent").count() === 1, `the bug report is sent (${sentText})`);
  await until(() => smtp.messages.length > 0, "the bug report at the SMTP server");
  const report = smtp.messages.at(-1);
  check(report.from === account.user && /Subject: Velunor bug report: Save button greyed out/.test(report.data) &&
    report.data.includes("After a save the button stays grey."), "the SMTP server receives the report from the account");
  await page.screenshot({ path: join(artefacts, "plugins-bug-report-sent.png"), fullPage: true });

  // The inbox through a chat with the tool model.
  const chat = async (prompt, tool) => {
    await page.getByTestId("new-chat").click();
    await page.getByTestId("model-button").click();
    await page.getByTestId("model-search").fill("tools");
    await page.getByTestId("model-option").filter({ hasText: "velunor/tools" }).first().click();
    await page.getByTestId("prompt").fill(prompt);
    await page.getByTestId("send").click();
    await page.waitForURL(/\/c\/[0-9a-f-]{36}$/);
    await page.getByTestId("assistant-message").last().filter({ hasText: `The tool ${tool} returned` }).waitFor({ timeout: pageTimeout });
    await page.getByTestId("send").waitFor();
    // The tool's result, as the user opens it under the answer.
    const run = page.getByTestId("tool-run").filter({ hasText: tool }).last();
    await run.getByRole("button").click();
    return run.getByTestId("tool-result").innerText();
  };
  const inbox = await chat('call read_email_inbox {"limit": 5}', "read_email_inbox");
  check(inbox.includes("Quarterly numbers") && inbox.includes("Ann Example") && inbox.includes("Lunch on Friday"),
    `a chat reads the inbox through the tool model (${inbox.slice(0, 300)})`);
  await page.screenshot({ path: join(artefacts, "plugins-chat-inbox.png"), fullPage: true });

  // Pexels: switched on with its key, then a photo through a chat.
  await page.goto(`${site}/plugins`);
  const px = page.getByTestId("plugin-pexels");
  await px.getByRole("checkbox").check();
  await px.locator("input[type=password]").first().fill(pexelsKey);
  await page.getByTestId("save-plugins").click();
  await page.getByTestId("plugins-status").waitFor();
  const photo = await chat('call pexels_media_search {"query": "mountain lake", "mediaType": "photo"}', "pexels_media_search");
  check(photo.includes("Misty mountain lake at dawn") && photo.includes("Kai Lens"), `a chat finds a photo through Pexels (${photo.slice(0, 300)})`);
  check(pexelsAuth.at(-1) === pexelsKey, "Pexels gets the saved key");
  const afterPexels = readFileSync(join(data, "live", "velunor-live.json"), "utf8");
  const sealedKey = JSON.parse(afterPexels).pluginSettings?.pexels?.apiKey ?? "";
  check(!afterPexels.includes(pexelsKey) && sealedKey.startsWith("velunor-sealed:") && !afterPexels.includes(account.password),
    "both secrets rest sealed after the second save");
  const masked = await apiGet("/api/v1/velunor/config");
  check(masked.pluginSettings?.pexels?.apiKey === "********" && masked.pluginSettings?.["smtp-mail"]?.password === "********",
    "the configuration route shows both secrets masked");

  // The screens at a desktop's width and a phone's, tall enough to show them whole (each screen
  // scrolls inside the window).
  for (const [path, name] of [["/plugins", "plugins"], ["/features", "features"], ["/bug-report", "bug-report"]]) {
    for (const width of [1280, 360]) {
      await page.setViewportSize({ width, height: 2400 });
      await page.goto(`${site}${path}`);
      await page.locator("h1").first().waitFor();
      const wide = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      check(wide <= 0, `${name} fits ${width} px (${wide} px too wide)`);
      await page.screenshot({ path: join(artefacts, `plugins-screen-${name}-${width}.png`), fullPage: true });
    }
  }
  check(pageErrors.length === 0, `no script errors on the page ${pageErrors.join("; ")}`);
} catch (e) {
  suite.failures++;
  console.log(`not ok - ${e.stack ?? e}`);
  await page?.screenshot({ path: join(artefacts, "plugins-failure.png"), fullPage: true }).catch(() => {});
} finally {
  await browser?.close();
  smtp.close();
  imap.close();
  pexels.close();
  app.kill("SIGTERM");
  const end = await exited;
  check(end.code === 0, `the program shuts down cleanly (${JSON.stringify(end)})`);
  if (suite.failures) console.log(`--- program output ---\n${out.text()}`);
  rmSync(root, { recursive: true, force: true });
}
process.exit(suite.failures ? 1 : 0);
