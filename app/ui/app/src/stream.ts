// The chat stream: JSON lines read as they arrive, and the view of a chat they build up.
import type { Attachment, StoredMessage, ToolCall } from "./api";

export type StreamLine = Record<string, unknown>;

// Splits a byte stream into JSON objects, one per line, as the lines complete. A line that is
// not JSON is skipped rather than ending the whole answer.
export async function* readLines(body: ReadableStream<Uint8Array>, signal?: AbortSignal): AsyncGenerator<StreamLine> {
  const reader = body.getReader();
  // A stop ends the reading at once, whatever the body does.
  const stop = () => void reader.cancel().catch(() => {});
  signal?.addEventListener("abort", stop);
  const decoder = new TextDecoder();
  let buffer = "";
  const parse = (line: string): StreamLine | null => {
    if (line.trim() === "") return null;
    try {
      const v = JSON.parse(line);
      return v && typeof v === "object" && !Array.isArray(v) ? (v as StreamLine) : null;
    } catch {
      return null;
    }
  };
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done || signal?.aborted) break;
      buffer += decoder.decode(value, { stream: true });
      let nl: number;
      while ((nl = buffer.indexOf("\n")) >= 0) {
        const v = parse(buffer.slice(0, nl));
        buffer = buffer.slice(nl + 1);
        if (v) yield v;
      }
    }
    buffer += decoder.decode();
    const v = parse(buffer);
    if (v) yield v;
  } finally {
    signal?.removeEventListener("abort", stop);
    reader.releaseLock();
  }
}

export type ToolRun = {
  name: string;
  summary: string;
  failed: boolean;
  finished: boolean;
  result?: unknown;
};

// One entry per stored message, in the store's order, so that a position here is the "index" a
// resend or an edit sends.
export type ViewMessage = {
  role: string; // "user", "assistant", "tool", "notice" (a line for the user); others are kept for their position only
  content: string;
  thinking: string;
  thinkingStart?: string;
  thinkingEnd?: string;
  attachments: Attachment[];
  toolCalls: ToolCall[];
  tool?: ToolRun; // role "tool"
  model?: string;
};

export type ChatError = { error: string; code?: string; details?: string };
// A model download as the chat route reports it; the speed is measured here, from the first report.
export type Download = {
  total: number;
  completed: number;
  done: boolean;
  model?: string;
  startedAt?: number;
  startCompleted?: number;
  bytesPerSecond?: number;
};

export type ChatView = {
  messages: ViewMessage[];
  download?: Download;
  error?: ChatError;
  finished: boolean; // "done", an error, or the end of the stream
  stopped?: boolean; // the user stopped the answer before its end
  chatId?: string; // from "chat_created"
};

const str = (v: unknown): string => (typeof v === "string" ? v : "");

// The stored form keeps a tool message's text (its summary, or the result's JSON when the tool
// gave none) but not its tool's name: that is the matching call of the assistant message before.
export function fromStored(messages: StoredMessage[] | null | undefined): ViewMessage[] {
  const out: ViewMessage[] = [];
  let calls: ToolCall[] = [];
  let answered = 0;
  for (const m of messages ?? []) {
    if (m.role === "tool") {
      const content = m.content ?? "";
      const name = m.tool_name || calls[answered]?.function?.name || "";
      answered++;
      const resultText = m.tool_result !== undefined ? JSON.stringify(m.tool_result) : undefined;
      const bare = resultText !== undefined && content.trim() !== "" && sameJSON(content, m.tool_result);
      out.push({
        role: "tool",
        content,
        thinking: "",
        attachments: [],
        toolCalls: [],
        tool: { name, summary: bare ? "" : content, failed: content.startsWith("Error: "), finished: true, result: m.tool_result },
      });
      continue;
    }
    if (m.role === "assistant") {
      calls = m.tool_calls ?? [];
      answered = 0;
    }
    out.push({
      role: m.role ?? "",
      content: m.content ?? "",
      thinking: m.thinking ?? "",
      thinkingStart: m.thinkingTimeStart,
      thinkingEnd: m.thinkingTimeEnd,
      attachments: m.attachments ?? [],
      toolCalls: m.tool_calls ?? [],
      model: m.model,
    });
  }
  return out;
}

function sameJSON(text: string, value: unknown): boolean {
  try {
    return JSON.stringify(JSON.parse(text)) === JSON.stringify(value);
  } catch {
    return false;
  }
}

