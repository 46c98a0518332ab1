import { useEffect, useMemo, useRef, useState } from "react";
import type { Attachment } from "../api";
import { openExternal } from "../bridge";
import { renderMarkdown, renderDiagrams } from "../markdown";
import { thinkingSeconds, type ViewMessage } from "../stream";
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

function Markdown({ text }: { text: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const html = useMemo(() => renderMarkdown(text), [text]);
  useEffect(() => {
    if (ref.current) void renderDiagrams(ref.current);
  }, [html]);
  const click = (e: React.MouseEvent) => {
    const target = e.target as Element;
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
  return <div ref={ref} className="markdown allow-context-menu" onClick={click} dangerouslySetInnerHTML={{ __html: html }} />;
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

export function MessageView(props: {
  m: ViewMessage;
  live: boolean;
  onEdit?: (text: string) => void;
  onResend?: () => void;
  onSpeak?: () => void;
  speaking?: boolean;
}) {
  const { m } = props;
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(m.content);
  if (m.role === "tool") return m.tool ? <ToolEntry m={m} /> : null;
  if (m.role === "user") {
    return (
      <div className="message user" data-testid="user-message">
        {editing ? (
          <div className="edit">
            <textarea className="allow-context-menu" value={draft} onChange={(e) => setDraft(e.target.value)} aria-label="Edit message" />
            <div className="row">
              <button className="primary" onClick={() => { setEditing(false); if (draft.trim()) props.onEdit?.(draft); }}>Send</button>
              <button onClick={() => setEditing(false)}>Cancel</button>
            </div>
          </div>
        ) : (
          <>
            <div className="bubble allow-context-menu">{m.content}</div>
            <Attachments list={m.attachments} />
            {props.onEdit && (
              <div className="message-actions">
                <button className="link" onClick={() => { setDraft(m.content); setEditing(true); }}>Edit</button>
              </div>
            )}
          </>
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
      {(props.onResend || props.onSpeak) && (
        <div className="message-actions">
          {props.onResend && <button className="link" onClick={props.onResend}>Resend</button>}
          {props.onSpeak && (
            <button className="link" onClick={props.onSpeak} data-testid="read-aloud">{props.speaking ? "Stop reading" : "Read aloud"}</button>
          )}
        </div>
      )}
    </div>
  );
}
