import { useConfigEditor } from "../config";
import { editSecret } from "../plugins";
import { MASKED_SECRET, type Config } from "../services";
import { SettingsNav } from "./SettingsNav";

// A key of the live configuration; "businessProfile.name" names a field of a record in it.
type Field = {
  key: string;
  label: string;
  help?: string; // one sentence; fields under a switch that explains them go without
  kind: "bool" | "text" | "textarea" | "number" | "secret" | "choice" | "list"; // list: one entry a line
  choices?: [string, string][];
  placeholder?: string;
};

const MOBILE_MODELS: [string, string][] = [
  ["gemma-4-e2b", "Gemma 4 E2B"], ["gemma-4-e4b", "Gemma 4 E4B"], ["gemma-4-12b", "Gemma 4 12B"],
  ["phi-4-mini", "Phi-4 mini"], ["qwen2.5-0.5b", "Qwen 2.5 0.5B"], ["qwen2.5-1.5b", "Qwen 2.5 1.5B"],
];
const PROVIDERS: [string, string][] = [
  ["tarnik", "The model runner on this computer"], ["openrouter", "OpenRouter"], ["openai", "OpenAI"], ["googleai", "Google AI"],
  ["claude", "Anthropic Claude"], ["huggingface", "Hugging Face"], ["xai", "xAI"], ["airllm", "AirLLM server"],
];

