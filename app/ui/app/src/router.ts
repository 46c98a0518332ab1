// The router follows the page's history wherever it is changed: our own links, and the shell,
// which calls history.pushState and dispatches popstate (tray entries, Ctrl+N, local links that
// asked for a new window).
import { useEffect, useState } from "react";

export type Route =
  | { name: "home" }
  | { name: "chat"; id: string } // id "new" for a chat not yet sent
  | { name: "settings" }
  | { name: "account" }
  | { name: Page };

// Screens with an address of their own and nothing in it; the sidebar links them.
export const PAGES = {
  "/workspace": "workspace",
  "/providers": "providers",
  "/runner": "runner",
  "/brain": "brain",
  "/phone": "phone",
  "/bug-report": "bug-report",
  "/launch": "launch",
  "/plugins": "plugins",
  "/features": "features",
} as const;
export type Page = (typeof PAGES)[keyof typeof PAGES];

export function parseRoute(pathname: string): Route {
  const path = pathname.replace(/\/+$/, "") || "/";
  if (path === "/") return { name: "home" };
  if (path === "/settings") return { name: "settings" };
  if (path === "/account") return { name: "account" };
  if (path in PAGES) return { name: PAGES[path as keyof typeof PAGES] };
  const m = /^\/c\/([^/]+)$/.exec(path);
  if (m) return { name: "chat", id: decodeURIComponent(m[1]) };
  return { name: "home" };
}

const CHANGE = "velunor:locationchange";
let patched = false;

// pushState and replaceState fire no event of their own; wrap them once so that calls from
// anywhere, the shell's scripts included, reach the router.
export function watchHistory(): void {
  if (patched) return;
  patched = true;
  for (const name of ["pushState", "replaceState"] as const) {
    const original = history[name];
    history[name] = function (this: History, ...args: Parameters<History["pushState"]>) {
      const result = original.apply(this, args);
      window.dispatchEvent(new Event(CHANGE));
      return result;
    } as History["pushState"];
  }
}

export function navigate(path: string, replace = false): void {
  if (replace) history.replaceState({}, "", path);
  else history.pushState({}, "", path);
}

export function useRoute(): Route {
  const [route, setRoute] = useState(() => parseRoute(location.pathname));
  useEffect(() => {
    watchHistory();
    const update = () => setRoute((old) => {
      const next = parseRoute(location.pathname);
      return JSON.stringify(next) === JSON.stringify(old) ? old : next;
    });
    window.addEventListener(CHANGE, update);
    window.addEventListener("popstate", update);
    update();
    return () => {
      window.removeEventListener(CHANGE, update);
      window.removeEventListener("popstate", update);
    };
  }, []);
  return route;
}
