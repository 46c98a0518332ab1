// What the screens' tests share: a fake UI server that records what the page sent, and a wait
// for what the page shows.
import { act } from "react";
import { expect, vi } from "vitest";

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

export async function until(f: () => boolean) {
  for (let i = 0; i < 200 && !f(); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
  expect(f()).toBe(true);
}
