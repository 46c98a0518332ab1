// The desktop window's page functions, as the index page's bridge script wraps them into
// window.webview. In a plain browser tab none of them exists and the callers fall back.

export type PickedFile = { filename: string; path: string; dataURL: string };
export type MenuItem = { label: string; enabled?: boolean; separator?: boolean };

type Webview = {
  selectFiles?: () => Promise<PickedFile[] | null>;
  selectWorkingDirectory?: () => Promise<string | null>;
  selectModelsDirectory?: () => Promise<string | null>;
  openExternalURL?: (url: string) => Promise<boolean>;
  menu?: (items: MenuItem[]) => Promise<string | null>;
};

function webview(): Webview | undefined {
  return (window as unknown as { webview?: Webview }).webview;
}

export function inDesktopWindow(): boolean {
  return typeof webview()?.selectFiles === "function";
}

export function canPickFolders(): boolean {
  return typeof webview()?.selectWorkingDirectory === "function";
}

export async function pickFolder(kind: "working" | "models"): Promise<string | null> {
  const w = webview();
  const f = kind === "working" ? w?.selectWorkingDirectory : w?.selectModelsDirectory;
  if (!f) return null;
  const value = await f();
  return typeof value === "string" && value !== "" ? value : null;
}

export async function pickFiles(): Promise<PickedFile[] | null> {
  const f = webview()?.selectFiles;
  if (!f) return null;
  const files = await f();
  return Array.isArray(files) ? files : null;
}

// Opens a link outside the window: through the shell when there is one, else a new tab.
export function openExternal(url: string): void {
  const f = webview()?.openExternalURL;
  if (f) {
    void f(url);
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

// The window's own context menu; null when there is none (a browser tab) or nothing was chosen.
export async function showMenu(items: MenuItem[]): Promise<string | null> {
  const f = webview()?.menu;
  if (!f) return null;
  return f(items);
}

export function hasMenu(): boolean {
  return typeof webview()?.menu === "function";
}

// "data:<type>;base64,<data>" → the Base64 part, as the chat request wants it.
export function dataURLBase64(dataURL: string): string {
  const comma = dataURL.indexOf(",");
  return comma < 0 ? "" : dataURL.slice(comma + 1);
}
