import { afterEach, describe, expect, it, vi } from "vitest";

function dom(html: string): HTMLElement {
  const div = document.createElement("div");
  div.innerHTML = html;
  return div;
}

// Each test starts with nothing loaded.
async function fresh() {
  vi.resetModules();
  return import("./markdown");
}

afterEach(() => {
  vi.doUnmock("mermaid");
  vi.doUnmock("virtual:highlight-languages");
});

describe("renderers load when an answer first needs them", () => {
  it("typesets math once the typesetter is in, holding the formula's place until then", async () => {
    const md = await fresh();
    const first = md.renderMarkdownParts("Area $a^2$ and $$\\frac{1}{2}$$");
    expect(first.ready).not.toBeNull();
    const pending = dom(first.html);
    expect(pending.querySelector(".katex")).toBeNull();
    expect(Array.from(pending.querySelectorAll(".math-pending"), (e) => e.textContent)).toEqual(["a^2", "\\frac{1}{2}"]);
    await first.ready;
    const again = md.renderMarkdownParts("Area $a^2$ and $$\\frac{1}{2}$$");
    expect(again.ready).toBeNull();
    expect(dom(again.html).querySelectorAll(".katex").length).toBe(2);
    expect(again.html).not.toContain("math-pending");
  });

  it("asks for nothing when the text needs nothing", async () => {
    const md = await fresh();
    for (const text of ["plain **words**", "```\nno language\n```", "```nosuchlanguage\nx\n```", "costs $5 and $6"]) {
      expect(md.renderMarkdownParts(text).ready, text).toBeNull();
    }
  });

  const languages: [string, string, string][] = [
    ["a name", "python", "def f(): pass"],
    ["an alias", "py", "def f(): pass"],
    ["an alias in capitals", "TS", "let a: number = 1;"],
    ["a language outside the common set", "haskell", "main = putStrLn \"hi\""],
  ];
  it.each(languages)("highlights code named by %s once its language is in", async (_what, lang, code) => {
    const md = await fresh();
    const text = "```" + lang + "\n" + code + "\n```";
    const first = md.renderMarkdownParts(text);
    expect(first.ready).not.toBeNull();
    const plain = dom(first.html).querySelector("pre code.hljs")!;
    expect(plain.textContent).toBe(code);
    expect(plain.querySelector("span")).toBeNull();
    await first.ready;
    const again = md.renderMarkdownParts(text);
    expect(again.ready).toBeNull();
    const lit = dom(again.html).querySelector("pre code.hljs")!;
    expect(lit.textContent).toBe(code);
    expect(lit.querySelector("span")).not.toBeNull();
  });

  it("loads the languages a grammar embeds with it", async () => {
    const md = await fresh();
    const text = "```html\n<script>const a = 1;</script><style>p { color: red }</style>\n```";
    await md.renderMarkdownParts(text).ready;
    const code = dom(md.renderMarkdown(text)).querySelector("pre code.hljs")!;
    // The script's keyword and the style's property are coloured by their own grammars.
    expect(code.querySelector(".hljs-keyword")?.textContent).toBe("const");
    expect(code.querySelector(".hljs-attribute")?.textContent).toBe("color");
  });

  it("leaves the source of a language that failed to load, without asking again", async () => {
    const load = vi.fn(() => Promise.reject(new Error("gone")));
    vi.doMock("virtual:highlight-languages", () => ({ aliases: { rust: "rust" }, embeds: {}, loaders: { rust: load } }));
    const md = await fresh();
    const text = "```rust\nfn main() {}\n```";
    await md.renderMarkdownParts(text).ready;
    const again = md.renderMarkdownParts(text);
    expect(again.ready).toBeNull();
    expect(dom(again.html).querySelector("pre code.hljs")!.textContent).toBe("fn main() {}");
    expect(load).toHaveBeenCalledTimes(1);
  });
});

describe("diagrams", () => {
  it("are drawn once and shown drawn, not as source, when the text renders again", async () => {
    const render = vi.fn(async (_id: string, source: string) => {
      if (source.includes("-->\n") || source.endsWith("-->")) throw new Error("Parse error on line 1:\nmore");
      return { svg: `<svg><g><text>${source.length}</text></g></svg>` };
    });
    vi.doMock("mermaid", () => ({ default: { initialize: vi.fn(), render } }));
    const md = await fresh();
    const text = "```mermaid\ngraph TD; A-->B\n```\n\n```mermaid\ngraph TD; A-->\n```";
    const root = dom(md.renderMarkdown(text));
    expect(root.querySelectorAll("pre.mermaid-source").length).toBe(2);
    document.body.appendChild(root);
    await md.renderDiagrams(root);
    const check = (el: HTMLElement) => {
      expect(el.querySelectorAll(".mermaid-diagram svg").length).toBe(1);
      expect(el.querySelectorAll("pre.mermaid-failed").length).toBe(1);
      expect(el.querySelector(".diagram-error")?.textContent).toBe("The diagram could not be drawn: Parse error on line 1:");
    };
    check(root);
    root.remove();
    // A render of the same text (the next streamed piece, a typesetter that came in) has them at once.
    const again = dom(md.renderMarkdown(text));
    check(again);
    expect(again.querySelector("pre.mermaid-source:not(.mermaid-failed)")).toBeNull();
    await md.renderDiagrams(again);
    check(again);
    expect(render).toHaveBeenCalledTimes(2);
  });

  it("are drawn in a frame that runs nothing and sanitised before they reach the page", async () => {
    // As the sandboxed renderer does: a frame in the holder it is given, its drawing handed back
    // framed as a data: address.
    const sandboxAtInsertion: (string | null)[] = [];
    const render = vi.fn(async (id: string, _source: string, holder?: HTMLElement) => {
      const frame = document.createElement("iframe");
      frame.id = `i${id}`;
      holder!.appendChild(frame);
      sandboxAtInsertion.push(frame.getAttribute("sandbox"));
      frame.setAttribute("sandbox", "");
      const body = '<body style="margin:0"><svg onload="window.__pwned=1"><g><text>Größe</text></g>' +
        '<foreignObject><img src=x onerror="window.__pwned=2"></foreignObject></svg></body>';
      const b64 = btoa(Array.from(new TextEncoder().encode(body), (b) => String.fromCodePoint(b)).join(""));
      frame.remove();
      return { svg: `<iframe style="width:100%" src="data:text/html;charset=UTF-8;base64,${b64}" sandbox="allow-popups"></iframe>` };
    });
    vi.doMock("mermaid", () => ({ default: { initialize: vi.fn(), render } }));
    const md = await fresh();
    const root = dom(md.renderMarkdown("```mermaid\ngraph TD; A-->B\n```"));
    document.body.appendChild(root);
    await md.renderDiagrams(root);
    expect(sandboxAtInsertion).toEqual(["allow-same-origin"]);
    const drawing = root.querySelector(".mermaid-diagram")!;
    expect(drawing.querySelector("svg text")?.textContent).toBe("Größe");
    expect(drawing.querySelector("iframe, img[onerror], [onload]")).toBeNull();
    expect(drawing.innerHTML).not.toMatch(/onload|onerror|__pwned/);
    expect(document.querySelector(".diagram-drawing, iframe")).toBeNull();
    root.remove();
  });
});
