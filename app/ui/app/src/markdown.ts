// Model output is untrusted: markdown becomes HTML, and that HTML passes the sanitiser before it
// reaches the page. No script, no event attribute, no javascript: or other foreign link survives,
// and nothing is fetched from another server until the user asks for it.
import DOMPurify from "dompurify";
import { Marked, type Tokens } from "marked";
import { highlighter, languageOf, loadDiagrams, typesetter } from "./renderers";

const escapeHTML = (s: string) =>
  s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");

// Formulas and drawn diagrams go in after sanitising: their layout needs inline styles, which
// model HTML may not carry. The parse leaves a numbered placeholder that only they can fill.
let formulas: { tex: string; display: boolean }[] = [];
let diagrams: string[] = [];
// What this render lacked of the renderers, loading now.
let loading: Promise<void>[] = [];

function math(tex: string, displayMode: boolean): string {
  formulas.push({ tex, display: displayMode });
  return `<span class="velunor-math" data-formula="${formulas.length - 1}"></span>`;
}

// A formula stays near the size of text: no box, rule or space larger than MAX_FORMULA_EM, and a
// macro expands a bounded number of times. What still reaches out is clipped to its message (CSS).
export const MAX_FORMULA_EM = 20;
const TYPESET_LIMITS = {
  throwOnError: false,
  trust: false,
  output: "htmlAndMathml",
  maxSize: MAX_FORMULA_EM,
  maxExpand: 500,
} as const;

// The layout's largest length, from its inline styles: a tall matrix is a few tens of em.
const MAX_LAYOUT_EM = 100;
function tooLarge(html: string): boolean {
  for (const m of html.matchAll(/style="([^"]*)"/g)) {
    for (const n of m[1].matchAll(/(-?[0-9]*\.?[0-9]+)em/g)) if (Math.abs(Number(n[1])) > MAX_LAYOUT_EM) return true;
  }
  return false;
}

function typeset(tex: string, displayMode: boolean): string {
  const katex = typesetter();
  // Until the typesetter is in, the formula holds its place, hidden (no source flashes by).
  if (katex instanceof Promise) return `<span class="math-pending">${escapeHTML(tex)}</span>`;
  try {
    if (katex) {
      const html = katex.renderToString(tex, { displayMode, ...TYPESET_LIMITS });
      // Raised and lowered boxes escape maxSize: a formula laid out that far is shown as source.
      if (!tooLarge(html)) return `<span class="math-clip">${html}</span>`;
    }
  } catch {
    // shown as source below
  }
  return `<code>${escapeHTML(tex)}</code>`;
}

const marked = new Marked({
  gfm: true,
  breaks: false,
  extensions: [
    {
      name: "blockMath",
      level: "block",
      start: (src: string) => src.indexOf("$$"),
      tokenizer(src: string) {
        const m = /^\$\$([\s\S]+?)\$\$(?:\n|$)/.exec(src);
        if (m) return { type: "blockMath", raw: m[0], text: m[1].trim() };
        return undefined;
      },
      renderer: (t) => `<div class="math-block">${math((t as Tokens.Generic).text, true)}</div>`,
    },
    {
      name: "inlineMath",
      level: "inline",
      start: (src: string) => src.indexOf("$"),
      tokenizer(src: string) {
        // $x$ with no blank just inside the dollars, so prices ("$5 and $6") stay text.
        const m = /^\$(?!\s)((?:\\\$|[^$\n])+?)(?<!\s)\$(?![0-9])/.exec(src);
        if (m) return { type: "inlineMath", raw: m[0], text: m[1] };
        return undefined;
      },
      renderer: (t) => math((t as Tokens.Generic).text, false),
    },
  ],
  renderer: {
    // A task list's box: no form control reaches the page, so its state is a mark of its own.
    checkbox({ checked }: Tokens.Checkbox) {
      return checked
        ? '<span class="task-box done" role="img" aria-label="done">☑</span> '
        : '<span class="task-box" role="img" aria-label="not done">☐</span> ';
    },
    code({ text, lang }: Tokens.Code) {
      const language = (lang || "").trim().split(/\s+/)[0].toLowerCase();
      if (language === "mermaid") {
        // Drawn after mounting (renderDiagrams); until then, and if it fails, the source shows.
        diagrams.push(text);
        return `<pre class="mermaid-source" data-diagram="${diagrams.length - 1}"><code>${escapeHTML(text)}</code></pre>`;
      }
      const grammar = language ? languageOf(language) : null;
      const hl = grammar ? highlighter(grammar) : null;
      if (hl instanceof Promise) loading.push(hl);
      let body: string;
      if (grammar && hl && !(hl instanceof Promise)) body = hl.highlight(text, { language: grammar, ignoreIllegals: true }).value;
      else body = escapeHTML(text);
      const label = language ? `<span class="code-lang">${escapeHTML(language)}</span>` : "";
      return `<div class="code-block">${label}<pre><code class="hljs">${body}</code></pre></div>`;
    },
  },
});

