// The UI server's routes behind the workspace, provider, runner, Offline Brain, phone and
// hand-off screens. Replies are typed as far as the screens read them.
import { json, request, type Model } from "./api";
import { readLines } from "./stream";

// The live configuration: the screens change the keys they show and post the record back whole,
// so keys this page does not know survive a save. Secrets come masked and go back as they came.
export type Config = Record<string, unknown> & {
  enabledPlugins?: string[] | null;
  pluginSettings?: Record<string, (Record<string, unknown> & { extras?: Record<string, string> | null }) | undefined> | null;
  themeMode?: string;
};

export const MASKED_SECRET = "********";

export type TerminalLine = {
  type: "started" | "stdout" | "stderr" | "completed";
  command?: string;
  cwd?: string;
  shell?: string;
  chunk?: string;
  exitCode?: number;
  durationMs?: number;
};

export type DiffFile = { path: string; status: string; added: number; removed: number; diff?: string };
export type WorkspaceDiff = { cwd: string; mode: string; summary: string; snapshotCreated?: boolean; files?: DiffFile[] };

export type CodePreview = { language: string; runtime: string; stdout: string; stderr: string; exitCode: number; durationMs: number };

export type TaskProject = { name: string; path: string; updatedAt: string; current: boolean; chatId?: string; createdAt?: string };

export type CloudStatus = { disabled: boolean; source: string };
export type InferenceCompute = { library: string; variant: string; compute: string; driver: string; name: string; vram: string };
export type SeparateRunner = { installed: boolean; binaryPath: string; modelCount: number };

export type OpenRouterAccount = {
  enabled: boolean;
  apiKeySaved: boolean;
  configured: boolean;
  defaultModel?: string;
  selectedModels: string[] | null;
  dashboardUrl: string;
  totalCredits?: number;
  totalUsage?: number;
  remaining?: number;
  error?: string;
};
export type NamedModel = { id: string; name: string; description?: string; recommended?: boolean };
export type GoogleMediaModels = { imageModels: NamedModel[]; videoModels: NamedModel[]; musicModels: NamedModel[] };

export type HandoffFrame = { image: string; url: string; width: number; height: number };
export type HandoffInput = { kind: string; text?: string; x?: number; y?: number };

export type ConnectStatus = {
  enabled: boolean;
  status: string;
  pairingCode: string;
  pairingUrl: string;
  pairingPayload: string;
  bridgeUrl: string;
  bridgePort: number;
  deviceName: string;
  deviceModel: string;
  devicePlatform: string;
  deviceAddress: string;
  deviceBridgeUrl: string;
  lastSeen: string;
  selectedMobileModel: string;
  landingUrl: string;
  apkUrl: string;
  apkAvailable: boolean;
};

export type BugReport = { name: string; email: string; subject: string; summary: string; steps: string; confirm: boolean };

// The failure of a route that answers with a plain-text error (the hand-off route does).
export class RouteError extends Error {
  constructor(message: string, readonly status: number) {
    super(message);
  }
}

async function handoffCall(method: string, id: string, body?: HandoffInput): Promise<Response> {
  const init: RequestInit = { method, credentials: "same-origin", headers: {} };
  if (body) {
    init.body = JSON.stringify(body);
    (init.headers as Record<string, string>)["Content-Type"] = "application/json";
  }
  const resp = await fetch(`/api/v1/computer/handoff/${encodeURIComponent(id)}`, init);
  if (!resp.ok) {
    let text = (await resp.text()).trim();
    try {
      const j = JSON.parse(text);
      if (j && typeof j.error === "string") text = j.error;
    } catch {
      // plain text
    }
    throw new RouteError(text || `${resp.status}`, resp.status);
  }
  return resp;
}

export const services = {
  config: () => json<Config>("GET", "/api/v1/velunor/config"),
  saveConfig: (c: Config) => json<Config>("POST", "/api/v1/velunor/config", c),

  enhancePrompt: async (prompt: string, model: string) =>
    (await json<{ enhancedPrompt: string }>("POST", "/api/v1/velunor/prompt-enhance", { prompt, model })).enhancedPrompt,

  // The terminal's stream: one line per call of `onLine` as the command runs.
  terminalShells: () => json<{ shells: string[] | null; default: string }>("GET", "/api/v1/terminal/shells"),
  terminal: async (command: string, shell: string, onLine: (l: TerminalLine) => void, signal?: AbortSignal) => {
    const resp = await request("POST", "/api/v1/terminal/stream", { command, shell }, signal);
    for await (const line of readLines(resp.body!)) {
      if (typeof line.error === "string" && line.type === undefined) throw new Error(line.error);
      onLine(line as TerminalLine);
    }
  },
  // Against the baseline; `baseline` takes a new one first.
  workspaceDiff: (baseline = false) => json<WorkspaceDiff>("GET", `/api/v1/workspace/diff${baseline ? "?baseline=new" : ""}`),
  codePreview: (language: string, code: string) => json<CodePreview>("POST", "/api/v1/code/preview", { language, code }),
  taskProjects: async () => {
    const r = await json<{ root: string; projects: TaskProject[] | null }>("GET", "/api/v1/task-projects");
    return { root: r.root ?? "", projects: r.projects ?? [] };
  },
  deleteTaskProject: (path: string) => json<{ ok: boolean; deleted: string }>("DELETE", "/api/v1/task-projects", { path }),

  providerModels: async (provider: string) =>
    (await json<{ models: Model[] | null }>("GET", `/api/v1/provider-models?provider=${encodeURIComponent(provider)}`)).models ?? [],
  openRouterAccount: () => json<OpenRouterAccount>("GET", "/api/v1/openrouter/account"),
  openRouterVideoModels: async () => (await json<{ models: NamedModel[] | null }>("GET", "/api/v1/openrouter/video-models")).models ?? [],
  googleMediaModels: () => json<GoogleMediaModels>("GET", "/api/v1/googleai/media-models"),

  cloud: () => json<CloudStatus>("GET", "/api/v1/cloud"),
  setCloud: (enabled: boolean) => json<CloudStatus>("POST", "/api/v1/cloud", { enabled }),
  inferenceCompute: () =>
    json<{ inferenceComputes: InferenceCompute[] | null; defaultContextLength: number }>("GET", "/api/v1/inference-compute"),
  separateRunner: () => json<SeparateRunner>("GET", "/api/v1/odcfnf-shusy-status"),

  compileOfflineBrain: () => json<Config>("POST", "/api/v1/velunor/offline-brain/compile"),
  importLearning: (files: { filename: string; data: string }[]) =>
    json<Config>("POST", "/api/v1/velunor/config/import-learning", { files }),

  handoffFrame: async (id: string) => (await (await handoffCall("GET", id)).json()) as HandoffFrame,
  handoffInput: async (id: string, input: HandoffInput) => {
    await handoffCall("POST", id, input);
  },

  connectStatus: () => json<ConnectStatus>("GET", "/api/v1/velunor/connect/status"),
  connectNewCode: () => json<ConnectStatus>("POST", "/api/v1/velunor/connect/pairing/new"),
  connectDisconnect: () => json<ConnectStatus>("POST", "/api/v1/velunor/connect/mobile/disconnect"),

  bugReport: async (r: BugReport) => (await json<{ message: string }>("POST", "/api/v1/velunor/account/bug-report", r)).message,
};

// The id of a pending browser hand-off in a tool result's data, if it holds one.
export function handoffIdOf(data: unknown): string | null {
  if (!data || typeof data !== "object" || Array.isArray(data)) return null;
  const id = (data as Record<string, unknown>).handoffId;
  return typeof id === "string" && id !== "" ? id : null;
}
