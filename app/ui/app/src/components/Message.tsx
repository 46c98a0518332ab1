import { Component, type ReactNode, useEffect, useMemo, useRef, useState } from "react";
import type { Attachment } from "../api";
import { openExternal } from "../bridge";
import { renderDiagrams, renderMarkdownParts, type Rendered } from "../markdown";
import { thinkingSeconds, type ViewMessage } from "../stream";
import { navigate } from "../router";
import { MAP_TOOLS, MapCard, mapView } from "./MapCard";

const IMAGE_TYPES: [string, string][] = [
  ["iVBORw0KGgo", "image/png"],
  ["/9j/", "image/jpeg"],
  ["R0lGOD", "image/gif"],
  ["UklGR", "image/webp"],
];

// The type of an image from its first bytes, never from a name the model chose.
export function imageType(data: string): string | null {
  for (const [prefix, type] of IMAGE_TYPES) if (data.startsWith(prefix)) return type;
  return null;
}

// The clipboard API where the page may use it, else the older copy command.
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement("textarea");
    area.value = text;
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    const ok = document.execCommand?.("copy") === true;
    area.remove();
    return ok;
  }
}

function CopyButton({ text, label = "Copy" }: { text: () => string; label?: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <button className="link" data-testid="copy-answer" onClick={() => void copyText(text()).then((ok) => {
      setCopied(ok);
      if (ok) setTimeout(() => setCopied(false), 1500);
    })}>{copied ? "Copied" : label}</button>
  );
}

// Each code block gets its copy button once it is in the page (the sanitised HTML has none).
function addCodeCopyButtons(root: HTMLElement) {
  for (const block of Array.from(root.querySelectorAll<HTMLElement>(".code-block"))) {
    if (block.querySelector(":scope > button.copy-code")) continue;
    const button = document.createElement("button");
    button.type = "button";
    button.className = "copy-code";
    button.textContent = "Copy";
    button.dataset.testid = "copy-code";
    block.appendChild(button);
  }
}

// A message whose rendering fails shows as its plain text in its own bubble; the rest of the page
// stays. Tried again when the text changes (a streaming answer grows).
class RenderGuard extends Component<{ text: string; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidUpdate(prev: { text: string }) {
    if (this.state.failed && prev.text !== this.props.text) this.setState({ failed: false });
  }
  render() {
    if (this.state.failed) {
      return <div className="message assistant" data-testid="assistant-message"><PlainText text={this.props.text} /></div>;
    }
    return this.props.children;
  }
}

function PlainText({ text }: { text: string }) {
  return <div className="markdown plain-text allow-context-menu" dir="auto" data-testid="plain-text">{text}</div>;
}

function Markdown({ text }: { text: string }) {
  const ref = useRef<HTMLDivElement>(null);
  // Rendered again once the formula typesetter or a code block's language has loaded.
  const [loads, setLoads] = useState(0);
  const rendered = useMemo((): Rendered | null => {
    try {
      return renderMarkdownParts(text);
    } catch {
      return null;
    }
  }, [text, loads]);
  const { html, ready } = rendered ?? { html: "", ready: null };
  useEffect(() => {
    if (!ready) return;
    let live = true;
    void ready.then(() => { if (live) setLoads((n) => n + 1); });
    return () => { live = false; };
  }, [ready]);
  useEffect(() => {
    if (!ref.current) return;
    addCodeCopyButtons(ref.current);
    void renderDiagrams(ref.current);
  }, [html]);
  const click = (e: React.MouseEvent) => {
    const target = e.target as Element;
    const copy = target.closest<HTMLElement>("button.copy-code");
    if (copy) {
      const code = copy.parentElement?.querySelector("pre code");
      void copyText(code?.textContent ?? "").then((ok) => {
        if (!ok) return;
        copy.textContent = "Copied";
        setTimeout(() => { copy.textContent = "Copy"; }, 1500);
      });
      return;
    }
    // The page may load no remote image, so the placeholder's click opens it outside.
    const remote = target.closest<HTMLElement>("button.remote-image");
    if (remote) {
      if (remote.dataset.remoteImage) openExternal(remote.dataset.remoteImage);
      return;
    }
    const a = target.closest("a");
    if (!a) return;
    e.preventDefault();
    const href = a.getAttribute("href");
    if (href) openExternal(href);
  };
  if (!rendered) return <PlainText text={text} />;
  return <div ref={ref} dir="auto" className="markdown allow-context-menu" onClick={click} dangerouslySetInnerHTML={{ __html: html }} />;
}

function Attachments({ list }: { list: Attachment[] }) {
  if (list.length === 0) return null;
  return (
    <div className="attachments">
      {list.map((a, i) => {
        const type = a.data ? imageType(a.data) : null;
        return type ? (
          <img key={i} className="attached-image" alt={a.filename} src={`data:${type};base64,${a.data}`} />
        ) : (
          <span key={i} className="attached-file">{a.filename}</span>
        );
      })}
    </div>
  );
}

