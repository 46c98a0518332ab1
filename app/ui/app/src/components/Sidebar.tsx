import { useCallback, useEffect, useRef, useState } from "react";
import { api, type ChatInfo } from "../api";
import { hasMenu, showMenu } from "../bridge";
import { chatListWatch, chatTitle, KEPT_CHATS_TEXT } from "../chatlimit";
import { CHATS_CHANGED, onEvent, relativeTime } from "../events";
import { navigate } from "../router";
import { running, RUNS_CHANGED } from "../runs";

// The screens besides the chats, one line each.
const NAV: [string, string][] = [
  ["/workspace", "Workspace"],
  ["/providers", "Providers"],
  ["/plugins", "Plugins"],
  ["/runner", "Model runner"],
  ["/brain", "Offline Brain"],
  ["/phone", "Phone"],
  ["/account", "Account"],
  ["/launch", "Coding agents"],
  ["/bug-report", "Report a bug"],
];

export function Sidebar({ currentId, onHide }: { currentId?: string; onHide?: () => void }) {
  const [chats, setChats] = useState<ChatInfo[]>([]);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [draft, setDraft] = useState("");
  const [error, setError] = useState("");
  const [, setRuns] = useState(0);
  useEffect(() => onEvent(RUNS_CHANGED, () => setRuns((n) => n + 1)), []);

  const load = useCallback(() => {
    api.chats().then(setChats, (e: Error) => setError(e.message));
  }, []);
  useEffect(() => {
    load();
    return onEvent(CHATS_CHANGED, load);
  }, [load]);

  const startRename = (c: ChatInfo) => {
    setRenaming(c.id);
    setDraft(c.title || c.userExcerpt);
  };
  const commitRename = async (id: string) => {
    setRenaming(null);
    try {
      await api.rename(id, draft.trim());
      load();
    } catch (e) {
      setError((e as Error).message);
    }
  };
  const remove = async (c: ChatInfo) => {
    if (!confirm(`Delete the chat "${chatTitle(c)}"?`)) return;
    try {
      chatListWatch.forget(c.id);
      await api.remove(c.id);
      if (c.id === currentId) navigate("/c/new");
      load();
    } catch (e) {
      setError((e as Error).message);
    }
  };
  const menu = async (e: React.MouseEvent, c: ChatInfo) => {
    if (!hasMenu()) return;
    const choice = await showMenu([{ label: "Rename", enabled: true }, { label: "Delete", enabled: true }]);
    if (choice === "Rename") startRename(c);
    if (choice === "Delete") void remove(c);
    void e;
  };

  return (
    <nav className="sidebar">
      <div className="sidebar-head">
        <button className="primary" onClick={() => navigate("/c/new")} data-testid="new-chat">New chat</button>
        <button onClick={() => navigate("/settings")} title="Settings" data-testid="open-settings">Settings</button>
        {onHide && <button onClick={onHide} title="Hide the sidebar" aria-label="Hide the sidebar" data-testid="hide-sidebar">«</button>}
      </div>
      <ul className="sidebar-nav" data-testid="sidebar-nav">
        {NAV.map(([path, label]) => (
          <li key={path}>
            <a href={path} onClick={(e) => { e.preventDefault(); navigate(path); }}>{label}</a>
          </li>
        ))}
      </ul>
      {error && <div className="sidebar-error" onClick={() => setError("")}>{error}</div>}
      <ul className="chat-list" data-testid="chat-list">
        {chats.map((c) => (
          <li
            key={c.id}
            className={`chat-entry${c.id === currentId ? " current" : ""}${hasMenu() ? " allow-context-menu" : ""}`}
            onContextMenu={(e) => void menu(e, c)}
            data-testid="chat-entry"
          >
            {renaming === c.id ? (
              <RenameField value={draft} onChange={setDraft} onDone={() => void commitRename(c.id)} onCancel={() => setRenaming(null)} />
            ) : (
              <a href={`/c/${encodeURIComponent(c.id)}`} onClick={(e) => { e.preventDefault(); navigate(`/c/${encodeURIComponent(c.id)}`); }}>
                <span className="chat-title">{chatTitle(c)}</span>
                {c.title && c.userExcerpt && <span className="chat-excerpt">{c.userExcerpt}</span>}
                <span className="chat-time">
                  {running(c.id) ? <span className="answering" data-testid="answering">answering…</span> : relativeTime(c.updatedAt || c.createdAt)}
                </span>
              </a>
            )}
            {renaming !== c.id && (
              <span className="chat-actions">
                <button onClick={() => startRename(c)} title="Rename" aria-label="Rename">✎</button>
                <button onClick={() => void remove(c)} title="Delete" aria-label="Delete">×</button>
              </span>
            )}
          </li>
        ))}
      </ul>
      {chats.length > 0 && <div className="muted small chat-limit" data-testid="chat-limit">{KEPT_CHATS_TEXT}</div>}
    </nav>
  );
}

function RenameField(props: { value: string; onChange: (v: string) => void; onDone: () => void; onCancel: () => void }) {
  const ref = useRef<HTMLInputElement>(null);
  const ended = useRef(false);
  useEffect(() => ref.current?.select(), []);
  const end = (f: () => void) => {
    if (ended.current) return;
    ended.current = true;
    f();
  };
  return (
    <input
      ref={ref}
      className="rename allow-context-menu"
      value={props.value}
      aria-label="Chat title"
      onChange={(e) => props.onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") end(props.onDone);
        if (e.key === "Escape") {
          // Esc here cancels the rename only; the running answer goes on.
          e.preventDefault();
          end(props.onCancel);
        }
      }}
      onBlur={() => end(props.onDone)}
    />
  );
}
