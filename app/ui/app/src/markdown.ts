// Model output is untrusted: markdown becomes HTML, and that HTML passes the sanitiser before it
// reaches the page. No script, no event attribute, no javascript: or other foreign link survives.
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
const SAFE_IMAGE = /^(https?:|data:image\/(png|jpe?g|gif|webp);)/i;

let hooked = false;
function hookSanitiser(): void {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    if (el.tagName === "A") {
      const href = el.getAttribute("href") ?? "";
      if (!SAFE_LINK.test(href.trim())) el.removeAttribute("href");
      el.setAttribute("target", "_blank");
      el.setAttribute("rel", "noopener noreferrer");
    }
    if (el.tagName === "IMG") {
      const src = el.getAttribute("src") ?? "";
      if (!SAFE_IMAGE.test(src.trim())) el.removeAttribute("src");
    }
    // Links into the SVG of a diagram could point anywhere.
    if (el.hasAttribute("xlink:href")) el.removeAttribute("xlink:href");
  });
}

export function sanitize(html: string): string {
  hookSanitiser();
  return DOMPurify.sanitize(html, {
    FORBID_TAGS: ["style", "form", "input", "button", "textarea", "select", "iframe", "object", "embed"],
    FORBID_ATTR: ["style"],
    ADD_ATTR: ["target"],
  });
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
    try {
      const { svg } = await mermaid.render(`velunor-diagram-${++diagramSeq}`, source);
      const div = document.createElement("div");
      div.className = "mermaid-diagram";
      div.innerHTML = DOMPurify.sanitize(svg, { USE_PROFILES: { svg: true, svgFilters: true } });
      block.replaceWith(div);
    } catch {
      block.classList.add("mermaid-failed");
    }
  }
}
