import { useEffect, useRef, useState } from "react";
import { api, type Model } from "../api";

export function modelLabel(m: Model): string {
  return m.displayName || m.model;
}

export function ModelPicker(props: { value: string; onChange: (model: Model) => void }) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [models, setModels] = useState<Model[]>([]);
  const [error, setError] = useState("");
  const seq = useRef(0);

  useEffect(() => {
    if (!open) return;
    const n = ++seq.current;
    const t = setTimeout(() => {
      api.models(query).then(
        (list) => { if (n === seq.current) { setModels(list); setError(""); } },
        (e: Error) => { if (n === seq.current) setError(e.message); },
      );
    }, query ? 200 : 0);
    return () => clearTimeout(t);
  }, [open, query]);

  return (
    <div className="model-picker">
      <button onClick={() => setOpen(!open)} data-testid="model-button" aria-expanded={open}>
        {props.value || "Choose a model"} ▾
      </button>
      {open && (
        <div className="model-menu" data-testid="model-menu">
          <input
            autoFocus
            className="allow-context-menu"
            placeholder="Search models"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => e.key === "Escape" && setOpen(false)}
            data-testid="model-search"
          />
          {error && <div className="error-text">{error}</div>}
          {!error && models.length === 0 && <div className="muted">No models</div>}
          <ul>
            {models.map((m) => (
              <li key={m.model}>
                <button
                  className={m.model === props.value ? "current" : ""}
                  onClick={() => { props.onChange(m); setOpen(false); }}
                  data-testid="model-option"
                >
                  <span>{modelLabel(m)}</span>
                  <span className="badges">
                    {m.supportsTools && <span className="badge">tools</span>}
                    {m.vision && <span className="badge">vision</span>}
                    {m.cloud && <span className="badge">cloud</span>}
                    {m.free && <span className="badge">free</span>}
                    {m.provider && m.provider !== "tarnik" && <span className="badge">{m.provider}</span>}
                  </span>
                </button>
                {m.description && <div className="muted small">{m.description}</div>}
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
