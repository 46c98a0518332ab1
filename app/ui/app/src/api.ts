// The UI server's routes. Every call carries the desktop token by itself: as the cookie that the
// sign-in link set, or as the header that the desktop window's script adds.

export type ChatInfo = { id: string; title: string; userExcerpt: string; createdAt: string; updatedAt: string };

export type ToolCall = { type?: string; function: { name: string; arguments: string; result?: unknown } };
export type Attachment = { filename: string; data?: string };

export type StoredMessage = {
  role: string;
  content: string;
  thinking?: string;
  stream?: boolean;
  model?: string;
  attachments?: Attachment[];
  tool_calls?: ToolCall[];
  tool_name?: string;
  tool_result?: unknown;
  created_at?: string;
  updated_at?: string;
  thinkingTimeStart?: string;
  thinkingTimeEnd?: string;
};

export type StoredChat = { id: string; title: string; created_at: string; messages: StoredMessage[] | null };

export type Model = {
  model: string;
  digest?: string;
  modified_at?: string;
  cloud?: boolean;
  provider?: string;
  displayName?: string;
  description?: string;
  vision?: boolean;
  free?: boolean;
  supportsTools?: boolean;
};

export type Settings = {
  Expose: boolean;
  Browser: boolean;
  Survey: boolean;
  Models: string;
  Agent: boolean;
  Tools: boolean;
  WorkingDir: string;
  LocalWorkMode: string;
  LocalAccessMode: string;
  ContextLength: number;
  TurboEnabled: boolean;
  WebSearchEnabled: boolean;
  ThinkEnabled: boolean;
  ThinkLevel: string;
  SelectedModel: string;
  SidebarOpen: boolean;
  LastHomeView: string;
  AutoUpdateEnabled: boolean;
  MemPalaceEnabled: boolean;
  MemPalacePalacePath: string;
  MemPalaceWing: string;
  MCPEnabled: boolean;
};

export type ChatRequest = {
  model: string;
  prompt: string;
  index?: number;
  attachments?: Attachment[];
  web_search?: boolean;
  think?: boolean | string;
  forceUpdate?: boolean;
  automation_mode?: string;
  automation_context?: Record<string, number>;
};

// `code` is the reply's "code" where a route names the kind of failure for the page.
export class ApiError extends Error {
  constructor(message: string, readonly status: number, readonly code = "") {
    super(message);
  }
}

// The UI server refuses a token that is not this run's: after a restart of the program, an old
// tab must be signed in again through the new link.
export const TOKEN_REFUSED = "velunor:token-refused";

export function isTokenRefusal(status: number, message: string): boolean {
  return status === 403 && message === "Token is required";
}

// The program is not answering at all: it stopped, or it was restarted on a new port.
export const SERVER_GONE = "velunor:server-gone";
export const SERVER_GONE_MESSAGE = "Velunor AI cannot be reached: it stopped or was restarted.";

export class NetworkError extends Error {}

export function isNetworkFailure(e: unknown): boolean {
  return e instanceof NetworkError;
}

async function failure(resp: Response): Promise<ApiError> {
  let message = `${resp.status} ${resp.statusText}`.trim();
  let code = "";
  try {
    const text = await resp.text();
    const j = JSON.parse(text);
    if (j && typeof j.error === "string") message = j.error;
    if (j && typeof j.code === "string") code = j.code;
  } catch {
    // not JSON: keep the status line
  }
  if (isTokenRefusal(resp.status, message)) window.dispatchEvent(new Event(TOKEN_REFUSED));
  return new ApiError(message, resp.status, code);
}

export async function request(method: string, path: string, body?: unknown, signal?: AbortSignal): Promise<Response> {
  const init: RequestInit = { method, signal, credentials: "same-origin", headers: {} };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    (init.headers as Record<string, string>)["Content-Type"] = "application/json";
  }
  let resp: Response;
  try {
    resp = await fetch(path, init);
  } catch (e) {
    if (signal?.aborted || (e as Error)?.name === "AbortError") throw e;
    window.dispatchEvent(new Event(SERVER_GONE));
    throw new NetworkError(SERVER_GONE_MESSAGE);
  }
  if (!resp.ok) throw await failure(resp);
  return resp;
}

export async function json<T>(method: string, path: string, body?: unknown): Promise<T> {
  const resp = await request(method, path, body);
  const text = await resp.text();
  return (text.trim() === "" ? {} : JSON.parse(text)) as T;
}

// The signed-in user as the account routes show it; the account view adds the site pages.
export interface AccountView {
  signedIn: boolean;
  name: string;
  email: string;
  avatarDataUrl?: string;
  localOnly: boolean;
  signedInAt: string;
  termsUrl?: string;
  copyrightUrl?: string;
  warning?: string;
}

export const api = {
  account: () => json<AccountView>("GET", "/api/v1/velunor/account"),
  signIn: (email: string, password: string) => json<AccountView>("POST", "/api/v1/velunor/auth/signin", { email, password }),
  signUp: (name: string, email: string, password: string, confirmPassword: string) =>
    json<AccountView>("POST", "/api/v1/velunor/auth/signup", { name, email, password, confirmPassword }),
  signOut: () => json<AccountView>("POST", "/api/v1/velunor/auth/signout"),
  updateProfile: (name: string) => json<AccountView>("POST", "/api/v1/velunor/account/profile", { name }),
  changePassword: (currentPassword: string, newPassword: string, confirmPassword: string) =>
    json<AccountView>("POST", "/api/v1/velunor/account/password", { currentPassword, newPassword, confirmPassword }),
  chats: async () => (await json<{ chatInfos: ChatInfo[] | null }>("GET", "/api/v1/chats")).chatInfos ?? [],
  chat: async (id: string) => (await json<{ chat: StoredChat }>("GET", `/api/v1/chat/${encodeURIComponent(id)}`)).chat,
  rename: (id: string, title: string) => json<ChatInfo>("PUT", `/api/v1/chat/${encodeURIComponent(id)}/rename`, { title }),
  remove: async (id: string) => {
    await request("DELETE", `/api/v1/chat/${encodeURIComponent(id)}`);
  },
  models: async (q: string) => {
    const query = q.trim() ? `?q=${encodeURIComponent(q.trim())}` : "";
    return (await json<{ models: Model[] | null }>("GET", `/api/v1/models${query}`)).models ?? [];
  },
  capabilities: async (model: string) =>
    (await json<{ capabilities: string[] | null }>("POST", "/api/v1/model/capabilities", { model })).capabilities ?? [],
  upstream: (model: string) => json<{ stale: boolean; error?: string }>("POST", "/api/v1/model/upstream", { model }),
  settings: async () => (await json<{ settings: Settings }>("GET", "/api/v1/settings")).settings,
  saveSettings: async (s: Settings) => (await json<{ settings: Settings }>("POST", "/api/v1/settings", s)).settings,
  // The chat stream; the caller reads its lines.
  send: (id: string, body: ChatRequest, signal: AbortSignal) =>
    request("POST", `/api/v1/chat/${encodeURIComponent(id)}`, body, signal),
};
