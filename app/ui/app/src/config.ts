// The live configuration shared by the screens that read it: loaded once, and again whenever a
// screen saves it.
import { useEffect, useState } from "react";
import { useRecordEditor } from "./editor";
import { onEvent } from "./events";
import { services, type Config } from "./services";

export const CONFIG_CHANGED = "velunor:config-changed";

let cached: Promise<Config> | null = null;

export function loadConfig(fresh = false): Promise<Config> {
  if (!cached || fresh) {
    const p = services.config();
    cached = p;
    p.catch(() => {
      if (cached === p) cached = null;
    });
  }
  return cached;
}

// A screen that saved the configuration hands the stored record on.
export function configSaved(c: Config): void {
  cached = Promise.resolve(c);
  window.dispatchEvent(new Event(CONFIG_CHANGED));
}

export function useConfig(): Config | null {
  const [config, setConfig] = useState<Config | null>(null);
  useEffect(() => {
    let live = true;
    const load = () => loadConfig().then((c) => live && setConfig(c), () => {});
    load();
    const off = onEvent(CONFIG_CHANGED, load);
    return () => {
      live = false;
      off();
    };
  }, []);
  return config;
}

// The configuration as a settings screen edits it, read fresh; a save hands the stored record on.
export function useConfigEditor() {
  const { record, ...rest } = useRecordEditor(
    () => loadConfig(true),
    async (c: Config) => {
      const stored = await services.saveConfig(c);
      configSaved(stored);
      return stored;
    },
  );
  return { config: record, ...rest };
}

// The display name of a plugin: the custom name its settings give, else its id.
export function pluginName(c: Config, id: string): string {
  const name = c.pluginSettings?.[id]?.extras?.customname;
  return typeof name === "string" && name.trim() ? name.trim() : id;
}
