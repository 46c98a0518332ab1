import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { api, type Model } from "../api";
import { loadConfig } from "../config";
import { downloadOffers, isHosted } from "../models";
import { enabledProviders, failureLine, matchesSearch, offeredModels, PROVIDERS, type Provider } from "../providers";
import { services } from "../services";

export function modelLabel(m: Model): string {
  return m.displayName || m.model;
}

// What a model can do, as the capabilities route says it: for the runner's own models and the
// providers' alike, so the picker and the composer agree.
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

function Badges({ m, grouped }: { m: Model; grouped?: boolean }) {
  const [caps, setCaps] = useState<string[] | null>(null);
  // A hosted model of the runner's says what it can do in its entry.
  const ask = !(runnerModel(m) && m.cloud);
  useEffect(() => {
    if (!ask) return;
    let live = true;
    runnerCapabilities(m.model).then((c) => live && setCaps(c), () => {});
    return () => { live = false; };
  }, [m.model, ask]);
  const shown = ask
    ? (caps ?? []).filter((c) => SHOWN_CAPS.includes(c))
    : [...(m.supportsTools ? ["tools"] : []), ...(m.vision ? ["vision"] : [])];
  return (
    <span className="badges">
      {shown.map((c) => <span key={c} className="badge">{c}</span>)}
      {m.cloud && runnerModel(m) && <span className="badge">cloud</span>}
      {m.free && <span className="badge">free</span>}
      {!grouped && !runnerModel(m) && <span className="badge">{m.provider}</span>}
    </span>
  );
}

type Group = { provider: Provider; models: Model[]; error?: string; loading: boolean };

const labelOf = (id: string) => PROVIDERS.find((p) => p.id === id) ?? { id, label: id, prefix: id };
const fold = (s: string) => s.trim().toLowerCase();

// The switched-on providers' groups, loaded once each time the picker opens.
function useProviderGroups(open: boolean): Group[] | null {
  const [groups, setGroups] = useState<Group[] | null>(null);
  useEffect(() => {
    if (!open) return;
    let live = true;
    setGroups(null);
    loadConfig().then((c) => {
      if (!live) return;
      const providers = enabledProviders(c);
      setGroups(providers.map((p) => ({ provider: p, models: offeredModels(p, c, []), loading: true })));
      for (const p of providers) {
        const settle = (g: Partial<Group>) =>
          live && setGroups((old) => (old ?? []).map((x) => (x.provider.id === p.id ? { ...x, ...g, loading: false } : x)));
        services.providerModels(p.id).then(
          (list) => settle({ models: offeredModels(p, c, list) }),
          (e: Error) => settle({ error: failureLine(p.label, e.message) }),
        );
      }
    }, () => live && setGroups([]));
    return () => { live = false; };
  }, [open]);
  return groups;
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
  const menu = useRef<HTMLDivElement>(null);
  const providerGroups = useProviderGroups(open);

  const close = () => {
    setOpen(false);
    setQuery("");
  };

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
    const away = (e: MouseEvent) => { if (box.current && !box.current.contains(e.target as Node)) close(); };
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open]);

  // The runner's models; the list route's entries of a provider (its "Model list from") join that
  // provider's group.
  const local = models.filter(runnerModel);
  const groups: Group[] = (providerGroups ?? []).map((g) => ({ ...g, models: [...g.models] }));
  for (const m of models.filter((x) => !runnerModel(x))) {
    let g = groups.find((x) => x.provider.id === m.provider);
    if (!g) groups.push((g = { provider: labelOf(m.provider!), models: [], loading: false }));
    if (!g.models.some((x) => fold(x.model) === fold(m.model))) g.models.push(m);
  }
  for (const g of groups) g.models = g.models.filter((m) => matchesSearch(m, query));
  const remote = groups.flatMap((g) => g.models);
  // A typed name is offered for download only once it is known to be no provider's model.
  const settled = loaded && providerGroups !== null && !groups.some((g) => g.loading);
  const offers = settled ? downloadOffers([...(error ? [] : local), ...remote], query) : [];
  const choose = (m: Model, download = false) => {
    props.onChange(m, download);
    close();
  };

  // Up and down move through the choices, from the search field too.
  const arrows = (e: KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    const items = Array.from(menu.current?.querySelectorAll<HTMLButtonElement>("li > button") ?? []);
    if (items.length === 0) return;
    e.preventDefault();
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const next = e.key === "ArrowDown" ? (at < 0 ? 0 : Math.min(at + 1, items.length - 1)) : at <= 0 ? -1 : at - 1;
    if (next < 0) menu.current?.querySelector<HTMLInputElement>("input")?.focus();
    else items[next].focus();
  };

  const option = (m: Model, grouped: boolean) => (
    <li key={`${m.provider ?? ""}/${m.model}`}>
      <button
        className={m.model === props.value ? "current" : ""}
        onClick={() => choose(m)}
        data-testid="model-option"
        data-provider={runnerModel(m) ? "" : m.provider}
        title={modelLabel(m)}
      >
        <span className="model-name">{modelLabel(m)}</span>
        <Badges m={m} grouped={grouped} />
      </button>
      {m.description && <div className="muted small">{m.description}</div>}
    </li>
  );

  return (
    <div className="model-picker" ref={box}>
      <button onClick={() => (open ? close() : setOpen(true))} data-testid="model-button" aria-expanded={open} title={props.value}>
        <span className="model-name">{props.value || "Choose a model"}</span> ▾
      </button>
      {open && (
        <div className="model-menu" data-testid="model-menu" ref={menu} onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            close();
          } else arrows(e);
        }}>
          <input
            autoFocus
            className="allow-context-menu"
            placeholder="Search, or type a model name"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            data-testid="model-search"
          />
          {error && <div className="error-text">{error}</div>}
          {groups.length > 0 && <div className="menu-heading">On this computer</div>}
          {!error && loaded && local.length === 0 && (
            <div className="muted small" data-testid="no-local-models">
              {query.trim() ? `No model on this computer matches “${query.trim()}”.` : "No models on this computer yet."}
            </div>
          )}
          <ul>{local.map((m) => option(m, false))}</ul>
          {groups.map((g) => (
            <div key={g.provider.id} data-testid="provider-group" data-provider={g.provider.id}>
              <div className="menu-heading">{g.provider.label}</div>
              {g.error && <div className="error-text small" data-testid="provider-group-error">{g.error}</div>}
              {g.loading && g.models.length === 0 && <div className="muted small">Loading…</div>}
              {!g.loading && !g.error && g.models.length === 0 && (
                <div className="muted small">{query.trim() ? "No model matches." : "No models: tick some in Providers."}</div>
              )}
              <ul>{g.models.map((m) => option(m, true))}</ul>
            </div>
          ))}
          {offers.length > 0 && (
            <>
              <div className="menu-heading">{offers.every((o) => isHosted(o.model)) ? "Hosted" : "Download"}</div>
              <ul data-testid="download-offers">
                {offers.map((o) => (
                  <li key={o.model}>
                    <button
                      className={o.model === props.value ? "current" : ""}
                      onClick={() => choose({ model: o.model }, true)}
                      data-testid="download-option"
                      title={isHosted(o.model) ? `Choose ${o.model}: it runs on the hosted service` : `Choose ${o.model}: your first message downloads it`}
                    >
                      <span className="model-name">{o.model}</span>
                      <span className="badges"><span className="badge">{isHosted(o.model) ? "hosted" : "download"}</span></span>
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
