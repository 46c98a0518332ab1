import { useEffect, useState } from "react";
import { hintText, launchApi, orderedIntegrations, type LaunchReply, type LaunchState } from "../launch";

type RunState = { name: string; reply?: LaunchReply; error?: string };

// The coding agents the launcher knows: whether each is installed, how to install it, the model
// it was last set up with, and Launch. A launch holds its request until the agent has ended.
export function LaunchScreen() {
  const [state, setState] = useState<LaunchState | null>(null);
  const [error, setError] = useState("");
  const [run, setRun] = useState<RunState | null>(null);

  const load = () => launchApi.state().then(setState, (e: Error) => setError(e.message));
  useEffect(() => {
    void load();
  }, []);

  const launch = async (name: string) => {
    setRun({ name });
    try {
      const reply = await launchApi.run(name);
      setRun({ name, reply });
    } catch (e) {
      setRun({ name, error: (e as Error).message });
    }
    void load();
  };

  const running = run !== null && !run.reply && !run.error;
  return (
    <section className="launch" data-testid="launch">
      <h1>Launch a coding agent</h1>
      {error && <div className="notice error">{error}</div>}
      {state && (
        <p className="muted" data-testid="launch-run-model">
          {state.runModel ? `Last model: ${state.runModel}${state.runModelUsable ? "" : " (not available)"}` : "No model chosen yet"}
        </p>
      )}
      {run?.reply && (
        <div className="notice" data-testid="launch-reply">
          {run.reply.message}: {run.reply.name} with {run.reply.model}
        </div>
      )}
      {run?.error && <div className="notice error" data-testid="launch-error">{run.name}: {run.error}</div>}
      {!state && !error && <div className="muted">Loading…</div>}
      <ul className="launch-list">
        {state &&
          orderedIntegrations(state).map((i) => (
            <li key={i.name} className="launch-entry" data-testid="launch-entry" data-name={i.name}>
              <div className="launch-head">
                <strong>{i.displayName}</strong>
                <span className={i.installed ? "launch-installed" : "muted"} data-testid="launch-installed">
                  {i.installed ? "Installed" : i.autoInstallable ? "Installs on launch" : "Not installed"}
                </span>
              </div>
              <div className="muted">{i.description}</div>
              {!i.installed && i.installHint && <div className="launch-hint" data-testid="launch-hint">{hintText(i.installHint)}</div>}
              <div className="launch-model" data-testid="launch-model">
                {i.currentModel ? `Model: ${i.currentModel}${i.modelUsable ? "" : " (not available)"}` : "Model: the last one used"}
              </div>
              <button
                className="primary"
                disabled={running || !i.selectable}
                onClick={() => void launch(i.name)}
                data-testid="launch-button"
              >
                {running && run?.name === i.name ? "Running…" : "Launch"}
              </button>
            </li>
          ))}
      </ul>
    </section>
  );
}
