// The hand-off panel inside the chat view: a recorded chat stream that pauses for the user, and a
// fake hand-off route that serves frames, takes input and ends the pause.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Chat } from "./Chat";
import { until } from "./screen_test_support";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ID = "4f1c0a9e2b7d8c3e5f6a7b8c9d0e1f2a3b4c5d6e7f8091a2";
const NOTICE = "Velunor needs your help: complete sign-in or verification in the Computer panel, then click Continue. The task is paused.";

// The lines up to the pause, and those the answer sends once the user gave control back.
const beforePause = [
  '{"eventName":"chat_created","chatId":"c-h"}',
  '{"eventName":"assistant_with_tools","toolCalls":[{"type":"function","function":{"name":"background_browser_open","arguments":"{\\"url\\":\\"https://mail.example/\\"}"}}]}',
  `{"eventName":"tool","content":"${NOTICE}","toolName":"background_browser_open"}`,
  `{"eventName":"tool_result","content":"${NOTICE}","toolName":"background_browser_open","toolResult":true,"toolResultData":{"ok":true,"loginRequired":true,"url":"https://mail.example/login","handoffId":"${ID}"}}`,
];
const afterPause = ['{"eventName":"chat","content":"Signed in, the inbox is open."}', '{"eventName":"done"}'];

type Posted = Record<string, unknown>;

function fakeServer(opts: { inputStatus?: number; frameStatus?: number } = {}) {
  const posted: Posted[] = [];
  let frames = 0;
  let release: (() => void) | null = null;
  const enc = new TextEncoder();
  vi.stubGlobal("fetch", vi.fn(async (input: string, init?: RequestInit) => {
    const path = String(input);
    const method = init?.method ?? "GET";
    if (method === "POST" && path.startsWith("/api/v1/chat/")) {
      return new Response(new ReadableStream({
        start(c) {
          for (const l of beforePause) c.enqueue(enc.encode(l + "\n"));
          release = () => {
            for (const l of afterPause) c.enqueue(enc.encode(l + "\n"));
            c.close();
          };
        },
      }), { status: 200 });
    }
    if (path === `/api/v1/computer/handoff/${ID}`) {
      if (method === "GET") {
        frames++;
        if (opts.frameStatus) return new Response("This browser handoff has ended.\n", { status: opts.frameStatus });
        return new Response(JSON.stringify({ image: "iVBORw0KGgo=", url: "https://mail.example/login", width: 1000, height: 500 }));
      }
      const body = JSON.parse(String(init!.body)) as Posted;
      posted.push(body);
      if (opts.inputStatus && body.kind !== "continue")
        return new Response("Browser action failed. Retry or cancel the handoff.\n", { status: opts.inputStatus });
      if (body.kind === "continue" || body.kind === "cancel") release?.();
      return new Response('{"ok":true}');
    }
    if (path === "/api/v1/model/capabilities") return new Response('{"capabilities":["tools"]}');
    if (path === "/api/v1/model/upstream") return new Response('{"stale":false}');
    if (path === "/api/v1/velunor/config") return new Response("{}");
    return new Response('{"error":"not found"}', { status: 404 });
  }));
  return { posted, frames: () => frames };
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

const q = (id: string) => div.querySelector(`[data-testid=${id}]`) as HTMLElement | null;

async function startPausedChat() {
  act(() => root.render(<Chat id="new" composer={{ model: "velunor/tools", webSearch: false, think: "" }} onComposer={() => {}} />));
  const area = q("prompt") as HTMLTextAreaElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, "open my mail");
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => q("send")!.click());
  await until(() => q("handoff-frame") !== null);
}

describe("browser hand-off", () => {
  it("shows the frame, sends input in page pixels and continues the answer", async () => {
    const server = fakeServer();
    await startPausedChat();
    expect(q("handoff-url")!.textContent).toBe("https://mail.example/login");

    // The picture is shown at half the page's width: a click lands at twice the offset.
    const img = q("handoff-frame") as HTMLImageElement;
    img.getBoundingClientRect = () => ({ left: 10, top: 20, width: 500, height: 250, right: 510, bottom: 270, x: 10, y: 20, toJSON() {} });
    await act(async () => img.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 110, clientY: 70 })));
    await act(async () => img.dispatchEvent(new WheelEvent("wheel", { bubbles: true, deltaY: 5000 })));
    const text = q("handoff-text") as HTMLInputElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(text, "me@mail.example");
      text.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => (div.querySelector(".handoff-input button[type=submit]") as HTMLButtonElement).click());
    const enter = Array.from(div.querySelectorAll(".handoff-input button")).find((b) => b.textContent === "Enter") as HTMLButtonElement;
    await act(async () => enter.click());
    await act(async () => q("handoff-continue")!.click());

    await until(() => q("handoff") === null && q("working") === null);
    expect(server.posted).toEqual([
      { kind: "click", x: 200, y: 100 },
      { kind: "scroll", y: 1000 },
      { kind: "text", text: "me@mail.example" },
      { kind: "key", text: "Enter" },
      { kind: "continue" },
    ]);
    expect(server.frames()).toBeGreaterThanOrEqual(2);
    expect(div.textContent).toContain("Signed in, the inbox is open.");
  });

  it("keeps the panel open when an action fails, and closes it when the route says it ended", async () => {
    const server = fakeServer({ inputStatus: 400 });
    await startPausedChat();
    const esc = Array.from(div.querySelectorAll(".handoff-input button")).find((b) => b.textContent === "Escape") as HTMLButtonElement;
    await act(async () => esc.click());
    await until(() => q("handoff-error") !== null);
    expect(q("handoff-error")!.textContent).toBe("Browser action failed. Retry or cancel the handoff.");
    expect(q("handoff")).not.toBeNull();
    await act(async () => q("handoff-continue")!.click());
    await until(() => q("handoff") === null);
    expect(server.posted.map((p) => p.kind)).toEqual(["key", "continue"]);
  });

  it("closes at once for a hand-off that has already ended", async () => {
    fakeServer({ frameStatus: 410 });
    act(() => root.render(<Chat id="new" composer={{ model: "velunor/tools", webSearch: false, think: "" }} onComposer={() => {}} />));
    const area = q("prompt") as HTMLTextAreaElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, "go");
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => q("send")!.click());
    await until(() => div.querySelectorAll("[data-testid=tool-run]").length === 1);
    await until(() => q("handoff") === null);
    expect(q("working")).not.toBeNull();
  });
});
