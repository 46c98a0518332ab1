import { describe, expect, it } from "vitest";
import { startingComposer, uiLinkPath, type KeptComposer } from "./App";
import { effectiveTheme, themeChoice } from "./theme";

const kept = (model: string, defaultModel?: string): KeptComposer => ({ model, webSearch: false, think: "", defaultModel });

describe("the composer's model at start", () => {
  it.each<[string, KeptComposer | null, string, string]>([
    ["nothing kept, no default", null, "", ""],
    ["nothing kept takes the default", null, "velunor/echo", "velunor/echo"],
    ["a pick made under this default stays", kept("velunor/tools", "velunor/echo"), "velunor/echo", "velunor/tools"],
    ["a default saved after the pick wins", kept("velunor/tools", "velunor/echo"), "velunor/think", "velunor/think"],
    ["a pick of an older page without its default gives way to one", kept("velunor/tools"), "velunor/think", "velunor/think"],
    ["a cleared default leaves the pick", kept("velunor/tools", "velunor/echo"), "", "velunor/tools"],
  ])("%s", (_name, k, selected, model) => {
    const s = startingComposer(k, { SelectedModel: selected, WebSearchEnabled: false });
    expect(s.model).toBe(model);
    expect(s.defaultModel).toBe(selected);
  });
});

describe("the theme", () => {
  it("follows the system until the user picks, and the stored word after", () => {
    // No pick marker in this document's cookies: the stored default "light" is no pick.
    expect(themeChoice("light")).toBe("system");
    expect(themeChoice(undefined)).toBe("system");
    expect(themeChoice("dark")).toBe("dark");
    expect(effectiveTheme("system", true)).toBe("dark");
    expect(effectiveTheme("system", false)).toBe("light");
    document.cookie = "velunorThemeChosen=1; path=/";
    expect(themeChoice("light")).toBe("light");
    expect(effectiveTheme("light", true)).toBe("light");
  });
});

describe("uiLinkPath", () => {
  it.each<[string, string | null]>([
    ["token=x; ui_link=%2Fhome%2Fa%20b%2F.local%2Fshare%2FVelunor%20AI%2Fui-link", "/home/a b/.local/share/Velunor AI/ui-link"],
    ["ui_link=%2Ftmp%2Fx%2Fui-link; theme=dark", "/tmp/x/ui-link"],
    ["other_ui_link=%2Fnope", null],
    ["ui_link=%E0%A4%A", null],
    ["", null],
  ])("reads %j as %j", (cookies, path) => {
    expect(uiLinkPath(cookies)).toBe(path);
  });
});
