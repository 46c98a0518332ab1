// Page-wide signals between screens that share no state.
export const CHATS_CHANGED = "velunor:chats-changed";

export function chatsChanged(): void {
  window.dispatchEvent(new Event(CHATS_CHANGED));
}

// A saved settings record, for the screens that start from it (the composer's default model).
export const SETTINGS_SAVED = "velunor:settings-saved";

export function settingsSaved(settings: unknown): void {
  window.dispatchEvent(new CustomEvent(SETTINGS_SAVED, { detail: settings }));
}

export function onEvent(name: string, f: (e: Event) => void): () => void {
  window.addEventListener(name, f);
  return () => window.removeEventListener(name, f);
}

export function relativeTime(iso: string, now = Date.now()): string {
  const t = Date.parse(iso);
  if (Number.isNaN(t) || t <= 0 || iso.startsWith("0001-")) return "";
  const s = Math.round((now - t) / 1000);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return new Date(t).toLocaleDateString();
}
