import { describe, expect, it } from "vitest";
import { failureLine, offeredModels, PROVIDERS } from "./providers";

const openai = PROVIDERS.find((p) => p.id === "openai")!;
const catalogue = [
  { model: "openai/gpt-4o", provider: "openai", supportsTools: true },
  { model: "openai/gpt-4o-mini", provider: "openai" },
  { model: "openai/o3", provider: "openai" },
];

describe("offeredModels", () => {
  it("offers the ticked models in their order, the default first, and keeps a ticked one the catalogue lost", () => {
    const c = { openAiSelectedModels: ["OpenAI/GPT-4o-mini ", "openai/gone"], openAiDefaultModel: "openai/o3" };
    const got = offeredModels(openai, c, catalogue);
    expect(got.map((m) => m.model)).toEqual(["openai/o3", "openai/gpt-4o-mini", "openai/gone"]);
    expect(got.every((m) => m.provider === "openai")).toBe(true);
    // A provider that is down still offers what was ticked.
    expect(offeredModels(openai, c, []).map((m) => m.model)).toEqual(["OpenAI/GPT-4o-mini", "openai/gone"]);
  });

  it("offers the whole catalogue when nothing is ticked", () => {
    expect(offeredModels(openai, {}, catalogue)).toHaveLength(3);
  });
});

describe("failureLine", () => {
  it.each([
    ['OpenAI request failed: {"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}}',
      "OpenAI: OpenAI request failed: Incorrect API key provided."],
    ['{"detail": 3}', "OpenAI: its models could not be listed; check its key and address in Providers."],
    ["OpenAI cannot be reached at http://127.0.0.1:9; check the address or try again.",
      "OpenAI: OpenAI cannot be reached at http://127.0.0.1:9; check the address or try again."],
    ["listen on [::1] refused", "OpenAI: listen on [::1] refused"],
  ])("says %j as %j", (message, line) => {
    expect(failureLine("OpenAI", message)).toBe(line);
  });
});
