// The chat screen against a fake UI server: fetch answers the routes the screen calls, and the
// chat route streams the lines a test gives it.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SERVER_GONE, TOKEN_REFUSED } from "../api";
import { Chat } from "./Chat";
import { until } from "./screen_test_support";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Sent = { path: string; body: unknown };

function fakeServer(streams: string[][], routes: Record<string, unknown> = {}) {
  const sent: Sent[] = [];
  const fetchFake = vi.fn(async (input: string, init?: RequestInit) => {
    const path = String(input);
    const body = init?.body ? JSON.parse(String(init.body)) : undefined;
    sent.push({ path, body });
    if (init?.method === "POST" && path.startsWith("/api/v1/chat/")) {
      const lines = streams.shift() ?? [];
      const enc = new TextEncoder();
      return new Response(new ReadableStream({
        start(c) {
          for (const l of lines) c.enqueue(enc.encode(l + "\n"));
          c.close();
        },
      }), { status: 200, headers: { "Content-Type": "text/jsonl" } });
    }
    const key = `${init?.method ?? "GET"} ${path}`;
    if (key in routes) {
      const v = routes[key];
      if (v instanceof Response) return v;
      return new Response(JSON.stringify(v), { status: 200 });
    }
    if (path === "/api/v1/model/capabilities") return new Response('{"capabilities":["completion","tools"]}');
    if (path === "/api/v1/model/upstream") return new Response('{"stale":false}');
    return new Response('{"error":"not found"}', { status: 404 });
  });
  vi.stubGlobal("fetch", fetchFake);
  return sent;
}

let div: HTMLDivElement;
let root: ReturnType<typeof createRoot>;
beforeEach(() => {
  div = document.createElement("div");
  document.body.appendChild(div);
  root = createRoot(div);
  history.replaceState({}, "", "/c/new");
});
afterEach(() => {
  act(() => root.unmount());
  div.remove();
  vi.unstubAllGlobals();
});

const composer = { model: "velunor/tools", webSearch: true, think: "" as const };
const q = (id: string) => div.querySelector(`[data-testid=${id}]`);
const qa = (id: string) => Array.from(div.querySelectorAll(`[data-testid=${id}]`));

