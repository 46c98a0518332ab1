// What the screens' tests share: a fake UI server that records what the page sent, and a wait
// for what the page shows.
import { act } from "react";
import { vi } from "vitest";

export type Sent = { method: string; path: string; body: unknown };

export function fakeServer(routes: Record<string, (body: unknown) => unknown>) {
  const sent: Sent[] = [];
  vi.stubGlobal("fetch", vi.fn(async (input: string, init?: RequestInit) => {
    const method = init?.method ?? "GET";
    const path = String(input);
    const body = init?.body ? JSON.parse(String(init.body)) : undefined;
    sent.push({ method, path, body });
    const route = routes[`${method} ${path}`];
    if (!route) return new Response('{"error":"not found"}', { status: 404 });
    const reply = route(body);
    return reply instanceof Response ? reply : new Response(JSON.stringify(reply));
  }));
  return sent;
}

// Waits for the state, not for a number of turns (on a loaded machine each turn is slower), 10 s
// at most, and then names what never came: the check's own source unless told.
export async function until(f: () => boolean, what: string = f.toString(), ms = 10000) {
  const deadline = Date.now() + ms;
  while (!f()) {
    if (Date.now() > deadline) throw new Error(`never happened within ${ms} ms: ${what}`);
    await act(() => new Promise((r) => setTimeout(r, 5)));
  }
}
