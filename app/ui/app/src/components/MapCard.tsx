// The map preview of the maps tools' results: the route line and the markers drawn as SVG fitted
// to the result's bounds (else to its points), with the summary and the external links. No map
// tiles are fetched; every text is shown as plain text.
import { openExternal } from "../bridge";

export type MapPoint = { label: string; latitude: number; longitude: number; role: string; url: string };
export type MapBounds = { minLatitude: number; maxLatitude: number; minLongitude: number; maxLongitude: number };
export type MapView = {
  kind: "map_route" | "map_location";
  center: { latitude: number; longitude: number };
  points: MapPoint[];
  route: [number, number][];
  bounds?: MapBounds;
  openStreetMapUrl: string;
  directionsUrl: string;
  streetViewUrl: string;
  transportMode: string;
  distanceMiles?: number;
  durationMinutes?: number;
  summary: string;
  topResult?: MapPoint;
};

export const MAP_TOOLS = new Set(["maps_route_plan", "maps_location_research"]);

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

// A number, or a text that is one.
function num(v: unknown): number | undefined {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v);
    if (Number.isFinite(n)) return n;
  }
  return undefined;
}

// Only web links leave the window.
function webLink(v: unknown): string {
  const s = text(v);
  return /^https?:\/\//i.test(s) ? s : "";
}

function point(v: unknown): MapPoint | undefined {
  if (!isObj(v)) return undefined;
  const latitude = num(v.latitude);
  const longitude = num(v.longitude);
  if (latitude === undefined || longitude === undefined) return undefined;
  return { label: text(v.label), latitude, longitude, role: text(v.role), url: webLink(v.openStreetMapUrl) };
}

// The view of a tool result, or null when it has no usable centre.
export function mapView(toolName: string, result: unknown): MapView | null {
  if (!isObj(result) || !isObj(result.center)) return null;
  const lat = num(result.center.latitude);
  const lon = num(result.center.longitude);
  if (lat === undefined || lon === undefined) return null;
  const list = Array.isArray(result.markers) ? result.markers : Array.isArray(result.waypoints) ? result.waypoints : [];
  const points = list.map(point).filter((p): p is MapPoint => p !== undefined);
  const route: [number, number][] = [];
  if (Array.isArray(result.routeGeometry)) {
    for (const pair of result.routeGeometry) {
      if (!Array.isArray(pair)) continue;
      const a = num(pair[0]);
      const b = num(pair[1]);
      if (a !== undefined && b !== undefined) route.push([a, b]);
    }
  }
  let bounds: MapBounds | undefined;
  if (isObj(result.bounds)) {
    const b = result.bounds;
    const v = [num(b.minLatitude), num(b.maxLatitude), num(b.minLongitude), num(b.maxLongitude)];
    if (v.every((x) => x !== undefined)) {
      bounds = { minLatitude: v[0]!, maxLatitude: v[1]!, minLongitude: v[2]!, maxLongitude: v[3]! };
    }
  }
  return {
    kind: toolName === "maps_route_plan" ? "map_route" : "map_location",
    center: { latitude: lat, longitude: lon },
    points,
    route,
    bounds,
    openStreetMapUrl: webLink(result.openStreetMapUrl),
    directionsUrl: webLink(result.directionsUrl),
    streetViewUrl: webLink(result.streetViewUrl),
    transportMode: text(result.transportMode),
    distanceMiles: num(result.distanceMiles),
    durationMinutes: num(result.durationMinutes),
    summary: text(result.summary),
    topResult: point(result.topResult),
  };
}

const W = 480;
const H = 260;
const PAD = 24;

// The drawing's frame: the bounds, else the box around every point, the route and the centre.
function frame(view: MapView): MapBounds {
  if (view.bounds) return view.bounds;
  const lats = [view.center.latitude, ...view.points.map((p) => p.latitude), ...view.route.map((r) => r[0])];
  const lons = [view.center.longitude, ...view.points.map((p) => p.longitude), ...view.route.map((r) => r[1])];
  return {
    minLatitude: Math.min(...lats),
    maxLatitude: Math.max(...lats),
    minLongitude: Math.min(...lons),
    maxLongitude: Math.max(...lons),
  };
}

// Plot coordinates of a place: north up, a span of zero drawn in the middle.
export function project(b: MapBounds, latitude: number, longitude: number): [number, number] {
  const lonSpan = b.maxLongitude - b.minLongitude;
  const latSpan = b.maxLatitude - b.minLatitude;
  const x = lonSpan > 0 ? PAD + ((longitude - b.minLongitude) / lonSpan) * (W - 2 * PAD) : W / 2;
  const y = latSpan > 0 ? PAD + ((b.maxLatitude - latitude) / latSpan) * (H - 2 * PAD) : H / 2;
  return [Math.round(x * 10) / 10, Math.round(y * 10) / 10];
}

function LinkButton({ url, label }: { url: string; label: string }) {
  if (!url) return null;
  return (
    <button className="link" data-testid="map-link" onClick={() => openExternal(url)}>
      {label}
    </button>
  );
}

export function MapCard({ view }: { view: MapView }) {
  const b = frame(view);
  const line = view.route.map(([lat, lon]) => project(b, lat, lon).join(",")).join(" ");
  const facts: string[] = [];
  if (view.transportMode) facts.push(view.transportMode);
  if (view.distanceMiles !== undefined) facts.push(`${view.distanceMiles} mi`);
  if (view.durationMinutes !== undefined) facts.push(`${view.durationMinutes} min`);
  const title = view.topResult?.label ?? "";
  return (
    <div className="map-card" data-testid="map-card" data-kind={view.kind}>
      <div className="map-card-head">
        <span className="badge">{view.kind}</span>
        {title && <span className="map-title">{title}</span>}
      </div>
      <svg className="map-canvas" viewBox={`0 0 ${W} ${H}`} role="img" aria-label="Map preview">
        <rect x="0" y="0" width={W} height={H} rx="8" className="map-ground" />
        {line && <polyline data-testid="map-route" points={line} className="map-route" />}
        {view.points.map((p, i) => {
          const [x, y] = project(b, p.latitude, p.longitude);
          // Labels on the right half read leftwards, so they stay inside the drawing.
          const left = x > W / 2;
          return (
            <g key={i} data-testid="map-marker" className={`map-marker ${p.role}`}>
              <circle cx={x} cy={y} r="6" />
              <text x={left ? x - 9 : x + 9} y={y + 4} textAnchor={left ? "end" : "start"}>{p.label}</text>
            </g>
          );
        })}
      </svg>
      {view.summary && <div className="map-summary">{view.summary}</div>}
      {facts.length > 0 && <div className="muted small">{facts.join(" · ")}</div>}
      <div className="map-links">
        <LinkButton url={view.openStreetMapUrl} label="Open map" />
        <LinkButton url={view.directionsUrl} label="Directions" />
        <LinkButton url={view.streetViewUrl} label="Street view" />
      </div>
    </div>
  );
}
