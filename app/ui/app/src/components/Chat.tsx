import { Fragment, useEffect, useLayoutEffect, useRef, useState } from "react";
import { api, type Attachment, type ChatRequest } from "../api";
import { automationContext, canSpeak, notifyIfHidden, setAutomationWindowMode, speak, stopSpeaking } from "../bridge";
import { useConfig } from "../config";
import { noticeFor } from "../notices";
import { navigate } from "../router";
import { runFor, startRun, stopRun, watchRun, type Run } from "../runs";
import { downloadText, fromStored, type ChatView, type ViewMessage } from "../stream";
import { Composer, thinkValue, type ComposerState } from "./Composer";
import { handoffIdOf } from "../services";
import { HandoffPanel } from "./Handoff";
import { MessageView } from "./Message";

const empty = (): ChatView => ({ messages: [], finished: true });

// The hand-off the running answer waits for: the last tool result that announced one.
export function pendingHandoff(messages: ViewMessage[], ended: ReadonlySet<string>): string | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const id = handoffIdOf(messages[i].tool?.result);
    if (id) return ended.has(id) ? null : id;
  }
  return null;
}

// What the tray notice says about a finished answer.
// What an edit or a resend at `index` asks before it removes the later messages; null: nothing
// would be removed.
export function removalQuestion(messages: ViewMessage[], index: number): string | null {
  const n = messages.length - index - 1;
  if (n <= 0) return null;
  return `This removes ${n} later message${n === 1 ? "" : "s"} of this chat. Continue?`;
}

// Within this many pixels of the end the list counts as read to the bottom.
const NEAR_BOTTOM = 48;

export function finishedNotice(view: ChatView): string {
  if (view.error) return `The task stopped: ${view.error.error}`;
  for (let i = view.messages.length - 1; i >= 0; i--) {
    const m = view.messages[i];
    if (m.role === "assistant" && m.content.trim()) {
      const t = m.content.trim().replace(/\s+/g, " ");
      return t.length > 140 ? `${t.slice(0, 139)}…` : t;
    }
  }
  return "Your task has finished.";
}