// The configuration's switches that no other screen shows, grouped as a user looks for them.
export const FEATURE_GROUPS: { title: string; fields: Field[] }[] = [
  {
    title: "Models",
    fields: [
      { key: "preferredAiProvider", label: "Model list from", kind: "choice", choices: PROVIDERS,
        help: "Whose models the model picker lists; a provider counts only while it is switched on under Providers, otherwise the model runner on this computer is used." },
      { key: "tarnikApiKey", label: "Runner cloud key", kind: "secret",
        help: "With a key, the model runner's cloud models are offered in the model picker too." },
    ],
  },
  {
    title: "Chat",
    fields: [
      { key: "promptEnhancerEnabled", label: "Improve button", kind: "bool",
        help: "Shows Improve beside the message field, which has the chosen model rewrite your draft into a clearer prompt." },
      { key: "desktopNotificationsEnabled", label: "Notice when an answer is ready", kind: "bool",
        help: "While the window is hidden, a desktop notice says when an answer has finished." },
    ],
  },
  {
    title: "Helper agents",
    fields: [
      { key: "deepResearchAgentEnabled", label: "Deep research", kind: "bool",
        help: "Picks the best sources for a topic, cross-checks facts and gathers evidence with the browser and research tools before answering." },
      { key: "designAgentEnabled", label: "Design", kind: "bool",
        help: "For posters, covers, thumbnails and layouts, reaches for templates, font pairings, palettes and the asset library instead of plain layouts." },
      { key: "downloadAgentEnabled", label: "Downloads", kind: "bool",
        help: "Finds safe sources for the images, videos and files a project needs and downloads them." },
      { key: "errorRepairAgentEnabled", label: "Error repair", kind: "bool",
        help: "When a command, build, download or conversion fails, finds the cause, repairs it, retries and checks the result before handing back." },
      { key: "appDevAgentEnabled", label: "App and web development", kind: "bool",
        help: "For sites, apps and APIs, uses the starters, browser checks, previews, tests and packaging instead of leaving the stack vague." },
      { key: "sandboxAgentEnabled", label: "Sandbox", kind: "bool",
        help: "Runs generated code, smoke tests and package installs in the sandbox first, with as little network as possible." },
      { key: "gamingAgentEnabled", label: "Games", kind: "bool",
        help: "For games and prototypes, builds something playable with controls, a game loop, assets and test notes." },
      { key: "threeDEditorAgentEnabled", label: "3D", kind: "bool",
        help: "Turns images into 3D scenes and opens real PLY, SPLAT and SOG scans in the 3D studio." },
    ],
  },
  {
    title: "Modes",
    fields: [
      { key: "vardoModeEnabled", label: "Goal Mode", kind: "bool",
        help: "Plans each request as a goal with a task map, keeps more of the chat in view and, with the Offline Brain on, remembers what finished tasks taught." },
      { key: "teacherModeEnabled", label: "Teacher Mode", kind: "bool",
        help: "The assistant teaches as it works: step by step, explaining its decisions, for the subject below." },
      { key: "teacherSubject", label: "Subject", kind: "text", placeholder: "General studies", help: "What Teacher Mode teaches." },
      { key: "teacherKnowledgeNotes", label: "Syllabus and rules", kind: "textarea",
        help: "The syllabus, the learner's needs and your rules, given to the model in Teacher Mode." },
      { key: "businessProfileEnabled", label: "Business profile", kind: "bool",
        help: "The assistant fills in your business details below for forms, e-mails, invoices, sites and other branded work without asking." },
      { key: "businessProfile.name", label: "Business name", kind: "text" },
      { key: "businessProfile.address", label: "Address", kind: "text" },
      { key: "businessProfile.phones", label: "Phone numbers", kind: "text" },
      { key: "businessProfile.website", label: "Web site", kind: "text" },
      { key: "businessProfile.socials", label: "Social media", kind: "text" },
    ],
  },
  {
    title: "Learning and Offline Brain",
    fields: [
      { key: "learningModeEnabled", label: "Learning mode", kind: "bool",
        help: "Every chat gets your learning profile below as preferences and notes to follow." },
      { key: "learningProfile", label: "Learning profile", kind: "textarea",
        help: "What you taught the assistant; documents imported on the Offline Brain screen are added to it." },
      { key: "offlineBrainEnabled", label: "Offline Brain memory", kind: "bool",
        help: "Chats reuse the memory of earlier tasks with your learning profile, and Goal Mode adds what new tasks teach." },
      { key: "offlineBrainModelEnabled", label: "Compiled Offline Brain", kind: "bool",
        help: "Once compiled on the Offline Brain screen, its bundle guides chats and \"Velunor Offline Brain\" appears in the model picker." },
    ],
  },
  {
    title: "Sample data",
    fields: [
      { key: "sampleDataImagesEnabled", label: "Images and icons", kind: "bool",
        help: "While the Sample Data plugin is on, the assistant may use the bundled images and icons." },
      { key: "sampleDataTemplatesEnabled", label: "PSD and design templates", kind: "bool",
        help: "While the Sample Data plugin is on, the assistant may use the bundled PSD starters and design templates." },
      { key: "sampleDataMusicEnabled", label: "Music tracks", kind: "bool",
        help: "While the Sample Data plugin is on, the assistant may use the bundled music tracks." },
    ],
  },
  {
    title: "Voice",
    fields: [
      { key: "voiceEnabled", label: "Spoken replies", kind: "bool",
        help: "Kept with your configuration for the companion apps; this window's read-aloud engine and voice are chosen under Providers." },
      { key: "voiceName", label: "Voice", kind: "text", placeholder: "kokoro:bf_emma", help: "The voice as engine:name." },
      { key: "voiceLocale", label: "Language", kind: "text", placeholder: "en-GB", help: "The language of the spoken replies." },
    ],
  },
  {
    title: "Phone bridge",
    fields: [
      { key: "velunorConnectLocalLlmEnabled", label: "Phone's model", kind: "bool",
        help: "Once a phone is paired on the Phone screen and its model is ready, the model picker offers it as one more provider." },
      { key: "velunorConnectSelectedMobileModel", label: "Model on the phone", kind: "choice", choices: MOBILE_MODELS,
        help: "The on-device model the phone runs for chats." },
      { key: "velunorConnectBridgePort", label: "Bridge port", kind: "number", help: "The port of this computer's address that a phone is given when it pairs." },
    ],
  },
  {
    title: "Local services",
    fields: [
      { key: "allowedLocalServices", label: "Allowed local services", kind: "list", placeholder: "http://192.168.1.20:8080",
        help: "Services of your own on this computer or your local network that the assistant's tools may reach, one origin a line; every other local address stays refused." },
    ],
  },
  {
    title: "Web bridge and sharing",
    fields: [
      { key: "desktopWebBridgeEnabled", label: "Web bridge", kind: "bool",
        help: "Lets the Velunor web site in your browser talk to this program over 127.0.0.1; switching it off takes effect at once." },
      { key: "desktopWebBridgePort", label: "Web bridge port", kind: "number", help: "A changed port takes effect when the program next starts." },
      { key: "worldwideShareEnabled", label: "Worldwide sharing", kind: "bool",
        help: "The assistant may give a hosted web preview a public internet link through a tunnel service." },
    ],
  },
];

