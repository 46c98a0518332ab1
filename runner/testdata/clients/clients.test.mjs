// The published OpenAI and Anthropic clients against the stand-in runner's /v1 routes.
// node clients.test.mjs <velunor program>; run by ctest from the build copy of this folder.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawn } from 'node:child_process';

const here = dirname(fileURLToPath(import.meta.url));
const failedInstall = join(here, 'install-failed.txt');
if (existsSync(failedInstall)) {
  console.log(`SKIP: the client packages could not be installed: ${readFileSync(failedInstall, 'utf8')}`);
  process.exit(77);
}

const { test, before, after } = await import('node:test');
const assert = (await import('node:assert/strict')).default;
const OpenAI = (await import('openai')).default;
const Anthropic = (await import('@anthropic-ai/sdk')).default;

const program = process.argv[2];
const work = mkdtempSync(join(tmpdir(), 'velunor-clients-'));
let runner;
let base;

// Starts the runner on a free port and waits (10 s at most) for its "Listening on" line.
function startRunner() {
  return new Promise((resolve, reject) => {
    const child = spawn(program, ['serve'], {
      env: { PATH: process.env.PATH, HOME: work, VELUNOR_HOST: '127.0.0.1:0', VELUNOR_MODELS: join(work, 'models') },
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
  base = `http://${runner.address}`;
  for (const model of ['velunor/echo', 'velunor/think', 'velunor/tools']) {
    const r = await fetch(`${base}/api/pull`, { method: 'POST', body: JSON.stringify({ model, stream: false }) });
    assert.equal(r.status, 200, await r.text());
  }
});

after(() => {
  runner?.child.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
});

const call = 'call exec_command {"cmd":"echo hi > proof.txt"}';
const openai = () => new OpenAI({ baseURL: `${base}/v1`, apiKey: 'tarnik', maxRetries: 0 });
const anthropic = () => new Anthropic({ baseURL: base, apiKey: 'tarnik', maxRetries: 0 });

const chatTool = {
  type: 'function',
  function: { name: 'exec_command', parameters: { type: 'object', properties: { cmd: { type: 'string' } } } },
};
const responsesTool = { type: 'function', name: 'exec_command', parameters: chatTool.function.parameters, strict: false };
const anthropicTool = { name: 'exec_command', input_schema: chatTool.function.parameters };

test('openai: the model list', async () => {
  const ids = [];
  for await (const m of openai().models.list()) ids.push(m.id);
  assert.deepEqual(ids, ['velunor/echo:latest', 'velunor/think:latest', 'velunor/tools:latest']);
});

test('openai: chat completions, plain and streamed', async () => {
  const c = await openai().chat.completions.create({
    model: 'velunor/echo',
    messages: [{ role: 'user', content: 'hello there' }],
  });
  assert.equal(c.choices[0].message.content, 'hello there');
  assert.equal(c.choices[0].finish_reason, 'stop');
  assert.ok(c.usage.total_tokens > 0);

  const stream = await openai().chat.completions.create({
    model: 'velunor/think',
    messages: [{ role: 'user', content: 'one two three' }],
    stream: true,
    stream_options: { include_usage: true },
  });
  let text = '';
  let usage;
  let chunks = 0;
  for await (const chunk of stream) {
    chunks++;
    text += chunk.choices[0]?.delta?.content ?? '';
    if (chunk.usage) usage = chunk.usage;
  }
  assert.equal(text, 'one two three');
  assert.ok(chunks > 3, `${chunks} chunks`);
  assert.ok(usage.completion_tokens > 1);
});

test('openai: chat completions with a tool call and its result', async () => {
  const messages = [{ role: 'user', content: call }];
  const first = await openai().chat.completions.create({ model: 'velunor/tools', messages, tools: [chatTool] });
  const msg = first.choices[0].message;
  assert.equal(first.choices[0].finish_reason, 'tool_calls');
  assert.equal(msg.tool_calls.length, 1);
  assert.equal(msg.tool_calls[0].function.name, 'exec_command');
  assert.deepEqual(JSON.parse(msg.tool_calls[0].function.arguments), { cmd: 'echo hi > proof.txt' });

  // The streaming helper puts the tool call back together from its deltas.
  const runner = openai().chat.completions.stream({ model: 'velunor/tools', messages, tools: [chatTool] });
  const streamed = await runner.finalChatCompletion();
  assert.equal(streamed.choices[0].message.tool_calls[0].function.name, 'exec_command');

  messages.push(msg, { role: 'tool', tool_call_id: msg.tool_calls[0].id, content: 'hi' });
  const second = await openai().chat.completions.create({ model: 'velunor/tools', messages, tools: [chatTool] });
  assert.equal(second.choices[0].message.content, 'The tool exec_command returned: "hi"');
});

test('openai: responses, plain and streamed', async () => {
  const r = await openai().responses.create({ model: 'velunor/echo', instructions: 'be brief', input: 'hello there' });
  assert.equal(r.status, 'completed');
  assert.equal(r.output_text, 'hello there');

  const stream = await openai().responses.create({ model: 'velunor/think', input: 'one two three', stream: true });
  const types = new Set();
  let text = '';
  let completed;
  for await (const e of stream) {
    types.add(e.type);
    if (e.type === 'response.output_text.delta') text += e.delta;
    if (e.type === 'response.completed') completed = e.response;
  }
  assert.equal(text, 'one two three');
  for (const t of ['response.created', 'response.output_item.added', 'response.reasoning_summary_text.delta',
    'response.output_text.delta', 'response.output_item.done', 'response.completed']) {
    assert.ok(types.has(t), `no ${t} among ${[...types]}`);
  }
  assert.deepEqual(completed.output.map((o) => o.type), ['reasoning', 'message']);
});

test('openai: responses with a function call and its output', async () => {
  const input = [{ role: 'user', content: call }];
  const stream = openai().responses.stream({ model: 'velunor/tools', input, tools: [responsesTool] });
  const first = await stream.finalResponse();
  const fc = first.output.find((o) => o.type === 'function_call');
  assert.ok(fc, JSON.stringify(first.output));
  assert.equal(fc.name, 'exec_command');
  assert.deepEqual(JSON.parse(fc.arguments), { cmd: 'echo hi > proof.txt' });

  input.push(fc, { type: 'function_call_output', call_id: fc.call_id, output: 'hi' });
  const second = await openai().responses.create({ model: 'velunor/tools', input, tools: [responsesTool] });
  assert.equal(second.output_text, 'The tool exec_command returned: "hi"');
});

test('openai: errors', async () => {
  await assert.rejects(
    openai().chat.completions.create({ model: 'velunor/vision', messages: [{ role: 'user', content: 'x' }] }),
    (e) => e instanceof OpenAI.NotFoundError && e.status === 404 && e.error.type === 'not_found_error' &&
      /not found, try pulling it first/.test(e.message),
  );
  await assert.rejects(
    openai().responses.create({ model: 'velunor/echo', input: 'x', tools: [responsesTool] }),
    (e) => e instanceof OpenAI.BadRequestError && /does not support tools/.test(e.message),
  );
});

test('anthropic: the model list', async () => {
  const ids = [];
  for await (const m of anthropic().models.list()) ids.push(m.id);
  assert.deepEqual(ids, ['velunor/echo:latest', 'velunor/think:latest', 'velunor/tools:latest']);
});

test('anthropic: messages, plain and streamed', async () => {
  const m = await anthropic().messages.create({
    model: 'velunor/echo',
    max_tokens: 100,
    system: 'be brief',
    messages: [{ role: 'user', content: 'hello there' }],
  });
  assert.equal(m.stop_reason, 'end_turn');
  assert.deepEqual(m.content, [{ type: 'text', text: 'hello there' }]);

  const stream = anthropic().messages.stream({
    model: 'velunor/think',
    max_tokens: 100,
    messages: [{ role: 'user', content: 'one two three' }],
  });
  let text = '';
  stream.on('text', (t) => { text += t; });
  const final = await stream.finalMessage();
  assert.equal(text, 'one two three');
  assert.deepEqual(final.content.map((b) => b.type), ['thinking', 'text']);
  assert.ok(final.usage.output_tokens > 1);
});

test('anthropic: messages with tool use and its result', async () => {
  const messages = [{ role: 'user', content: call }];
  const stream = anthropic().messages.stream({ model: 'velunor/tools', max_tokens: 100, messages, tools: [anthropicTool] });
  const first = await stream.finalMessage();
  assert.equal(first.stop_reason, 'tool_use');
  const use = first.content.find((b) => b.type === 'tool_use');
  assert.equal(use.name, 'exec_command');
  assert.deepEqual(use.input, { cmd: 'echo hi > proof.txt' });

  messages.push(
    { role: 'assistant', content: first.content },
    { role: 'user', content: [{ type: 'tool_result', tool_use_id: use.id, content: 'hi' }] },
  );
  const second = await anthropic().messages.create({ model: 'velunor/tools', max_tokens: 100, messages, tools: [anthropicTool] });
  assert.deepEqual(second.content, [{ type: 'text', text: 'The tool exec_command returned: "hi"' }]);
});

test('anthropic: errors', async () => {
  await assert.rejects(
    anthropic().messages.create({ model: 'velunor/vision', max_tokens: 10, messages: [{ role: 'user', content: 'x' }] }),
    (e) => e instanceof Anthropic.NotFoundError && e.status === 404 && e.error.type === 'error' &&
      e.error.error.type === 'not_found_error',
  );
});
