// Models that can be downloaded from the picker: the launcher's recommended models and the
// stand-in runner's own, each offered only while it is not local.
import type { Model } from "./api";

export type Offer = { model: string; description: string };

// As cmd/launch lists them (recommendedModels), in its order.
export const RECOMMENDED: Offer[] = [
  { model: "kimi-k2.5:cloud", description: "Multimodal reasoning with subagents" },
  { model: "qwen3.5:cloud", description: "Reasoning, coding, and agentic tool use with vision" },
  { model: "glm-5:cloud", description: "Reasoning and code generation" },
  { model: "minimax-m2.7:cloud", description: "Fast, efficient coding and real-world productivity" },
  { model: "glm-4.7-flash", description: "Reasoning and code generation locally" },
  { model: "qwen3.5", description: "Reasoning, coding, and visual understanding locally" },
  { model: "velunor-vl:4b", description: "Compact vision-language model for everyday screen and document work" },
  { model: "velunor-vl:12b", description: "Larger vision-language model for detailed images and layouts" },
  { model: "velunor-vision-reason", description: "Step-by-step reasoning over screenshots, charts and photos" },
  { model: "velunor-reason", description: "Careful reasoning for planning, coding and math" },
];

// The stand-in runner's built-in models (README, "The stand-in runner").
export const STAND_IN: Offer[] = [
  { model: "velunor/echo", description: "Stand-in: answers with your message" },
  { model: "velunor/think", description: "Stand-in: thinks a few lines, then echoes" },
  { model: "velunor/tools", description: "Stand-in: calls the tools your message names" },
  { model: "velunor/vision", description: "Stand-in: describes the images it gets" },
  { model: "velunor/echo:cloud", description: "Stand-in: a remote model, for a signed-in user" },
];

// "name" and "name:latest" are one model.
export function sameModel(a: string, b: string): boolean {
  const norm = (s: string) => s.trim().toLowerCase().replace(/:latest$/, "");
  return norm(a) === norm(b);
}

// The offers that match the search and are not among the local models; a search that matches
// nothing, local or offered, is offered as a name to download.
export function downloadOffers(local: Model[], query: string): Offer[] {
  const q = query.trim().toLowerCase();
  const isLocal = (name: string) => local.some((m) => sameModel(m.model, name));
  const seen = new Set<string>();
  const out: Offer[] = [];
  for (const o of [...RECOMMENDED, ...STAND_IN]) {
    if (seen.has(o.model) || isLocal(o.model)) continue;
    if (q && !o.model.toLowerCase().includes(q) && !o.description.toLowerCase().includes(q)) continue;
    seen.add(o.model);
    out.push(o);
  }
  // What downloads to this computer first; hosted models, which download nothing, after them.
  out.sort((a, b) => Number(isHosted(a.model)) - Number(isHosted(b.model)));
  const typed = query.trim();
  const matchesLocal = local.some((m) => m.model.toLowerCase().includes(q));
  if (typed && out.length === 0 && !matchesLocal && validModelName(typed))
    out.push({ model: typed, description: "Download this model by its name" });
  return out;
}

// A hosted model of the runner's: it runs on the service, nothing of it is downloaded.
export function isHosted(name: string): boolean {
  return /[:-]cloud$/i.test(name.trim());
}

// A runner model reference: [host/][namespace/]model[:tag], no spaces or path tricks.
export function validModelName(name: string): boolean {
  return /^[A-Za-z0-9][A-Za-z0-9._-]*(\/[A-Za-z0-9][A-Za-z0-9._-]*){0,2}(:[A-Za-z0-9][A-Za-z0-9._-]*)?$/.test(name) && !name.includes("..");
}