async function type(text: string) {
  const area = q("prompt") as HTMLTextAreaElement;
  await act(async () => {
    const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
    set.call(area, text);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("Chat", () => {
  it("sends a new chat, follows its stream and moves to the chat's address", async () => {
    const sent = fakeServer([[
      '{"eventName":"chat_created","chatId":"c-1"}',
      '{"eventName":"assistant_with_tools","toolCalls":[{"type":"function","function":{"name":"list_files","arguments":"{}"}}]}',
      '{"eventName":"tool","content":"Listed 2 files","toolName":"list_files"}',
      '{"eventName":"tool_result","content":"Listed 2 files","toolName":"list_files","toolResult":true,"toolResultData":{"files":["a","b"]}}',
      '{"eventName":"chat","content":"Two files: \\u003cb\\u003ea\\u003c/b\\u003e and **b**."}',
      '{"eventName":"done"}',
    ]]);
    act(() => root.render(<Chat id="new" composer={composer} onComposer={() => {}} />));
    await type("what is here?");
    await act(async () => (q("send") as HTMLButtonElement).click());
    await until(() => !q("working") && qa("assistant-message").length === 2);

    expect(sent.find((s) => s.path === "/api/v1/chat/new")?.body).toEqual({ model: "velunor/tools", prompt: "what is here?", web_search: true });
    expect(location.pathname).toBe("/c/c-1");
    expect(q("user-message")?.textContent).toContain("what is here?");
    expect(q("tool-call")?.textContent).toBe("list_files({})");
    expect(q("tool-run")?.textContent).toContain("Listed 2 files");
    const last = qa("assistant-message")[1];
    expect(last.querySelector("strong")?.textContent).toBe("b");
    expect(last.querySelector("b")?.textContent).toBe("a");
    expect(q("chat-error")).toBeNull();
  });

  it.each([
    [false, 1],
    [true, 3],
  ])("asks the registry about a model once, and after an answer again only while it reads stale (%s)", async (stale, asked) => {
    const answer = ['{"eventName":"chat","content":"ok"}', '{"eventName":"done"}'];
    const sent = fakeServer([answer, answer], { "POST /api/v1/model/upstream": { stale } });
    act(() => root.render(<Chat id="new" composer={composer} onComposer={() => {}} />));
    for (const prompt of ["one", "two"]) {
      await type(prompt);
      await act(async () => (q("send") as HTMLButtonElement).click());
      await until(() => !q("working") && qa("user-message").length === (prompt === "one" ? 1 : 2));
    }
    await until(() => sent.filter((s) => s.path === "/api/v1/model/upstream").length >= asked);
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(sent.filter((s) => s.path === "/api/v1/model/upstream").length).toBe(asked);
  });

  it.each([
    ["a coded error line", '{"eventName":"error","error":"Velunor stopped after 8 tool rounds without a final answer. Send a message to let it continue.","code":"tool_pass_limit"}', "tool_pass_limit", "Continue"],
    ["a key error", '{"eventName":"error","error":"OpenAI needs a valid API key","code":"openai_unauthorized","details":"openai"}', "openai_unauthorized", "Open settings"],
    ["the route's final error object", '{"error":"failed to save chat"}', "", null],
  ])("shows %s with its notice", async (_name, line, code, button) => {
    fakeServer([['{"eventName":"chat","content":"partial"}', line]]);
    act(() => root.render(<Chat id="new" composer={composer} onComposer={() => {}} />));
    await type("go");
    await act(async () => (q("send") as HTMLButtonElement).click());
    await until(() => q("chat-error") !== null && !q("working"));
    const err = q("chat-error")!;
    expect(err.getAttribute("data-code")).toBe(code);
    expect(err.textContent).toContain(JSON.parse(line).error);
    const labels = Array.from(err.querySelectorAll("button")).map((b) => b.textContent);
    expect(labels).toEqual(button ? [button] : []);
  });

  it("edits a stored message by its position, sending its files by name", async () => {
    const stored = {
      chat: {
        id: "c-2", title: "t", created_at: "2026-01-01T00:00:00Z",
        messages: [
          { role: "user", content: "first", attachments: [{ filename: "notes.txt", data: "aGk=" }] },
          { role: "assistant", content: "one" },
          { role: "user", content: "second" },
          { role: "assistant", content: "two" },
        ],
      },
    };
    const sent = fakeServer([['{"eventName":"chat","content":"again"}', '{"eventName":"done"}']], { "GET /api/v1/chat/c-2": stored });
    act(() => root.render(<Chat id="c-2" composer={composer} onComposer={() => {}} />));
    await until(() => qa("assistant-message").length === 2);
    const edit = Array.from(qa("user-message")[0].querySelectorAll("button")).find((b) => b.textContent === "Edit")!;
    await act(async () => edit.click());
    const area = div.querySelector('textarea[aria-label="Edit message"]') as HTMLTextAreaElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, "first, better");
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const sendEdit = Array.from(div.querySelectorAll(".edit button")).find((b) => b.textContent === "Send") as HTMLButtonElement;
    // Declined: nothing is sent and the edit stays open; agreed: the three later messages go.
    const asked: string[] = [];
    let agree = false;
    vi.stubGlobal("confirm", (question: string) => { asked.push(question); return agree; });
    await act(async () => sendEdit.click());
    expect(sent.some((s) => s.path === "/api/v1/chat/c-2" && s.body)).toBe(false);
    expect(div.querySelector('textarea[aria-label="Edit message"]')).not.toBeNull();
    agree = true;
    await act(async () => sendEdit.click());
    expect(asked).toEqual(Array(2).fill("This removes 3 later messages of this chat. Continue?"));
    await until(() => !q("working") && qa("assistant-message").length === 1);
    expect(sent.find((s) => s.path === "/api/v1/chat/c-2" && s.body)?.body).toMatchObject({
      prompt: "first, better", index: 0, attachments: [{ filename: "notes.txt", data: "" }],
    });
    expect(qa("user-message").map((m) => m.querySelector(".bubble")?.textContent)).toEqual(["first, better"]);
    expect(qa("assistant-message")[0].textContent).toContain("again");
  });

  it("shows the notice of left-out tools in its place, streamed and stored, and a resend counts it", async () => {
    const notice = "velunor/tools was offered 7 of the 98 tools this chat may use: the context length of 4,096 tokens has no room for the others. To offer all of them, set Context length in Settings to 65,536.";
    const stored = {
      chat: {
        id: "c-3", title: "t", created_at: "2026-01-01T00:00:00Z",
        messages: [{ role: "user", content: "first" }, { role: "notice", content: notice }, { role: "assistant", content: "one" }],
      },
    };
    const sent = fakeServer([['{"eventName":"chat","content":"again"}', '{"eventName":"done"}']], { "GET /api/v1/chat/c-3": stored });
    act(() => root.render(<Chat id="c-3" composer={composer} onComposer={() => {}} />));
    await until(() => qa("assistant-message").length === 1);
    expect(qa("chat-notice").map((n) => n.textContent)).toEqual([`${notice}Open settings`]);
    // The notice lies between the user's message and the answer, as stored.
    const order = Array.from(div.querySelectorAll("[data-testid=user-message],[data-testid=chat-notice],[data-testid=assistant-message]"))
      .map((e) => e.getAttribute("data-testid"));
    expect(order).toEqual(["user-message", "chat-notice", "assistant-message"]);
    vi.stubGlobal("confirm", () => true);
    await act(async () => (q("resend") as HTMLButtonElement).click());
    await until(() => !q("working"));
    expect(sent.find((s) => s.path === "/api/v1/chat/c-3" && s.body)?.body).toMatchObject({ prompt: "first", index: 0 });

    // A new chat's answer streams the notice before the reply.
    history.replaceState({}, "", "/c/new");
    fakeServer([['{"eventName":"chat_created","chatId":"c-4"}', JSON.stringify({ eventName: "notice", content: notice }),
      '{"eventName":"chat","content":"done it"}', '{"eventName":"done"}']]);
    act(() => root.render(<Chat id="new" composer={composer} onComposer={() => {}} />));
    await type("hello");
    await act(async () => (q("send") as HTMLButtonElement).click());
    await until(() => !q("working") && qa("assistant-message").some((m) => m.textContent?.includes("done it")));
    expect(qa("chat-notice")).toHaveLength(1);
  });

  it("runs in full automation with the desktop's geometry and tells the tray when the window is hidden", async () => {
    const calls: string[] = [];
    (window as { webview?: unknown }).webview = {
      getDesktopMetrics: async () => ({ screenWidth: 1280, screenHeight: 720 }),
      setAutomationWindowMode: async (mode: string) => { calls.push(`mode ${mode}`); return true; },
      showTaskNotification: async (title: string, text: string) => { calls.push(`notify ${title}: ${text}`); return true; },
    };
    const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    const sent = fakeServer([['{"eventName":"chat","content":"Clicked the  OK\\nbutton."}', '{"eventName":"done"}']]);
    try {
      act(() => root.render(<Chat id="new" composer={{ ...composer, automation: true }} onComposer={() => {}} />));
      await type("press OK");
      await act(async () => (q("send") as HTMLButtonElement).click());
      await until(() => calls.length === 3);
      const body = sent.find((s) => s.path === "/api/v1/chat/new")?.body as Record<string, unknown>;
      expect(body.automation_mode).toBe("full");
      expect(body.automation_context).toMatchObject({ screen_width: 1280, screen_height: 720, cursor_x: 0 });
      expect(calls).toEqual(["mode full", "mode background", "notify Velunor AI: Clicked the OK button."]);
    } finally {
      hidden.mockRestore();
      delete (window as { webview?: unknown }).webview;
    }
  });

  it("keeps an answer running while another chat is open, and shows it when the chat is opened again", async () => {
    let push: ((line: string) => void) | null = null;
    const sent: string[] = [];
    vi.stubGlobal("fetch", vi.fn(async (input: string, init?: RequestInit) => {
      const path = String(input);
      if (init?.method === "POST" && path === "/api/v1/chat/c-5") {
        sent.push(path);
        const enc = new TextEncoder();
        return new Response(new ReadableStream({
          start(c) {
            push = (l) => c.enqueue(enc.encode(l + "\n"));
          },
        }), { status: 200 });
      }
      if (path === "/api/v1/chat/c-5") return new Response(JSON.stringify({ chat: { id: "c-5", title: "", created_at: "", messages: [{ role: "user", content: "old" }, { role: "assistant", content: "older" }] } }));
      if (path === "/api/v1/chat/c-6") return new Response(JSON.stringify({ chat: { id: "c-6", title: "", created_at: "", messages: [{ role: "user", content: "other" }] } }));
      return new Response('{"error":"not found"}', { status: 404 });
    }));
    act(() => root.render(<Chat id="c-5" composer={composer} onComposer={() => {}} />));
    await until(() => qa("assistant-message").length === 1);
    await type("go on");
    await act(async () => (q("send") as HTMLButtonElement).click());
    await until(() => push !== null);
    await act(async () => push!('{"eventName":"chat","content":"first half, "}'));
    await until(() => qa("assistant-message")[1]?.textContent?.includes("first half") === true);

    act(() => root.render(<Chat id="c-6" composer={composer} onComposer={() => {}} />));
    await until(() => q("user-message")?.textContent?.includes("other") === true);
    expect(q("working")).toBeNull();
    await act(async () => push!('{"eventName":"chat","content":"second half"}'));

    act(() => root.render(<Chat id="c-5" composer={composer} onComposer={() => {}} />));
    await until(() => qa("assistant-message")[1]?.textContent?.includes("first half, second half") === true);
    expect(q("working")).not.toBeNull();
    // Esc ends it.
    await act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    await until(() => q("working") === null);
    expect(qa("assistant-message")[1]?.textContent).toContain("first half, second half");
    expect(sent).toHaveLength(1);
  });

  it("keeps a message that never reached the program in the composer and says the program is gone", async () => {
    vi.stubGlobal("fetch", vi.fn(async (input: string) => {
      if (String(input).startsWith("/api/v1/chat/")) throw new TypeError("Failed to fetch");
      return new Response('{"error":"not found"}', { status: 404 });
    }));
    const gone = vi.fn();
    window.addEventListener(SERVER_GONE, gone);
    try {
      act(() => root.render(<Chat id="new" composer={composer} onComposer={() => {}} />));
      await type("are you there?");
      await act(async () => (q("send") as HTMLButtonElement).click());
      await until(() => q("chat-error") !== null);
      expect((q("prompt") as HTMLTextAreaElement).value).toBe("are you there?");
      expect(qa("user-message")).toHaveLength(0);
      expect(q("chat-error")?.textContent).toContain("stopped or was restarted");
      expect(gone).toHaveBeenCalled();
    } finally {
      window.removeEventListener(SERVER_GONE, gone);
    }
  });

  it("sends nothing for Enter inside an input method's composition, and Esc cancels an edit", async () => {
    const stored = { chat: { id: "c-7", title: "", created_at: "", messages: [{ role: "user", content: "hi" }, { role: "assistant", content: "hello" }] } };
    const sent = fakeServer([], { "GET /api/v1/chat/c-7": stored });
    act(() => root.render(<Chat id="c-7" composer={composer} onComposer={() => {}} />));
    await until(() => qa("assistant-message").length === 1);
    await type("こんにちは");
    const area = q("prompt") as HTMLTextAreaElement;
    await act(async () => area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true, bubbles: true, cancelable: true })));
    expect(sent.filter((s) => s.body !== undefined && s.path === "/api/v1/chat/c-7")).toHaveLength(0);
    expect(area.value).toBe("こんにちは");
    expect(area.getAttribute("dir")).toBe("auto");

    await act(async () => (q("edit") as HTMLButtonElement).click());
    const edit = div.querySelector('textarea[aria-label="Edit message"]') as HTMLTextAreaElement;
    await act(async () => edit.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
    expect(div.querySelector('textarea[aria-label="Edit message"]')).toBeNull();
    expect(q("user-message")?.querySelector(".bubble")?.textContent).toBe("hi");

    // The same Enter after the composition sends.
    await act(async () => area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })));
    await until(() => sent.some((s) => s.body !== undefined && s.path === "/api/v1/chat/c-7"));
  });

  it("announces a refused token", async () => {
    fakeServer([], { "GET /api/v1/chat/c-3": new Response('{"error":"Token is required"}\n', { status: 403 }) });
    const seen = vi.fn();
    window.addEventListener(TOKEN_REFUSED, seen);
    act(() => root.render(<Chat id="c-3" composer={composer} onComposer={() => {}} />));
    await until(() => seen.mock.calls.length === 1);
    window.removeEventListener(TOKEN_REFUSED, seen);
  });
});