export function Chat(props: {
  id: string;
  composer: ComposerState;
  onComposer: (s: ComposerState) => void;
}) {
  const [view, setView] = useState<ChatView>(() => runFor(props.id)?.view ?? empty());
  const [busy, setBusy] = useState(() => runFor(props.id)?.view.finished === false);

  const [loadError, setLoadError] = useState("");
  const [restore, setRestore] = useState<{ prompt: string } | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  const [endedHandoffs, setEndedHandoffs] = useState<ReadonlySet<string>>(() => new Set());
  const [speaking, setSpeaking] = useState<number | null>(null);
  const config = useConfig();
  const notify = config?.desktopNotificationsEnabled !== false;
  const notifyRef = useRef(notify);
  notifyRef.current = notify;

  // The chat shown: the address's, or the one a new chat's answer created.
  const [key, setKey] = useState(props.id);
  const keyRef = useRef(props.id);
  useEffect(() => {
    if (props.id === keyRef.current) return;
    keyRef.current = props.id;
    setKey(props.id);
  }, [props.id]);

  useEffect(() => {
    setLoadError("");
    setRestore(null);
    atBottom.current = true;
    const show = (run: Run) => {
      if (run.key !== key) {
        // A new chat's answer named the chat it made: the view and the address follow it.
        keyRef.current = run.key;
        setKey(run.key);
        navigate(`/c/${encodeURIComponent(run.key)}`, true);
        return;
      }
      if (run.unsent) {
        setView({ ...run.view, messages: run.unsent.before });
        setRestore({ prompt: run.unsent.prompt });
        run.unsent = undefined;
      } else setView(run.view);
      setBusy(!run.view.finished);
    };
    const off = watchRun(key, show);
    const run = runFor(key);
    if (run) {
      show(run);
      return off;
    }
    setBusy(false);
    setView(empty());
    if (key === "new") return off;
    let live = true;
    api.chat(key).then(
      (c) => { if (live && !runFor(key)) setView({ messages: fromStored(c.messages), finished: true }); },
      (e: Error) => live && setLoadError(e.message),
    );
    return () => {
      live = false;
      off();
    };
  }, [key]);

  // Where the list was last scrolled to, by the reader or by us.
  const lastTop = useRef(0);
  const toBottom = () => {
    const el = list.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    lastTop.current = el.scrollTop;
  };
  // The end stays in view only while the reader is at the end; reading up is left alone.
  useLayoutEffect(() => {
    if (atBottom.current) toBottom();
  }, [view]);
  useEffect(() => {
    const el = content.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    // Diagrams and images grow the list after their text has rendered.
    const watcher = new ResizeObserver(() => { if (atBottom.current) toBottom(); });
    watcher.observe(el);
    return () => watcher.disconnect();
  }, []);
  // Only a move up leaves the end: the event of our own scroll may come after the list grew again
  // (a diagram drawn, a renderer loaded), and that growth is no reading up.
  const scrolled = () => {
    const el = list.current;
    if (!el) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= NEAR_BOTTOM) atBottom.current = true;
    else if (el.scrollTop < lastTop.current - 1) atBottom.current = false;
    lastTop.current = el.scrollTop;
  };

  useEffect(() => {
    if (!busy) return;
    const escape = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented) stopRun(key);
    };
    document.addEventListener("keydown", escape);
    return () => document.removeEventListener("keydown", escape);
  }, [busy, key]);

  const run = (body: ChatRequest, start: ViewMessage[], follow = true, before?: ViewMessage[]) => {
    atBottom.current = true;
    // A real message runs with the desktop's geometry; in full automation the window steps
    // aside for the run.
    const working = body.prompt !== "" && !body.forceUpdate;
    const full = working && props.composer.automation === true;
    startRun(key, body, start, {
      prepare: async (b) => {
        if (!working) return b;
        const context = await automationContext();
        if (context) b = { ...b, automation_context: context };
        if (full) {
          b = { ...b, automation_mode: "full" };
          await setAutomationWindowMode("full");
        }
        return b;
      },
      follow,
      onEnd: async (r, aborted) => {
        if (full) await setAutomationWindowMode("background").catch(() => {});
        if (working && notifyRef.current && !aborted) await notifyIfHidden("Velunor AI", finishedNotice(r.view)).catch(() => false);
      },
    }, before);
  };

  const request = (prompt: string, attachments: Attachment[], extra: Partial<ChatRequest> = {}): ChatRequest => ({
    model: props.composer.model,
    prompt,
    attachments: attachments.length ? attachments : undefined,
    web_search: props.composer.webSearch,
    think: thinkValue(props.composer.think),
    ...extra,
  });

  const userMessage = (prompt: string, attachments: Attachment[]): ViewMessage => ({
    role: "user", content: prompt, thinking: "", attachments, toolCalls: [],
  });

  const send = (prompt: string, attachments: Attachment[]) => {
    setRestore(null);
    run(request(prompt, attachments), [...view.messages, userMessage(prompt, attachments)], true, view.messages);
  };

  // An edit or a resend replaces the conversation from that user message on, once the user agreed.
  const resendAt = (index: number, prompt: string) => {
    const question = removalQuestion(view.messages, index);
    if (question && !window.confirm(question)) return false;
    const original = view.messages[index];
    // Files of the original message are sent by name only; the server takes their bytes from it.
    const files = (original?.attachments ?? []).map((a) => ({ filename: a.filename, data: "" }));
    run(request(prompt, files, { index }), [...view.messages.slice(0, index), userMessage(prompt, original?.attachments ?? [])]);
    return true;
  };

  const updateModel = () => {
    // Nothing of the chat is stored by an update, so its new id is not followed.
    run({ model: props.composer.model, prompt: "", forceUpdate: true }, view.messages, false);
  };

  const readAloud = async (i: number) => {
    if (speaking === i) {
      setSpeaking(null);
      await stopSpeaking();
      return;
    }
    setSpeaking(i);
    if (!(await speak(view.messages[i].content))) setSpeaking(null);
  };

  const handoff = busy ? pendingHandoff(view.messages, endedHandoffs) : null;
  const notice = noticeFor(view.error?.code);
  const lastUser = (() => {
    for (let i = view.messages.length - 1; i >= 0; i--) if (view.messages[i].role === "user") return i;
    return -1;
  })();

  const downloadLine = view.download && (
    <div className={`download${view.download.done ? " done" : ""}`} data-testid="download">
      <span>{downloadText(view.download)}</span>
      {!view.download.done && <progress max={view.download.total || 1} value={view.download.completed} />}
    </div>
  );

  return (
    <section className="chat">
      <div className="messages" data-testid="messages" ref={list} onScroll={scrolled}>
        <div ref={content}>
          {loadError && <div className="notice error">{loadError}</div>}
          {view.messages.length === 0 && !loadError && <div className="welcome">What can I help with?</div>}
          {view.messages.map((m, i) => {
            const userBefore = (() => { for (let j = i; j >= 0; j--) if (view.messages[j].role === "user") return j; return -1; })();
            // The download the message asked for shows under it, before the answer it led to.
            return (
              <Fragment key={i}>
              <MessageView
                m={m}
                live={busy && i === view.messages.length - 1}
                onEdit={!busy && m.role === "user" ? (text) => resendAt(i, text) : undefined}
                onSpeak={canSpeak() && m.role === "assistant" && m.content.trim() ? () => void readAloud(i) : undefined}
                speaking={speaking === i}
                onResend={!busy && m.role === "assistant" && userBefore >= 0 && (i === view.messages.length - 1 || view.messages[i + 1]?.role === "user")
                  ? () => void resendAt(userBefore, view.messages[userBefore].content) : undefined}
              />
              {view.download && i === lastUser && downloadLine}
              </Fragment>
            );
          })}
          {view.stopped && !busy && (
            <div className="stopped-mark" data-testid="stopped-mark">Stopped: the answer above ends where you stopped it.</div>
          )}
          {view.download && lastUser < 0 && downloadLine}
          {handoff && (
            <HandoffPanel key={handoff} id={handoff} onEnd={() => setEndedHandoffs((old) => new Set(old).add(handoff))} />
          )}
          {busy && <div className="working muted" data-testid="working">Working… <span className="small">(Esc stops)</span></div>}
          {view.error && (
            <div className="notice error" data-testid="chat-error" data-code={view.error.code ?? ""}>
              <div className="allow-context-menu">{view.error.error}</div>
              {notice?.hint && <div className="hint">{notice.hint}</div>}
              {notice?.action === "settings" && <button onClick={() => navigate(notice.screen ?? "/settings")}>Open settings</button>}
              {notice?.action === "continue" && !busy && <button onClick={() => send("Continue", [])}>Continue</button>}
              {(notice?.action === "retry" || view.error.code === "provider_unreachable") && !busy && lastUser >= 0 && (
                <button onClick={() => void resendAt(lastUser, view.messages[lastUser].content)}>{notice?.retryLabel ?? "Try again"}</button>
              )}
            </div>
          )}
        </div>
      </div>
      <Composer
        state={props.composer}
        onState={props.onComposer}
        busy={busy}
        onSend={send}
        onStop={() => stopRun(key)}
        onUpdateModel={updateModel}
        restore={restore}
      />
    </section>
  );
}