const SAFE_LINK = /^(https?:|mailto:)/i;
const DATA_IMAGE = /^data:image\/(png|jpe?g|gif|webp);/i;
// Attributes that make the browser fetch on its own, without a click.
const FETCHING = ["src", "srcset", "poster", "background", "href", "xlink:href"];
const REMOTE = "data-velunor-remote";
// The sanitiser's own URL rule, with blob: added; the hook below decides where each may stay.
const ALLOWED_URI = /^(?:(?:(?:f|ht)tps?|mailto|tel|callto|sms|cid|xmpp|matrix|blob):|[^a-z]|[a-z+.\-]+(?:[^a-z+.\-:]|$))/i;

export type ImageSource = { kind: "local" } | { kind: "remote"; url: string; host: string } | { kind: "refused" };

// Where an image in model output would be fetched from. Only this page's own server, data: and
// blob: URLs show at once: any other address could carry the chat off in its query.
export function imageSource(raw: string): ImageSource {
  const src = raw.trim();
  if (src === "") return { kind: "refused" };
  if (DATA_IMAGE.test(src)) return { kind: "local" };
  let url: URL;
  try {
    url = new URL(src, document.baseURI);
  } catch {
    return { kind: "refused" };
  }
  if (url.protocol === "blob:") return url.origin === window.location.origin ? { kind: "local" } : { kind: "refused" };
  if (url.protocol !== "http:" && url.protocol !== "https:") return { kind: "refused" };
  if (url.origin === window.location.origin) return { kind: "local" };
  return { kind: "remote", url: url.href, host: url.host };
}

let hooked = false;
function hookSanitiser(): void {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    el.removeAttribute(REMOTE);
    if (el.tagName === "A") {
      const href = el.getAttribute("href") ?? "";
      if (!SAFE_LINK.test(href.trim())) el.removeAttribute("href");
      el.setAttribute("target", "_blank");
      el.setAttribute("rel", "noopener noreferrer");
    }
    if (el.tagName === "IMG" && el.hasAttribute("src")) {
      const source = imageSource(el.getAttribute("src") ?? "");
      if (source.kind === "remote") el.setAttribute(REMOTE, source.url);
      if (source.kind !== "local") el.removeAttribute("src");
    }
    el.removeAttribute("srcset");
    // A link is followed only when clicked; anything else that names an address loads it.
    for (const name of FETCHING) {
      if (el.tagName === "A" && name === "href") continue;
      const value = el.getAttribute(name);
      if (value !== null && imageSource(value).kind !== "local") el.removeAttribute(name);
    }
  });
}

// In place of a remote image: a button naming its host, which opens the image on a click.
function remotePlaceholder(img: Element): HTMLElement {
  const url = img.getAttribute(REMOTE) ?? "";
  const button = document.createElement("button");
  button.type = "button";
  button.className = "remote-image";
  button.dataset.remoteImage = url;
  button.title = url;
  const alt = (img.getAttribute("alt") ?? "").trim();
  button.textContent = `Open image${alt ? ` "${alt}"` : ""} from ${new URL(url).host}`;
  return button;
}

