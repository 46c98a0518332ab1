import { describe, expect, it } from "vitest";
import { hintText, orderedIntegrations, type LaunchIntegration, type LaunchState } from "./launch";

describe("hintText", () => {
  it.each([
    ["Install from \x1b]8;;https://a.example/x\x1b\\https://a.example/x\x1b]8;;\x1b\\", "Install from https://a.example/x"],
    ["Install with: npm install -g cline", "Install with: npm install -g cline"],
    ["odd \x1b[31mred\x07", "odd [31mred"],
    ["", ""],
  ])("%j", (hint, text) => expect(hintText(hint)).toBe(text));
});

describe("orderedIntegrations", () => {
  it("keeps the launcher's visible order", () => {
    const entry = (name: string) => ({ name }) as LaunchIntegration;
    const state = { integrations: Object.fromEntries(["pi", "droid", "claude", "opencode", "codex", "openclaw"].map((n) => [n, entry(n)])) } as LaunchState;
    expect(orderedIntegrations(state).map((i) => i.name)).toEqual(["claude", "codex", "openclaw", "opencode", "droid", "pi"]);
  });
});
