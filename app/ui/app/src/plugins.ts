// The plugin catalogue the UI server describes, and the rules the Plugins screen edits the live
// configuration by: a switch is the id's presence in "enabledPlugins"; a field is a key of the
// plugin's "pluginSettings" entry, or "extras/<key>" for an entry of its "extras" map.
import { json } from "./api";
import { MASKED_SECRET, type Config } from "./services";

export type PluginField = { key: string; label: string; placeholder: string; secret: boolean };
// `switch`, when given as "config/<key>", names a boolean of the configuration that switches the
// plugin on instead of its id in "enabledPlugins".
export type Plugin = { id: string; label: string; description: string; testable: boolean; fields: PluginField[]; switch?: string };
export type PluginGroup = { id: string; label: string; plugins: Plugin[] };
export type PluginTest = { ok: boolean; message: string };

// One plugin's stored settings as the configuration holds them; keys this page does not know stay.
export type PluginEntry = Record<string, unknown> & { extras?: Record<string, string> | null };

export const pluginRoutes = {
  catalogue: async () => (await json<{ groups: PluginGroup[] | null }>("GET", "/api/v1/plugins")).groups ?? [],
  test: (id: string, settings: PluginEntry) => json<PluginTest>("POST", "/api/v1/plugins/test", { id, settings }),
};

const EXTRAS = "extras/";
const CONFIG = "config/";
const norm = (s: string) => s.trim().toLowerCase();
// The store keeps plugin ids and extras keys trimmed and lower-cased, whatever spelling the
// catalogue or a hand-edited file uses: look them up that way.
const keyOf = (rec: Record<string, unknown>, key: string) => Object.keys(rec).find((k) => norm(k) === norm(key));

// The stored entry of a plugin, whatever the spelling of its id in the file.
export function pluginEntry(config: Config, id: string): PluginEntry | undefined {
  const stored = (config.pluginSettings ?? {}) as Record<string, PluginEntry | undefined>;
  const k = keyOf(stored, id);
  return k === undefined ? undefined : stored[k];
}

export function fieldValue(config: Config, id: string, key: string): string {
  let v: unknown;
  if (key.startsWith(CONFIG)) v = config[key.slice(CONFIG.length)];
  else if (key.startsWith(EXTRAS)) {
    const extras = pluginEntry(config, id)?.extras ?? {};
    const k = keyOf(extras, key.slice(EXTRAS.length));
    v = k === undefined ? "" : extras[k];
  } else v = pluginEntry(config, id)?.[key];
  return typeof v === "string" ? v : "";
}

// The configuration with one field of a plugin changed; everything else stays as it came.
export function withFieldValue(config: Config, id: string, key: string, value: string): Config {
  if (key.startsWith(CONFIG)) return { ...config, [key.slice(CONFIG.length)]: value };
  const settings = { ...((config.pluginSettings ?? {}) as Record<string, PluginEntry | undefined>) };
  const storedId = keyOf(settings, id) ?? id;
  const entry: PluginEntry = { ...(settings[storedId] ?? {}) };
  if (key.startsWith(EXTRAS)) {
    const extras = { ...(entry.extras ?? {}) };
    const name = key.slice(EXTRAS.length);
    const old = keyOf(extras, name);
    if (old !== undefined) delete extras[old];
    extras[old ?? name] = value;
    entry.extras = extras;
  } else {
    entry[key] = value;
  }
  settings[storedId] = entry;
  return { ...config, pluginSettings: settings as Config["pluginSettings"] };
}

// Typing into a field that shows the stored secret's mask starts a new secret instead of
// appending to the mask; deleting from the mask clears the secret. Anything else is kept as typed,
// so a mask left alone goes back as the mask and the server keeps the stored value.
export function editSecret(previous: string, typed: string): string {
  if (previous !== MASKED_SECRET || typed === MASKED_SECRET) return typed;
  if (typed.length < MASKED_SECRET.length && MASKED_SECRET.startsWith(typed)) return "";
  if (typed.startsWith(MASKED_SECRET)) return typed.slice(MASKED_SECRET.length);
  if (typed.endsWith(MASKED_SECRET)) return typed.slice(0, typed.length - MASKED_SECRET.length);
  return typed;
}

export function isOn(config: Config, p: Pick<Plugin, "id" | "switch">): boolean {
  if (p.switch?.startsWith(CONFIG)) return config[p.switch.slice(CONFIG.length)] === true;
  return (config.enabledPlugins ?? []).some((e) => norm(e) === norm(p.id));
}

// Switching on appends the id once; switching off removes every spelling of it. The other ids
// keep their order.
export function withOn(config: Config, p: Pick<Plugin, "id" | "switch">, on: boolean): Config {
  if (p.switch?.startsWith(CONFIG)) return { ...config, [p.switch.slice(CONFIG.length)]: on };
  const rest = (config.enabledPlugins ?? []).filter((e) => norm(e) !== norm(p.id));
  return { ...config, enabledPlugins: on ? [...rest, p.id] : rest };
}

// The settings a Test checks: the plugin's entry as edited, and the configuration keys its
// "config/" fields name under their own names; secrets still masked where unchanged.
export function testSettings(config: Config, p: Pick<Plugin, "id" | "fields">): PluginEntry {
  const out: PluginEntry = { ...(pluginEntry(config, p.id) ?? {}) };
  for (const f of p.fields) {
    if (!f.key.startsWith(CONFIG)) continue;
    const name = f.key.slice(CONFIG.length);
    if (config[name] !== undefined) out[name] = config[name];
  }
  return out;
}

export function hasValues(config: Config, p: Plugin): boolean {
  return p.fields.some((f) => !f.key.startsWith(CONFIG) && fieldValue(config, p.id, f.key).trim() !== "");
}

// The mail plugins the bug report and the mail tools can send through.
export const MAIL_PLUGINS = ["outlook", "gmail", "yahoo-mail", "smtp-mail"];

// Whether the text of a failed mail send says that no mail plugin is set up yet.
export function isMailSetupError(message: string): boolean {
  return /is not fully configured for sending email yet$/.test(message) ||
    /^no configured .* plugin is ready for sending email$/.test(message);
}
