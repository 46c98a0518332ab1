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

function typeset(tex: string, displayMode: boolean): string {
  const katex = typesetter();
  // Until the typesetter is in, the formula holds its place, hidden (no source flashes by).
  if (katex instanceof Promise) return `<span class="math-pending">${escapeHTML(tex)}</span>`;
  try {
    if (katex) return katex.renderToString(tex, { displayMode, throwOnError: false, trust: false, output: "htmlAndMathml" });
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

export function renderMarkdownParts(text: string): Rendered {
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

// Replaces each mermaid source block inside the element by its drawing. The renderer is loaded
// the first time a diagram appears, and runs in its strict mode; its SVG is sanitised as well.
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
    try {
      const { svg } = await mermaid.render(id, source);
      const clean = DOMPurify.sanitize(svg, { USE_PROFILES: { svg: true, svgFilters: true } });
      remember(source, { svg: clean });
      if (block.isConnected) block.outerHTML = diagramHTML(source, { svg: clean });
    } catch (e) {
      // The renderer leaves its error drawing in the page's body: it goes, and the source stays
      // in its place with a line saying why.
      for (const stray of [document.getElementById(id), document.getElementById(`d${id}`)]) stray?.remove();
      const first = String((e as Error)?.message ?? e).split("\n")[0].slice(0, 200);
      const error = `The diagram could not be drawn: ${first}`;
      remember(source, { error });
      if (block.isConnected) block.outerHTML = diagramHTML(source, { error });
    }
  }
}
