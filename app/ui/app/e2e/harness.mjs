// What the end-to-end runs share: their arguments, checks and folders, ports, the program's
// output, waits, and the stand-in runner.
import { mkdirSync, mkdtempSync, rmSync, chmodSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

// A run's program and artefact folder from its arguments (the last run's failure picture
// removed), its checks, and fresh folders: `root` with home/ and a private run/, the data folder
// below it.
export function startRun(script, failurePicture, tempPrefix) {
  const [programArg, artefactArg] = process.argv.slice(2);
  if (!programArg) {
    console.error(`usage: ${script} <velunor-ai-app> [artefact folder]`);
    process.exit(2);
  }
  const artefacts = resolve(artefactArg ?? "e2e-artefacts");
  mkdirSync(artefacts, { recursive: true });
  rmSync(join(artefacts, failurePicture), { force: true });
  const root = mkdtempSync(join(tmpdir(), tempPrefix));
  mkdirSync(join(root, "home"), { recursive: true });
  mkdirSync(join(root, "run"), { recursive: true });
  chmodSync(join(root, "run"), 0o700);
  const run = { program: resolve(programArg), artefacts, root, data: join(root, "local", "Velunor AI"), failures: 0 };
  run.check = (ok, what) => {
    if (ok) console.log(`ok - ${what}`);
    else {
      run.failures++;
      console.log(`not ok - ${what}`);
    }
  };
  return run;
}

export function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once("error", rej);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

// Collects a started program's output; `waitFor` resolves once a text has appeared in it.
export function watchOutput(app) {
  let output = "";
  const waiters = [];
  const onOutput = (chunk) => {
    output += chunk;
    for (const w of waiters.splice(0)) w();
  };
  app.stdout.on("data", onOutput);
  app.stderr.on("data", onOutput);
  const exited = new Promise((res) => app.on("exit", (code, signal) => res({ code, signal })));
  const waitFor = (text, ms = 60000) =>
    new Promise((res, rej) => {
      const timer = setTimeout(() => rej(new Error(`no "${text}" in the program's output:\n${output}`)), ms);
      const look = () => {
        if (output.includes(text)) {
          clearTimeout(timer);
          res();
        } else waiters.push(look);
      };
      look();
      exited.then(() => {
        clearTimeout(timer);
        if (!output.includes(text)) rej(new Error(`the program ended:\n${output}`));
      });
    });
  return { text: () => output, exited, waitFor };
}

// How long a wait on the page (or on what it leads to) lasts before it fails: a loaded machine,
// the native tests beside this run or a CI runner with two cores, is slow, never wrong.
export const pageTimeout = 60000;

// A browser context whose page waits, actions and navigations last `pageTimeout`.
export async function newContext(browser, options) {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(pageTimeout);
  context.setDefaultNavigationTimeout(pageTimeout);
  return context;
}

// Asks `f` again until it holds: for what only shows outside the page (the runner's requests).
export async function until(f, what, ms = pageTimeout) {
  const deadline = Date.now() + ms;
  while (!f()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((res) => setTimeout(res, 50));
  }
}

// The runner starts a moment after the program; its API is asked until it answers.
export async function runnerCall(runner, path, body) {
  const deadline = Date.now() + 30000;
  for (;;) {
    try {
      const r = await fetch(`http://${runner}${path}`, { method: "POST", body: JSON.stringify(body) });
      const text = await r.text();
      if (!r.ok) throw new Error(`${path}: ${r.status} ${text}`);
      return text;
    } catch (e) {
      if (Date.now() > deadline || !String(e.cause?.code ?? "").startsWith("ECONN")) throw e;
      await new Promise((res) => setTimeout(res, 100));
    }
  }
}
