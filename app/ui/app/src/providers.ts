// The remote providers as the settings and the model picker know them, and the picker's groups of
// their models: each switched-on provider's catalogue cut to the models the user ticked.
import type { Model } from "./api";
import type { Config } from "./services";

export type Provider = {
  id: string;
  label: string;
  prefix: string; // the configuration keys' stem: openAi → openAiEnabled, openAiApiKey, …
  key?: string; // the secret's key, when the provider has one
  fields?: { key: string; label: string }[];
};

export const PROVIDERS: Provider[] = [
  { id: "openrouter", label: "OpenRouter", prefix: "openRouter", key: "openRouterApiKey" },
  { id: "openai", label: "OpenAI", prefix: "openAi", key: "openAiApiKey" },
  { id: "googleai", label: "Google AI", prefix: "googleAi", key: "googleAiApiKey" },
  { id: "claude", label: "Anthropic Claude", prefix: "claude", key: "claudeApiKey" },
  { id: "huggingface", label: "Hugging Face", prefix: "huggingFace", key: "huggingFaceApiKey" },
  { id: "xai", label: "xAI", prefix: "xAi", key: "xAiApiKey" },
  {
    id: "airllm",
    label: "AirLLM server",
    prefix: "airLlm",
    fields: [{ key: "airLlmBaseUrl", label: "Server address" }, { key: "airLlmRepoPath", label: "Model folder" }],
  },
];

export const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function enabledProviders(c: Config): Provider[] {
  return PROVIDERS.filter((p) => c[`${p.prefix}Enabled`] === true);
}

const fold = (s: string) => s.trim().toLowerCase();

// As the chat route resolves them: the ticked models (the default among them) in their order, an
// entry for a ticked one the catalogue no longer lists; nothing ticked offers the whole catalogue.
export function offeredModels(p: Provider, c: Config, catalogue: Model[]): Model[] {
  const selected = strings(c[`${p.prefix}SelectedModels`]).map((s) => s.trim()).filter(Boolean);
  const tagged = (m: Model): Model => ({ ...m, provider: m.provider || p.id });
  if (selected.length === 0) return catalogue.map(tagged);
  const index = new Map(catalogue.map((m) => [fold(m.model), m]));
  const out = selected.map((id) => tagged(index.get(fold(id)) ?? { model: id, provider: p.id, cloud: true }));
  const def = typeof c[`${p.prefix}DefaultModel`] === "string" ? (c[`${p.prefix}DefaultModel`] as string).trim() : "";
  const listedDefault = def && index.get(fold(def));
  if (listedDefault && !out.some((m) => fold(m.model) === fold(def))) out.unshift(tagged(listedDefault));
  return out;
}

export function matchesSearch(m: Model, query: string): boolean {
  const q = fold(query);
  return !q || [m.model, m.displayName ?? "", m.description ?? ""].some((t) => t.toLowerCase().includes(q));
}

// A catalogue's failure in a line: a reply body that is JSON is shown by its message only.
export function failureLine(label: string, message: string): string {
  const text = message.trim();
  const at = text.search(/[[{]/);
  if (at < 0) return `${label}: ${text || "its models could not be listed."}`;
  let said = "";
  try {
    const j = JSON.parse(text.slice(at));
    const e = j?.error ?? j;
    said = typeof e === "string" ? e : typeof e?.message === "string" ? e.message : "";
  } catch {
    return `${label}: ${text}`; // a bracket in plain words
  }
  const before = text.slice(0, at).replace(/[:\s]+$/, "");
  const why = said.trim() || "its models could not be listed; check its key and address in Providers";
  return `${label}: ${before ? `${before}: ` : ""}${why.replace(/\.?$/, ".")}`;
}
