import { useCallback, useEffect, useRef, useState } from "react";
import { canOpenFolders, canOpenPreviews, inDesktopWindow, openFolder, openInApp, pickFiles, previewApps, type PreviewApp } from "../bridge";
import { relativeTime } from "../events";
import { services, type CodePreview, type DiffFile, type TaskProject, type TerminalLine, type WorkspaceDiff } from "../services";

const TABS = [
  ["terminal", "Terminal"],
  ["changes", "Changes"],
  ["code", "Code"],
  ["preview", "Preview"],
  ["projects", "Projects"],
] as const;
type Tab = (typeof TABS)[number][0];

// The tools around the working folder: a terminal, what changed, code snippets, file previews and
// the task projects. Each refusal of the server (Local Work off, access too low) is shown as sent.
export function Workspace() {
  const [tab, setTab] = useState<Tab>("terminal");
  return (
    <section className="workspace" data-testid="workspace">
      <h1>Workspace</h1>
      <div className="tabs" role="tablist">
        {TABS.map(([id, label]) => (
          <button key={id} role="tab" aria-selected={tab === id} className={tab === id ? "current" : ""} onClick={() => setTab(id)}
            data-testid={`tab-${id}`}>
            {label}
          </button>
        ))}
      </div>
      {tab === "terminal" && <Terminal />}
      {tab === "changes" && <Changes />}
      {tab === "code" && <CodeRunner />}
      {tab === "preview" && <FilePreview />}
      {tab === "projects" && <TaskProjects />}
    </section>
  );
}

type Run = { command: string; cwd: string; shell: string; output: { stream: "stdout" | "stderr"; text: string }[]; exitCode?: number; durationMs?: number; done: boolean };

function Terminal() {
  const [command, setCommand] = useState("");
  const [shell, setShell] = useState("");
  // The shells this machine has, and the one a command without a choice runs in.
  const [shells, setShells] = useState<{ list: string[]; default: string } | null>(null);
  const [runs, setRuns] = useState<Run[]>([]);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const abort = useRef<AbortController | null>(null);
  const end = useRef<HTMLDivElement>(null);

  useEffect(() => () => abort.current?.abort(), []);
  useEffect(() => {
    services.terminalShells().then((s) => setShells({ list: s.shells ?? [], default: s.default }), () => {});
  }, []);
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [runs]);

  const run = async () => {
    const cmd = command.trim();
    if (!cmd || busy) return;
    setBusy(true);
    setError("");
    const controller = new AbortController();
    abort.current = controller;
    const update = (f: (r: Run) => Run) => setRuns((old) => [...old.slice(0, -1), f(old[old.length - 1])]);
    setRuns((old) => [...old, { command: cmd, cwd: "", shell: "", output: [], done: false }]);
    try {
      await services.terminal(cmd, shell, (l: TerminalLine) => {
        if (l.type === "started") update((r) => ({ ...r, cwd: l.cwd ?? "", shell: l.shell ?? "" }));
        else if (l.type === "stdout" || l.type === "stderr") {
          const stream = l.type;
          update((r) => ({ ...r, output: [...r.output, { stream, text: l.chunk ?? "" }] }));
        } else if (l.type === "completed") update((r) => ({ ...r, exitCode: l.exitCode ?? 0, durationMs: l.durationMs ?? 0, done: true }));
      }, controller.signal);
      setCommand("");
    } catch (e) {
      if (!controller.signal.aborted) setError((e as Error).message);
      setRuns((old) => (old.length && !old[old.length - 1].done && old[old.length - 1].output.length === 0 ? old.slice(0, -1) : old));
    } finally {
      setBusy(false);
      abort.current = null;
    }
  };

  return (
    <div className="terminal-panel">
      <div className="terminal" data-testid="terminal-output">
        {runs.map((r, i) => (
          <div key={i} className="terminal-run">
            <div className="terminal-command">
              <span className="muted">{r.cwd}{r.shell ? ` (${r.shell})` : ""} $</span> {r.command}
            </div>
            <pre className="allow-context-menu">
              {r.output.map((o, j) => <span key={j} className={o.stream}>{o.text}</span>)}
            </pre>
            {r.done && (
              <div className={`terminal-exit ${r.exitCode ? "error-text" : "muted"}`} data-testid="terminal-exit">
                exit {r.exitCode ?? 0} · {r.durationMs ?? 0} ms
              </div>
            )}
          </div>
        ))}
        <div ref={end} />
      </div>
      {error && <div className="notice error" data-testid="terminal-error">{error}</div>}
      <form className="row" onSubmit={(e) => { e.preventDefault(); void run(); }}>
        <select value={shell} onChange={(e) => setShell(e.target.value)} aria-label="Shell" data-testid="terminal-shell">
          <option value="">{shells?.default ? `Default (${shells.default})` : "Default shell"}</option>
          {(shells?.list ?? []).map((name) => <option key={name} value={name}>{name === "pwsh" ? "PowerShell Core" : name}</option>)}
        </select>
        <input className="grow allow-context-menu" value={command} onChange={(e) => setCommand(e.target.value)} placeholder="Command"
          data-testid="terminal-command" />
        {busy ? (
          <button type="button" className="stop" onClick={() => abort.current?.abort()}>Stop</button>
        ) : (
          <button type="submit" className="primary" disabled={!command.trim()} data-testid="terminal-run">Run</button>
        )}
      </form>
    </div>
  );
}

