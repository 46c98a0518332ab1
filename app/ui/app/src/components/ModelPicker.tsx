import { useEffect, useRef, useState } from "react";
import { api, type Model } from "../api";
import { downloadOffers } from "../models";

export function modelLabel(m: Model): string {
  return m.displayName || m.model;
}

// The runner's own models say what they can do through the capabilities route; a name says nothing.
const capsCache = new Map<string, Promise<string[]>>();
export function runnerCapabilities(model: string): Promise<string[]> {
  let p = capsCache.get(model);
  if (!p) {
    p = api.capabilities(model);
    capsCache.set(model, p);
    // Nothing known yet (a model still downloading) is asked again next time.
    p.then((c) => { if (c.length === 0) capsCache.delete(model); }, () => capsCache.delete(model));
  }
  return p;
}

const runnerModel = (m: Model) => !m.provider || m.provider === "tarnik";
const SHOWN_CAPS = ["tools", "thinking", "vision"];

function Badges({ m }: { m: Model }) {
  const [caps, setCaps] = useState<string[] | null>(null);
  useEffect(() => {
    if (!runnerModel(m) || m.cloud) return;
    let live = true;
    runnerCapabilities(m.model).then((c) => live && setCaps(c), () => {});
    return () => { live = false; };
  }, [m.model, m.provider, m.cloud]);
  const shown = runnerModel(m) && !m.cloud
    ? (caps ?? []).filter((c) => SHOWN_CAPS.includes(c))
    : [...(m.supportsTools ? ["tools"] : []), ...(m.vision ? ["vision"] : [])];
  return (
    <span className="badges">
      {shown.map((c) => <span key={c} className="badge">{c}</span>)}
      {m.cloud && <span className="badge">cloud</span>}
      {m.free && <span className="badge">free</span>}
      {m.provider && m.provider !== "tarnik" && <span className="badge">{m.provider}</span>}
    </span>
  );
}

// `download`: the model is not on this computer; the first message fetches it.
export function ModelPicker(props: { value: string; onChange: (model: Model, download: boolean) => void }) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [models, setModels] = useState<Model[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState("");
  const seq = useRef(0);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const n = ++seq.current;
    const t = setTimeout(() => {
      api.models(query).then(
        (list) => { if (n === seq.current) { setModels(list); setError(""); setLoaded(true); } },
        (e: Error) => { if (n === seq.current) { setError(e.message); setLoaded(true); } },
      );
    }, query ? 200 : 0);
    return () => clearTimeout(t);
  }, [open, query]);

  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => { if (box.current && !box.current.contains(e.target as Node)) setOpen(false); };
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open]);

  const offers = loaded ? downloadOffers(error ? [] : models, query) : [];
  const choose = (m: Model, download = false) => {
    props.onChange(m, download);
    setOpen(false);
    setQuery("");
  };

  return (
    <div className="model-picker" ref={box}>
      <button onClick={() => setOpen(!open)} data-testid="model-button" aria-expanded={open} title={props.value}>
        <span className="model-name">{props.value || "Choose a model"}</span> ▾
      </button>
      {open && (
        <div className="model-menu" data-testid="model-menu">
          <input
            autoFocus
            className="allow-context-menu"
            placeholder="Search, or type a model name"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.preventDefault();
                setOpen(false);
              }
            }}
            data-testid="model-search"
          />
          {error && <div className="error-text">{error}</div>}
          {!error && loaded && models.length === 0 && <div className="muted small" data-testid="no-local-models">No models on this computer yet.</div>}
          <ul>
            {models.map((m) => (
              <li key={`${m.provider ?? ""}/${m.model}`}>
                <button
                  className={m.model === props.value ? "current" : ""}
                  onClick={() => choose(m)}
                  data-testid="model-option"
                >
                  <span className="model-name">{modelLabel(m)}</span>
                  <Badges m={m} />
                </button>
                {m.description && <div className="muted small">{m.description}</div>}
              </li>
            ))}
          </ul>
          {offers.length > 0 && (
            <>
              <div className="menu-heading">Download</div>
              <ul data-testid="download-offers">
                {offers.map((o) => (
                  <li key={o.model}>
                    <button
                      className={o.model === props.value ? "current" : ""}
                      onClick={() => choose({ model: o.model }, true)}
                      data-testid="download-option"
                      title={`Choose ${o.model}: your first message downloads it`}
                    >
                      <span className="model-name">{o.model}</span>
                      <span className="badges"><span className="badge">download</span></span>
                    </button>
                    <div className="muted small">{o.description}</div>
                  </li>
                ))}
              </ul>
            </>
          )}
        </div>
      )}
    </div>
  );
}
