// The live configuration shared by the screens that read it: loaded once, and again whenever a
// screen saves it.
import { useEffect, useState } from "react";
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

// The configuration as a settings screen edits it: read fresh once, changed in memory (which
// clears the last "Saved"), and posted back whole, as it was read with the changes, by `save`.
export function useConfigEditor() {
  const [config, setConfig] = useState<Config | null>(null);
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    loadConfig(true).then(setConfig, (e: Error) => setError(e.message));
  }, []);
  const change = (next: Config) => {
    setConfig(next);
    setStatus("");
  };
  const save = async () => {
    if (!config) return;
    setSaving(true);
    setError("");
    try {
      const stored = await services.saveConfig(config);
      setConfig(stored);
      configSaved(stored);
      setStatus("Saved");
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setSaving(false);
    }
  };
  return { config, change, save, error, setError, status, saving };
}

// The display name of a plugin: the custom name its settings give, else its id.
export function pluginName(c: Config, id: string): string {
  const name = c.pluginSettings?.[id]?.extras?.customname;
  return typeof name === "string" && name.trim() ? name.trim() : id;
}
