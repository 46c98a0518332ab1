import { useEffect, useState } from "react";
import { api, type Settings } from "../api";
import { canPickFolders, pickFolder } from "../bridge";
import { configSaved, loadConfig, useConfig } from "../config";
import { settingsSaved } from "../events";
import { services } from "../services";
import { useRecordEditor } from "../editor";
import { SettingsNav } from "./SettingsNav";
import { applyTheme, rememberThemePick, themeChoice, type ThemeChoice } from "../theme";

type Field =
  | { key: keyof Settings; label: string; kind: "bool"; help?: string }
  | { key: keyof Settings; label: string; kind: "text"; help?: string }
  | { key: keyof Settings; label: string; kind: "number"; help?: string }
  | { key: keyof Settings; label: string; kind: "folder"; picker: "working" | "models"; help?: string }
  | { key: keyof Settings; label: string; kind: "choice"; choices: [string, string][]; help?: string };

// The fields of the settings record that change something, grouped as a user looks for them; the
// switches nothing reads (Turbo, Agent, Tools, Survey, Home view) are kept as stored but not shown.
const GROUPS: { title: string; fields: Field[] }[] = [
  {
    title: "Models",
    fields: [
      { key: "SelectedModel", label: "Default model", kind: "text" },
      { key: "Models", label: "Models folder", kind: "folder", picker: "models", help: "Changing it restarts the model runner." },
      {
        key: "ContextLength", label: "Context length", kind: "number",
        help: "Tokens of context for the models on this computer (the model runner); a remote provider's model uses its own. " +
          "0 uses the runner's 4,096, which leaves room for the everyday file and terminal tools only; 32,768 offers most " +
          "tools, 65,536 all of the Workspace ones. Changing it restarts the model runner.",
      },
      { key: "Expose", label: "Expose the model runner to the network", kind: "bool", help: "Changing it restarts the model runner." },
      { key: "ThinkEnabled", label: "Thinking", kind: "bool" },
      { key: "ThinkLevel", label: "Thinking level", kind: "choice", choices: [["", "Default"], ["low", "Low"], ["medium", "Medium"], ["high", "High"]] },
    ],
  },
  {
    title: "Assistant",
    fields: [
      { key: "WebSearchEnabled", label: "Web search", kind: "bool" },
      {
        key: "Browser", label: "Let web sites use the model runner", kind: "bool",
        help: "Any web site you open can then send requests to the model runner; it takes effect when the program next starts.",
      },
      { key: "MCPEnabled", label: "MCP", kind: "bool" },
    ],
  },
  {
    title: "Workspace",
    fields: [
      { key: "WorkingDir", label: "Working folder", kind: "folder", picker: "working" },
      { key: "LocalWorkMode", label: "Local work", kind: "choice", choices: [["off", "Off"], ["workspace", "Workspace"]] },
      {
        key: "LocalAccessMode", label: "File access", kind: "choice", choices: [["restricted", "Restricted"], ["workspace", "Workspace"], ["full", "Full"]],
        help: "The model is offered file and terminal tools only when Local work is Workspace and File access is Workspace or Full, " +
          "and only a model that can call tools (its picker entry says \"tools\"). How many tools it gets depends on Context length.",
      },
    ],
  },
  {
    title: "MemPalace",
    fields: [
      { key: "MemPalaceEnabled", label: "MemPalace notes", kind: "bool" },
      { key: "MemPalacePalacePath", label: "Palace folder", kind: "text" },
      { key: "MemPalaceWing", label: "Wing", kind: "text" },
    ],
  },
  {
    title: "Application",
    fields: [
      { key: "AutoUpdateEnabled", label: "Automatic updates", kind: "bool" },
      { key: "SidebarOpen", label: "Sidebar open", kind: "bool" },
    ],
  },
];