function Thinking({ m, live }: { m: ViewMessage; live: boolean }) {
  const [open, setOpen] = useState(false);
  const secs = thinkingSeconds(m.thinkingStart, m.thinkingEnd);
  const label = secs !== null ? `Thought for ${secs} s` : live && !m.content ? "Thinking…" : "Thoughts";
  return (
    <div className="thinking">
      <button className="link" onClick={() => setOpen(!open)} data-testid="thinking-toggle">{label}</button>
      {open && <pre className="thinking-text allow-context-menu">{m.thinking}</pre>}
    </div>
  );
}

function ToolEntry({ m }: { m: ViewMessage }) {
  const [open, setOpen] = useState(false);
  const t = m.tool!;
  const result = t.result !== undefined ? JSON.stringify(t.result, null, 2) : m.content;
  const map = t.finished && !t.failed && MAP_TOOLS.has(t.name) ? mapView(t.name, t.result) : null;
  return (
    <div className={`tool-run${t.failed ? " failed" : ""}`} data-testid="tool-run">
      <button className="link" onClick={() => setOpen(!open)}>
        <span className="tool-name">{t.name || "tool"}</span>
        <span className="tool-summary">{t.summary || (t.finished ? "done" : "running…")}</span>
      </button>
      {map && <MapCard view={map} />}
      {open && result && <pre className="tool-result allow-context-menu" data-testid="tool-result">{result}</pre>}
    </div>
  );
}

type MessageProps = {
  m: ViewMessage;
  live: boolean;
  onEdit?: (text: string) => boolean; // false: the user kept the later messages
  onResend?: () => void;
  onSpeak?: () => void;
  speaking?: boolean;
};

export function MessageView(props: MessageProps) {
  const { m } = props;
  if (m.role !== "assistant") return <MessageBody {...props} />;
  return (
    <RenderGuard text={m.content}>
      <MessageBody {...props} />
    </RenderGuard>
  );
}

function MessageBody(props: MessageProps) {
  const { m } = props;
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(m.content);
  if (m.role === "tool") return m.tool ? <ToolEntry m={m} /> : null;
  if (m.role === "user") {
    return (
      <div className="message user" data-testid="user-message">
        {editing ? (
          <div className="edit">
            <textarea className="allow-context-menu" dir="auto" value={draft} onChange={(e) => setDraft(e.target.value)} aria-label="Edit message"
              autoFocus
              onKeyDown={(e) => {
                if (e.key === "Escape") {
                  e.preventDefault();
                  setEditing(false);
                }
              }} />
            <div className="row">
              <button className="primary" onClick={() => { if (draft.trim() && props.onEdit?.(draft) !== false) setEditing(false); }}
                data-testid="edit-send">Send</button>
              <button onClick={() => setEditing(false)}>Cancel</button>
            </div>
          </div>
        ) : (
          <>
            <div className="bubble allow-context-menu" dir="auto">{m.content}</div>
            <Attachments list={m.attachments} />
            {props.onEdit && (
              <div className="message-actions">
                <button className="link" onClick={() => { setDraft(m.content); setEditing(true); }} data-testid="edit">Edit</button>
              </div>
            )}
          </>
        )}
      </div>
    );
  }
  if (m.role === "notice") {
    return (
      <div className="notice info chat-notice" data-testid="chat-notice" role="status">
        <span className="allow-context-menu" dir="auto">{m.content}</span>
        {/Context length in Settings/.test(m.content) && (
          <div><button className="link" onClick={() => navigate("/settings#setting-ContextLength")}>Open settings</button></div>
        )}
      </div>
    );
  }
  if (m.role !== "assistant") return null;
  return (
    <div className="message assistant" data-testid="assistant-message">
      {m.thinking && <Thinking m={m} live={props.live} />}
      {m.content && <Markdown text={m.content} />}
      {m.toolCalls.length > 0 && (
        <div className="tool-calls">
          {m.toolCalls.map((c, i) => (
            <code key={i} className="tool-call" data-testid="tool-call">{c.function.name}({c.function.arguments})</code>
          ))}
        </div>
      )}
      <Attachments list={m.attachments} />
      {(props.onResend || props.onSpeak || (m.content.trim() && !props.live)) && (
        <div className="message-actions">
          {m.content.trim() && !props.live && <CopyButton text={() => m.content} />}
          {props.onResend && <button className="link" onClick={props.onResend} data-testid="resend">Resend</button>}
          {props.onSpeak && (
            <button className="link" onClick={props.onSpeak} data-testid="read-aloud">{props.speaking ? "Stop reading" : "Read aloud"}</button>
          )}
        </div>
      )}
    </div>
  );
}
