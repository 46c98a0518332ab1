import { describe, expect, it } from "vitest";
import { downloadOffers, validModelName } from "./models";

describe("downloadOffers", () => {
  it("offers the recommended and stand-in models that are not local, then a typed name", () => {
    const none = downloadOffers([], "").map((o) => o.model);
    // Models that download come first, the hosted ones after them.
    expect(none.slice(0, 2)).toEqual(["glm-4.7-flash", "qwen3.5"]);
    expect(none.slice(-5)).toEqual(["kimi-k2.5:cloud", "qwen3.5:cloud", "glm-5:cloud", "minimax-m2.7:cloud", "velunor/echo:cloud"]);
    expect(none).toContain("velunor/vision");

    const local = [{ model: "velunor/echo:latest" }, { model: "velunor/tools" }];
    const rest = downloadOffers(local, "velunor/").map((o) => o.model);
    expect(rest).toEqual(["velunor/think", "velunor/vision", "velunor/echo:cloud"]);

    expect(downloadOffers(local, "llama3.2:1b").map((o) => o.model)).toEqual(["llama3.2:1b"]);
    expect(downloadOffers(local, "VELUNOR/ECHO").map((o) => o.model)).toEqual(["velunor/echo:cloud"]);
    expect(downloadOffers(local, "velunor/tools")).toEqual([]);
    // A word that finds offers is a search, not a name.
    expect(downloadOffers(local, "vision").map((o) => o.model)).not.toContain("vision");
  });

  it.each([
    ["llama3.2", true], ["library/llama3.2:1b", true], ["host.example/ns/model:tag", true],
    ["has space", false], ["../etc/passwd", false], ["a/../b", false], ["x:", false], ["", false], ["velunor/", false],
  ])("takes %j as a model name: %s", (name, ok) => {
    expect(validModelName(name)).toBe(ok);
  });
});