export function SettingsScreen() {
  // The route takes the whole record: what is not sent is cleared.
  const { record: settings, change, save, error, setError, status, saving } = useRecordEditor(api.settings, async (s: Settings) => {
    const saved = await api.saveSettings(s);
    settingsSaved(saved);
    return saved;
  });
  const config = useConfig();
  const [theme, setTheme] = useState<ThemeChoice | null>(null);
  const shownTheme = theme ?? themeChoice(config?.themeMode);
  // A link to one setting ("/settings#setting-ContextLength") takes the reader to it.
  const loaded = settings !== null;
  useEffect(() => {
    if (!loaded || !location.hash.startsWith("#setting-")) return;
    const field = document.getElementById(decodeURIComponent(location.hash.slice(1)));
    field?.scrollIntoView({ block: "center" });
    field?.focus();
  }, [loaded]);

  // The theme is a word of the live configuration, stored as soon as it is picked.
  const pickTheme = async (choice: ThemeChoice) => {
    setTheme(choice);
    applyTheme(choice);
    setError("");
    try {
      const c = await loadConfig(true);
      configSaved(await services.saveConfig({ ...c, themeMode: rememberThemePick(choice) }));
    } catch (e) {
      setError((e as Error).message);
    }
  };

  if (!settings) return <section className="settings">{error ? <div className="notice error">{error}</div> : <div className="muted">Loading…</div>}</section>;

  const set = (key: keyof Settings, value: unknown) => change({ ...settings, [key]: value } as Settings);

  const input = (f: Field) => {
    const v = settings[f.key];
    const id = `setting-${f.key}`;
    switch (f.kind) {
      case "bool":
        return <input id={id} type="checkbox" checked={v === true} onChange={(e) => set(f.key, e.target.checked)} />;
      case "number":
        return (
          <input id={id} className="allow-context-menu" type="number" min={0} step={1024} value={String(v ?? 0)}
            onChange={(e) => set(f.key, Math.max(0, Math.floor(Number(e.target.value) || 0)))} />
        );
      case "choice":
        return (
          <select id={id} value={String(v ?? "")} onChange={(e) => set(f.key, e.target.value)}>
            {f.choices.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
          </select>
        );
      case "folder":
        return (
          <span className="folder-field">
            <input id={id} className="allow-context-menu" value={String(v ?? "")} onChange={(e) => set(f.key, e.target.value)} />
            {canPickFolders() && (
              <button onClick={async () => { const p = await pickFolder(f.picker); if (p) set(f.key, p); }}>Choose…</button>
            )}
          </span>
        );
      default:
        return <input id={id} className="allow-context-menu" value={String(v ?? "")} onChange={(e) => set(f.key, e.target.value)} />;
    }
  };

  return (
    <section className="settings" data-testid="settings">
      <SettingsNav current="/settings" />
      <h1>Settings</h1>
      <fieldset>
        <legend>Appearance</legend>
        <div className="setting choice">
          <label htmlFor="setting-theme">Theme</label>
          <select id="setting-theme" value={shownTheme} onChange={(e) => void pickTheme(e.target.value as ThemeChoice)} data-testid="theme">
            <option value="system">As the system</option>
            <option value="light">Light</option>
            <option value="dark">Dark</option>
          </select>
        </div>
      </fieldset>
      {GROUPS.map((g) => (
        <fieldset key={g.title}>
          <legend>{g.title}</legend>
          {g.fields.map((f) => (
            <div key={f.key} className={`setting ${f.kind}`}>
              <label htmlFor={`setting-${f.key}`}>{f.label}</label>
              {input(f)}
              {f.help && <div className="muted small" data-testid={`help-${f.key}`}>{f.help}</div>}
            </div>
          ))}
        </fieldset>
      ))}
      <div className="settings-bar">
        <button className="primary" onClick={() => void save()} disabled={saving} data-testid="save-settings">
          {saving ? "Saving…" : "Save"}
        </button>
        {status && <span className="ok-text" data-testid="settings-status">{status}</span>}
        {error && <span className="error-text">{error}</span>}
      </div>
    </section>
  );
}
