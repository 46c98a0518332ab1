// Model output is untrusted: markdown becomes HTML, and that HTML passes the sanitiser before it
// reaches the page. No script, no event attribute, no javascript: or other foreign link survives,
// and nothing is fetched from another server until the user asks for it.
import DOMPurify from "dompurify";
import hljs from "highlight.js/lib/common";
import katex from "katex";
import { Marked, type Tokens } from "marked";

const escapeHTML = (s: string) =>
  s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");

// Formulas are typeset after sanitising: KaTeX's layout needs inline styles, which model HTML
// may not carry. The parse leaves a numbered placeholder that only the formula can fill.
let formulas: { tex: string; display: boolean }[] = [];

function math(tex: string, displayMode: boolean): string {
  formulas.push({ tex, display: displayMode });
  return `<span class="velunor-math" data-formula="${formulas.length - 1}"></span>`;
}

function typeset(tex: string, displayMode: boolean): string {
  try {
    return katex.renderToString(tex, { displayMode, throwOnError: false, trust: false, output: "htmlAndMathml" });
  } catch {
    return `<code>${escapeHTML(tex)}</code>`;
  }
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
    code({ text, lang }: Tokens.Code) {
      const language = (lang || "").trim().split(/\s+/)[0].toLowerCase();
      if (language === "mermaid") {
        // Drawn after mounting (renderDiagrams); until then, and if it fails, the source shows.
        return `<pre class="mermaid-source"><code>${escapeHTML(text)}</code></pre>`;
      }
      let body: string;
      if (language && hljs.getLanguage(language)) body = hljs.highlight(text, { language, ignoreIllegals: true }).value;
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

export function renderMarkdown(text: string): string {
  formulas = [];
  const html = sanitize(marked.parse(text, { async: false }) as string);
  const found = formulas;
  formulas = [];
  return html.replace(/<span class="velunor-math" data-formula="(\d+)"><\/span>/g, (all, n: string) => {
    const f = found[Number(n)];
    return f ? typeset(f.tex, f.display) : "";
  });
}

let mermaidLoad: Promise<typeof import("mermaid")["default"]> | null = null;
let diagramSeq = 0;

// Replaces each mermaid source block inside the element by its drawing. The renderer is loaded
// the first time a diagram appears, and runs in its strict mode; its SVG is sanitised as well.
export async function renderDiagrams(root: HTMLElement): Promise<void> {
  const blocks = Array.from(root.querySelectorAll<HTMLElement>("pre.mermaid-source"));
  if (blocks.length === 0) return;
  mermaidLoad ??= import("mermaid").then((m) => {
    m.default.initialize({ startOnLoad: false, securityLevel: "strict", htmlLabels: false, flowchart: { htmlLabels: false } });
    return m.default;
  });
  const mermaid = await mermaidLoad;
  for (const block of blocks) {
    const source = block.textContent ?? "";
    const id = `velunor-diagram-${++diagramSeq}`;
    try {
      const { svg } = await mermaid.render(id, source);
      const div = document.createElement("div");
      div.className = "mermaid-diagram";
      div.innerHTML = DOMPurify.sanitize(svg, { USE_PROFILES: { svg: true, svgFilters: true } });
      block.replaceWith(div);
    } catch (e) {
      // The renderer leaves its error drawing in the page's body: it goes, and the source stays
      // in its place with a line saying why.
      for (const stray of [document.getElementById(id), document.getElementById(`d${id}`)]) stray?.remove();
      block.classList.add("mermaid-failed");
      if (!block.nextElementSibling?.classList.contains("diagram-error")) {
        const note = document.createElement("div");
        note.className = "diagram-error";
        const first = String((e as Error)?.message ?? e).split("\n")[0].slice(0, 200);
        note.textContent = `The diagram could not be drawn: ${first}`;
        block.after(note);
      }
    }
  }
}
