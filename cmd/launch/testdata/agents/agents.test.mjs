// Real coding agents (Claude Code, Codex, OpenCode) launched by `velunor-dev launch run … --yes` against the stand-in runner:
// the agent asks, the tool model answers with the prompt's own tool call, the agent runs it and
// sends the result back, and the final text reaches standard output.
// node agents.test.mjs <velunor program> <velunor-dev program>; run by ctest from the build copy of
// this folder, so that the agents' homes lie in the build tree (Codex refuses to set up its
// sandbox helpers below the system's temporary folder).
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawn } from 'node:child_process';

const here = dirname(fileURLToPath(import.meta.url));
const failedInstall = join(here, 'install-failed.txt');
if (existsSync(failedInstall)) {
  console.log(`SKIP: the agents could not be installed: ${readFileSync(failedInstall, 'utf8')}`);
  process.exit(77);
}

const { test, before, after } = await import('node:test');
const assert = (await import('node:assert/strict')).default;

const [program, devProgram] = process.argv.slice(2);
const work = mkdtempSync(join(here, 'run-'));
const capture = join(work, 'capture.jsonl');
let runner;

function startRunner() {
  return new Promise((resolve, reject) => {
    const child = spawn(program, ['serve'], {
      env: {
        PATH: process.env.PATH,
        HOME: work,
        VELUNOR_HOST: '127.0.0.1:0',
        VELUNOR_MODELS: join(work, 'models'),
        VELUNOR_RUNNER_CAPTURE: capture,
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let log = '';
    const timer = setTimeout(() => reject(new Error(`the runner did not start: ${log}`)), 10000);
    child.stderr.on('data', (d) => {
      log += d;
      const m = /Listening on (\S+)/.exec(log);
      if (m) {
        clearTimeout(timer);
        resolve({ child, address: m[1] });
      }
    });
    child.on('exit', (code) => reject(new Error(`the runner ended (${code}): ${log}`)));
  });
}

before(async () => {
  runner = await startRunner();
});

after(() => {
  runner?.child.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
});

// Runs the launcher in a fresh home with a throwaway workspace; 4 minutes at most.
function launch(agent, extra) {
  const home = join(work, agent);
  const ws = join(home, 'ws');
  mkdirSync(ws, { recursive: true });
  const env = {
    // OpenCode's binary package for this platform: the registry lacks some of the other platforms'
    // packages that its wrapper package names, so the wrapper's lock cannot be installed with npm ci.
    PATH: [join(here, 'node_modules', '.bin'), join(here, 'node_modules', 'opencode-linux-x64', 'bin'), process.env.PATH].join(':'),
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_STATE_HOME: join(home, '.local', 'state'),
    XDG_CACHE_HOME: join(home, '.cache'),
    VELUNOR_HOST: runner.address,
    TERM: 'dumb',
  };
  const args = ['launch', 'run', agent, '--model', 'velunor/tools', '--yes', '--', ...extra];
  return new Promise((resolve) => {
    const child = spawn(devProgram, args, { cwd: ws, env, stdio: ['ignore', 'pipe', 'pipe'], timeout: 240000 });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('close', (code, signal) => resolve({ code, signal, out, err, home, ws }));
  });
}

function requests(path) {
  return readFileSync(capture, 'utf8').trim().split('\n').map((l) => JSON.parse(l))
    .filter((r) => r.path === path).map((r) => JSON.parse(r.body));
}

const proof = (ws) => (existsSync(join(ws, 'proof.txt')) ? readFileSync(join(ws, 'proof.txt'), 'utf8') : '(none)');

test('codex exec runs the shell call it was answered with', async () => {
  // The workspace is thrown away, so the agent's own sandbox (user namespaces) is not needed.
  const r = await launch('codex', ['exec', '--skip-git-repo-check', '--dangerously-bypass-approvals-and-sandbox',
    'call exec_command {"cmd":"echo hi > proof.txt"}']);
  const said = `exit ${r.code} ${r.signal ?? ''}\nstdout:\n${r.out}\nstderr:\n${r.err}`;
  assert.equal(r.code, 0, said);
  assert.equal(proof(r.ws), 'hi\n', said);
  assert.match(r.out, /The tool exec_command returned: "/, said);
  assert.match(r.err, /provider: tarnik-launch/, said);

  // It read the profile the launcher wrote, from the file its release reads.
  const profile = readFileSync(join(r.home, '.codex', 'tarnik-launch.config.toml'), 'utf8');
  assert.match(profile, new RegExp(`openai_base_url = "http://${runner.address}/v1/"`));
  assert.doesNotMatch(readFileSync(join(r.home, '.codex', 'config.toml'), 'utf8'), /\[profiles\./);

  const sent = requests('/v1/responses');
  assert.ok(sent.length >= 2, `${sent.length} requests`);
  assert.ok(sent.every((b) => b.model === 'velunor/tools'));
  const output = sent.at(-1).input.find((i) => i.type === 'function_call_output');
  assert.ok(output, 'the last request carries the tool output');
});

test('opencode run runs the bash call it was answered with', async () => {
  // OpenCode quotes a message word that holds blanks, so the command's blanks are JSON escapes.
  const r = await launch('opencode', ['run', 'call', 'bash',
    '{"command":"echo\\u0020hi\\u0020>\\u0020proof.txt","description":"write\\u0020proof"}']);
  const said = `exit ${r.code} ${r.signal ?? ''}\nstdout:\n${r.out}\nstderr:\n${r.err}`;
  assert.equal(r.code, 0, said);
  assert.equal(proof(r.ws), 'hi\n', said);
  assert.match(r.out, /The tool bash returned: "/, said);

  // It took the provider and the model from the configuration the launcher wrote.
  const config = JSON.parse(readFileSync(join(r.home, '.config', 'opencode', 'opencode.json'), 'utf8'));
  assert.equal(config.model, 'tarnik/velunor/tools');
  assert.equal(config.provider.tarnik.options.baseURL, `http://${runner.address}/v1`);
  const sent = requests('/v1/chat/completions').filter((b) => b.tools?.length);
  assert.ok(sent.length >= 2, `${sent.length} requests with tools`);
  assert.ok(sent.every((b) => b.model === 'velunor/tools'));
  assert.ok(sent.at(-1).messages.some((m) => m.role === 'tool'), 'the last request carries the tool result');
});

test('claude -p runs the Bash call it was answered with', async () => {
  // As root it refuses to skip its permission checks, so the one tool is allowed by name.
  const r = await launch('claude', ['-p', 'call Bash {"command":"echo hi > proof.txt","description":"write proof"}',
    '--allowedTools', 'Bash']);
  const said = `exit ${r.code} ${r.signal ?? ''}\nstdout:\n${r.out}\nstderr:\n${r.err}`;
  assert.equal(r.code, 0, said);
  assert.equal(proof(r.ws), 'hi\n', said);
  assert.match(r.out, /The tool Bash returned: "/, said);

  // It reached the runner through the base address the launcher set.
  const sent = requests('/v1/messages').filter((b) => b.tools?.length);
  assert.ok(sent.length >= 2, `${sent.length} requests with tools`);
  assert.ok(sent.every((b) => b.model === 'velunor/tools'));
  const last = sent.at(-1).messages.at(-1);
  assert.ok(Array.isArray(last.content) && last.content.some((c) => c.type === 'tool_result'),
    'the last request carries the tool result');
});
