// The Plugins and Features screens against a fake UI server: what they post, and how a Test
// answer reads.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BugReportScreen } from "./BugReportScreen";
import { FeaturesScreen } from "./FeaturesScreen";
import { PluginsScreen } from "./PluginsScreen";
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


async function fill(el: HTMLInputElement, value: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const q = (sel: string) => div.querySelector(sel) as HTMLElement;

const catalogue = {
  groups: [
    {
      id: "mail", label: "Mail", plugins: [{
        id: "smtp-mail", label: "SMTP mail", description: "Your own mail server.", testable: true, fields: [
          { key: "username", label: "Email address", placeholder: "you@example.com", secret: false },
          { key: "password", label: "App password", placeholder: "", secret: true },
          { key: "extras/smtpHost", label: "SMTP server", placeholder: "smtp.example.com", secret: false },
        ],
      }],
    },
    {
      id: "media", label: "Media", plugins: [{
        id: "pexels", label: "Pexels", description: "Stock photos.", testable: true,
        fields: [{ key: "apiKey", label: "API key", placeholder: "", secret: true }],
      }],
    },
  ],
};

describe("plugins screen", () => {
  it("labels the fields as the catalogue does and posts the whole record with the switch and the edits", async () => {
    const stored = {
      themeMode: "dark",
      openAiApiKey: "********",
      enabledPlugins: ["smtp-mail"],
      pluginSettings: { "smtp-mail": { username: "me@example.com", password: "********", extras: { smtphost: "mail.example.com" }, configured: true } },
    };
    const sent = fakeServer({
      "GET /api/v1/plugins": () => catalogue,
      "GET /api/v1/velunor/config": () => stored,
      "POST /api/v1/velunor/config": (b) => b,
    });
    act(() => root.render(<PluginsScreen />));
    await until(() => q("[data-testid=plugin-smtp-mail]") !== null);
    const password = q("[data-testid=plugin-smtp-mail-password]") as HTMLInputElement;
    expect(password.type).toBe("password");
    expect(password.value).toBe("********");
    expect(q("label[for=plugin-smtp-mail-username]").textContent).toBe("Email address");
    expect((q("[data-testid=plugin-smtp-mail-extras-smtpHost]") as HTMLInputElement).value).toBe("mail.example.com");
    // Pexels is off and empty: its switch is there, its key field is not yet.
    expect(q("[data-testid=plugin-pexels-apiKey]")).toBeNull();
    await act(async () => (q("[data-testid=plugin-pexels-enabled]") as HTMLInputElement).click());
    await fill(q("[data-testid=plugin-pexels-apiKey]") as HTMLInputElement, "px-key");
    await fill(q("[data-testid=plugin-smtp-mail-extras-smtpHost]") as HTMLInputElement, "127.0.0.1");
    await act(async () => q("[data-testid=save-plugins]").click());
    await until(() => q("[data-testid=plugins-status]") !== null);
    expect(sent.find((s) => s.method === "POST")!.body).toEqual({
      ...stored,
      enabledPlugins: ["smtp-mail", "pexels"],
      pluginSettings: {
        "smtp-mail": { ...stored.pluginSettings["smtp-mail"], extras: { smtphost: "127.0.0.1" } },
        pexels: { apiKey: "px-key" },
      },
    });
  });

  it("tests the settings as edited and shows the service's answer, green or red", async () => {
    const answers = [{ ok: false, message: "535 authentication failed" }, { ok: true, message: "Signed in to SMTP and IMAP." }];
    const sent = fakeServer({
      "GET /api/v1/plugins": () => catalogue,
      "GET /api/v1/velunor/config": () => ({ enabledPlugins: ["smtp-mail"], pluginSettings: {} }),
      "POST /api/v1/plugins/test": () => answers.shift(),
    });
    act(() => root.render(<PluginsScreen />));
    await until(() => q("[data-testid=plugin-smtp-mail-test]") !== null);
    await fill(q("[data-testid=plugin-smtp-mail-username]") as HTMLInputElement, "me@example.com");
    await act(async () => q("[data-testid=plugin-smtp-mail-test]").click());
    await until(() => q("[data-testid=plugin-smtp-mail-test-result]") !== null);
    expect(q("[data-testid=plugin-smtp-mail-test-result]").className).toBe("error-text");
    expect(q("[data-testid=plugin-smtp-mail-test-result]").textContent).toContain("535 authentication failed");
    expect(sent.find((s) => s.method === "POST")!.body).toEqual({ id: "smtp-mail", settings: { username: "me@example.com" } });
    await act(async () => q("[data-testid=plugin-smtp-mail-test]").click());
    await until(() => q("[data-testid=plugin-smtp-mail-test-result]")?.className === "ok-text");
    // A green answer stands for the settings tested, not for what is typed after.
    await fill(q("[data-testid=plugin-smtp-mail-username]") as HTMLInputElement, "other@example.com");
    expect(q("[data-testid=plugin-smtp-mail-test-result]")).toBeNull();
  });
});

describe("bug report without a mail account", () => {
  it("links to the Plugins screen before sending and after the mail tool's refusal", async () => {
    fakeServer({
      "GET /api/v1/velunor/config": () => ({ pluginSettings: { slack: { configured: true } } }),
      "POST /api/v1/velunor/account/bug-report": () =>
        new Response('{"error":"outlook is not fully configured for sending email yet"}', { status: 500 }),
    });
    vi.spyOn(window, "confirm").mockReturnValue(true);
    act(() => root.render(<BugReportScreen />));
    await until(() => q("[data-testid=bug-plugins-hint]") !== null);
    await fill(q("input[name=subject]") as HTMLInputElement, "Crash");
    await act(async () => {
      const summary = q("textarea[name=summary]") as HTMLTextAreaElement;
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(summary, "It closed.");
      summary.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => q("[data-testid=bug-send]").click());
    await until(() => q("[data-testid=bug-error]") !== null);
    expect(q("[data-testid=bug-error]").textContent).toBe("outlook is not fully configured for sending email yet");
    expect(q("[data-testid=bug-plugins-link]").getAttribute("href")).toBe("/plugins");
  });
});

describe("features screen", () => {
  it("posts a switch and one field of a record, the rest of the record and the masks as read", async () => {
    const stored = {
      vardoModeEnabled: false, tarnikApiKey: "********", businessProfile: { name: "Acme", website: "https://acme.example" },
      enabledPlugins: ["pexels"], pluginSettings: { pexels: { apiKey: "********" } },
    };
    const sent = fakeServer({ "GET /api/v1/velunor/config": () => stored, "POST /api/v1/velunor/config": (b) => b });
    act(() => root.render(<FeaturesScreen />));
    await until(() => q("[data-testid=save-features]") !== null);
    expect((q("#feature-tarnikApiKey") as HTMLInputElement).type).toBe("password");
    await act(async () => (q("#feature-vardoModeEnabled") as HTMLInputElement).click());
    await fill(q("#feature-businessProfile-phones") as HTMLInputElement, "+44 20 7946 0000");
    await act(async () => q("[data-testid=save-features]").click());
    await until(() => q("[data-testid=features-status]") !== null);
    expect(sent.find((s) => s.method === "POST")!.body).toEqual({
      ...stored, vardoModeEnabled: true, businessProfile: { ...stored.businessProfile, phones: "+44 20 7946 0000" },
    });
  });

  it("edits the allowed local services one origin a line", async () => {
    const stored = { allowedLocalServices: ["http://192.168.1.20:8080"] };
    const sent = fakeServer({ "GET /api/v1/velunor/config": () => stored, "POST /api/v1/velunor/config": (b) => b });
    act(() => root.render(<FeaturesScreen />));
    await until(() => q("[data-testid=save-features]") !== null);
    const area = q("#feature-allowedLocalServices") as HTMLTextAreaElement;
    expect(area.value).toBe("http://192.168.1.20:8080");
    expect(div.textContent).toContain("Allowed local services");
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, "http://192.168.1.20:8080\n\nhttp://127.0.0.1:9000");
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => q("[data-testid=save-features]").click());
    await until(() => q("[data-testid=features-status]") !== null);
    expect(sent.find((s) => s.method === "POST")!.body).toEqual({
      allowedLocalServices: ["http://192.168.1.20:8080", "", "http://127.0.0.1:9000"],
    });
  });
});
