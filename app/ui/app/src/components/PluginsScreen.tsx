import { useEffect, useState } from "react";
import { useConfigEditor } from "../config";
import {
  editSecret, fieldValue, hasValues, isOn, pluginRoutes, testSettings, withFieldValue, withOn,
  type Plugin, type PluginGroup, type PluginTest,
} from "../plugins";
import { MASKED_SECRET, type Config } from "../services";
import { SettingsNav } from "./SettingsNav";

// Every plugin the program knows, grouped: a switch each, the settings its tools read, a check of
// the account where the service allows one without side effects, and one Save for the page that
// posts the whole configuration back as it was read, with these changes.
export function PluginsScreen() {
  const [groups, setGroups] = useState<PluginGroup[] | null>(null);
  const { config, change, save, error, setError, status, saving } = useConfigEditor();

  useEffect(() => {
    pluginRoutes.catalogue().then(setGroups, (e: Error) => setError(e.message));
  }, []);

  if (!groups || !config) {
    return (
      <section className="settings plugins" data-testid="plugins">
        <SettingsNav current="/plugins" />
        {error ? <div className="notice error" data-testid="plugins-error">{error}</div> : <div className="muted">Loading…</div>}
      </section>
    );
  }


  return (
    <section className="settings plugins" data-testid="plugins">
      <SettingsNav current="/plugins" />
      <h1>Plugins</h1>
      <p className="muted">Switch on the services the assistant may use and give it the accounts and keys they need. Keys and passwords are stored sealed and never shown again.</p>
      {groups.length > 1 && (
        <nav className="plugin-groups" aria-label="Plugin groups">
          {groups.map((g) => <a key={g.id} href={`#plugins-${g.id}`}>{g.label}</a>)}
        </nav>
      )}
      {groups.map((g) => (
        <section key={g.id} id={`plugins-${g.id}`} className="plugin-group" data-testid={`plugin-group-${g.id}`}>
          <h2>{g.label}</h2>
          {g.plugins.map((p) => (
            <PluginCard key={p.id} plugin={p} config={config} onChange={change} />
          ))}
        </section>
      ))}
      <div className="settings-bar">
        <button className="primary" onClick={() => void save()} disabled={saving} data-testid="save-plugins">{saving ? "Saving…" : "Save"}</button>
        {status && <span className="ok-text" data-testid="plugins-status">{status}</span>}
        {error && <span className="error-text" data-testid="plugins-save-error">{error}</span>}
      </div>
    </section>
  );
}

function PluginCard({ plugin: p, config, onChange }: { plugin: Plugin; config: Config; onChange: (c: Config) => void }) {
  // An answer holds for the settings it was given: once they change it is no longer shown.
  const [test, setTest] = useState<(PluginTest & { of: string }) | null>(null);
  const [testing, setTesting] = useState(false);
  const on = isOn(config, p);
  const open = on || hasValues(config, p);
  const settings = testSettings(config, p);
  const current = JSON.stringify(settings);
  const shown = test && test.of === current ? test : null;
  const runTest = async () => {
    setTesting(true);
    setTest(null);
    try {
      setTest({ ...(await pluginRoutes.test(p.id, settings)), of: current });
    } catch (e) {
      setTest({ ok: false, message: (e as Error).message, of: current });
    } finally {
      setTesting(false);
    }
  };

  return (
    <fieldset className={`plugin${on ? " on" : ""}`} data-testid={`plugin-${p.id}`}>
      <legend>
        <label className="switch">
          <input type="checkbox" checked={on} onChange={(e) => onChange(withOn(config, p, e.target.checked))} data-testid={`plugin-${p.id}-enabled`} />
          {p.label}
        </label>
      </legend>
      {p.description && <p className="muted small plugin-description">{p.description}</p>}
      {open && p.fields.map((f) => {
        const id = `plugin-${p.id}-${f.key.replace(/[^A-Za-z0-9_-]/g, "-")}`;
        const value = fieldValue(config, p.id, f.key);
        return (
          <div key={f.key} className="setting text">
            <label htmlFor={id}>{f.label}</label>
            <input id={id} className="allow-context-menu" type={f.secret ? "password" : "text"} autoComplete={f.secret ? "new-password" : "off"}
              spellCheck={false} value={value} placeholder={f.placeholder || (f.secret ? "Not set" : "")} data-testid={id}
              onFocus={(e) => { if (f.secret && e.target.value === MASKED_SECRET) e.target.select(); }}
              onChange={(e) => onChange(withFieldValue(config, p.id, f.key, f.secret ? editSecret(value, e.target.value) : e.target.value))} />
            {f.secret && value === MASKED_SECRET && <span className="muted small">Saved. Type a new one to replace it, or clear the field to remove it.</span>}
          </div>
        );
      })}
      {open && p.testable && (
        <div className="row plugin-test">
          <button onClick={() => void runTest()} disabled={testing} data-testid={`plugin-${p.id}-test`}>{testing ? "Testing…" : "Test"}</button>
          {shown && (
            <span className={shown.ok ? "ok-text" : "error-text"} role="status" data-testid={`plugin-${p.id}-test-result`}>
              {shown.ok ? "✓ " : "✗ "}{shown.message}
            </span>
          )}
        </div>
      )}
    </fieldset>
  );
}
