import { useEffect, useState } from "react";
import { request } from "../api";
import { configSaved, loadConfig } from "../config";
import { relativeTime } from "../events";
import { services, type CloudStatus, type InferenceCompute, type SeparateRunner } from "../services";

export type LocalModel = { name: string; model?: string; size?: number; modified_at?: string };

// Sizes as a download shows them: decimal units.
export function sizeText(bytes: number | undefined): string {
  if (!bytes || bytes < 0) return "";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v = bytes;
  let i = 0;
  while (v >= 1000 && i < units.length - 1) { v /= 1000; i++; }
  return `${i === 0 ? v : v.toFixed(v >= 100 ? 0 : 1)} ${units[i]}`;
}

function LocalModels() {
  const [models, setModels] = useState<LocalModel[] | null>(null);
  const [error, setError] = useState("");
  const load = () => {
    setError("");
    request("GET", "/api/tags").then((r) => r.json()).then(
      (j: { models?: LocalModel[] | null }) => setModels(j.models ?? []),
      (e: Error) => setError(e.message),
    );
  };
  useEffect(load, []);
  return (
    <fieldset>
      <legend>Models on this computer</legend>
      {error ? (
        <div className="muted" data-testid="local-models-error">
          The runner did not list its models ({error}). <button className="link" onClick={load}>Ask again</button>
        </div>
      ) : models === null ? (
        <div className="muted">Loading…</div>
      ) : (
        <>
          {models.length === 0 ? (
            <div className="muted" data-testid="local-models-none">No models yet.</div>
          ) : (
            <div className="table-scroll">
              <table className="devices" data-testid="local-models">
                <thead><tr><th>Model</th><th>Size</th><th>Modified</th></tr></thead>
                <tbody>
                  {models.map((m) => (
                    <tr key={m.name} data-testid="local-model">
                      <td className="model-name-cell">{m.name}</td>
                      <td>{sizeText(m.size)}</td>
                      <td title={m.modified_at}>{m.modified_at ? relativeTime(m.modified_at) : ""}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
          <div className="muted small">To download a model, choose it under "Download" in a chat's model picker: your first message downloads it.</div>
        </>
      )}
    </fieldset>
  );
}

// The local model runner: its models, its cloud switch, the compute devices it found, and a separately
// installed runner whose models can be offered too.
export function RunnerScreen() {
  const [cloud, setCloud] = useState<CloudStatus | null>(null);
  const [cloudBusy, setCloudBusy] = useState(false);
  const [devices, setDevices] = useState<InferenceCompute[] | null>(null);
  const [contextLength, setContextLength] = useState(0);
  const [computeError, setComputeError] = useState("");
  const [separate, setSeparate] = useState<SeparateRunner | null>(null);
  const [showSeparate, setShowSeparate] = useState<boolean | null>(null);
  const [error, setError] = useState("");

  const loadCompute = () => {
    setComputeError("");
    services.inferenceCompute().then(
      (r) => {
        setDevices(r.inferenceComputes ?? []);
        setContextLength(r.defaultContextLength);
      },
      (e: Error) => setComputeError(e.message),
    );
  };
  const loadSeparate = () => services.separateRunner().then(setSeparate, (e: Error) => setError(e.message));
  useEffect(() => {
    services.cloud().then(setCloud, (e: Error) => setError(e.message));
    loadCompute();
    void loadSeparate();
    loadConfig().then((c) => setShowSeparate(c.showTarnikLocalModels === true), () => {});
  }, []);

  // Switching restarts the runner; the reply says what holds afterwards.
  const switchCloud = async (enabled: boolean) => {
    setCloudBusy(true);
    setError("");
    try {
      setCloud(await services.setCloud(enabled));
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setCloudBusy(false);
    }
  };
  const switchSeparate = async (on: boolean) => {
    setError("");
    try {
      const c = await loadConfig(true);
      const stored = await services.saveConfig({ ...c, showTarnikLocalModels: on });
      configSaved(stored);
      setShowSeparate(stored.showTarnikLocalModels === true);
      await loadSeparate();
    } catch (e) {
      setError((e as Error).message);
    }
  };

  return (
    <section className="runner" data-testid="runner">
      <h1>Model runner</h1>
      {error && <div className="notice error" data-testid="runner-error">{error}</div>}
      <LocalModels />
      <fieldset>
        <legend>Cloud models</legend>
        {cloud ? (
          <>
            <label className="switch">
              <input type="checkbox" checked={!cloud.disabled} disabled={cloudBusy || cloud.source === "env" || cloud.source === "both"}
                onChange={(e) => void switchCloud(e.target.checked)} data-testid="cloud-switch" />
              Let the runner use cloud models
            </label>
            {(cloud.source === "env" || cloud.source === "both") && (
              <div className="muted small">Switched off by the environment of this computer.</div>
            )}
            {cloudBusy && <div className="muted small">Restarting the runner…</div>}
          </>
        ) : (
          <div className="muted">Loading…</div>
        )}
      </fieldset>
      <fieldset>
        <legend>Compute devices</legend>
        {computeError ? (
          <div className="muted" data-testid="compute-error">
            The runner has not reported its devices yet ({computeError}). <button className="link" onClick={loadCompute}>Ask again</button>
          </div>
        ) : devices === null ? (
          <div className="muted">Loading…</div>
        ) : (
          <>
            <div className="table-scroll">
            <table className="devices" data-testid="devices">
              <thead><tr><th>Device</th><th>Library</th><th>Compute</th><th>Driver</th><th>Memory</th></tr></thead>
              <tbody>
                {devices.map((d, i) => (
                  <tr key={i}><td>{d.name}</td><td>{d.library}{d.variant ? ` (${d.variant})` : ""}</td><td>{d.compute}</td><td>{d.driver}</td><td>{d.vram}</td></tr>
                ))}
              </tbody>
            </table>
            </div>
            {contextLength > 0 && <div className="muted small">Default context length: {contextLength}</div>}
          </>
        )}
      </fieldset>
      <fieldset>
        <legend>Separately installed runner</legend>
        {separate && (
          <div data-testid="separate-runner">
            {separate.installed ? `Installed at ${separate.binaryPath || "the default models folder"}` : "Not installed on this computer."}
            {showSeparate && <div className="muted small">{separate.modelCount} model(s) offered</div>}
          </div>
        )}
        {showSeparate !== null && (
          <label className="switch">
            <input type="checkbox" checked={showSeparate} onChange={(e) => void switchSeparate(e.target.checked)} data-testid="separate-switch" />
            Offer its models in the model picker
          </label>
        )}
      </fieldset>
    </section>
  );
}
