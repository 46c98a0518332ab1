// The desktop window's page functions as the screens reach them, against a fake window.webview.
import { afterEach, describe, expect, it, vi } from "vitest";
import { automationContext, notifyIfHidden, setSpeechChoice, speak } from "./bridge";
import { withUseLine } from "./components/Composer";
import { previewFrame } from "./components/Workspace";

type W = { webview?: Record<string, unknown> };
afterEach(() => {
  delete (window as W).webview;
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("speech", () => {
  it.each([
    [undefined, "system"],
    [{ engine: "system", voice: "Zira" }, "system"],
    [{ engine: "kokoro", voice: "bf_emma" }, "kokoro"],
    [{ engine: "auto", voice: "x" }, "system"],
  ])("with the choice %j sends the engine %s", async (choice, engine) => {
    const speakText = vi.fn(async () => true);
    (window as W).webview = { speakText };
    if (choice) localStorage.setItem("velunorSpeech", JSON.stringify(choice));
    expect(await speak("hello")).toBe(true);
    expect(speakText).toHaveBeenCalledWith("hello", choice?.voice ?? "", engine);
  });

  it("is silent outside the desktop window", async () => {
    setSpeechChoice({ engine: "kokoro", voice: "" });
    expect(await speak("hello")).toBe(false);
  });
});

describe("desktop metrics", () => {
  it("become the chat request's automation_context, missing values as 0", async () => {
    (window as W).webview = {
      getDesktopMetrics: async () => ({ screenWidth: 1920, screenHeight: 1080, virtualLeft: -1280, virtualTop: 0, virtualWidth: 3200,
        virtualHeight: 1080, cursorX: 5, cursorY: 6, screenshotWidth: 1920 }),
    };
    expect(await automationContext()).toEqual({
      screen_width: 1920, screen_height: 1080, virtual_left: -1280, virtual_top: 0, virtual_width: 3200, virtual_height: 1080,
      cursor_x: 5, cursor_y: 6, screenshot_width: 1920, screenshot_height: 0,
    });
    delete (window as W).webview;
    expect(await automationContext()).toBeNull();
  });
});

describe("task notification", () => {
  it("shows only while the window is hidden", async () => {
    const showTaskNotification = vi.fn(async () => true);
    (window as W).webview = { showTaskNotification };
    const state = vi.spyOn(document, "visibilityState", "get");
    state.mockReturnValue("visible");
    expect(await notifyIfHidden("Velunor AI", "done")).toBe(false);
    state.mockReturnValue("hidden");
    expect(await notifyIfHidden("Velunor AI", "done")).toBe(true);
    expect(showTaskNotification).toHaveBeenCalledTimes(1);
  });
});

describe("composer helpers", () => {
  it.each([
    ["", "Gmail", "/use Gmail\n"],
    ["write the report", "Gmail", "/use Gmail\nwrite the report"],
    ["/use gmail: the work inbox\nsend it", "Gmail", "/use gmail: the work inbox\nsend it"],
    ["/use Slack\nsend it", "Gmail", "/use Gmail\n/use Slack\nsend it"],
  ])("withUseLine(%j, %s)", (prompt, name, want) => expect(withUseLine(prompt, name)).toBe(want));

  it.each([
    ["report.PDF", undefined],
    ["clip.webm", undefined],
    ["site/index.html", "allow-scripts"],
    ["logo.svg", "allow-scripts"],
    ["notes.docx", "allow-scripts"],
  ])("a preview of %s runs with sandbox %s", (path, sandbox) => {
    const f = previewFrame(path);
    expect(f.sandbox).toBe(sandbox);
    expect(f.src).toBe(`/api/v1/preview/file?path=${encodeURIComponent(path)}`);
  });
});
