import { useCallback, useEffect, useRef, useState } from "react";
import { api, type Attachment, type ChatRequest } from "../api";
import { automationContext, canSpeak, notifyIfHidden, setAutomationWindowMode, speak, stopSpeaking } from "../bridge";
import { useConfig } from "../config";
import { chatsChanged } from "../events";
import { noticeFor } from "../notices";
import { navigate } from "../router";
import { applyLine, fromStored, readLines, type ChatView, type ViewMessage } from "../stream";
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

export function Chat(props: { id: string; composer: ComposerState; onComposer: (s: ComposerState) => void }) {
  const [view, setView] = useState<ChatView>(empty);
  const [busy, setBusy] = useState(false);
  const [loadError, setLoadError] = useState("");
  const abort = useRef<AbortController | null>(null);
  // The id the running stream announced: moving the address to it must not reload the chat.
  const ownId = useRef<string | null>(null);
  const bottom = useRef<HTMLDivElement>(null);
  const lastPrompt = useRef<{ prompt: string; attachments: Attachment[] } | null>(null);
  const [endedHandoffs, setEndedHandoffs] = useState<ReadonlySet<string>>(() => new Set());
  const [speaking, setSpeaking] = useState<number | null>(null);
  const config = useConfig();
  const notify = config?.desktopNotificationsEnabled !== false;

  useEffect(() => {
    if (props.id === ownId.current) return;
    abort.current?.abort();
    ownId.current = null;
    setLoadError("");
    if (props.id === "new") {
      setView(empty());
      return;
    }
    let live = true;
    api.chat(props.id).then(
      (c) => live && setView({ messages: fromStored(c.messages), finished: true }),
      (e: Error) => live && setLoadError(e.message),
    );
    return () => { live = false; };
  }, [props.id]);

  useEffect(() => {
    bottom.current?.scrollIntoView?.({ block: "end" });
  }, [view]);

  const run = useCallback(
    async (body: ChatRequest, start: ViewMessage[], follow = true) => {
      const controller = new AbortController();
      abort.current = controller;
      const chatId = props.id;
      let current: ChatView = { messages: start, finished: false };
      setView(current);
      setBusy(true);
      // A real message runs with the desktop's geometry; in full automation the window steps
      // aside for the run.
      const working = body.prompt !== "" && !body.forceUpdate;
      const full = working && props.composer.automation === true;
      try {
        if (working) {
          const context = await automationContext();
          if (context) body = { ...body, automation_context: context };
          if (full) {
            body = { ...body, automation_mode: "full" };
            await setAutomationWindowMode("full");
          }
        }
        const resp = await api.send(chatId, body, controller.signal);
        for await (const line of readLines(resp.body!)) {
          const before = current.chatId;
          current = applyLine(current, line);
          if (follow && current.chatId && current.chatId !== before) {
            ownId.current = current.chatId;
            navigate(`/c/${encodeURIComponent(current.chatId)}`, true);
            chatsChanged();
          }
          setView(current);
        }
        current = { ...current, finished: true };
      } catch (e) {
        if (controller.signal.aborted) current = { ...current, finished: true };
        else current = { ...current, finished: true, error: { error: (e as Error).message } };
      } finally {
        if (abort.current === controller) abort.current = null;
        setView(current);
        setBusy(false);
        chatsChanged();
        if (full) await setAutomationWindowMode("background").catch(() => {});
        if (working && notify && !controller.signal.aborted) await notifyIfHidden("Velunor AI", finishedNotice(current)).catch(() => false);
      }
    },
    [props.id, props.composer.automation, notify],
  );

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
    lastPrompt.current = { prompt, attachments };
    void run(request(prompt, attachments), [...view.messages, userMessage(prompt, attachments)]);
  };

  // An edit or a resend replaces the conversation from that user message on.
  const resendAt = (index: number, prompt: string) => {
    const original = view.messages[index];
    // Files of the original message are sent by name only; the server takes their bytes from it.
    const files = (original?.attachments ?? []).map((a) => ({ filename: a.filename, data: "" }));
    void run(request(prompt, files, { index }), [...view.messages.slice(0, index), userMessage(prompt, original?.attachments ?? [])]);
  };

  const updateModel = () => {
    // Nothing of the chat is stored by an update, so its new id is not followed.
    void run({ model: props.composer.model, prompt: "", forceUpdate: true }, view.messages, false);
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

  return (
    <section className="chat">
      <div className="messages" data-testid="messages">
        {loadError && <div className="notice error">{loadError}</div>}
        {view.messages.length === 0 && !loadError && <div className="welcome">What can I help with?</div>}
        {view.messages.map((m, i) => {
          const userBefore = (() => { for (let j = i; j >= 0; j--) if (view.messages[j].role === "user") return j; return -1; })();
          return (
            <MessageView
              key={i}
              m={m}
              live={busy && i === view.messages.length - 1}
              onEdit={!busy && m.role === "user" ? (text) => resendAt(i, text) : undefined}
              onSpeak={canSpeak() && m.role === "assistant" && m.content.trim() ? () => void readAloud(i) : undefined}
              speaking={speaking === i}
              onResend={!busy && m.role === "assistant" && userBefore >= 0 && (i === view.messages.length - 1 || view.messages[i + 1]?.role === "user")
                ? () => resendAt(userBefore, view.messages[userBefore].content) : undefined}
            />
          );
        })}
        {view.download && !view.download.done && (
          <div className="download" data-testid="download">
            Downloading model… {view.download.total > 0 ? Math.floor((100 * view.download.completed) / view.download.total) : 0}%
            <progress max={view.download.total || 1} value={view.download.completed} />
          </div>
        )}
        {handoff && (
          <HandoffPanel key={handoff} id={handoff} onEnd={() => setEndedHandoffs((old) => new Set(old).add(handoff))} />
        )}
        {busy && <div className="working muted" data-testid="working">Working…</div>}
        {view.error && (
          <div className="notice error" data-testid="chat-error" data-code={view.error.code ?? ""}>
            <div className="allow-context-menu">{view.error.error}</div>
            {notice && <div className="hint">{notice.hint}</div>}
            {notice?.action === "settings" && <button onClick={() => navigate("/settings")}>Open settings</button>}
            {notice?.action === "continue" && !busy && <button onClick={() => send("Continue", [])}>Continue</button>}
            {notice?.action === "retry" && !busy && lastUser >= 0 && (
              <button onClick={() => resendAt(lastUser, view.messages[lastUser].content)}>Try again</button>
            )}
          </div>
        )}
        <div ref={bottom} />
      </div>
      <Composer
        state={props.composer}
        onState={props.onComposer}
        busy={busy}
        onSend={send}
        onStop={() => abort.current?.abort()}
        onUpdateModel={updateModel}
      />
    </section>
  );
}
