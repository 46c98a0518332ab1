import { useEffect, useState } from "react";
import type { Model } from "../api";
import { canSpeak, listVoices, setSpeechChoice, speechChoice, type SpeechChoice, type Voice } from "../bridge";
import { useConfigEditor } from "../config";
import { SettingsNav } from "./SettingsNav";
import { PROVIDERS, strings, type Provider } from "../providers";
import { MASKED_SECRET, services, type Config, type GoogleMediaModels, type NamedModel, type OpenRouterAccount } from "../services";

const text = (v: unknown): string => (typeof v === "string" ? v : "");

// The remote providers: switches, keys (shown masked once saved), the models to offer and their
// default, OpenRouter's account and media models, Google's media models, and the read-aloud voice.
// Every save posts the whole configuration as it was read with these changes.
export function ProvidersScreen() {
  const { config, change, save, error, status, saving } = useConfigEditor();

  if (!config) return <section className="providers">{error ? <div className="notice error">{error}</div> : <div className="muted">Loading…</div>}</section>;

  const set = (key: string, value: unknown) => change({ ...config, [key]: value });

  return (
    <section className="providers" data-testid="providers">
      <SettingsNav current="/providers" />
      <h1>Model providers</h1>
      {PROVIDERS.map((p) => <ProviderCard key={p.id} p={p} config={config} set={set} />)}
      <Voices />
      <div className="settings-bar sticky">
        <button className="primary" onClick={() => void save()} disabled={saving} data-testid="save-providers">{saving ? "Saving…" : "Save"}</button>
        {status && <span className="ok-text" data-testid="providers-status">{status}</span>}
        {error && <span className="error-text" data-testid="providers-error">{error}</span>}
      </div>
    </section>
  );
}

function ProviderCard({ p, config, set }: { p: Provider; config: Config; set: (k: string, v: unknown) => void }) {
  const [models, setModels] = useState<Model[] | null>(null);
  const [loadError, setLoadError] = useState("");
  const enabledKey = `${p.prefix}Enabled`;
  const selectedKey = `${p.prefix}SelectedModels`;
  const defaultKey = `${p.prefix}DefaultModel`;
  const enabled = config[enabledKey] === true;
  const selected = strings(config[selectedKey]);
  const secret = p.key ? text(config[p.key]) : "";

  // The catalogue comes from the provider with the key as stored: save a new key first.
  const loadModels = async () => {
    setLoadError("");
    try {
      setModels(await services.providerModels(p.id));
    } catch (e) {
      setLoadError((e as Error).message);
    }
  };
  const toggle = (id: string, on: boolean) => set(selectedKey, on ? [...selected, id] : selected.filter((s) => s !== id));
  const offered = Array.from(new Set([...selected, ...(models ?? []).map((m) => m.model)]));

  return (
    <fieldset className="provider" data-testid={`provider-${p.id}`}>
      <legend>{p.label}</legend>
      <label className="switch">
        <input type="checkbox" checked={enabled} onChange={(e) => set(enabledKey, e.target.checked)} data-testid={`${p.id}-enabled`} /> Use {p.label}
      </label>
      {p.key && (
        <label className="setting">
          API key
          <input type="password" className="allow-context-menu" autoComplete="off" value={secret} onChange={(e) => set(p.key!, e.target.value)}
            placeholder="Not set" data-testid={`${p.id}-key`} />
          {secret === MASKED_SECRET && <span className="muted small">Saved. Type a new key to replace it, or clear the field to remove it.</span>}
        </label>
      )}
      {(p.fields ?? []).map((f) => (
        <label key={f.key} className="setting">
          {f.label}
          <input className="allow-context-menu" value={text(config[f.key])} onChange={(e) => set(f.key, e.target.value)} />
        </label>
      ))}
      <div className="row">
        <button onClick={() => void loadModels()} data-testid={`${p.id}-load-models`}>Load models</button>
        {loadError && <span className="error-text small" data-testid={`${p.id}-models-error`}>{loadError}</span>}
      </div>
      {offered.length > 0 && (
        <div className="model-choices" data-testid={`${p.id}-models`}>
          {offered.map((id) => (
            <label key={id} className="switch">
              <input type="checkbox" checked={selected.includes(id)} onChange={(e) => toggle(id, e.target.checked)} /> {id}
            </label>
          ))}
        </div>
      )}
      {selected.length > 0 && (
        <label className="setting">
          Default model
          <select value={text(config[defaultKey])} onChange={(e) => set(defaultKey, e.target.value)}>
            <option value="">—</option>
            {selected.map((id) => <option key={id} value={id}>{id}</option>)}
          </select>
        </label>
      )}
      {p.id === "openrouter" && <OpenRouterExtras config={config} set={set} />}
      {p.id === "googleai" && <GoogleMedia config={config} set={set} />}
    </fieldset>
  );
}

