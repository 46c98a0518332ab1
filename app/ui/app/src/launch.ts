// The launch page's calls and the reading of the launcher's terminal text.
import { request } from "./api";

export type LaunchIntegration = {
  name: string;
  displayName: string;
  description: string;
  installed: boolean;
  autoInstallable: boolean;
  selectable: boolean;
  changeable: boolean;
  currentModel: string;
  modelUsable: boolean;
  installHint: string;
  editor: boolean;
};

export type LaunchState = {
  lastSelection: string;
  runModel: string;
  runModelUsable: boolean;
  integrations: Record<string, LaunchIntegration>;
};

export type LaunchReply = { ok: boolean; name: string; model: string; message: string; launched: boolean };

export const launchApi = {
  state: async () => (await (await request("GET", "/api/v1/launch/state")).json()) as LaunchState,
  // No time-out: the reply comes when the agent's run is over.
  run: async (name: string) => (await (await request("POST", "/api/v1/launch/run", { name })).json()) as LaunchReply,
};

// The visible order, as the launcher gives it.
export const LAUNCH_ORDER = ["claude", "codex", "openclaw", "opencode", "droid", "pi"];

export function orderedIntegrations(state: LaunchState): LaunchIntegration[] {
  const rank = (n: string) => {
    const i = LAUNCH_ORDER.indexOf(n);
    return i < 0 ? LAUNCH_ORDER.length : i;
  };
  return Object.values(state.integrations).sort((a, b) => rank(a.name) - rank(b.name) || a.name.localeCompare(b.name));
}

// A terminal hyperlink (ESC ] 8 ; ; target ESC \ text ESC ] 8 ; ; ESC \) becomes its address;
// any other control character is dropped.
export function hintText(hint: string): string {
  // eslint-disable-next-line no-control-regex
  const linked = hint.replace(/\x1b\]8;[^;\x1b\x07]*;([^\x1b\x07]*)(?:\x1b\\|\x07)[^\x1b]*\x1b\]8;;(?:\x1b\\|\x07)/g, "$1");
  // eslint-disable-next-line no-control-regex
  return linked.replace(/[\x00-\x1f\x7f]/g, "");
}