export function sanitize(html: string): string {
  hookSanitiser();
  const fragment = DOMPurify.sanitize(html, {
    FORBID_TAGS: ["style", "form", "input", "button", "textarea", "select", "iframe", "object", "embed"],
    FORBID_ATTR: ["style"],
    ADD_ATTR: ["target"],
    ALLOWED_URI_REGEXP: ALLOWED_URI,
    RETURN_DOM_FRAGMENT: true,
  });
  if (!fragment) return "";
  for (const img of Array.from(fragment.querySelectorAll(`img[${REMOTE}]`))) img.replaceWith(remotePlaceholder(img));
  const holder = document.createElement("div");
  holder.appendChild(fragment);
  return holder.innerHTML;
}

export type Rendered = {
  html: string;
  // Settles when the renderers this text lacked are loaded (or failed); rendering it again then
  // gives the finished form. Null when nothing was missing.
  ready: Promise<void> | null;
};

// Diagrams already drawn (or refused), by their source, so that rendering a text again shows them
// at once instead of their source for a moment.
const drawn = new Map<string, { svg: string } | { error: string }>();
const DRAWN_KEEP = 200;

function remember(source: string, result: { svg: string } | { error: string }) {
  drawn.delete(source);
  drawn.set(source, result);
  if (drawn.size > DRAWN_KEEP) drawn.delete(drawn.keys().next().value!);
}

function diagramHTML(source: string, result: { svg: string } | { error: string }): string {
  if ("svg" in result) return `<div class="mermaid-diagram">${result.svg}</div>`;
  return `<pre class="mermaid-source mermaid-failed"><code>${escapeHTML(source)}</code></pre>` +
    `<div class="diagram-error">${escapeHTML(result.error)}</div>`;
}

// Blocks nested deeper than this are refused before parsing: the parser recurses once per level,
// and a few thousand levels overflow the page's stack (and take seconds before that).
export const MAX_NESTING = 64;

export class RenderRefused extends Error {}

// The deepest nesting a line opens: its quote markers, plus, before a list marker, its indent
// (two blanks a level).
function nestingDepth(text: string): number {
  let deepest = 0;
  for (const line of text.split("\n")) {
    const lead = /^[ \t>]*/.exec(line)![0];
    const quotes = lead.split(">").length - 1;
    let indent = 0;
    if (/^(?:[-*+]|\d{1,9}[.)])(?:\s|$)/.test(line.slice(lead.length))) {
      for (const c of lead.slice(lead.lastIndexOf(">") + 1)) indent += c === "\t" ? 4 : 1;
    }
    deepest = Math.max(deepest, quotes + Math.floor(indent / 2));
  }
  return deepest;
}

// Throws RenderRefused for a text nested too deeply to render; the message then shows as text.
export function renderMarkdownParts(text: string): Rendered {
  if (nestingDepth(text) > MAX_NESTING) throw new RenderRefused(`nested more than ${MAX_NESTING} levels deep`);
  formulas = [];
  diagrams = [];
  loading = [];
  const html = sanitize(marked.parse(text, { async: false }) as string);
  const foundFormulas = formulas;
  const foundDiagrams = diagrams;
  formulas = [];
  diagrams = [];
  const out = html
    .replace(/<span class="velunor-math" data-formula="(\d+)"><\/span>/g, (all, n: string) => {
      const f = foundFormulas[Number(n)];
      return f ? typeset(f.tex, f.display) : "";
    })
    .replace(/<pre class="mermaid-source" data-diagram="(\d+)"><code>[\s\S]*?<\/code><\/pre>/g, (all, n: string) => {
      const source = foundDiagrams[Number(n)];
      const result = source === undefined ? undefined : drawn.get(source);
      return result ? diagramHTML(source, result) : all;
    });
  if (foundFormulas.length > 0) {
    const katex = typesetter();
    if (katex instanceof Promise) loading.push(katex);
  }
  const waits = loading;
  loading = [];
  return { html: out, ready: waits.length > 0 ? Promise.all(waits).then(() => undefined) : null };
}