function lastAssistant(messages: ViewMessage[]): { list: ViewMessage[]; msg: ViewMessage } {
  const list = messages.slice();
  const last = list[list.length - 1];
  // A reply continues its assistant message until a tool message comes between.
  if (last && last.role === "assistant") {
    const msg = { ...last };
    list[list.length - 1] = msg;
    return { list, msg };
  }
  const msg: ViewMessage = { role: "assistant", content: "", thinking: "", attachments: [], toolCalls: [] };
  list.push(msg);
  return { list, msg };
}

// One line of the stream applied to the view; the view is never changed in place.
export function applyLine(view: ChatView, line: StreamLine, now = Date.now()): ChatView {
  const name = line.eventName;
  if (name === undefined) {
    // The route's own error object, which can only close the stream.
    if (typeof line.error === "string") return { ...view, error: { error: line.error }, finished: true };
    return view;
  }
  switch (name) {
    case "chat_created":
      return { ...view, chatId: str(line.chatId) };
    case "download": {
      const total = Number(line.total) || 0;
      const completed = Number(line.completed) || 0;
      const before = view.download && !view.download.done ? view.download : undefined;
      const startedAt = before?.startedAt ?? now;
      const startCompleted = before?.startCompleted ?? completed;
      const secs = (now - startedAt) / 1000;
      const bytesPerSecond = secs > 0 ? Math.max(0, completed - startCompleted) / secs : before?.bytesPerSecond;
      return {
        ...view,
        download: { total, completed, done: line.done === true, model: view.download?.model, startedAt, startCompleted, bytesPerSecond },
      };
    }
    case "chat":
    case "assistant_with_tools": {
      const { list, msg } = lastAssistant(view.messages);
      msg.content += str(line.content);
      msg.thinking += str(line.thinking);
      if (typeof line.thinkingTimeStart === "string") msg.thinkingStart = line.thinkingTimeStart;
      if (typeof line.thinkingTimeEnd === "string") msg.thinkingEnd = line.thinkingTimeEnd;
      if (Array.isArray(line.attachments)) msg.attachments = [...msg.attachments, ...(line.attachments as Attachment[])];
      if (Array.isArray(line.toolCalls)) msg.toolCalls = [...msg.toolCalls, ...(line.toolCalls as ToolCall[])];
      return { ...view, messages: list };
    }
    case "tool": {
      const content = str(line.content);
      const tool: ToolRun = {
        name: str(line.toolName),
        summary: content,
        failed: content.startsWith("Error: "),
        finished: false,
      };
      return { ...view, messages: [...view.messages, { role: "tool", content: "", thinking: "", attachments: [], toolCalls: [], tool }] };
    }
    case "tool_result": {
      const list = view.messages.slice();
      const content = str(line.content);
      const toolName = str(line.toolName);
      let i = list.length - 1;
      while (i >= 0 && !(list[i].role === "tool" && list[i].tool && !list[i].tool!.finished && list[i].tool!.name === toolName)) i--;
      const tool: ToolRun = {
        name: toolName,
        summary: content,
        failed: content.startsWith("Error: "),
        finished: true,
        result: line.toolResultData,
      };
      if (i < 0) list.push({ role: "tool", content: "", thinking: "", attachments: [], toolCalls: [], tool });
      else list[i] = { ...list[i], tool };
      return { ...view, messages: list };
    }
    case "notice":
      // Stored in its place among the messages, as the chat shows it again when opened.
      return { ...view, messages: [...view.messages, { role: "notice", content: str(line.content), thinking: "", attachments: [], toolCalls: [] }] };
    case "error":
      return {
        ...view,
        error: { error: str(line.error), code: str(line.code) || undefined, details: str(line.details) || undefined },
        finished: true,
      };
    case "done":
      return { ...view, finished: true };
    default:
      return view;
  }
}

// Seconds between the two times of a thinking phase, or null when one is missing.
export function thinkingSeconds(start?: string, end?: string): number | null {
  if (!start || !end) return null;
  const a = Date.parse(start);
  const b = Date.parse(end);
  if (Number.isNaN(a) || Number.isNaN(b) || b < a) return null;
  return Math.max(0, Math.round((b - a) / 100) / 10);
}

const MB = 1000 * 1000;
const mb = (n: number) => (n / MB).toFixed(n >= 100 * MB ? 0 : 1);

// "Downloading velunor/vision: 12.5 MB of 40.0 MB (3.1 MB/s)".
export function downloadText(d: Download): string {
  const name = d.model ? ` ${d.model}` : " the model";
  if (d.done) return `Downloaded${name} (${mb(d.total || d.completed)} MB)`;
  const speed = d.bytesPerSecond !== undefined ? `, ${mb(d.bytesPerSecond)} MB/s` : "";
  return `Downloading${name}: ${mb(d.completed)} MB of ${d.total > 0 ? mb(d.total) : "?"} MB${speed}`;
}
