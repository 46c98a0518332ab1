// The answers being streamed, kept here rather than in the chat view: an answer runs to its end
// whichever chat is open meanwhile, and a chat opened again shows its running answer.
import { api, isNetworkFailure, type ChatRequest } from "./api";
import { chatsChanged } from "./events";
import { applyLine, readLines, type ChatView, type ViewMessage } from "./stream";

export type Run = {
  key: string; // the chat id, "new" until the stream names the chat it created
  view: ChatView;
  controller: AbortController;
  // A request that never reached the program: the view as it was, and the text to type again.
  unsent?: { before: ViewMessage[]; prompt: string };
};

type Listener = (run: Run) => void;

const runs = new Map<string, Run>();
const KEEP_ENDED = 8;
const listeners = new Map<string, Set<Listener>>();

// Raised when an answer starts or ends, or moves to the chat it created.
export const RUNS_CHANGED = "velunor:runs-changed";
const runsChanged = () => window.dispatchEvent(new Event(RUNS_CHANGED));

function emit(run: Run): void {
  for (const f of listeners.get(run.key) ?? []) f(run);
}

export function runFor(key: string): Run | undefined {
  return runs.get(key);
}

export function running(key: string): boolean {
  const r = runs.get(key);
  return r !== undefined && !r.view.finished;
}

// Calls `f` with every change of the run of `key`, also one that starts later.
export function watchRun(key: string, f: Listener): () => void {
  let set = listeners.get(key);
  if (!set) listeners.set(key, (set = new Set()));
  set.add(f);
  return () => {
    set!.delete(f);
    if (set!.size === 0) listeners.delete(key);
    // An ended run is kept only until someone has seen how it ended.
    const r = runs.get(key);
    if (r && r.view.finished && !listeners.has(key)) runs.delete(key);
  };
}

export function stopRun(key: string): void {
  runs.get(key)?.controller.abort();
}

export type RunHooks = {
  // false: the run stays under its key when the stream names a chat (a model update stores none).
  follow?: boolean;
  // After the request has ended in any way; its view is final.
  onEnd?: (run: Run, aborted: boolean) => void | Promise<void>;
  prepare?: (body: ChatRequest) => Promise<ChatRequest>;
};

// Starts the answer of `key`'s chat; the request stays open whatever the page shows.
export function startRun(key: string, body: ChatRequest, start: ViewMessage[], hooks: RunHooks = {}, unsentBefore?: ViewMessage[]): Run {
  runs.get(key)?.controller.abort();
  const run: Run = { key, view: { messages: start, finished: false }, controller: new AbortController() };
  runs.set(key, run);
  emit(run);
  runsChanged();
  void (async () => {
    const signal = run.controller.signal;
    let reached = false;
    try {
      const prepared = hooks.prepare ? await hooks.prepare(body) : body;
      const resp = await api.send(run.key === "new" ? "new" : run.key, prepared, signal);
      reached = true;
      for await (const line of readLines(resp.body!, signal)) {
        const before = run.view.chatId;
        let next = applyLine(run.view, line);
        if (next.download && !next.download.model) next = { ...next, download: { ...next.download, model: body.model } };
        run.view = next;
        if (hooks.follow !== false && next.chatId && next.chatId !== before && run.key !== next.chatId) {
          // From here on the run belongs to the chat the program created.
          const old = run.key;
          runs.delete(old);
          run.key = next.chatId;
          runs.set(run.key, run);
          chatsChanged();
          runsChanged();
          for (const f of listeners.get(old) ?? []) f(run);
        }
        emit(run);
      }
      run.view = { ...run.view, finished: true, stopped: signal.aborted || undefined };
    } catch (e) {
      if (signal.aborted) run.view = { ...run.view, finished: true, stopped: true };
      else {
        run.view = { ...run.view, finished: true, error: { error: (e as Error).message } };
        if (!reached && isNetworkFailure(e) && unsentBefore && body.prompt)
          run.unsent = { before: unsentBefore, prompt: body.prompt };
      }
    } finally {
      emit(run);
      chatsChanged();
      runsChanged();
      await hooks.onEnd?.(run, signal.aborted);
      // Nobody may have seen the end yet (the chat opens a moment later, or another one is open):
      // the run stays until its chat was shown, the oldest ended ones going first.
      const ended = Array.from(runs.values()).filter((r) => r.view.finished && !listeners.has(r.key));
      for (const r of ended.slice(0, Math.max(0, ended.length - KEEP_ENDED))) runs.delete(r.key);
    }
  })();
  return run;
}
