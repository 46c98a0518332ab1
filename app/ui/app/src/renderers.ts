// The heavy renderers of model output, loaded the first time an answer needs one: the formula
// typesetter, the highlighter and each of its languages (with the languages it embeds), and the
// diagram renderer. Until a renderer is in, the text shows as it would without it; a renderer that
// fails to load stays out for the session rather than being asked for again on every render.
import type { HLJSApi } from "highlight.js";
import { aliases, embeds, loaders } from "virtual:highlight-languages";

type Katex = (typeof import("katex"))["default"];
type Mermaid = (typeof import("mermaid"))["default"];

let katex: Katex | null = null;
let katexLoad: Promise<void> | null = null;
let katexSettled = false;

// The typesetter when it is in; else the promise of its load, or null once that failed.
export function typesetter(): Katex | Promise<void> | null {
  if (katex) return katex;
  if (katexSettled) return null;
  katexLoad ??= Promise.all([import("katex"), import("katex/dist/katex.min.css")]).then(
    ([m]) => void (katex = m.default),
    () => undefined,
  ).finally(() => void (katexSettled = true));
  return katexLoad;
}

// The grammar a code block's language word names, whether or not it is loaded yet.
export function languageOf(word: string): string | null {
  const name = Object.hasOwn(aliases, word.toLowerCase()) ? aliases[word.toLowerCase()] : undefined;
  return name && Object.hasOwn(loaders, name) ? name : null;
}

let hljs: HLJSApi | null = null;
let hljsLoad: Promise<HLJSApi> | null = null;
const languageLoads = new Map<string, Promise<void>>();
const languagesSettled = new Set<string>();

function loadOne(name: string): Promise<void> {
  let p = languageLoads.get(name);
  if (!p) {
    hljsLoad ??= import("highlight.js/lib/core").then((m) => (hljs = m.default));
    p = Promise.all([hljsLoad, loaders[name]()]).then(
      ([core, m]) => void core.registerLanguage(name, m.default),
      () => undefined,
    ).finally(() => void languagesSettled.add(name));
    languageLoads.set(name, p);
  }
  return p;
}

function withEmbedded(name: string): string[] {
  const all = new Set<string>();
  const walk = (n: string) => {
    if (all.has(n) || !Object.hasOwn(loaders, n)) return;
    all.add(n);
    for (const inner of embeds[n] ?? []) walk(inner);
  };
  walk(name);
  return Array.from(all);
}

// The highlighter once the language and the languages it embeds are in (or failed); else the
// promise of their load; null when the language itself failed to load.
export function highlighter(name: string): HLJSApi | Promise<void> | null {
  const all = withEmbedded(name);
  if (all.every((n) => languagesSettled.has(n))) return hljs?.getLanguage(name) ? hljs : null;
  return Promise.all(all.map(loadOne)).then(() => undefined);
}

let mermaidLoad: Promise<Mermaid> | null = null;

export function loadDiagrams(): Promise<Mermaid> {
  mermaidLoad ??= import("mermaid").then((m) => {
    // Sandboxed: the renderer draws inside a frame of its own (see renderDiagrams), never in the page.
    m.default.initialize({ startOnLoad: false, securityLevel: "sandbox", htmlLabels: false, flowchart: { htmlLabels: false } });
    return m.default;
  });
  return mermaidLoad;
}
