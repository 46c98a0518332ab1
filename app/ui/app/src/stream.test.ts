import { describe, expect, it } from "vitest";
import { applyLine, downloadText, fromStored, readLines, thinkingSeconds, type ChatView, type StreamLine } from "./stream";

function byteStream(pieces: string[]): ReadableStream<Uint8Array> {
  const enc = new TextEncoder();
  return new ReadableStream({
    start(c) {
      for (const p of pieces) c.enqueue(enc.encode(p));
      c.close();
    },
  });
}

async function collect(pieces: string[]): Promise<StreamLine[]> {
  const out: StreamLine[] = [];
  for await (const l of readLines(byteStream(pieces))) out.push(l);
  return out;
}

const run = (lines: StreamLine[], start: ChatView = { messages: [], finished: false }) => lines.reduce<ChatView>((v, l) => applyLine(v, l, 0), start);

describe("readLines", () => {
  it("joins lines split across chunks, including a character split in its bytes", async () => {
    const enc = new TextEncoder().encode('{"eventName":"chat","content":"é \\u003c"}\n');
    const cut = enc.indexOf(0xa9); // inside é
    const stream = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(enc.slice(0, cut));
        c.enqueue(enc.slice(cut));
        c.enqueue(new TextEncoder().encode('{"eventName":"done"}'));
        c.close();
      },
    });
    const out: StreamLine[] = [];
    for await (const l of readLines(stream)) out.push(l);
    expect(out).toEqual([{ eventName: "chat", content: "é <" }, { eventName: "done" }]);
  });

  it("skips blank and broken lines", async () => {
    expect(await collect(['{"a":1}\n\n', "not json\n", "[1]\n", '{"b":2}\n'])).toEqual([{ a: 1 }, { b: 2 }]);
  });
});

describe("applyLine", () => {
  it("builds a tool exchange as the pipeline streams it", () => {
    const v = run([
      { eventName: "chat_created", chatId: "c1" },
      { eventName: "download", total: 10, completed: 4, done: false },
      { eventName: "download", total: 10, completed: 10, done: true },
      { eventName: "chat", thinking: "hm", thinkingTimeStart: "2026-01-01T00:00:00Z" },
      {
        eventName: "assistant_with_tools",
        content: "Let me look.",
        thinkingTimeEnd: "2026-01-01T00:00:02.5Z",
        toolCalls: [{ type: "function", function: { name: "read_file", arguments: '{"path":"a"}' } }],
      },
      { eventName: "tool", content: "Read a", toolName: "read_file" },
      { eventName: "tool_result", content: "Read a", toolName: "read_file", toolResult: true, toolResultData: { ok: true } },
      { eventName: "chat", content: "It says " },
      { eventName: "chat", content: "hi." },
      { eventName: "done" },
    ]);
    expect(v.chatId).toBe("c1");
    expect(v.download).toMatchObject({ total: 10, completed: 10, done: true });
    expect(v.finished).toBe(true);
    expect(v.messages.map((m) => m.role)).toEqual(["assistant", "tool", "assistant"]);
    const [first, tool, last] = v.messages;
    expect(first.content).toBe("Let me look.");
    expect(first.thinking).toBe("hm");
    expect(thinkingSeconds(first.thinkingStart, first.thinkingEnd)).toBe(2.5);
    expect(first.toolCalls[0].function.name).toBe("read_file");
    expect(tool.tool).toEqual({ name: "read_file", summary: "Read a", failed: false, finished: true, result: { ok: true } });
    expect(last.content).toBe("It says hi.");
  });

  it("marks a failed tool, and keeps images of a reply", () => {
    const v = run([
      { eventName: "tool", content: "Error: no such file", toolName: "read_file" },
      { eventName: "tool_result", content: "Error: no such file", toolName: "read_file", toolResult: true },
      { eventName: "chat", attachments: [{ filename: "image-1.png", data: "iVBORw0KGgo=" }] },
    ]);
    expect(v.messages[0].tool?.failed).toBe(true);
    expect(v.messages[0].tool?.result).toBeUndefined();
    expect(v.messages[1].attachments).toEqual([{ filename: "image-1.png", data: "iVBORw0KGgo=" }]);
  });

  it.each<[string, StreamLine, object]>([
    ["coded error line", { eventName: "error", error: "Stopped", code: "tool_pass_limit" }, { error: "Stopped", code: "tool_pass_limit" }],
    ["error line with details", { eventName: "error", error: "boom", details: "tarnik" }, { error: "boom", details: "tarnik" }],
    ["route's final error object", { error: "failed to save" }, { error: "failed to save" }],
  ])("ends the answer on a %s", (_name, line, error) => {
    const v = run([{ eventName: "chat", content: "partial" }, line]);
    expect(v.finished).toBe(true);
    expect(v.error).toEqual(error);
    expect(v.messages[0].content).toBe("partial");
  });

  it("continues a stored chat: a reply after the user's message is a new assistant message", () => {
    const stored = fromStored([
      { role: "user", content: "hi" },
      { role: "assistant", content: "hello", tool_calls: [{ function: { name: "x", arguments: "{}" } }] },
      { role: "tool", content: "{}", tool_name: "x", tool_result: { ok: 1 } },
    ]);
    expect(stored[2].tool).toMatchObject({ name: "x", finished: true, result: { ok: 1 } });
    const v = run([{ eventName: "chat", content: "next" }], { messages: [...stored, { ...stored[0], content: "again" }], finished: false });
    expect(v.messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "hi"], ["assistant", "hello"], ["tool", "{}"], ["user", "again"], ["assistant", "next"],
    ]);
  });
});

