// The highlighter's languages as chunks of their own, loaded when a code block first names one.
// A language is known before it is loaded by its name and aliases, read here at build time from
// the grammars themselves; the languages a grammar embeds (a page's scripts and styles) come with it.
import { createRequire } from "node:module";
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import type { Plugin } from "vite";

const ID = "virtual:highlight-languages";
const RESOLVED = "\0" + ID;

type Mode = { subLanguage?: string | string[]; contains?: unknown[]; variants?: unknown[]; starts?: unknown };

function embedded(mode: unknown, into: Set<string>, seen: Set<unknown>): void {
  if (!mode || typeof mode !== "object" || seen.has(mode)) return;
  seen.add(mode);
  const m = mode as Mode;
  for (const s of ([] as string[]).concat(m.subLanguage ?? [])) into.add(s);
  for (const c of m.contains ?? []) embedded(c, into, seen);
  for (const v of m.variants ?? []) embedded(v, into, seen);
  embedded(m.starts, into, seen);
}

export function languageTable(): { aliases: Record<string, string>; embeds: Record<string, string[]> } {
  const require = createRequire(import.meta.url);
  const hljs = require("highlight.js/lib/core").newInstance();
  const dir = join(dirname(require.resolve("highlight.js/package.json")), "lib", "languages");
  const names = readdirSync(dir)
    .filter((f) => f.endsWith(".js") && !f.endsWith(".js.js"))
    .map((f) => f.slice(0, -3))
    .sort();
  for (const name of names) hljs.registerLanguage(name, require(join(dir, name)));
  const aliases: Record<string, string> = {};
  const embeds: Record<string, string[]> = {};
  for (const name of names) {
    const lang = hljs.getLanguage(name);
    for (const a of [name, ...(lang.aliases ?? [])]) aliases[String(a).toLowerCase()] ??= name;
    const inner = new Set<string>();
    embedded(lang, inner, new Set());
    inner.delete(name);
    const known = [...inner].filter((s) => names.includes(s));
    if (known.length > 0) embeds[name] = known;
  }
  return { aliases, embeds };
}

export function highlightLanguages(): Plugin {
  return {
    name: "velunor-highlight-languages",
    resolveId: (id) => (id === ID ? RESOLVED : null),
    load(id) {
      if (id !== RESOLVED) return null;
      const { aliases, embeds } = languageTable();
      const loaders = [...new Set(Object.values(aliases))]
        .map((n) => `  ${JSON.stringify(n)}: () => import(${JSON.stringify(`highlight.js/lib/languages/${n}`)}),`)
        .join("\n");
      return (
        `export const aliases = ${JSON.stringify(aliases)};\n` +
        `export const embeds = ${JSON.stringify(embeds)};\n` +
        `export const loaders = {\n${loaders}\n};\n`
      );
    },
  };
}
