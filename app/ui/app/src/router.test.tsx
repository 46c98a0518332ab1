import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { parseRoute, useRoute } from "./router";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("parseRoute", () => {
  it.each([
    ["/", { name: "home" }],
    ["/c/new", { name: "chat", id: "new" }],
    ["/c/0190a000-0000-7000-8000-000000000001/", { name: "chat", id: "0190a000-0000-7000-8000-000000000001" }],
    ["/c/a%20b", { name: "chat", id: "a b" }],
    ["/settings", { name: "settings" }],
    ["/account", { name: "account" }],
    ["/launch", { name: "launch" }],
    ["/workspace/", { name: "workspace" }],
    ["/bug-report", { name: "bug-report" }],
    ["/c/x/y", { name: "home" }],
    ["/nowhere", { name: "home" }],
  ])("%s", (path, route) => expect(parseRoute(path)).toEqual(route));
});

describe("useRoute", () => {
  let root: ReturnType<typeof createRoot> | null = null;
  afterEach(() => {
    act(() => root?.unmount());
    history.replaceState({}, "", "/");
  });

  it("follows pushState and replaceState from outside, and the shell's popstate", () => {
    const div = document.createElement("div");
    function Show() {
      const r = useRoute();
      return <span>{r.name === "chat" ? `chat:${r.id}` : r.name}</span>;
    }
    root = createRoot(div);
    act(() => root!.render(<Show />));
    expect(div.textContent).toBe("home");

    act(() => history.pushState({}, "", "/settings"));
    expect(div.textContent).toBe("settings");
    act(() => history.replaceState({}, "", "/c/abc"));
    expect(div.textContent).toBe("chat:abc");

    // The shell's form: the original pushState (as an older wrapper would keep), then popstate.
    const original = Object.getPrototypeOf(history).pushState as History["pushState"];
    act(() => {
      original.call(history, {}, "", "/account");
      window.dispatchEvent(new PopStateEvent("popstate"));
    });
    expect(div.textContent).toBe("account");
  });
});