describe("fromStored", () => {
  it("shows a stored tool exchange as the live stream showed it", () => {
    // The store keeps no tool name: it comes from the calls of the assistant message before.
    const live = run([
      { eventName: "assistant_with_tools", toolCalls: [
        { type: "function", function: { name: "list_directory", arguments: "{}" } },
        { type: "function", function: { name: "run_command", arguments: "{}" } },
        { type: "function", function: { name: "get_time", arguments: "{}" } },
      ] },
      { eventName: "tool", content: "Listed 2 entries", toolName: "list_directory" },
      { eventName: "tool_result", content: "Listed 2 entries", toolName: "list_directory", toolResult: true, toolResultData: { entries: 2 } },
      { eventName: "tool", content: "Error: the command was refused", toolName: "run_command" },
      { eventName: "tool_result", content: "Error: the command was refused", toolName: "run_command", toolResult: true },
      { eventName: "tool", content: "", toolName: "get_time" },
      { eventName: "tool_result", content: "", toolName: "get_time", toolResult: true, toolResultData: { now: "noon" } },
      { eventName: "chat", content: "Done.", thinking: "hm", thinkingTimeStart: "2026-01-01T00:00:00Z", thinkingTimeEnd: "2026-01-01T00:00:03Z" },
    ]);
    const stored = fromStored([
      { role: "user", content: "look" },
      { role: "assistant", content: "", tool_calls: [
        { type: "function", function: { name: "list_directory", arguments: "{}" } },
        { type: "function", function: { name: "run_command", arguments: "{}" } },
        { type: "function", function: { name: "get_time", arguments: "{}" } },
      ] },
      { role: "tool", content: "Listed 2 entries", tool_result: { entries: 2 } },
      { role: "tool", content: "Error: the command was refused" },
      // A tool without a summary is stored with its result's JSON as the text.
      { role: "tool", content: '{"now": "noon"}', tool_result: { now: "noon" } },
      { role: "assistant", content: "Done.", thinking: "hm", thinkingTimeStart: "2026-01-01T00:00:00Z", thinkingTimeEnd: "2026-01-01T00:00:03Z" },
    ]);
    const tools = (ms: typeof stored) => ms.filter((m) => m.tool).map((m) => ({ ...m.tool, result: m.tool!.result }));
    expect(tools(stored)).toEqual(tools(live.messages));
    expect(tools(stored).map((t) => [t.name, t.failed])).toEqual([["list_directory", false], ["run_command", true], ["get_time", false]]);
    const answer = stored[stored.length - 1];
    expect(thinkingSeconds(answer.thinkingStart, answer.thinkingEnd)).toBe(3);
  });
});

describe("download progress", () => {
  it("names the model and measures the speed from the first report", () => {
    let v: ChatView = { messages: [], finished: false };
    v = applyLine(v, { eventName: "download", total: 40_000_000, completed: 0 }, 1000);
    v = { ...v, download: { ...v.download!, model: "velunor/vision" } };
    expect(downloadText(v.download!)).toBe("Downloading velunor/vision: 0.0 MB of 40.0 MB");
    v = applyLine(v, { eventName: "download", total: 40_000_000, completed: 10_000_000 }, 3000);
    expect(downloadText(v.download!)).toBe("Downloading velunor/vision: 10.0 MB of 40.0 MB, 5.0 MB/s");
    v = applyLine(v, { eventName: "download", total: 40_000_000, completed: 40_000_000, done: true }, 5000);
    expect(downloadText(v.download!)).toBe("Downloaded velunor/vision (40.0 MB)");
  });
});