function ModelSelect(props: { label: string; value: string; models: NamedModel[]; onChange: (v: string) => void; testid?: string }) {
  const ids = props.models.map((m) => m.id);
  return (
    <label className="setting">
      {props.label}
      <select value={props.value} onChange={(e) => props.onChange(e.target.value)} data-testid={props.testid}>
        <option value="">—</option>
        {props.value && !ids.includes(props.value) && <option value={props.value}>{props.value}</option>}
        {props.models.map((m) => <option key={m.id} value={m.id}>{m.name}{m.recommended ? " (recommended)" : ""}</option>)}
      </select>
    </label>
  );
}

function OpenRouterExtras({ config, set }: { config: Config; set: (k: string, v: unknown) => void }) {
  const [account, setAccount] = useState<OpenRouterAccount | null>(null);
  const [videos, setVideos] = useState<NamedModel[]>([]);
  const [error, setError] = useState("");
  useEffect(() => {
    services.openRouterAccount().then(setAccount, (e: Error) => setError(e.message));
  }, []);
  const money = (v?: number) => (typeof v === "number" ? v.toFixed(2) : "—");
  return (
    <div className="provider-extras">
      <h3>Account</h3>
      {error && <div className="error-text small">{error}</div>}
      {account && (
        <div data-testid="openrouter-account">
          <div>{account.apiKeySaved ? "Key saved" : "No key saved"}{account.configured ? " · in use" : ""}</div>
          {(account.totalCredits || account.totalUsage || account.remaining) && (
            <div className="muted small">Credits {money(account.totalCredits)} · used {money(account.totalUsage)} · left {money(account.remaining)}</div>
          )}
          {account.error && <div className="error-text small">{account.error}</div>}
          {account.dashboardUrl && <a href={account.dashboardUrl} target="_blank" rel="noreferrer">Manage keys</a>}
        </div>
      )}
      <label className="setting">
        Image model
        <input className="allow-context-menu" value={text(config.openRouterImageModel)} onChange={(e) => set("openRouterImageModel", e.target.value)} />
      </label>
      <div className="row">
        <ModelSelect label="Video model" value={text(config.openRouterVideoModel)} models={videos} onChange={(v) => set("openRouterVideoModel", v)} />
        <button onClick={() => services.openRouterVideoModels().then(setVideos, (e: Error) => setError(e.message))}>Load video models</button>
      </div>
    </div>
  );
}

function GoogleMedia({ config, set }: { config: Config; set: (k: string, v: unknown) => void }) {
  const [media, setMedia] = useState<GoogleMediaModels | null>(null);
  useEffect(() => {
    services.googleMediaModels().then(setMedia, () => {});
  }, []);
  return (
    <div className="provider-extras" data-testid="google-media">
      <h3>Media models</h3>
      <ModelSelect label="Images" value={text(config.googleAiImageModel)} models={media?.imageModels ?? []} onChange={(v) => set("googleAiImageModel", v)}
        testid="google-image-model" />
      <ModelSelect label="Video" value={text(config.googleAiVideoModel)} models={media?.videoModels ?? []} onChange={(v) => set("googleAiVideoModel", v)} />
      <ModelSelect label="Music" value={text(config.googleAiMusicModel)} models={media?.musicModels ?? []} onChange={(v) => set("googleAiMusicModel", v)} />
    </div>
  );
}

// The read-aloud voice lives in this browser (Kokoro downloads its model on first use).
function Voices() {
  const [choice, setChoice] = useState<SpeechChoice>(speechChoice);
  const [voices, setVoices] = useState<Voice[]>([]);
  useEffect(() => {
    void listVoices().then(setVoices);
  }, []);
  if (!canSpeak()) return null;
  const change = (c: SpeechChoice) => {
    setChoice(c);
    setSpeechChoice(c);
  };
  return (
    <fieldset className="provider">
      <legend>Read aloud</legend>
      <label className="setting">
        Engine
        <select value={choice.engine} onChange={(e) => change({ engine: e.target.value as SpeechChoice["engine"], voice: "" })}>
          <option value="system">System voice</option>
          <option value="kokoro">Kokoro (neural, downloads on first use)</option>
        </select>
      </label>
      <label className="setting">
        Voice
        {choice.engine === "system" ? (
          <select value={choice.voice} onChange={(e) => change({ ...choice, voice: e.target.value })}>
            <option value="">Default</option>
            {voices.map((v) => <option key={v.name} value={v.name}>{v.name} ({v.lang})</option>)}
          </select>
        ) : (
          <input className="allow-context-menu" value={choice.voice} placeholder="bf_emma" onChange={(e) => change({ ...choice, voice: e.target.value })} />
        )}
      </label>
    </fieldset>
  );
}