export function configValue(c: Config, key: string): unknown {
  const [head, sub] = key.split(".", 2);
  if (sub === undefined) return c[head];
  const rec = c[head];
  return rec && typeof rec === "object" ? (rec as Record<string, unknown>)[sub] : undefined;
}

export function withConfigValue(c: Config, key: string, value: unknown): Config {
  const [head, sub] = key.split(".", 2);
  if (sub === undefined) return { ...c, [head]: value };
  const rec = c[head] && typeof c[head] === "object" ? (c[head] as Record<string, unknown>) : {};
  return { ...c, [head]: { ...rec, [sub]: value } };
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

// The assistant's helpers, modes, learning, sample data, voice and bridges: switches of the live
// configuration, each saved with the whole record as it was read.
export function FeaturesScreen() {
  const { config, change, save, error, status, saving } = useConfigEditor();

  if (!config) {
    return (
      <section className="settings features" data-testid="features">
        <SettingsNav current="/features" />
        {error ? <div className="notice error">{error}</div> : <div className="muted">Loading…</div>}
      </section>
    );
  }

  const set = (key: string, value: unknown) => change(withConfigValue(config, key, value));

  const input = (f: Field, id: string) => {
    const v = configValue(config, f.key);
    const described = f.help ? `${id}-help` : undefined;
    switch (f.kind) {
      case "bool":
        return <input id={id} aria-describedby={described} type="checkbox" checked={v === true} onChange={(e) => set(f.key, e.target.checked)} />;
      case "number":
        return (
          <input id={id} aria-describedby={described} className="allow-context-menu" type="number" min={1} max={65535} value={typeof v === "number" && v > 0 ? String(v) : ""}
            onChange={(e) => set(f.key, Math.max(0, Math.floor(Number(e.target.value) || 0)))} />
        );
      case "choice": {
        const value = text(v);
        const choices = f.choices ?? [];
        return (
          <select id={id} aria-describedby={described} value={value} onChange={(e) => set(f.key, e.target.value)}>
            {value && !choices.some(([c]) => c === value) && <option value={value}>{value}</option>}
            {choices.map(([c, label]) => <option key={c} value={c}>{label}</option>)}
          </select>
        );
      }
      case "list": {
        // Blank lines stay while typing; the server drops them when it saves.
        const lines = Array.isArray(v) ? v.filter((e): e is string => typeof e === "string") : [];
        return <textarea id={id} aria-describedby={described} className="allow-context-menu" rows={3} spellCheck={false} value={lines.join("\n")}
          placeholder={f.placeholder} onChange={(e) => set(f.key, e.target.value.split("\n"))} />;
      }
      case "textarea":
        return <textarea id={id} aria-describedby={described} className="allow-context-menu" rows={4} value={text(v)} placeholder={f.placeholder} onChange={(e) => set(f.key, e.target.value)} />;
      case "secret":
        return (
          <input id={id} aria-describedby={described} className="allow-context-menu" type="password" autoComplete="new-password" value={text(v)} placeholder="Not set"
            onFocus={(e) => { if (e.target.value === MASKED_SECRET) e.target.select(); }}
            onChange={(e) => set(f.key, editSecret(text(v), e.target.value))} />
        );
      default:
        return <input id={id} aria-describedby={described} className="allow-context-menu" value={text(v)} placeholder={f.placeholder} onChange={(e) => set(f.key, e.target.value)} />;
    }
  };

  return (
    <section className="settings features" data-testid="features">
      <SettingsNav current="/features" />
      <h1>Features</h1>
      {FEATURE_GROUPS.map((g) => (
        <fieldset key={g.title}>
          <legend>{g.title}</legend>
          {g.fields.map((f) => {
            const id = `feature-${f.key.replace(".", "-")}`;
            return (
              <div key={f.key} className={`setting ${f.kind === "secret" ? "text" : f.kind === "list" ? "textarea" : f.kind}`}>
                <label htmlFor={id}>{f.label}</label>
                {input(f, id)}
                {f.help && <div className="muted small" id={`${id}-help`}>{f.help}</div>}
              </div>
            );
          })}
        </fieldset>
      ))}
      <div className="settings-bar">
        <button className="primary" onClick={() => void save()} disabled={saving} data-testid="save-features">{saving ? "Saving…" : "Save"}</button>
        {status && <span className="ok-text" data-testid="features-status">{status}</span>}
        {error && <span className="error-text" data-testid="features-error">{error}</span>}
      </div>
    </section>
  );
}
