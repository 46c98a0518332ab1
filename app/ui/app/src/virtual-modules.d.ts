// Written at build time by tools/highlight-languages.ts.
declare module "virtual:highlight-languages" {
  import type { LanguageFn } from "highlight.js";
  // Every name and alias, in lower case, to the grammar's name.
  export const aliases: Record<string, string>;
  // The languages a grammar embeds, by grammar name.
  export const embeds: Record<string, string[]>;
  export const loaders: Record<string, () => Promise<{ default: LanguageFn }>>;
}
