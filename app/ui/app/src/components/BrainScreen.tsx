import { useEffect, useRef, useState } from "react";
import { dataURLBase64, inDesktopWindow, pickFiles } from "../bridge";
import { configSaved, loadConfig } from "../config";
import { services, type Config } from "../services";

const text = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" ? v : 0);

function readFile(f: File): Promise<{ filename: string; data: string }> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve({ filename: f.name, data: dataURLBase64(String(r.result)) });
    r.onerror = () => reject(r.error);
    r.readAsDataURL(f);
  });
}

// The Offline Brain: what the last compile made of the user's material, a new compile, and the
// import of documents into the learning profile.
export function BrainScreen() {
  const [config, setConfig] = useState<Config | null>(null);
  const [busy, setBusy] = useState<"" | "compile" | "import">("");
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const fileInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    loadConfig(true).then(setConfig, (e: Error) => setError(e.message));
  }, []);

  const run = async (kind: "compile" | "import", call: () => Promise<Config>, done: string) => {
    setBusy(kind);
    setError("");
    setNotice("");
    try {
      const stored = await call();
      setConfig(stored);
      configSaved(stored);
      setNotice(done);
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setBusy("");
    }
  };
  const importFiles = (files: { filename: string; data: string }[]) => {
    if (files.length) void run("import", () => services.importLearning(files), `Imported ${files.map((f) => f.filename).join(", ")}.`);
  };
  const choose = async () => {
    if (inDesktopWindow()) {
      const picked = await pickFiles();
      if (picked) importFiles(picked.map((p) => ({ filename: p.filename, data: dataURLBase64(p.dataURL) })));
      return;
    }
    fileInput.current?.click();
  };

  const compiled = config && text(config.offlineBrainCompiledAt);
  const sources = (Array.isArray(config?.importedLearningSources) ? config!.importedLearningSources : []) as string[];
  return (
    <section className="brain" data-testid="brain">
      <h1>Offline Brain</h1>
      {error && <div className="notice error" data-testid="brain-error">{error}</div>}
      {notice && <div className="notice" data-testid="brain-notice">{notice}</div>}
      <fieldset>
        <legend>Compiled profile</legend>
        {compiled ? (
          <dl className="facts" data-testid="brain-facts">
            <dt>Compiled</dt><dd>{compiled}</dd>
            <dt>Version</dt><dd>{text(config!.offlineBrainVersion)}</dd>
            <dt>Base model</dt><dd>{text(config!.offlineBrainBaseModel)}</dd>
            <dt>Knowledge</dt><dd>{num(config!.offlineBrainKnowledgeWords)} words from {num(config!.offlineBrainSourceCount)} source(s)</dd>
            <dt>Recommended size</dt><dd>{text(config!.offlineBrainRecommendedSize)}</dd>
            <dt>This computer</dt><dd>{text(config!.offlineBrainSystemSummary)}</dd>
            <dt>Tasks</dt><dd>{text(config!.offlineBrainTaskSummary)}</dd>
          </dl>
        ) : (
          <div className="muted">Not compiled yet.</div>
        )}
        <button className="primary" onClick={() => void run("compile", services.compileOfflineBrain, "The Offline Brain was compiled.")}
          disabled={busy !== ""} data-testid="brain-compile">
          {busy === "compile" ? "Compiling…" : "Compile"}
        </button>
      </fieldset>
      <fieldset>
        <legend>Learning material</legend>
        <p className="muted small">Books, manuals and notes become background knowledge for later tasks.</p>
        {sources.length > 0 && (
          <ul data-testid="learning-sources">{sources.map((s, i) => <li key={i}>{s}</li>)}</ul>
        )}
        <button onClick={() => void choose()} disabled={busy !== ""} data-testid="learning-import">
          {busy === "import" ? "Importing…" : "Import documents…"}
        </button>
        <input ref={fileInput} type="file" multiple hidden data-testid="learning-file"
          onChange={async (e) => {
            const list = Array.from(e.target.files ?? []);
            e.target.value = "";
            importFiles(await Promise.all(list.map(readFile)));
          }} />
      </fieldset>
    </section>
  );
}
