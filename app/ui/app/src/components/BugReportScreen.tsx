import { useState, type FormEvent } from "react";
import { ApiError } from "../api";
import { useConfig } from "../config";
import { isMailSetupError, MAIL_PLUGINS, pluginEntry } from "../plugins";
import { navigate } from "../router";
import { services, type BugReport } from "../services";

function PluginsLink({ testid }: { testid: string }) {
  return (
    <a href="/plugins" onClick={(e) => { e.preventDefault(); navigate("/plugins"); }} data-testid={testid}>Set up a mail account under Plugins</a>
  );
}

// A bug report to the product team, mailed from the user's own mail account (Outlook first, else
// any other mail plugin that is set up) once the user confirms it.
export function BugReportScreen() {
  const [form, setForm] = useState<Omit<BugReport, "confirm">>({ name: "", email: "", subject: "", summary: "", steps: "" });
  const [sent, setSent] = useState("");
  const [error, setError] = useState("");
  const [needsMail, setNeedsMail] = useState(false);
  const [busy, setBusy] = useState(false);
  const config = useConfig();
  const noMail = config !== null && !MAIL_PLUGINS.some((id) => pluginEntry(config, id)?.configured === true);
  const field = (key: keyof typeof form) => ({
    value: form[key],
    onChange: (e: { target: { value: string } }) => setForm({ ...form, [key]: e.target.value }),
  });

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setError("");
    setNeedsMail(false);
    setSent("");
    const confirmed = confirm("Send this bug report to the Velunor team from your own mail account?");
    if (!confirmed) return;
    setBusy(true);
    try {
      setSent(await services.bugReport({ ...form, confirm: true }));
      setForm((f) => ({ ...f, subject: "", summary: "", steps: "" }));
    } catch (err) {
      const message = (err as Error).message;
      setError(message);
      setNeedsMail((err instanceof ApiError && err.code === "mail_plugin_not_configured") || isMailSetupError(message));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="bug-report" data-testid="bug-report">
      <h1>Report a bug</h1>
      <p className="muted">The report goes out from your own mail account (Outlook if it is set up, else another mail plugin) with this program's version and working folder.</p>
      {sent && <div className="notice" data-testid="bug-sent">{sent}</div>}
      {noMail && !error && (
        <div className="notice info" data-testid="bug-no-mail">No mail account is set up yet, so a report cannot be sent. <PluginsLink testid="bug-plugins-hint" /></div>
      )}
      {error && (
        <div className="notice error">
          <span data-testid="bug-error">{error}</span>
          {needsMail && <div className="hint"><PluginsLink testid="bug-plugins-link" /></div>}
        </div>
      )}
      <form className="account-form" onSubmit={(e) => void submit(e)}>
        <label>Your name <input name="name" className="allow-context-menu" {...field("name")} /></label>
        <label>Reply e-mail <input name="email" type="email" className="allow-context-menu" {...field("email")} /></label>
        <label>Subject <input name="subject" className="allow-context-menu" required {...field("subject")} /></label>
        <label>What happened <textarea name="summary" className="allow-context-menu" required {...field("summary")} /></label>
        <label>Steps to reproduce <textarea name="steps" className="allow-context-menu" {...field("steps")} /></label>
        <button type="submit" className="primary" disabled={busy} data-testid="bug-send">{busy ? "Sending…" : "Send report"}</button>
      </form>
    </section>
  );
}
