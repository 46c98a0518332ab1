// Screens that post what the user confirmed or changed, against a fake UI server.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BugReportScreen } from "./BugReportScreen";
import { ProvidersScreen } from "./ProvidersScreen";
import { SettingsScreen } from "./SettingsScreen";
import { fakeServer, until } from "./screen_test_support";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let div: HTMLDivElement;
let root: ReturnType<typeof createRoot>;
beforeEach(() => {
  div = document.createElement("div");
  document.body.appendChild(div);
  root = createRoot(div);
});
afterEach(() => {
  act(() => root.unmount());
  div.remove();
  vi.unstubAllGlobals();
});


async function fill(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const q = (sel: string) => div.querySelector(sel) as HTMLElement;

describe("bug report form", () => {
  it("sends nothing when the confirm box is declined, and the report once it is accepted", async () => {
    const sent = fakeServer({
      "POST /api/v1/velunor/account/bug-report": () => ({ message: "Bug report sent through outlook to bugs@velunor.ai." }),
    });
    act(() => root.render(<BugReportScreen />));
    await fill(q("input[name=subject]") as HTMLInputElement, "Crash");
    await fill(q("textarea[name=summary]") as HTMLTextAreaElement, "It closed.");
    const answer = vi.spyOn(window, "confirm").mockReturnValue(false);
    await act(async () => q("[data-testid=bug-send]").click());
    const posts = () => sent.filter((s) => s.method === "POST");
    expect(posts()).toEqual([]);
    answer.mockReturnValue(true);
    await act(async () => q("[data-testid=bug-send]").click());
    await until(() => q("[data-testid=bug-sent]") !== null);
    expect(posts()).toEqual([{
      method: "POST",
      path: "/api/v1/velunor/account/bug-report",
      body: { name: "", email: "", subject: "Crash", summary: "It closed.", steps: "", confirm: true },
    }]);
    expect(q("[data-testid=bug-sent]").textContent).toBe("Bug report sent through outlook to bugs@velunor.ai.");
  });
});

describe("providers screen", () => {
  it("posts the whole record back, the masks and the keys it does not show unchanged", async () => {
    const stored = {
      openAiEnabled: false,
      openAiApiKey: "********",
      claudeApiKey: "********",
      twilioAuthToken: "********",
      openAiSelectedModels: ["openai/gpt-4o"],
      businessProfile: { name: "Acme" },
      pluginSettings: { mail: { password: "********" } },
    };
    const sent = fakeServer({
      "GET /api/v1/velunor/config": () => stored,
      "POST /api/v1/velunor/config": (b) => b,
      "GET /api/v1/openrouter/account": () => ({ enabled: false, apiKeySaved: false, configured: false, selectedModels: [], dashboardUrl: "" }),
      "GET /api/v1/googleai/media-models": () => ({ imageModels: [], videoModels: [], musicModels: [] }),
    });
    act(() => root.render(<ProvidersScreen />));
    await until(() => q("[data-testid=openai-enabled]") !== null);
    expect((q("[data-testid=openai-key]") as HTMLInputElement).value).toBe("********");
    await act(async () => (q("[data-testid=openai-enabled]") as HTMLInputElement).click());
    await fill(q("[data-testid=xai-key]") as HTMLInputElement, "xai-new");
    await act(async () => q("[data-testid=save-providers]").click());
    await until(() => q("[data-testid=providers-status]") !== null);
    const post = sent.find((s) => s.method === "POST");
    expect(post?.body).toEqual({ ...stored, openAiEnabled: true, xAiApiKey: "xai-new" });
  });
});

describe("settings screen", () => {
  it("shows no switch that nothing reads, says when tools are offered, and posts the hidden switches back unchanged", async () => {
    const stored = {
      Expose: false, Browser: false, Survey: true, Models: "/m", Agent: true, Tools: true, WorkingDir: "/w",
      LocalWorkMode: "off", LocalAccessMode: "restricted", ContextLength: 0, TurboEnabled: true, WebSearchEnabled: false,
      ThinkEnabled: false, ThinkLevel: "", SelectedModel: "", SidebarOpen: true, LastHomeView: "codex",
      AutoUpdateEnabled: true, MemPalaceEnabled: true, MemPalacePalacePath: "", MemPalaceWing: "", MCPEnabled: true,
    };
    const sent = fakeServer({
      "GET /api/v1/settings": () => ({ settings: stored }),
      "POST /api/v1/settings": (b) => ({ settings: b }),
      "GET /api/v1/velunor/config": () => ({}),
    });
    act(() => root.render(<SettingsScreen />));
    await until(() => q("[data-testid=save-settings]") !== null);
    for (const key of ["TurboEnabled", "Agent", "Tools", "Survey", "LastHomeView"]) expect(q(`#setting-${key}`)).toBeNull();
    expect(q("#setting-SidebarOpen")).not.toBeNull();
    expect(q("[data-testid=help-LocalAccessMode]").textContent).toMatch(/only when Local work is Workspace and File access is Workspace or Full/);
    expect(q("[data-testid=help-Browser]").textContent).toMatch(/Any web site .* takes effect when the program next starts/);
    await act(async () => (q("#setting-Browser") as HTMLInputElement).click());
    await act(async () => q("[data-testid=save-settings]").click());
    await until(() => sent.some((r) => r.method === "POST"));
    expect(sent.find((r) => r.method === "POST")!.body).toEqual({ ...stored, Browser: true });
  });
});
