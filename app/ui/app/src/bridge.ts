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
  captureDesktopScreenshot?: () => Promise<PickedFile | null>;
  getDesktopMetrics?: () => Promise<DesktopMetrics | null>;
  setAutomationWindowMode?: (mode: string) => Promise<boolean>;
  openFolderPath?: (path: string) => Promise<boolean>;
  listInstalledVoices?: () => Promise<Voice[] | null>;
  speakText?: (text: string, voiceName: string, voiceEngine: string) => Promise<boolean>;
  stopSpeech?: () => Promise<boolean>;
  showTaskNotification?: (title: string, text: string) => Promise<boolean>;
  openPreviewWindow?: (payload: PreviewPayload) => Promise<boolean>;
  listInstalledPreviewApps?: () => Promise<PreviewApp[] | null>;
};

export type PreviewPayload = { title: string; sourceUrl: string; content: string; mimeType: string; extension: string; preferredApp: string };
export type PreviewApp = { id: string; name: string; installed: boolean };

export type DesktopMetrics = {
  screenWidth: number;
  screenHeight: number;
  virtualLeft: number;
  virtualTop: number;
  virtualWidth: number;
  virtualHeight: number;
  cursorX: number;
  cursorY: number;
  screenshotWidth: number;
  screenshotHeight: number;
};
export type Voice = { name: string; lang: string; gender?: string; age?: string; description?: string };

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

// The desktop's own abilities, each null or false in a browser tab, where the screens offer their
// fallback instead.
export function canCaptureScreen(): boolean {
  return typeof webview()?.captureDesktopScreenshot === "function";
}

export async function captureScreen(): Promise<PickedFile | null> {
  const f = webview()?.captureDesktopScreenshot;
  if (!f) return null;
  const shot = await f();
  return shot && typeof shot.dataURL === "string" ? shot : null;
}

// The chat request's "automation_context": the desktop's geometry, null outside the window.
export async function automationContext(): Promise<Record<string, number> | null> {
  const f = webview()?.getDesktopMetrics;
  if (!f) return null;
  const m = await f();
  if (!m) return null;
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return {
    screen_width: n(m.screenWidth),
    screen_height: n(m.screenHeight),
    virtual_left: n(m.virtualLeft),
    virtual_top: n(m.virtualTop),
    virtual_width: n(m.virtualWidth),
    virtual_height: n(m.virtualHeight),
    cursor_x: n(m.cursorX),
    cursor_y: n(m.cursorY),
    screenshot_width: n(m.screenshotWidth),
    screenshot_height: n(m.screenshotHeight),
  };
}

export async function setAutomationWindowMode(mode: "full" | "background"): Promise<void> {
  const f = webview()?.setAutomationWindowMode;
  if (f) await f(mode);
}

export function canOpenFolders(): boolean {
  return typeof webview()?.openFolderPath === "function";
}

export async function openFolder(path: string): Promise<boolean> {
  const f = webview()?.openFolderPath;
  return f ? (await f(path)) === true : false;
}

export function canSpeak(): boolean {
  return typeof webview()?.speakText === "function";
}

export async function listVoices(): Promise<Voice[]> {
  const f = webview()?.listInstalledVoices;
  if (!f) return [];
  const v = await f();
  return Array.isArray(v) ? v : [];
}

export type SpeechChoice = { engine: "system" | "kokoro"; voice: string };
const SPEECH_KEY = "velunorSpeech";

// The read-aloud voice is kept in this browser; the system voice unless the user chose Kokoro.
export function speechChoice(): SpeechChoice {
  try {
    const v = JSON.parse(localStorage.getItem(SPEECH_KEY) ?? "null");
    if (v && typeof v === "object") return { engine: v.engine === "kokoro" ? "kokoro" : "system", voice: typeof v.voice === "string" ? v.voice : "" };
  } catch {
    // nothing kept
  }
  return { engine: "system", voice: "" };
}

export function setSpeechChoice(c: SpeechChoice): void {
  try {
    localStorage.setItem(SPEECH_KEY, JSON.stringify(c));
  } catch {
    // private mode: the choice lasts for this page
  }
}

export async function speak(text: string): Promise<boolean> {
  const f = webview()?.speakText;
  if (!f) return false;
  const c = speechChoice();
  return (await f(text, c.voice, c.engine)) === true;
}

export async function stopSpeaking(): Promise<void> {
  const f = webview()?.stopSpeech;
  if (f) await f();
}

// A tray notice, only when the window is hidden: a visible window shows the answer itself.
export async function notifyIfHidden(title: string, text: string): Promise<boolean> {
  const f = webview()?.showTaskNotification;
  if (!f || document.visibilityState !== "hidden") return false;
  return (await f(title, text)) === true;
}

export function canOpenPreviews(): boolean {
  return typeof webview()?.openPreviewWindow === "function";
}

// The viewers installed here, for a file opened outside the window.
export async function previewApps(): Promise<PreviewApp[]> {
  const f = webview()?.listInstalledPreviewApps;
  if (!f) return [];
  const apps = await f();
  return Array.isArray(apps) ? apps.filter((a) => a && a.installed !== false) : [];
}

// A file of the working folder in a program of the desktop (the default one unless `app` is set).
export async function openInApp(path: string, app = ""): Promise<boolean> {
  const f = webview()?.openPreviewWindow;
  if (!f) return false;
  const title = path.split(/[\\/]/).pop() ?? path;
  return (await f({ title, sourceUrl: path, content: "", mimeType: "", extension: "", preferredApp: app })) === true;
}
