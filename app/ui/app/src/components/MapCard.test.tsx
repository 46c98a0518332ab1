// The map cards of the maps tools, rendered from results the tools gave (testdata/).
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ViewMessage } from "../stream";
import { MessageView } from "./Message";
import { mapView, project } from "./MapCard";
import route from "./testdata/maps_route_plan.json";
import location from "./testdata/maps_location_research.json";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let div: HTMLDivElement;
let root: ReturnType<typeof createRoot>;
let opened: string[];
beforeEach(() => {
  div = document.createElement("div");
  document.body.appendChild(div);
  root = createRoot(div);
  opened = [];
  vi.stubGlobal("webview", { openExternalURL: async (u: string) => { opened.push(u); return true; } });
});
afterEach(() => {
  act(() => root.unmount());
  div.remove();
  vi.unstubAllGlobals();
});

function toolMessage(name: string, result: unknown, failed = false): ViewMessage {
  return {
    role: "tool", content: "", thinking: "", attachments: [], toolCalls: [],
    tool: { name, summary: failed ? "Error: x" : "done", failed, finished: true, result },
  };
}

function render(m: ViewMessage) {
  act(() => root.render(<MessageView m={m} live={false} />));
  return div.querySelector("[data-testid=map-card]");
}

describe("map cards", () => {
  it("draws a route with its markers, summary and links", () => {
    const card = render(toolMessage("maps_route_plan", route))!;
    expect(card.getAttribute("data-kind")).toBe("map_route");
    expect(card.querySelector(".badge")!.textContent).toBe("map_route");
    const markers = Array.from(card.querySelectorAll("[data-testid=map-marker]"));
    expect(markers.map((m) => m.textContent)).toEqual(["Alpha", "Stop", "Beta"]);
    expect(markers.map((m) => m.getAttribute("class"))).toEqual(["map-marker origin", "map-marker stop", "map-marker destination"]);
    // Fitted to the bounds: the north-west point in the top-left corner, the south-east one opposite.
    const line = card.querySelector("[data-testid=map-route]")!.getAttribute("points")!.split(" ");
    expect(line).toEqual(["24,24", "226.9,175.4", "456,236"]);
    expect(card.textContent).toContain(route.summary);
    const links = Array.from(card.querySelectorAll<HTMLButtonElement>("[data-testid=map-link]"));
    expect(links.map((l) => l.textContent)).toEqual(["Open map", "Directions", "Street view"]);
    act(() => links.forEach((l) => l.click()));
    expect(opened).toEqual([route.openStreetMapUrl, route.directionsUrl, route.streetViewUrl]);
  });

  it("shows a location's markers and leaves out a link it lacks", () => {
    const card = render(toolMessage("maps_location_research", location))!;
    expect(card.getAttribute("data-kind")).toBe("map_location");
    expect(card.querySelector(".map-title")!.textContent).toBe("Beta");
    expect(card.querySelectorAll("[data-testid=map-marker]").length).toBe(1);
    expect(card.querySelector("[data-testid=map-route]")).toBeNull();
    expect(Array.from(card.querySelectorAll("[data-testid=map-link]")).map((l) => l.textContent)).toEqual(["Open map"]);
  });

  it("needs a numeric centre, keeps labels as text and opens web links only", () => {
    expect(render(toolMessage("maps_route_plan", { ...route, center: { latitude: "x", longitude: 1 } }))).toBeNull();
    expect(render(toolMessage("maps_route_plan", route, true))).toBeNull();
    expect(render(toolMessage("read_file", route))).toBeNull();

    const view = mapView("maps_location_research", {
      center: { latitude: "1.5", longitude: "2" },
      waypoints: [{ label: "<b>bold</b>", latitude: "1.5", longitude: 2 }, { label: "no place", latitude: null }],
      openStreetMapUrl: "javascript:alert(1)",
      bounds: { minLatitude: 1, maxLatitude: 2, minLongitude: 1 },
    })!;
    expect(view.center).toEqual({ latitude: 1.5, longitude: 2 });
    expect(view.points.map((p) => p.label)).toEqual(["<b>bold</b>"]);
    expect(view.openStreetMapUrl).toBe("");
    expect(view.bounds).toBeUndefined();

    const card = render(toolMessage("maps_location_research", {
      center: { latitude: 1, longitude: 2 },
      markers: [{ label: "<b>bold</b>", latitude: 1, longitude: 2 }],
    }))!;
    expect(card.querySelector("b")).toBeNull();
    expect(card.querySelector("text")!.textContent).toBe("<b>bold</b>");
    expect(project({ minLatitude: 1, maxLatitude: 1, minLongitude: 2, maxLongitude: 2 }, 1, 2)).toEqual([240, 130]);
  });
});
