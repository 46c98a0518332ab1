import { describe, expect, it } from "vitest";
import { renderMarkdown } from "./markdown";

function dom(html: string): HTMLElement {
  const div = document.createElement("div");
  div.innerHTML = html;
  return div;
}

describe("model output renders inert", () => {
  const cases: [string, string][] = [
    ["image with an error handler", '<img src=x onerror="window.__pwned=1">'],
    ["script element", "<script>window.__pwned=1</script>"],
    ["javascript link in markdown", "[click](javascript:window.__pwned=1)"],
    ["javascript link in HTML", '<a href="JaVaScRiPt:window.__pwned=1">x</a>'],
    ["svg with onload", '<svg onload="window.__pwned=1"><circle r="4"/></svg>'],
    ["iframe", '<iframe src="javascript:window.__pwned=1"></iframe>'],
    ["data html link", "[x](data:text/html,<script>window.__pwned=1</script>)"],
    ["event attribute on a formula placeholder", '<span class="velunor-math" data-formula="0" onclick="x()"></span>'],
  ];
  it.each(cases)("%s", (_name, input) => {
    const root = dom(renderMarkdown(input));
    for (const el of Array.from(root.querySelectorAll("*"))) {
      for (const attr of Array.from(el.attributes)) {
        expect(attr.name.startsWith("on"), `${el.tagName} ${attr.name}`).toBe(false);
        expect(/^\s*(javascript|data:text)/i.test(attr.value), `${el.tagName} ${attr.name}=${attr.value}`).toBe(false);
      }
    }
    expect(root.querySelector("script, iframe")).toBeNull();
  });

  it("keeps safe links, opening outside the page", () => {
    const a = dom(renderMarkdown("[site](https://example.org/a?b=1)")).querySelector("a")!;
    expect(a.getAttribute("href")).toBe("https://example.org/a?b=1");
    expect(a.getAttribute("target")).toBe("_blank");
    expect(a.getAttribute("rel")).toContain("noopener");
  });
});

describe("markdown", () => {
  it("highlights fenced code and keeps its text", () => {
    const root = dom(renderMarkdown("```js\nconst a = 1 < 2;\n```"));
    const code = root.querySelector("pre code.hljs")!;
    expect(code.textContent).toBe("const a = 1 < 2;");
    expect(code.querySelector("span")).not.toBeNull();
  });

  it("renders tables", () => {
    const root = dom(renderMarkdown("| a | b |\n|---|---|\n| 1 | 2 |"));
    expect(Array.from(root.querySelectorAll("td")).map((td) => td.textContent)).toEqual(["1", "2"]);
  });

  it("typesets inline and block math, leaving prices alone", () => {
    const root = dom(renderMarkdown("Area $a^2$ costs $5 and $6.\n\n$$\\frac{1}{2}$$"));
    expect(root.querySelectorAll(".katex").length).toBe(2);
    expect(root.querySelector(".math-block .katex-display")).not.toBeNull();
    expect(root.textContent).toContain("costs $5 and $6.");
  });

  it("leaves a mermaid block as its source until it is drawn", () => {
    const pre = dom(renderMarkdown("```mermaid\ngraph TD; A-->B\n```")).querySelector("pre.mermaid-source")!;
    expect(pre.textContent).toBe("graph TD; A-->B");
  });
});