export function renderMarkdown(text: string): string {
  return renderMarkdownParts(text).html;
}

let diagramSeq = 0;

// Where the renderer draws: a hidden holder whose frames are made script-less before they are
// inserted, so whatever the drawing carries (handlers among it) lands in a document that runs
// nothing. The renderer asks the frame for its document, which allow-same-origin keeps reachable;
// the sandbox it sets itself comes too late for the frame's first document.
function drawingHolder(): HTMLElement {
  const holder = document.createElement("div");
  holder.className = "diagram-drawing";
  holder.setAttribute("aria-hidden", "true");
  holder.style.cssText = "position:fixed;left:-10000px;top:0;width:1200px;height:900px;visibility:hidden;pointer-events:none";
  const inert = (node: Node) => {
    if (node instanceof HTMLIFrameElement) node.setAttribute("sandbox", "allow-same-origin");
  };
  holder.appendChild = <T extends Node>(node: T): T => {
    inert(node);
    return Node.prototype.appendChild.call(holder, node) as T;
  };
  holder.insertBefore = <T extends Node>(node: T, child: Node | null): T => {
    inert(node);
    return Node.prototype.insertBefore.call(holder, node, child) as T;
  };
  return holder;
}

// The drawing out of the frame the sandboxed renderer hands back, parsed where nothing runs.
export function svgOfFramed(framed: string): string {
  const doc = new DOMParser().parseFromString(framed, "text/html");
  const src = doc.querySelector("iframe")?.getAttribute("src") ?? "";
  const m = /^data:text\/html;charset=UTF-8;base64,(.*)$/s.exec(src);
  if (!m) return framed; // not framed: sanitised as it is
  const bytes = Uint8Array.from(atob(m[1]), (c) => c.charCodeAt(0));
  const inner = new DOMParser().parseFromString(new TextDecoder().decode(bytes), "text/html");
  return inner.body.innerHTML;
}

// Replaces each mermaid source block inside the element by its drawing. The renderer is loaded
// the first time a diagram appears and draws in a script-less frame; its SVG is sanitised before
// it reaches the page.
export async function renderDiagrams(root: HTMLElement): Promise<void> {
  const blocks = Array.from(root.querySelectorAll<HTMLElement>("pre.mermaid-source:not(.mermaid-failed)"));
  if (blocks.length === 0) return;
  let mermaid: Awaited<ReturnType<typeof loadDiagrams>>;
  try {
    mermaid = await loadDiagrams();
  } catch {
    return; // the sources stay
  }
  for (const block of blocks) {
    if (!block.isConnected) continue;
    const source = block.textContent ?? "";
    const known = drawn.get(source);
    if (known) {
      block.outerHTML = diagramHTML(source, known);
      continue;
    }
    const id = `velunor-diagram-${++diagramSeq}`;
    const holder = drawingHolder();
    document.body.appendChild(holder);
    try {
      const { svg } = await mermaid.render(id, source, holder);
      const clean = DOMPurify.sanitize(svgOfFramed(svg), { USE_PROFILES: { svg: true, svgFilters: true } });
      remember(source, { svg: clean });
      if (block.isConnected) block.outerHTML = diagramHTML(source, { svg: clean });
    } catch (e) {
      // The renderer may leave its error drawing behind: it goes, and the source stays in its
      // place with a line saying why.
      for (const stray of [document.getElementById(id), document.getElementById(`d${id}`), document.getElementById(`i${id}`)]) stray?.remove();
      const first = String((e as Error)?.message ?? e).split("\n")[0].slice(0, 200);
      const error = `The diagram could not be drawn: ${first}`;
      remember(source, { error });
      if (block.isConnected) block.outerHTML = diagramHTML(source, { error });
    } finally {
      holder.remove();
    }
  }
}
