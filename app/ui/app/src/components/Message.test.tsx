// A message that cannot be rendered shows as its text in its own bubble; the others stay.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ViewMessage } from "../stream";
import { MessageView } from "./Message";

vi.mock("../markdown", async (original) => {
  const real = await original<typeof import("../markdown")>();
  return {
    ...real,
    // What a renderer's stack overflow looks like to the page.
    renderMarkdownParts: (text: string) => {
      if (text.includes("OVERFLOW")) throw new RangeError("Maximum call stack size exceeded");
      return real.renderMarkdownParts(text);
    },
  };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let div: HTMLDivElement;
let root: ReturnType<typeof createRoot>;
beforeEach(() => {
  div = document.createElement("div");
  document.body.appendChild(div);
  root = createRoot(div);
});
afterEach(() => {
  act(() => root.unmount());
  div.remove();
});

const answer = (content: string): ViewMessage => ({ role: "assistant", content, thinking: "", attachments: [], toolCalls: [] });

describe("a message that fails to render", () => {
  it.each([
    ["a 2,000-deep blockquote", "> ".repeat(2000) + "deep"],
    ["a 2,000-deep list", Array.from({ length: 2000 }, (_, i) => "  ".repeat(i) + "- deep").join("\n")],
    ["a renderer that overflows", "**OVERFLOW** deep"],
  ])("%s shows as text in its own bubble", (_name, text) => {
    act(() => root.render(
      <div>
        <MessageView m={answer("before **bold**")} live={false} />
        <MessageView m={answer(text)} live={false} />
        <MessageView m={answer("after *it*")} live={false} />
      </div>,
    ));
    const bubbles = div.querySelectorAll("[data-testid=assistant-message]");
    expect(bubbles.length).toBe(3);
    expect(bubbles[0].querySelector("strong")?.textContent).toBe("bold");
    expect(bubbles[2].querySelector("em")?.textContent).toBe("it");
    const plain = bubbles[1].querySelector("[data-testid=plain-text]");
    expect(plain?.textContent).toBe(text);
    expect(bubbles[1].querySelector("blockquote, ul")).toBeNull();
  });

  it("renders again once the text can be rendered", () => {
    act(() => root.render(<MessageView m={answer("> ".repeat(2000))} live={false} />));
    expect(div.querySelector("[data-testid=plain-text]")).not.toBeNull();
    act(() => root.render(<MessageView m={answer("> ".repeat(3) + "fine")} live={false} />));
    expect(div.querySelector("[data-testid=plain-text]")).toBeNull();
    expect(div.querySelectorAll("blockquote").length).toBe(3);
  });
});