function DiffText({ text }: { text: string }) {
  return (
    <pre className="diff allow-context-menu">
      {text.split("\n").map((l, i) => {
        const cls = l.startsWith("@@") ? "hunk" : l.startsWith("+++") || l.startsWith("---") ? "head" : l.startsWith("+") ? "add" : l.startsWith("-") ? "del" : "";
        return <div key={i} className={cls}>{l || " "}</div>;
      })}
    </pre>
  );
}

function Changes() {
  const [diff, setDiff] = useState<WorkspaceDiff | null>(null);
  const [error, setError] = useState("");
  const [open, setOpen] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const load = useCallback(async (baseline = false) => {
    setBusy(true);
    setError("");
    try {
      const d = await services.workspaceDiff(baseline);
      setDiff(d);
      setOpen((d.files ?? []).find((f: DiffFile) => f.diff)?.path ?? null);
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setBusy(false);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  return (
    <div className="changes" data-testid="changes">
      <div className="row">
        <button onClick={() => void load()} disabled={busy} data-testid="changes-refresh"
          title="Show every change since the baseline">Refresh</button>
        <button onClick={() => void load(true)} disabled={busy} data-testid="changes-baseline"
          title="Count the files as they are now as unchanged">Take new baseline</button>
        {diff && <span className="muted small">{diff.cwd}</span>}
      </div>
      {error && <div className="notice error" data-testid="changes-error">{error}</div>}
      {diff && <p data-testid="changes-summary">{diff.summary}</p>}
      <ul className="diff-files">
        {(diff?.files ?? []).map((f) => (
          <li key={f.path} data-testid="diff-file">
            <button className="link" onClick={() => setOpen(open === f.path ? null : f.path)}>
              <span className={`diff-status ${f.status}`}>{f.status}</span> {f.path}
              {f.status !== "tracked" && <span className="muted small"> +{f.added} −{f.removed}</span>}
            </button>
            {open === f.path && f.diff && <DiffText text={f.diff} />}
          </li>
        ))}
      </ul>
    </div>
  );
}

function CodeRunner() {
  const [language, setLanguage] = useState("javascript");
  const [code, setCode] = useState("");
  const [result, setResult] = useState<CodePreview | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    setError("");
    setResult(null);
    try {
      setResult(await services.codePreview(language, code));
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="code-runner">
      <div className="row">
        <select value={language} onChange={(e) => setLanguage(e.target.value)} aria-label="Language" data-testid="code-language">
          <option value="javascript">JavaScript</option>
          <option value="python">Python</option>
        </select>
        <button className="primary" onClick={() => void run()} disabled={busy || !code.trim()} data-testid="code-run">Run</button>
      </div>
      <textarea className="code-input allow-context-menu" value={code} onChange={(e) => setCode(e.target.value)} spellCheck={false}
        placeholder="console.log('hello')" data-testid="code-input" />
      {error && <div className="notice error" data-testid="code-error">{error}</div>}
      {result && (
        <div data-testid="code-result">
          <div className="muted small">{result.runtime} · exit {result.exitCode} · {result.durationMs} ms</div>
          {result.stdout && <pre className="allow-context-menu">{result.stdout}</pre>}
          {result.stderr && <pre className="error-text allow-context-menu">{result.stderr}</pre>}
        </div>
      )}
    </div>
  );
}

// Kinds the browser shows by itself; they need no sandbox, and a PDF viewer cannot run in one.
const PASSIVE = /\.(pdf|png|jpe?g|gif|bmp|ico|webp|avif|mp3|wav|aac|flac|m4a|oga|ogg|opus|mp4|m4v|mov|ogv|webm)$/i;

export function previewFrame(path: string): { src: string; sandbox?: string } {
  const src = `/api/v1/preview/file?path=${encodeURIComponent(path)}`;
  // Pages, text and document cards run without the interface's origin: scripts only.
  return PASSIVE.test(path.trim()) && !/\.svg$/i.test(path.trim()) ? { src } : { src, sandbox: "allow-scripts" };
}

function FilePreview() {
  const [path, setPath] = useState("");
  const [shown, setShown] = useState<string | null>(null);
  const [apps, setApps] = useState<PreviewApp[]>([]);
  const [app, setApp] = useState("");
  const [outside, setOutside] = useState("");
  useEffect(() => {
    if (canOpenPreviews()) void previewApps().then(setApps);
  }, []);
  const choose = async () => {
    const files = await pickFiles();
    if (files?.[0]) {
      setPath(files[0].path);
      setShown(files[0].path);
    }
  };
  const frame = shown ? previewFrame(shown) : null;
  return (
    <div className="file-preview">
      <form className="row" onSubmit={(e) => { e.preventDefault(); if (path.trim()) setShown(path.trim()); }}>
        <input className="grow allow-context-menu" value={path} onChange={(e) => setPath(e.target.value)}
          placeholder="A file in the working folder, e.g. report.pdf" data-testid="preview-path" />
        <button type="submit" className="primary" disabled={!path.trim()} data-testid="preview-open">Preview</button>
        {inDesktopWindow() && <button type="button" onClick={() => void choose()}>Choose…</button>}
      </form>
      {canOpenPreviews() && shown && (
        <div className="row">
          <select value={app} onChange={(e) => setApp(e.target.value)} aria-label="Viewer">
            <option value="">Default program</option>
            {apps.map((a) => <option key={a.id} value={a.id}>{a.name}</option>)}
          </select>
          <button type="button" onClick={async () => setOutside((await openInApp(shown, app)) ? "" : "The file could not be opened outside.")}>
            Open outside
          </button>
          {outside && <span className="error-text small">{outside}</span>}
        </div>
      )}
      {frame && (
        <iframe key={frame.src} className="preview-frame" title={`Preview of ${shown}`} src={frame.src}
          {...(frame.sandbox !== undefined ? { sandbox: frame.sandbox } : {})} data-testid="preview-frame" />
      )}
    </div>
  );
}

function TaskProjects() {
  const [root, setRoot] = useState("");
  const [projects, setProjects] = useState<TaskProject[] | null>(null);
  const [error, setError] = useState("");
  const [shownPath, setShownPath] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      const r = await services.taskProjects();
      setRoot(r.root);
      setProjects(r.projects);
    } catch (e) {
      setError((e as Error).message);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const remove = async (p: TaskProject) => {
    if (!confirm(`Delete the task project "${p.name}" and every file in it?`)) return;
    setError("");
    try {
      await services.deleteTaskProject(p.path);
      await load();
    } catch (e) {
      setError((e as Error).message);
    }
  };
  // Without the desktop's file manager the path is shown to copy.
  const openIt = async (p: TaskProject) => {
    if (canOpenFolders() && (await openFolder(p.path))) return;
    setShownPath(p.path);
  };

  return (
    <div className="task-projects" data-testid="task-projects">
      <div className="muted small">Task projects in {root || "—"}</div>
      {error && <div className="notice error" data-testid="projects-error">{error}</div>}
      {projects && projects.length === 0 && <div className="muted">No task projects yet.</div>}
      <ul className="project-list">
        {(projects ?? []).map((p) => (
          <li key={p.path} className={p.current ? "current" : ""} data-testid="task-project">
            <div className="grow">
              <div>{p.name}{p.current && <span className="badge">current</span>}</div>
              <div className="muted small">{p.path} · {relativeTime(p.updatedAt)}</div>
              {shownPath === p.path && <input readOnly className="allow-context-menu folder-path" value={p.path} aria-label="Folder path" onFocus={(e) => e.target.select()} />}
            </div>
            <button onClick={() => void openIt(p)}>Open folder</button>
            <button onClick={() => void remove(p)} data-testid="project-delete">Delete</button>
          </li>
        ))}
      </ul>
    </div>
  );
}
